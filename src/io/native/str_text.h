// Reading the text of a string value that the host lent to a call.
#pragma once

#include <string_view>

#include "runtime/object/heap.h"
#include "runtime/object/text.h"
#include "runtime/object/value.h"

namespace vorlax::io {

inline bool is_str(Value v) { return !v.is_float() && v.is(ValueKind::Str); }

// The UTF-8 text of a string value (the caller has tested is_str); valid while the value lives.
inline std::string_view str_text(Value v) { return text_view(v.body_as<StrBody>()->text); }

}  // namespace vorlax::io
