// The memo cache through the exports of both libraries: lookups and stores, growth, per-thread
// and per-library tables, and the end of a thread's table.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "plugin_test_support.h"

namespace vorlax {
namespace {

using testing::Library;
using testing::on_new_thread;

// The two exports of one library.
struct Memo {
    explicit Memo(const Library& library)
        : lookup(library.symbol<decltype(memo_lookup)>("memo_lookup")),
          store(library.symbol<decltype(memo_store)>("memo_store")) {}
    decltype(&memo_lookup) lookup;
    decltype(&memo_store) store;
};

const Library& io_library() {
    static Library library(VORLAX_IO_LIBRARY);
    return library;
}

const Library& sys_library() {
    static Library library(VORLAX_SYS_LIBRARY);
    return library;
}

uint64_t mix(uint64_t x) {  // splitmix64: spread-out test keys
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

TEST(MemoCache, LookupsAndStoresOnAFreshThread) {
    for (const Library* library : {&io_library(), &sys_library()}) {
        Memo memo(*library);
        on_new_thread([&] {
            EXPECT_EQ(memo.lookup(7, 9), -1);  // the first call on a thread: an empty table
            EXPECT_EQ(memo.lookup(7, 9), -1);  // and it stored nothing
            memo.store(7, 9, 42);
            EXPECT_EQ(memo.lookup(7, 9), 42);
            EXPECT_EQ(memo.lookup(9, 7), -1);  // the order of the two words matters
            EXPECT_EQ(memo.lookup(7, 0), -1);
            memo.store(7, 9, 43);              // the same pair again: one entry, the last value
            EXPECT_EQ(memo.lookup(7, 9), 43);
            memo.store(1, 2, -1);              // a stored -1 reads like a miss
            EXPECT_EQ(memo.lookup(1, 2), -1);
            memo.store(0, 0, INT64_MIN);
            memo.store(~0ull, ~0ull, INT64_MAX);
            EXPECT_EQ(memo.lookup(0, 0), INT64_MIN);
            EXPECT_EQ(memo.lookup(~0ull, ~0ull), INT64_MAX);
            EXPECT_EQ(memo.lookup(7, 9), 43);
        });
    }
}

TEST(MemoCache, TensOfThousandsOfStoresAreAllRetrievable) {
    Memo memo(io_library());
    on_new_thread([&] {
        constexpr uint64_t N = 60000;
        // Spread-out pairs, and pairs that differ in one word only by small steps.
        for (uint64_t i = 0; i < N; ++i) {
            memo.store(mix(i), mix(i + N), static_cast<int64_t>(i));
            memo.store(i, 0, static_cast<int64_t>(i * 3));
            memo.store(0, i + 1, static_cast<int64_t>(i * 5));
        }
        uint64_t wrong = 0;
        for (uint64_t i = 0; i < N; ++i) {
            wrong += memo.lookup(mix(i), mix(i + N)) != static_cast<int64_t>(i);
            wrong += memo.lookup(i, 0) != static_cast<int64_t>(i * 3);
            wrong += memo.lookup(0, i + 1) != static_cast<int64_t>(i * 5);
            wrong += memo.lookup(mix(i + N), mix(i)) != -1;  // swapped words were never stored
        }
        EXPECT_EQ(wrong, 0u);
        for (uint64_t i = 0; i < N; i += 7) memo.store(i, 0, -5);  // overwriting keeps one entry each
        for (uint64_t i = 0; i < N; ++i) wrong += memo.lookup(i, 0) != (i % 7 == 0 ? -5 : static_cast<int64_t>(i * 3));
        EXPECT_EQ(wrong, 0u);
    });
}

// Every rebuild of the index enters all pairs again. A pair the rebuild places off the probe
// sequence a lookup follows is lost only when its first group is full, which a table of a few
// thousand slots rarely meets: so the pairs are read back right after every rebuild up to ten
// million pairs (the index doubles when 7/8 of its slots are used, from 24 slots in two groups
// of 12: the first rebuild comes with pair 22).
TEST(MemoCache, TenMillionPairsAreAllFoundAfterEveryRebuild) {
    Memo memo(io_library());
    on_new_thread([&] {
        constexpr uint64_t N = 10'000'000;
        uint64_t next_rebuild = 21;  // 7/8 of 24 slots
        for (uint64_t i = 0; i < N; ++i) {
            memo.store(mix(i), i, static_cast<int64_t>(i));
            if (i + 1 != next_rebuild + 1) continue;  // the pair after the threshold made the rebuild
            next_rebuild = next_rebuild * 2;
            uint64_t wrong = 0;
            for (uint64_t j = 0; j <= i; ++j) wrong += memo.lookup(mix(j), j) != static_cast<int64_t>(j);
            ASSERT_EQ(wrong, 0u) << "after the rebuild at " << i + 1 << " pairs";
        }
        uint64_t wrong = 0;
        for (uint64_t i = 0; i < N; ++i) wrong += memo.lookup(mix(i), i) != static_cast<int64_t>(i);
        EXPECT_EQ(wrong, 0u);
    });
}

TEST(MemoCache, EachThreadHasItsOwnTable) {
    Memo memo(io_library());
    std::latch stored(1), checked(1);
    std::thread owner([&] {
        for (uint64_t i = 0; i < 1000; ++i) memo.store(i, i, static_cast<int64_t>(i) + 1);
        stored.count_down();
        checked.wait();
        // Still there after the other thread filled its own table with the same pairs.
        for (uint64_t i = 0; i < 1000; ++i) EXPECT_EQ(memo.lookup(i, i), static_cast<int64_t>(i) + 1);
    });
    std::thread other([&] {
        stored.wait();
        for (uint64_t i = 0; i < 1000; ++i) EXPECT_EQ(memo.lookup(i, i), -1);
        for (uint64_t i = 0; i < 1000; ++i) memo.store(i, i, -7);
        checked.count_down();
    });
    other.join();
    owner.join();
}

TEST(MemoCache, ManyThreadsAtOnceEachFindTheirOwnEntries) {
    constexpr int THREADS = 8;
    constexpr uint64_t N = 4000;  // enough stores that every table grows while the others do
    Memo memo(io_library());
    std::latch start(THREADS);
    std::vector<uint64_t> wrong(THREADS, N);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            const int64_t base = static_cast<int64_t>(t) << 32;  // the same keys, a value of this thread's own
            start.arrive_and_wait();
            for (uint64_t i = 0; i < N; ++i) memo.store(mix(i), i, base + static_cast<int64_t>(i));
            uint64_t misses = 0;
            for (uint64_t i = 0; i < N; ++i) misses += memo.lookup(mix(i), i) != base + static_cast<int64_t>(i);
            wrong[t] = misses;
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(wrong[t], 0u) << "thread " << t;
}

TEST(MemoCache, EachLibraryHasItsOwnTables) {
    Memo io(io_library()), sys(sys_library());
    on_new_thread([&] {
        io.store(5, 6, 7);
        EXPECT_EQ(sys.lookup(5, 6), -1);
        sys.store(5, 6, 8);
        EXPECT_EQ(io.lookup(5, 6), 7);
        EXPECT_EQ(sys.lookup(5, 6), 8);
    });
}

// Code that runs during a thread's exit after the memo table's exit action: this thread-local
// object is registered before the table's action, and thread exit actions run in reverse order
// of registration, so its destructor runs after the table is gone.
decltype(&memo_lookup) g_late_lookup;

struct LateMemoUser {
    ~LateMemoUser() { g_late_lookup(1, 1); }
};

TEST(MemoCacheDeathTest, AUseAfterTheThreadsTableWasDestroyedAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Memo memo(io_library());
    g_late_lookup = memo.lookup;
    EXPECT_DEATH(on_new_thread([&] {
                     static thread_local LateMemoUser late_user;  // registered first
                     (void)late_user;
                     memo.store(1, 1, 1);  // creates the table and registers its exit action
                 }),
                 "vorlax: fatal: memo cache used on a thread after the thread's exit actions destroyed it");
}

}  // namespace
}  // namespace vorlax
