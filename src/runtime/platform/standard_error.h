// The library's own standard error: unbuffered writes to file descriptor 2 behind a re-entrant
// lock. Each library linking the runtime has its own stream and lock.
#pragma once

#include <mutex>
#include <string_view>

#include "runtime/support/result.h"

namespace vorlax::platform {

class StandardError {
public:
    // Held by a writer around everything that must reach the descriptor in one piece (one line);
    // its holder may take it again.
    std::recursive_mutex& lock() { return m_lock; }

    // Writes all of `text` to descriptor 2 at once, retrying interrupted and partial writes. A
    // closed descriptor (EBADF) counts as written, so a process without standard error writes into
    // nothing. A failed write is the system's refusal (a descriptor that takes no bytes counts as
    // EIO); the rest of the text is then dropped.
    Result<> write(std::string_view text);

private:
    std::recursive_mutex m_lock;
};

// The stream of this library: made on first use and never destroyed, so threads that still write
// while the process ends find it intact.
StandardError& standard_error();

}  // namespace vorlax::platform
