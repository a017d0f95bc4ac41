// Failures the runtime cannot report: a diagnostic on standard error, then abort.
#pragma once

namespace vorlax {

// Writes "vorlax: fatal: <message>" and a newline to file descriptor 2 and aborts the process.
// Formats like printf; never allocates, so it is safe while memory is exhausted.
[[noreturn]] void fatal(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

}  // namespace vorlax
