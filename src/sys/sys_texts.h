// Texts of the sys module that both of its faces (the VM plug-in and the CPython module) show.
#pragma once

#include <string_view>

namespace vorlax::sys {

// The value of the `version` attribute: the sys module's own version, not the descriptor's
// MODULE_VERSION.
inline constexpr std::string_view SYS_VERSION = "0.1.3";
// The value of the `platform` attribute.
inline constexpr std::string_view SYS_PLATFORM = "linux";

}  // namespace vorlax::sys
