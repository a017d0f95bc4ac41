// The language's truth test, over every kind of value word.
#pragma once

#include "runtime/object/value.h"

namespace vorlax {

// False for nil, false, integer 0, +0.0 and -0.0, a zero big integer, the empty string, bytes,
// tuple, list, dict and set, and the complex number 0j; true for everything else.
bool is_truthy(Value v) noexcept;

}  // namespace vorlax
