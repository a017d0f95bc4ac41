// Values made by this copy of the runtime: the makers of vorlax/module/runtime.hpp
// (make_str_word, make_bytes_word, make_tuple_word, make_list_word, make_complex_word,
// make_bigint_word), defined in make.cpp, their OwnedValue forms, and struct instances, which the
// libraries make themselves when dict and set keys become values again.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "runtime/object/owned.h"
#include "runtime/object/value.h"
#include "vorlax/module/runtime.hpp"

namespace vorlax {

// Block sizes, header included. The element arrays of tuples and struct instances are separate
// allocations of 8 bytes per element; an empty one is not allocated (null pointer, count 0).
inline constexpr size_t TUPLE_BLOCK_SIZE = 32;
inline constexpr size_t STRUCT_BLOCK_SIZE = 48;
inline constexpr size_t COMPLEX_BLOCK_SIZE = 120;

// A new tuple (counts 1 and 1) holding `count` words copied from `items`, an element array in the
// memory form: it takes over the one reference each word carries, so the caller must not release
// them again.
[[nodiscard]] inline OwnedValue make_tuple(const Value* items, size_t count) noexcept {
    return OwnedValue::adopt(Value::from_bits(make_tuple_word(reinterpret_cast<const ValueWord*>(items), count)));
}

// A new complex number (an Extended object) from the bit patterns of its two parts, kept exactly
// (NaN payloads included).
[[nodiscard]] inline OwnedValue make_complex_bits(uint64_t real_bits, uint64_t imag_bits) noexcept {
    return OwnedValue::adopt(
        Value::from_bits(make_complex_word(std::bit_cast<double>(real_bits), std::bit_cast<double>(imag_bits))));
}

// A new struct instance of type `type_id` whose fields are copied from `fields` (their references
// are taken over, as for make_tuple). Its instance number is the next one of the calling thread's
// count of struct instances and its flag byte is 1.
[[nodiscard]] OwnedValue make_struct_instance(uint32_t type_id, const Value* fields, size_t count) noexcept;

// Increments the calling thread's count of struct instances (0 when the thread starts) and returns it,
// so the first instance made on a thread is number 1.
uint64_t next_struct_instance_number() noexcept;

}  // namespace vorlax
