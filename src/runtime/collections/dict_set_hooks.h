// The points where dicts and sets join the value model: releasing their contents when the last
// reference goes, and their display texts. The dict and set code defines these functions.
#pragma once

#include <string>

namespace vorlax {

// Releases the contents of a dict or set body whose strong count has reached zero: entries, index
// and entry storage. The object's block itself is finished by the caller.
void release_dict_contents(void* body) noexcept;
void release_set_contents(void* body) noexcept;

// Appends the display text of a dict or set body ("{...}", "set()") to `out`. Called from to_str,
// which has already counted the call against the display depth.
void append_dict_text(std::string& out, void* body);
void append_set_text(std::string& out, void* body);

}  // namespace vorlax
