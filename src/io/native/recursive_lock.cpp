#include "io/native/recursive_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorlax::io {

// The futex mutex of "Futexes Are Tricky" (Drepper): a thread that finds the lock taken marks it
// CONTENDED and sleeps until the holder's unlock wakes it; it then takes the lock again as
// CONTENDED, since other sleepers may remain.
void RecursiveLock::wait_until_taken(uint32_t seen) {
    if (seen != CONTENDED) seen = m_state.exchange(CONTENDED, std::memory_order_acquire);
    while (seen != FREE) {
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state), FUTEX_WAIT_PRIVATE, CONTENDED, nullptr, nullptr, 0);
        seen = m_state.exchange(CONTENDED, std::memory_order_acquire);
    }
}

void RecursiveLock::wake_one() {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace vorlax::io
