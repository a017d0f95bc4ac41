// Heap blocks: allocation, freeing and the live-block count.
#include "runtime/object/block.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "runtime/support/fatal.h"
#include "runtime/support/thread_state.h"

// AddressSanitizer catches a use after free only while the freed block stays freed, so its builds
// (and the checked ones) keep no spares; ThreadSanitizer loses nothing by their reuse and checks
// the spare lists themselves, so its build keeps them as a release build does.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORLAX_NO_SPARE_BLOCKS 1
#endif
#endif
#if defined(VORLAX_CHECKS) || defined(__SANITIZE_ADDRESS__)
#define VORLAX_NO_SPARE_BLOCKS 1
#endif

namespace vorlax {

// A running thread's entry in the list that live_blocks() adds up (ThreadState::counted).
struct CountedThread {
    const std::atomic<int64_t>* count;  // the thread's ThreadState::block_count
    CountedThread* next;
    CountedThread* previous;
};

// A block kept as a spare: its first 16 bytes (a heap header while it was in use) hold the next
// spare and the block's usable size.
struct SpareBlock {
    SpareBlock* next;
    size_t size;
};
static_assert(sizeof(SpareBlock) <= sizeof(HeapHeader));

namespace {

// ---- the live-block count ---------------------------------------------------------------------
//
// Each thread counts the blocks it allocated less the blocks it freed, in a counter of its
// ThreadState (runtime/support/thread_state.h) that only it writes: a plain load and store, where
// one shared counter would cost a locked instruction per block, the dearest part of making and
// dropping a short string. live_blocks() adds up the counters of the running threads and what the
// ended threads left (g_ended). A thread's counter is listed on its first block and folded into
// g_ended when the thread ends; a block the thread allocates or frees after that (from a later
// exit action) counts in g_ended directly.

constinit std::mutex g_counts_mutex;          // guards the list and folding into g_ended
constinit CountedThread* g_counts = nullptr;  // the running threads' counters
constinit std::atomic<int64_t> g_ended{0};    // what ended threads left, and late blocks

enum BlockState : uint8_t { NEW = 0, OPEN, CLOSED };

#if !defined(VORLAX_NO_SPARE_BLOCKS)
// Each thread keeps the last few small blocks it freed and hands them out again: a loop that
// makes a string and drops it (a line read, a value shown) then costs neither a malloc nor a free.
// A spare block is still a malloc'ed block, so whoever ends up with it may free it as every
// block is freed; a block becomes spare when it is freed, and stops counting as live then. The
// spares are a list through the blocks themselves, the last one kept first.
// Checked and AddressSanitizer builds keep no spares, so that a use after free is caught at once.
constexpr unsigned MOST_SPARES = 4;     // blocks kept per thread
constexpr size_t LARGEST_SPARE = 128;   // usable bytes of the largest block kept
#endif

// Folds the thread's counter into g_ended and frees its spares when the thread ends.
void close_thread_blocks(void* argument) {
    ThreadState& mine = *static_cast<ThreadState*>(argument);
    for (SpareBlock* spare = mine.spare_blocks; spare != nullptr;) {
        SpareBlock* next = spare->next;
        std::free(spare);
        spare = next;
    }
    mine.spare_blocks = nullptr;
    mine.spare_count = 0;
    CountedThread* counted = mine.counted;
    {
        std::lock_guard lock(g_counts_mutex);
        g_ended.fetch_add(mine.block_count.load(std::memory_order_relaxed), std::memory_order_relaxed);
        if (counted->previous != nullptr) {
            counted->previous->next = counted->next;
        } else {
            g_counts = counted->next;
        }
        if (counted->next != nullptr) counted->next->previous = counted->previous;
        mine.block_state = CLOSED;
    }
    mine.counted = nullptr;
    std::free(counted);
}

[[gnu::noinline]] void open_thread_blocks(ThreadState& mine) {
    auto* counted = static_cast<CountedThread*>(std::malloc(sizeof(CountedThread)));
    if (counted == nullptr) fatal("out of memory counting a thread's heap blocks");
    at_thread_exit(close_thread_blocks, &mine);
    std::lock_guard lock(g_counts_mutex);
    new (counted) CountedThread{&mine.block_count, g_counts, nullptr};
    if (g_counts != nullptr) g_counts->previous = counted;
    g_counts = counted;
    mine.counted = counted;
    mine.block_state = OPEN;
}

// Adds `delta` to the live-block count of the calling thread.
inline void count_blocks(ThreadState& mine, int64_t delta) noexcept {
    if (mine.block_state != OPEN) [[unlikely]] {
        if (mine.block_state == CLOSED) {
            g_ended.fetch_add(delta, std::memory_order_relaxed);
            return;
        }
        open_thread_blocks(mine);
    }
    mine.block_count.store(mine.block_count.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

// ---- spare blocks -----------------------------------------------------------------------------

#if !defined(VORLAX_NO_SPARE_BLOCKS)

// A spare block of at least `size` bytes, or null: the last one kept that is large enough.
inline HeapHeader* take_spare(ThreadState& mine, size_t size) noexcept {
    for (SpareBlock** link = &mine.spare_blocks; *link != nullptr; link = &(*link)->next) {
        SpareBlock* spare = *link;
        if (spare->size >= size) {
            *link = spare->next;
            --mine.spare_count;
            return reinterpret_cast<HeapHeader*>(spare);
        }
    }
    return nullptr;
}

// Whether `block` was kept as a spare (else the caller frees it). Only an open thread keeps
// spares: its exit action frees them.
inline bool keep_spare(ThreadState& mine, HeapHeader* block) noexcept {
    if (mine.spare_count == MOST_SPARES || mine.block_state != OPEN) return false;
    size_t size = malloc_usable_size(block);
    if (size > LARGEST_SPARE) return false;
    mine.spare_blocks = new (static_cast<void*>(block)) SpareBlock{mine.spare_blocks, size};
    ++mine.spare_count;
    return true;
}

#else

inline HeapHeader* take_spare(ThreadState&, size_t) noexcept { return nullptr; }
inline bool keep_spare(ThreadState&, HeapHeader*) noexcept { return false; }

#endif

}  // namespace

HeapHeader* allocate_block(size_t block_size, size_t uncleared_tail) noexcept {
    ThreadState& mine = thread_state();
    HeapHeader* header = take_spare(mine, block_size);
    if (header == nullptr) {
        // malloc and a clear rather than calloc: blocks are small, and calloc's own bookkeeping
        // costs more than clearing them here. The empty asm keeps the compiler from fusing the two
        // into a calloc call again.
        header = static_cast<HeapHeader*>(std::malloc(block_size));
        if (header == nullptr) fatal("out of memory allocating a %zu-byte heap block", block_size);
        asm("" : "+r"(header));
    }
    // The header is written below; only the body before the tail needs clearing.
    if (size_t cleared = block_size - uncleared_tail; cleared > sizeof(HeapHeader)) {
        std::memset(static_cast<void*>(header + 1), 0, cleared - sizeof(HeapHeader));
    }
    header->strong = 1;
    header->weak = 1;
    count_blocks(mine, 1);
    return header;
}

void free_block(HeapHeader* block) noexcept {
    ThreadState& mine = thread_state();
    count_blocks(mine, -1);
    if (!keep_spare(mine, block)) std::free(block);
}

int64_t live_blocks() noexcept {
    std::lock_guard lock(g_counts_mutex);
    int64_t total = g_ended.load(std::memory_order_relaxed);
    for (const CountedThread* counted = g_counts; counted != nullptr; counted = counted->next) {
        total += counted->count->load(std::memory_order_relaxed);
    }
    return total;
}

}  // namespace vorlax
