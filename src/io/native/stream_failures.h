// The failures with fixed texts that io's console streams and files report, each of the kind that
// decides who is to blame (runtime/support/result.h). A refused system call is Failure::os(errno).
#pragma once

#include "runtime/support/result.h"

namespace vorlax::io {

// The bytes read are not UTF-8 text.
inline constexpr Failure INVALID_UTF8 = Failure::described("stream did not contain valid UTF-8");
// A write straight from the caller's text was accepted with zero bytes.
inline constexpr Failure WROTE_NOTHING_DIRECT = Failure::described("failed to write whole buffer");
// Writing out buffered bytes was accepted with zero bytes.
inline constexpr Failure WROTE_NOTHING_BUFFERED = Failure::described("failed to write the buffered data");
// A path that cannot be given to the system: the caller's mistake.
inline constexpr Failure NUL_IN_PATH = Failure::described("file name contained an unexpected NUL byte");

}  // namespace vorlax::io
