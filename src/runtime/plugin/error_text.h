// The calling thread's stored error text: where composed error messages live between the call
// that made them and the caller's next call into this library.
#pragma once

#include <string_view>

namespace vorlax {

// Copies `text` (NUL bytes become '?', one NUL is appended) into the calling thread's slot, frees
// the text it held before and returns the copy. The copy stays valid until the next
// store_error_text on the same thread, or until the thread ends. Each library linking the runtime
// has its own slots.
const char* store_error_text(std::string_view text) noexcept;

}  // namespace vorlax
