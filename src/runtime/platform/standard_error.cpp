/*
 * Loops until descriptor 2 has taken all the text or refuses it; write does not take the lock
 * itself, so callers hold it to keep a line whole.
 */
#include "runtime/platform/standard_error.h"

#include <cerrno>
#include <unistd.h>

namespace vorlax::platform {

Result<> StandardError::write(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EBADF) return {};
            return fail(Failure::os(errno));
        }
        if (n == 0) return fail(Failure::os(EIO));  // the descriptor takes nothing: retrying would not end
        text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

StandardError& standard_error() {
    // Initialisation of a local static is thread-safe, so racing first callers share one stream.
    static StandardError* const stream = new StandardError;  // deliberately never freed
    return *stream;
}

}  // namespace vorlax::platform
