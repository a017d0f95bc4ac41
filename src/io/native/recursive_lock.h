// A re-entrant lock whose uncontended paths stay inside the caller's code: taking it is one
// compare-and-swap, giving it back one exchange, and a thread that already holds it only counts.
//
// Why not std::recursive_mutex: every print call makes a system call, and on the machines we run
// on a system call leaves the caches and address translations cold, so each extra page of code
// that a call touches costs more than its instructions. The library call into pthread's general
// mutex code is such a page; this lock adds none. Waiting threads sleep on a futex.
//
// It has a constant initialiser and no destructor, so it can live in static storage and stays
// usable while the process ends.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace vorlax::io {

class RecursiveLock {
public:
    constexpr RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock() {
        uintptr_t self = thread_identity();
        if (m_owner.load(std::memory_order_relaxed) == self) {  // only this thread ever stores `self`
            ++m_depth;
            return;
        }
        uint32_t expected = FREE;
        if (!m_state.compare_exchange_strong(expected, LOCKED, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
            wait_until_taken(expected);
        }
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }

    bool try_lock() {
        uintptr_t self = thread_identity();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return true;
        }
        uint32_t expected = FREE;
        if (!m_state.compare_exchange_strong(expected, LOCKED, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
            return false;
        }
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
        return true;
    }

    void unlock() {
        if (--m_depth != 0) return;
        m_owner.store(0, std::memory_order_relaxed);
        if (m_state.exchange(FREE, std::memory_order_release) == CONTENDED) wake_one();
    }

private:
    static constexpr uint32_t FREE = 0, LOCKED = 1, CONTENDED = 2;  // CONTENDED: someone may sleep

    // The thread's control block address: distinct for every live thread, read from a register.
    static uintptr_t thread_identity() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }

    // The futex mutex of "Futexes Are Tricky" (Drepper): a thread that finds the lock taken marks
    // it CONTENDED and sleeps until the holder's unlock wakes it; it then takes the lock again as
    // CONTENDED, since other sleepers may remain.
    [[gnu::noinline, gnu::cold]] void wait_until_taken(uint32_t seen) {
        if (seen != CONTENDED) seen = m_state.exchange(CONTENDED, std::memory_order_acquire);
        while (seen != FREE) {
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state), FUTEX_WAIT_PRIVATE, CONTENDED, nullptr, nullptr, 0);
            seen = m_state.exchange(CONTENDED, std::memory_order_acquire);
        }
    }

    [[gnu::noinline, gnu::cold]] void wake_one() {
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

    std::atomic<uint32_t> m_state{FREE};
    uint32_t m_depth = 0;               // times the owner has taken it; written by the owner only
    std::atomic<uintptr_t> m_owner{0};  // thread_identity() of the owner, 0 when free
};

}  // namespace vorlax::io
