// Turning value words into dict and set keys, as the VM does when it inserts: numbers, booleans,
// nil, symbols, strings, big integers, tuples of keys, complex numbers and struct instances.
// Anything else (lists, dicts, sets, closures, bytes, ...) cannot be a key and gives a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/collections/hash_key.h"
#include "runtime/object/heap.h"
#include "runtime/object/value.h"

namespace vorlax {

// What a struct instance needs beyond its fields to become a key; the VM derives it from the
// instance's type.
struct StructKeyShape {
    uint64_t shape_sig;
    std::optional<int64_t> hash_override;
};

// Supplies the shape of a struct instance that is to become a key. `shape_of` fills `shape` and
// returns true, or returns false when instances of that type cannot be keys.
struct StructShapeSource {
    bool (*shape_of)(void* context, const StructBody& instance, StructKeyShape& shape);
    void* context;
};

enum class KeyFailure : uint8_t {
    None = 0,
    Unhashable = 1,        // a kind that is never a key
    UnhashableStruct = 2,  // a struct instance without a shape (no source, or the source refused)
};

struct KeyConversion {
    OwnedKey key;        // the key when ok(); Nil otherwise
    KeyFailure failure;
    Value culprit;       // borrowed: the value, possibly inside a tuple or struct, that failed

    bool ok() const { return failure == KeyFailure::None; }
};

// The key for `v`, which is borrowed: a string or big integer key takes its own strong reference,
// tuples and struct instances are converted element by element. A struct instance takes its
// shape_sig and hash_override from `shapes`; without a source it cannot be a key. On failure
// nothing is left owned.
[[nodiscard]] KeyConversion key_from_value(Value v, const StructShapeSource* shapes = nullptr) noexcept;

// The message of a failed conversion, for instance "TypeError: unhashable type: 'list'".
std::string key_failure_message(const KeyConversion& conversion);

}  // namespace vorlax
