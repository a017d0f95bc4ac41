// The struct key shapes the runtime tests give dict, set and key building.
#pragma once

#include <optional>

#include "runtime/operations/key_from_value.h"

namespace vorlax::test {

// Struct instances can be keys with this shape source: the shape signature is the type id, and
// type 0 stands for a type whose instances have no key shape.
inline bool shape_from_type(void*, const StructBody& instance, StructKeyShape& shape) {
    if (instance.type_id == 0) return false;
    shape.shape_sig = instance.type_id;
    shape.hash_override = std::nullopt;
    return true;
}
inline const StructShapeSource SHAPES{shape_from_type, nullptr};

}  // namespace vorlax::test
