// A re-entrant lock for the hot paths of the libraries (the console streams): taken and given back
// without a call into the C library when nobody else holds it.
//
// The state word follows the classic three-state futex mutex: 0 free, 1 held, 2 held with threads
// (perhaps) waiting. A thread that finds it held sets 2 and sleeps on the word; the holder that
// gives it back wakes one sleeper when the word said 2. The owner is the thread pointer of the
// holding thread, read and written only by threads that hold or take the lock, and cleared before
// the lock is given back, so a thread that reads its own pointer there holds the lock; taking it
// again only counts.
//
// It has the properties of the C library's recursive mutex that the streams rely on: any number of
// nested holds by one thread, and no cancellation point (the sleep is a raw futex system call).
//
// While the process has only ever had one thread (the C library's __libc_single_threaded, the flag
// its own C++ library reads to skip atomic reference counts), nobody can contend: the lock is taken
// and given back with plain loads and stores, leaving the same state words as the atomic path. The
// flag goes false when a second thread is created, which cannot happen while a caller holds this
// lock (nothing done under it creates threads), so a hold started on one path ends consistently on
// the other.
#pragma once

#include <linux/futex.h>
#include <sys/single_threaded.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace vorlax {

class ReentrantLock {
public:
    constexpr ReentrantLock() = default;
    ReentrantLock(const ReentrantLock&) = delete;
    ReentrantLock& operator=(const ReentrantLock&) = delete;

    [[gnu::always_inline]] void lock() noexcept {
        void* self = __builtin_thread_pointer();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        if (__libc_single_threaded) {
            m_state.store(1, std::memory_order_relaxed);
            m_owner.store(self, std::memory_order_relaxed);
            m_depth = 1;
            return;
        }
        uint32_t expected = 0;
        if (!m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            wait_for_it(expected);
        }
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }

    [[gnu::always_inline]] bool try_lock() noexcept {
        void* self = __builtin_thread_pointer();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return true;
        }
        uint32_t expected = 0;
        if (!m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            return false;
        }
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
        return true;
    }

    [[gnu::always_inline]] void unlock() noexcept {
        if (--m_depth != 0) return;
        m_owner.store(nullptr, std::memory_order_relaxed);
        if (__libc_single_threaded) {
            m_state.store(0, std::memory_order_relaxed);  // no other thread to wait or to see it
            return;
        }
        if (m_state.exchange(0, std::memory_order_release) == 2) wake_one();
    }

private:
    // Sleeps until the lock is ours; `seen` is the state that the first attempt found.
    [[gnu::noinline, gnu::cold]] void wait_for_it(uint32_t seen) noexcept {
        if (seen != 2) seen = m_state.exchange(2, std::memory_order_acquire);
        while (seen != 0) {
            futex(FUTEX_WAIT_PRIVATE, 2);  // returns at once if the word is no longer 2
            seen = m_state.exchange(2, std::memory_order_acquire);
        }
    }

    [[gnu::noinline, gnu::cold]] void wake_one() noexcept { futex(FUTEX_WAKE_PRIVATE, 1); }

    void futex(int operation, uint32_t value) noexcept {
        ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state), operation, value, nullptr, nullptr, 0);
    }

    std::atomic<uint32_t> m_state{0};
    uint32_t m_depth = 0;                    // nested holds of the owner; touched by the owner only
    std::atomic<void*> m_owner{nullptr};
};

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<void*>::is_always_lock_free);

}  // namespace vorlax
