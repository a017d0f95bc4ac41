#include "runtime/support/fatal.h"

#include <cstdarg>
#include <cstdio>

namespace vorlax {

// Formats the message and ends the process the one way the public headers do (vorlax_fatal of
// vorlax/heap.h: "vorlax: fatal: <message>"). A message longer than the buffer is cut.
void fatal(const char* format, ...) noexcept {
    char message[512];
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
    va_end(args);
    vorlax_fatal(message);
}

}  // namespace vorlax
