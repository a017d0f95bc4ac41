// The standard streams' re-entrant lock, used directly: the paths that the io functions never
// take (a holder taking it again, try_lock against another holder) and mutual exclusion under
// contention.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "io/native/recursive_lock.h"

namespace vorlax::io {
namespace {

TEST(RecursiveLock, TheHolderMayTakeItAgainAndOthersWaitForTheLastUnlock) {
    RecursiveLock lock;
    lock.lock();
    lock.lock();
    EXPECT_TRUE(lock.try_lock());
    auto taken_elsewhere = [&] {
        bool taken = false;
        std::thread([&] {
            taken = lock.try_lock();
            if (taken) lock.unlock();
        }).join();
        return taken;
    };
    EXPECT_FALSE(taken_elsewhere());
    lock.unlock();
    lock.unlock();
    EXPECT_FALSE(taken_elsewhere());  // still held once
    lock.unlock();
    EXPECT_TRUE(taken_elsewhere());
}

TEST(RecursiveLock, ExcludesOtherThreadsUnderContention) {
    RecursiveLock lock;
    constexpr int THREADS = 4, ROUNDS = 20000;
    long counter = 0;  // plain: only correct if the lock excludes
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                std::lock_guard outer(lock);
                std::lock_guard inner(lock);
                if (inside.fetch_add(1) != 0) overlapped = true;
                ++counter;
                if (i % 1000 == 0) std::this_thread::yield();  // let others queue up and sleep
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, long{THREADS} * ROUNDS);
}

}  // namespace
}  // namespace vorlax::io
