#include "runtime/platform/standard_error.h"

#include <cerrno>
#include <unistd.h>

namespace vorlax::platform {

int StandardError::write(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EBADF ? 0 : errno;
        }
        if (n == 0) return EIO;  // the descriptor takes nothing: retrying would not end
        text.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

StandardError& standard_error() {
    static StandardError* const stream = new StandardError;  // deliberately never freed
    return *stream;
}

}  // namespace vorlax::platform
