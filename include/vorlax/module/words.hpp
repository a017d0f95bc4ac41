// Small views of value words for module bodies (part of the module kit: C++20, installed under
// include/vorlax/module/). They read the layouts of the public C headers vorlax/value.h and
// vorlax/heap.h; every rule over values is the runtime's (vorlax/module/runtime.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vorlax/heap.h"
#include "vorlax/module/runtime.hpp"
#include "vorlax/value.h"

namespace vorlax::native {

inline bool is_str(ValueWord w) { return vorlax_is_kind(w, VORLAX_KIND_STR) != 0; }
inline bool is_nil(ValueWord w) { return w == VORLAX_NIL; }
inline bool is_small_int(ValueWord w) { return vorlax_is_kind(w, VORLAX_KIND_INT) != 0; }

// The text of a string word (lent: valid while the word is); `w` must be a string.
inline std::string_view str_text(ValueWord w) {
    const auto* body = static_cast<const VxStrBody*>(vorlax_body(w));
    return {body->text.data, static_cast<size_t>(body->text.length)};
}

// The value rules (truth, UTF-8 checking and lossy decoding, display) are the runtime's, in
// namespace vorlax (vorlax/module/runtime.hpp); a body in this namespace calls them unqualified.
using vorlax::append_utf8_lossy;
using vorlax::decode_utf8_lossy;
using vorlax::is_truthy;
using vorlax::is_valid_utf8;
using vorlax::valid_utf8_prefix;

}  // namespace vorlax::native
