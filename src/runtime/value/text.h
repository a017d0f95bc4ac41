// The text inside heap bodies: UTF-8 bytes held as (capacity, data, length), without a NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace vorlax {

// capacity 0 means nothing is allocated (data is then not freed, whatever it holds).
struct Text {
    uint64_t capacity;  // bytes allocated
    char* data;
    uint64_t length;    // bytes in use
};
static_assert(sizeof(Text) == 24);
static_assert(offsetof(Text, capacity) == 0 && offsetof(Text, data) == 8 && offsetof(Text, length) == 16);

inline std::string_view text_view(const Text& text) { return {text.data, static_cast<size_t>(text.length)}; }

// Frees the text's bytes if it owns any.
inline void free_text(Text& text) noexcept {
    if (text.capacity != 0) std::free(text.data);
}

}  // namespace vorlax
