// Texts that name the plug-in protocol and the module versions, shared by both libraries and both
// of their faces (the VM plug-in and the CPython module), so each is written once.
#pragma once

#include <string_view>

#include "runtime/plugin/version.h"

namespace vorlax {

// The name of the calling protocol of these plug-ins: the value of each module's PROTOCOL
// attribute. Four lowercase ASCII letters, the same in every plug-in.
inline constexpr std::string_view NATIVE_PROTOCOL = "vxpt";
static_assert(NATIVE_PROTOCOL.size() == 4);

// The module version: the descriptor's `version` of io and sys, and io's VERSION attribute. It is
// the project's version, configured into version.h.
inline constexpr const char* MODULE_VERSION = VORLAX_MODULE_VERSION;

}  // namespace vorlax
