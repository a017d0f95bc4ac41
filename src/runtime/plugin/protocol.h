// The native-protocol name that both backends of each library announce as PROTOCOL.
#pragma once

#include <string_view>

namespace vorlax {

// Four lowercase ASCII letters naming the calling protocol of these plug-ins, the same in every
// plug-in and in both backends (the native descriptor and the CPython modules).
inline constexpr std::string_view NATIVE_PROTOCOL = "vxpt";

static_assert(NATIVE_PROTOCOL.size() == 4);

}  // namespace vorlax
