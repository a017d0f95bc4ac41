// The language's truth test, over every kind of value word: `is_truthy` of vorlax/module/runtime.hpp,
// defined in truth.cpp, and its form for a Value.
#pragma once

#include "runtime/object/value.h"
#include "vorlax/module/runtime.hpp"

namespace vorlax {

inline bool is_truthy(Value v) noexcept { return is_truthy(v.bits()); }

}  // namespace vorlax
