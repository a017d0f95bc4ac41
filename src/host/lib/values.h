// Building values the way the VM does: heap objects in the shared layouts, owned by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "runtime/value/value.h"

namespace vorlax::host {

// Allocates a heap block with counts 1 and 1 and a zeroed body of `body_size` bytes; returns the body.
void* alloc_object(size_t body_size);

Value make_str(std::string_view text);
Value make_bytes(std::string_view bytes);
// A big integer from its text in `base` (GMP's syntax: optional "-", digits).
Value make_bigint(std::string_view digits, int base = 10);
// Takes over one reference of each item.
Value make_tuple(std::initializer_list<Value> items);
Value make_tuple(const Value* items, size_t count);
Value make_complex(double real, double imag);
// A list of `count` items in order; takes over one reference of each item. The array stays the
// caller's.
Value make_list_value(const Value* items, size_t count);
// A dict of the `n` pairs keys[i] -> values[i], inserted in order; takes over every key and value.
// The arrays stay the caller's.
Value make_dict_value(const Value* keys, const Value* values, size_t n);

// The strong count of a heap value (for tests that check ownership).
int64_t strong_count(Value v);

}  // namespace vorlax::host
