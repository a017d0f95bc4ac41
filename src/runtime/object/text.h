// The text inside heap bodies: UTF-8 bytes held as (capacity, data, length), without a NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorlax/heap.h"

namespace vorlax {

// (capacity, data, length), laid out in vorlax/heap.h: capacity 0 means nothing is allocated (data
// is then not freed, whatever it holds).
using Text = VxText;

inline std::string_view text_view(const Text& text) { return {text.data, static_cast<size_t>(text.length)}; }

// Frees the text's bytes if it owns any.
inline void free_text(Text& text) noexcept {
    if (text.capacity != 0) std::free(text.data);
}

}  // namespace vorlax
