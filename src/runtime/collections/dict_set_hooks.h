// The point where dicts and sets join the value model's display: their texts. The dict and set
// code defines these functions. (Their destruction lives with every other kind's, in destroy.cpp.)
#pragma once

#include <string>

namespace vorlax {

// Appends the display text of a dict or set body ("{...}", "set()") to `out`. Called from to_str,
// which has already counted the call against the display depth.
void append_dict_text(std::string& out, void* body);
void append_set_text(std::string& out, void* body);

}  // namespace vorlax
