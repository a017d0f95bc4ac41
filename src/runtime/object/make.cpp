#include "runtime/object/make.h"

#include <gmp.h>

#include <cstdlib>
#include <cstring>

#include "runtime/object/block.h"
#include "runtime/object/heap.h"
#include "runtime/support/fatal.h"
#include "runtime/support/thread_state.h"

namespace vorlax {

static_assert(TUPLE_BLOCK_SIZE == sizeof(HeapHeader) + sizeof(TupleBody));
static_assert(STRUCT_BLOCK_SIZE == sizeof(HeapHeader) + sizeof(StructBody));
// Uses EXTENDED_BODY_SIZE, not sizeof(ComplexBody): the block has room for an Extended body
// although make_complex fills only the tag and two parts.
static_assert(COMPLEX_BLOCK_SIZE == sizeof(HeapHeader) + EXTENDED_BODY_SIZE);

namespace {

// A zeroed block of `size` bytes with counts 1 and 1; returns the body.
void* new_block(size_t size) { return allocate_block(size) + 1; }

// A malloc'd copy of `count` elements, or null for none.
template <class T>
T* copy_elements(const T* items, size_t count) {
    if (count == 0) return nullptr;
    if (count > SIZE_MAX / sizeof(T)) fatal("an array of %zu elements is too large", count);
    auto* copy = static_cast<T*>(std::malloc(count * sizeof(T)));
    if (copy == nullptr) fatal("out of memory allocating %zu elements", count);
    std::memcpy(static_cast<void*>(copy), items, count * sizeof(T));
    return copy;
}

}  // namespace

// One block holds the body and, after it, the bytes: one allocation and one free per string. The
// text's capacity is 0, which says it owns no storage of its own, so whoever destroys the str (this
// library, a plug-in or the VM) frees only the block.
ValueWord make_str_word(std::string_view text) noexcept {
    // Nothing is cleared: the body is written in full below, and then the bytes.
    auto* body = static_cast<StrBody*>(allocate_object(0, sizeof(StrBody) + text.size()));
    char* bytes = nullptr;
    if (!text.empty()) {
        bytes = reinterpret_cast<char*>(body + 1);
        std::memcpy(bytes, text.data(), text.size());
    }
    body->text = Text{0, bytes, text.size()};
    return Value::heap(ValueKind::Str, body).bits();
}

ValueWord make_bytes_word(std::string_view bytes) noexcept {
    auto* body = static_cast<BytesBody*>(allocate_object(sizeof(BytesBody)));
    body->data = reinterpret_cast<uint8_t*>(copy_elements(bytes.data(), bytes.size()));
    body->length = bytes.size();
    return Value::heap(ValueKind::Bytes, body).bits();
}

ValueWord make_tuple_word(const ValueWord* items, size_t count) noexcept {
    auto* body = static_cast<TupleBody*>(new_block(TUPLE_BLOCK_SIZE));
    body->items = reinterpret_cast<Value*>(copy_elements(items, count));
    body->count = count;
    return Value::heap(ValueKind::Tuple, body).bits();
}

ValueWord make_list_word(const ValueWord* items, size_t count) noexcept {
    auto* body = static_cast<ListBody*>(allocate_object(sizeof(ListBody)));
    body->items = reinterpret_cast<Value*>(copy_elements(items, count));
    body->capacity = count;
    body->length = count;
    return Value::heap(ValueKind::List, body).bits();
}

ValueWord make_complex_word(double real, double imag) noexcept {
    auto* body = static_cast<ComplexBody*>(new_block(COMPLEX_BLOCK_SIZE));
    body->tag = EXTENDED_COMPLEX;
    std::memcpy(&body->real, &real, 8);  // the patterns are kept exactly, NaN payloads included
    std::memcpy(&body->imag, &imag, 8);
    return Value::heap(ValueKind::Extended, body).bits();
}

ValueWord make_bigint_word(const uint64_t* limbs, size_t count, bool negative) noexcept {
    auto* body = static_cast<BigIntBody*>(allocate_object(sizeof(BigIntBody)));
    mpz_init(body);
    mpz_import(body, count, -1, sizeof(uint64_t), 0, 0, limbs);  // least significant limb first
    if (negative) mpz_neg(body, body);
    return Value::heap(ValueKind::BigInt, body).bits();
}

OwnedValue make_struct_instance(uint32_t type_id, const Value* fields, size_t count) noexcept {
    auto* body = static_cast<StructBody*>(new_block(STRUCT_BLOCK_SIZE));
    body->fields = copy_elements(fields, count);
    body->count = count;
    body->instance_number = next_struct_instance_number();
    body->type_id = type_id;
    body->flags = 1;
    return OwnedValue::adopt(Value::heap(ValueKind::Struct, body));
}

uint64_t next_struct_instance_number() noexcept { return ++thread_state().struct_instances; }

}  // namespace vorlax
