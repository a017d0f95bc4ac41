// Reference counting and the truth test of value words.
#include "runtime/object/value.h"

#include <atomic>
#include <cstdlib>

#include "runtime/object/borrow.h"
#include "runtime/support/fatal.h"
#include "runtime/object/bigint.h"
#include "runtime/object/block.h"
#include "runtime/object/heap.h"

namespace vorlax {

void wrong_kind_read(const char* accessor, uint64_t bits) noexcept {
    fatal("%s read the value word 0x%016llx, which is of another kind", accessor, static_cast<unsigned long long>(bits));
}

void add_ref(Value v) noexcept {
    if (!v.is_heap()) return;
    std::atomic_ref<int64_t> strong(header_of(v.body())->strong);
    int64_t before = strong.fetch_add(1, std::memory_order_relaxed);
    if (before < 0 || before == INT64_MAX)  // the count after the increment is not positive
        fatal("strong reference count overflow on object at %p", v.body());
}

void drop_ref(Value v) noexcept {
    if (!v.is_heap()) return;
    std::atomic_ref<int64_t> strong(header_of(v.body())->strong);
    if (strong.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy_object(v);
}

void release_weak(HeapHeader* header) noexcept {
    std::atomic_ref<int64_t> weak(header->weak);
    if (weak.fetch_sub(1, std::memory_order_acq_rel) == 1) free_block(header);
}

bool is_truthy(Value v) noexcept {
    if (v.is_float()) return (v.bits() << 1) != 0;  // only +0.0 and -0.0 are false
    switch (v.kind()) {
    case ValueKind::Int:
        return (v.bits() & Value::PAYLOAD_MASK) != 0;
    case ValueKind::Bool:
        return v.as_bool();
    case ValueKind::Nil:
        return false;
    case ValueKind::BigInt:
        return !bigint_is_zero(*v.body_as<BigIntBody>());
    case ValueKind::Str:
        return v.body_as<StrBody>()->text.length != 0;
    case ValueKind::Bytes:
        return v.body_as<BytesBody>()->length != 0;
    case ValueKind::Tuple:
        return v.body_as<TupleBody>()->count != 0;
    case ValueKind::List:
    case ValueKind::Dict:
    case ValueKind::Set:
        return collection_length(v.body()) != 0;
    case ValueKind::Extended:
        if (extended_tag(v.body()) == EXTENDED_COMPLEX) {
            auto* c = v.body_as<ComplexBody>();
            return c->real != 0.0 || c->imag != 0.0;  // a NaN part compares unequal
        }
        return true;
    default:  // Symbol, Closure, Struct, FunctionRef, TypeRef
        return true;
    }
}

}  // namespace vorlax
