// Placeholders for the dict and set hooks of dict_set_hooks.h until the dict and set code lands;
// that code replaces this file. Destruction stops the process rather than leak or corrupt, and
// the display shows a fixed marker.
#include "runtime/collections/dict_set_hooks.h"

#include "runtime/support/fatal.h"

namespace vorlax {

void release_dict_contents(void*) noexcept { fatal("dict and set destruction is not available in this build"); }

void release_set_contents(void*) noexcept { fatal("dict and set destruction is not available in this build"); }

// Replaced by the dict display ("{" key: value, ... "}").
void append_dict_text(std::string& out, void*) { out += "<dict>"; }

// Replaced by the set display ("set()" or "{" ... "}").
void append_set_text(std::string& out, void*) { out += "<set>"; }

}  // namespace vorlax
