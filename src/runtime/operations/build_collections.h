// Building dicts and sets as the VM does: each value becomes a key, then the keys are inserted in
// order (a repeated key keeps its first place and its last value). Every value passed in is taken
// over whatever the outcome; the arrays themselves stay the caller's. Struct instances can be keys
// only with a `shapes` source that gives their type's shape.
//
// Each gives the new dict or set, or fails with the reason why one of the values cannot be a key
// (e.g. "TypeError: unhashable type: 'list'"); on failure nothing is left owned. make_dict_word and
// make_set_word of vorlax/module/runtime.hpp are these, answering nil for the failure.
#pragma once

#include <cstddef>
#include <vector>

#include "runtime/object/owned.h"
#include "runtime/operations/key_from_value.h"
#include "runtime/support/result.h"

namespace vorlax {

// The dict of the pairs keys[i] -> values[i] (as many as there are keys; values has at least as
// many).
[[nodiscard]] Result<OwnedValue> try_make_dict(std::vector<OwnedValue> keys, std::vector<OwnedValue> values,
                                               const StructShapeSource* shapes = nullptr);
// The set of the items.
[[nodiscard]] Result<OwnedValue> try_make_set(std::vector<OwnedValue> items, const StructShapeSource* shapes = nullptr);
// The same over `count` plain words each.
[[nodiscard]] Result<OwnedValue> try_make_dict(const Value* keys, const Value* values, size_t count,
                                               const StructShapeSource* shapes = nullptr);
[[nodiscard]] Result<OwnedValue> try_make_set(const Value* items, size_t count,
                                              const StructShapeSource* shapes = nullptr);

}  // namespace vorlax
