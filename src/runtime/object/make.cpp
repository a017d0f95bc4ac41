/*
 * Each maker allocates a zeroed block, fills the body behind the header and adopts the finished
 * word, so the returned holder owns the block's one strong reference. Tuples and struct instances
 * also get a separate element array, filled by a raw copy that moves references without touching
 * their counts. A failed array allocation ends in fatal, not in an error result.
 */
#include "runtime/object/make.h"

#include <cstdlib>
#include <cstring>

#include "runtime/support/fatal.h"
#include "runtime/object/block.h"
#include "runtime/object/heap.h"

namespace vorlax {

static_assert(TUPLE_BLOCK_SIZE == sizeof(HeapHeader) + sizeof(TupleBody));
static_assert(STRUCT_BLOCK_SIZE == sizeof(HeapHeader) + sizeof(StructBody));
// Uses EXTENDED_BODY_SIZE, not sizeof(ComplexBody): the block has room for an Extended body
// although make_complex fills only the tag and two parts.
static_assert(COMPLEX_BLOCK_SIZE == sizeof(HeapHeader) + EXTENDED_BODY_SIZE);

namespace {

// Each thread counts for itself, so no atomics are needed, but two threads can both hand out
// number 1.
thread_local uint64_t struct_instance_counter = 0;

// A zeroed block of `size` bytes with counts 1 and 1; returns the body.
void* new_block(size_t size) { return allocate_block(size) + 1; }

// The element array of a tuple or struct instance: null for none.
Value* copy_elements(const Value* items, size_t count) {
    if (count == 0) return nullptr;
    // Guards the product below: with a 64-bit size_t, 2^61 + 1 words of 8 bytes would wrap to an
    // 8-byte array.
    if (count > SIZE_MAX / sizeof(Value)) fatal("element array of %zu words is too large", count);
    auto* copy = static_cast<Value*>(std::malloc(count * sizeof(Value)));
    if (copy == nullptr) fatal("out of memory allocating %zu elements", count);
    std::memcpy(static_cast<void*>(copy), items, count * sizeof(Value));
    return copy;
}

}  // namespace

OwnedValue make_tuple(const Value* items, size_t count) noexcept {
    auto* body = static_cast<TupleBody*>(new_block(TUPLE_BLOCK_SIZE));
    body->items = copy_elements(items, count);
    body->count = count;
    return OwnedValue::adopt(Value::heap(ValueKind::Tuple, body));
}

OwnedValue make_complex(uint64_t real_bits, uint64_t imag_bits) noexcept {
    auto* body = static_cast<ComplexBody*>(new_block(COMPLEX_BLOCK_SIZE));
    body->tag = EXTENDED_COMPLEX;
    std::memcpy(&body->real, &real_bits, 8);  // the patterns are kept exactly, NaN payloads included
    std::memcpy(&body->imag, &imag_bits, 8);
    return OwnedValue::adopt(Value::heap(ValueKind::Extended, body));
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

uint64_t next_struct_instance_number() noexcept { return ++struct_instance_counter; }

}  // namespace vorlax
