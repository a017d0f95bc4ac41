// Destruction of heap objects whose last strong reference has gone.
#include <cstdlib>

#include "runtime/value/bigint.h"
#include "runtime/value/heap.h"

namespace vorlax {

namespace {

void free_text(Text& text) {
    if (text.capacity != 0) std::free(text.data);
}

void release_values(Value* items, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) drop_ref(items[i]);
    if (count != 0) std::free(items);
}

}  // namespace

void destroy_object(Value v) noexcept {
    void* body = v.body();
    switch (v.kind()) {
    case ValueKind::Str:
        free_text(static_cast<StrBody*>(body)->text);
        break;
    case ValueKind::Bytes: {
        auto* bytes = static_cast<BytesBody*>(body);
        if (bytes->length != 0) std::free(bytes->data);
        break;
    }
    case ValueKind::Tuple: {
        auto* tuple = static_cast<TupleBody*>(body);
        release_values(tuple->items, tuple->count);
        break;
    }
    case ValueKind::Struct: {
        auto* instance = static_cast<StructBody*>(body);
        release_values(instance->fields, instance->count);
        break;
    }
    case ValueKind::BigInt:
        bigint_clear(*static_cast<BigIntBody*>(body));
        break;
    default:
        break;
    }
    release_weak(header_of(body));
}

}  // namespace vorlax
