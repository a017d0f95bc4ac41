// The re-entrant lock of a console stream: one atomic exchange to take it and one to give it
// back when no other thread is waiting, where a recursive pthread mutex spends two dozen
// instructions on each side checking its kind, its owner and its count.
//
// State: 0 free, 1 held, 2 held with (possibly) a thread waiting on the word. A thread that finds
// it held marks it 2 and sleeps on the word (a futex, through std::atomic::wait); the holder that
// finds 2 when it gives the lock back wakes one sleeper, which takes the lock as 2 again, because
// it cannot know whether others still sleep. The owner's identity (its thread pointer) and the
// depth let the holder take the lock again; only the holder writes them, and another thread can
// never read its own identity there, so the plain owner test needs no ordering.
//
// Neither side is a cancellation point: a thread cancelled while writing cannot leave the lock
// held by accident of being cancelled inside it.
#pragma once

#include <atomic>
#include <cstdint>

namespace vorlax::io {

class ReentrantLock {
public:
    ReentrantLock() = default;
    ReentrantLock(const ReentrantLock&) = delete;
    ReentrantLock& operator=(const ReentrantLock&) = delete;

    [[gnu::hot]] void lock() noexcept {
        const uintptr_t self = this_thread();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        uint32_t expected = FREE;
        if (!m_state.compare_exchange_strong(expected, HELD, std::memory_order_acquire, std::memory_order_relaxed))
            wait_for_lock();
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }

    bool try_lock() noexcept {
        const uintptr_t self = this_thread();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return true;
        }
        uint32_t expected = FREE;
        if (!m_state.compare_exchange_strong(expected, HELD, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
        return true;
    }

    [[gnu::hot]] void unlock() noexcept {
        if (--m_depth != 0) return;
        m_owner.store(0, std::memory_order_relaxed);
        if (m_state.exchange(FREE, std::memory_order_release) == HELD_WITH_WAITERS) wake_one();
    }

private:
    static constexpr uint32_t FREE = 0;
    static constexpr uint32_t HELD = 1;
    static constexpr uint32_t HELD_WITH_WAITERS = 2;

    // The calling thread's own thread pointer: unique among living threads, and one instruction.
    static uintptr_t this_thread() noexcept { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }

    [[gnu::noinline, gnu::cold]] void wait_for_lock() noexcept {
        while (m_state.exchange(HELD_WITH_WAITERS, std::memory_order_acquire) != FREE)
            m_state.wait(HELD_WITH_WAITERS, std::memory_order_relaxed);
    }
    [[gnu::noinline, gnu::cold]] void wake_one() noexcept { m_state.notify_one(); }

    std::atomic<uint32_t> m_state{FREE};
    uint32_t m_depth = 0;                 // how often the holder has taken it; 0 when free
    std::atomic<uintptr_t> m_owner{0};    // the holder's thread pointer, 0 when free
};

}  // namespace vorlax::io
