// Reading the text of a string value that the host lent to a call.
#pragma once

#include <string_view>

#include "runtime/value/heap.h"
#include "runtime/value/value.h"

namespace vorlax::io {

inline bool is_str(Value v) { return !v.is_float() && v.is(ValueKind::Str); }

// The UTF-8 text of a string value (the caller has tested is_str); valid while the value lives.
inline std::string_view str_text(Value v) {
    const auto* body = v.body_as<StrBody>();
    return {body->text.data, static_cast<size_t>(body->text.length)};
}

}  // namespace vorlax::io
