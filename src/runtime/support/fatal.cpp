/*
 * Builds the whole line in a stack buffer, then writes it out in a loop that resumes after a
 * partial write.
 */
#include "runtime/support/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace vorlax {

void fatal(const char* format, ...) noexcept {
    char line[512];
    int n = std::snprintf(line, sizeof line, "vorlax: fatal: ");
    va_list args;
    va_start(args, format);
    int m = std::vsnprintf(line + n, sizeof line - n - 1, format, args);
    va_end(args);
    size_t len = static_cast<size_t>(n) + (m < 0 ? 0 : static_cast<size_t>(m));
    // vsnprintf returns the untruncated length, so a long message is cut here: 15 bytes of prefix
    // plus 495 of text put the newline at line[510].
    if (len > sizeof line - 2) len = sizeof line - 2;
    line[len++] = '\n';
    for (size_t done = 0; done < len;) {
        ssize_t w = ::write(2, line + done, len - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    std::abort();
}

}  // namespace vorlax
