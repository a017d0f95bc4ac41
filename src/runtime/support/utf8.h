// UTF-8 checks and lossy decoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlax {

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes) noexcept;

// Appends `bytes` to `out` as UTF-8, replacing each maximal ill-formed subpart with one U+FFFD
// (the Unicode Standard's recommended practice, as Python's "replace" handler does).
void append_utf8_lossy(std::string_view bytes, std::string& out);

inline std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_utf8_lossy(bytes, out);
    return out;
}

// The number of code points in well-formed UTF-8: the bytes that are not continuation bytes.
size_t count_code_points(std::string_view utf8) noexcept;

}  // namespace vorlax
