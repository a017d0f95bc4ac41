// The three heap objects the libraries make themselves, when dict and set keys become values
// again: tuples, complex numbers and struct instances. Everything else is made by the VM.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/object/owned.h"
#include "runtime/object/value.h"

namespace vorlax {

// Block sizes, header included. The element arrays of tuples and struct instances are separate
// allocations of 8 bytes per element; an empty one is not allocated (null pointer, count 0).
inline constexpr size_t TUPLE_BLOCK_SIZE = 32;
inline constexpr size_t STRUCT_BLOCK_SIZE = 48;
inline constexpr size_t COMPLEX_BLOCK_SIZE = 120;

// A new tuple (counts 1 and 1) holding `count` words copied from `items`, an element array in the
// memory form: it takes over the one reference each word carries, so the caller must not release
// them again.
[[nodiscard]] OwnedValue make_tuple(const Value* items, size_t count) noexcept;

// A new complex number (an Extended object) from the bit patterns of its two parts.
[[nodiscard]] OwnedValue make_complex(uint64_t real_bits, uint64_t imag_bits) noexcept;

// A new struct instance of type `type_id` whose fields are copied from `fields` (their references
// are taken over, as for make_tuple). Its instance number is the next one of the calling thread's
// struct_instance_counter and its flag byte is 1.
[[nodiscard]] OwnedValue make_struct_instance(uint32_t type_id, const Value* fields, size_t count) noexcept;

// Increments the calling thread's struct_instance_counter (0 when the thread starts) and returns it,
// so the first instance made on a thread is number 1.
uint64_t next_struct_instance_number() noexcept;

}  // namespace vorlax
