// Heap blocks: allocation, freeing and the live-block count.
#include "runtime/object/block.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/support/fatal.h"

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

namespace {

// ---- the live-block count ---------------------------------------------------------------------
//
// Each thread counts the blocks it allocated less the blocks it freed, in a counter that only it
// writes: a plain load and store, where one shared counter would cost a locked instruction per
// block, the dearest part of making and dropping a short string. live_blocks() adds up the
// counters of the running threads and what the ended threads left (g_ended). A thread's counter is
// listed on its first block and folded into g_ended when the thread ends; a block the thread
// allocates or frees after that (from a later thread_local destructor) counts in g_ended directly.

struct ThreadCount {
    std::atomic<int64_t> count{0};  // written by its thread only; read by live_blocks()
    ThreadCount* next = nullptr;
    ThreadCount* previous = nullptr;
};

constinit std::mutex g_counts_mutex;         // guards the list and folding into g_ended
constinit ThreadCount* g_counts = nullptr;   // the running threads' counters
constinit std::atomic<int64_t> g_ended{0};   // what ended threads left, and late blocks

#if !defined(VORLAX_NO_SPARE_BLOCKS)
// Each thread keeps the last few small blocks it freed and hands them out again: a loop that
// makes a string and drops it (a line read, a value shown) then costs neither a malloc nor a free.
// A spare block is still a malloc'ed block, so whoever ends up with it may free it as every
// block is freed; a block becomes spare when it is freed, and stops counting as live then.
// Checked and AddressSanitizer builds keep no spares, so that a use after free is caught at once.
struct SpareBlocks {
    static constexpr unsigned MOST = 4;     // blocks kept per thread
    static constexpr size_t LARGEST = 128;  // usable bytes of the largest block kept
    HeapHeader* blocks[MOST];
    size_t sizes[MOST];
    unsigned count;
};
#endif

enum class ThreadState : uint8_t { New, Open, Closed };

struct ThreadBlocks {
    ThreadCount count;
    ThreadState state = ThreadState::New;
#if !defined(VORLAX_NO_SPARE_BLOCKS)
    SpareBlocks spare{};
#endif
};
constinit thread_local ThreadBlocks t_blocks{};

// Folds the thread's counter into g_ended and frees its spares when the thread ends.
struct ThreadBlocksCloser {
    ~ThreadBlocksCloser() {
        ThreadBlocks& mine = t_blocks;
#if !defined(VORLAX_NO_SPARE_BLOCKS)
        for (unsigned i = 0; i < mine.spare.count; ++i) std::free(mine.spare.blocks[i]);
        mine.spare.count = 0;
#endif
        std::lock_guard lock(g_counts_mutex);
        g_ended.fetch_add(mine.count.count.load(std::memory_order_relaxed), std::memory_order_relaxed);
        if (mine.count.previous != nullptr) {
            mine.count.previous->next = mine.count.next;
        } else {
            g_counts = mine.count.next;
        }
        if (mine.count.next != nullptr) mine.count.next->previous = mine.count.previous;
        mine.state = ThreadState::Closed;
    }
};

[[gnu::noinline]] void open_thread_blocks(ThreadBlocks& mine) {
    thread_local ThreadBlocksCloser closer;
    (void)&closer;
    std::lock_guard lock(g_counts_mutex);
    mine.count.next = g_counts;
    if (g_counts != nullptr) g_counts->previous = &mine.count;
    g_counts = &mine.count;
    mine.state = ThreadState::Open;
}

// Adds `delta` to the live-block count of the calling thread.
inline void count_blocks(ThreadBlocks& mine, int64_t delta) noexcept {
    if (mine.state != ThreadState::Open) [[unlikely]] {
        if (mine.state == ThreadState::Closed) {
            g_ended.fetch_add(delta, std::memory_order_relaxed);
            return;
        }
        open_thread_blocks(mine);
    }
    mine.count.count.store(mine.count.count.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

// ---- spare blocks -----------------------------------------------------------------------------

#if !defined(VORLAX_NO_SPARE_BLOCKS)

// A spare block of at least `size` bytes, or null.
inline HeapHeader* take_spare(ThreadBlocks& mine, size_t size) noexcept {
    SpareBlocks& spare = mine.spare;
    for (unsigned i = spare.count; i-- > 0;) {
        if (spare.sizes[i] >= size) {
            HeapHeader* block = spare.blocks[i];
            --spare.count;
            spare.blocks[i] = spare.blocks[spare.count];
            spare.sizes[i] = spare.sizes[spare.count];
            return block;
        }
    }
    return nullptr;
}

// Whether `block` was kept as a spare (else the caller frees it). Only an open thread keeps
// spares: its closer frees them.
inline bool keep_spare(ThreadBlocks& mine, HeapHeader* block) noexcept {
    SpareBlocks& spare = mine.spare;
    if (spare.count == SpareBlocks::MOST || mine.state != ThreadState::Open) return false;
    size_t size = malloc_usable_size(block);
    if (size > SpareBlocks::LARGEST) return false;
    spare.blocks[spare.count] = block;
    spare.sizes[spare.count] = size;
    ++spare.count;
    return true;
}

#else

inline HeapHeader* take_spare(ThreadBlocks&, size_t) noexcept { return nullptr; }
inline bool keep_spare(ThreadBlocks&, HeapHeader*) noexcept { return false; }

#endif

// The calling thread's record. The empty asm makes the compiler keep its address in a register:
// it would otherwise look the thread-local up again after every call (a call each time in a
// library that is loaded with dlopen).
inline ThreadBlocks& thread_blocks() noexcept {
    ThreadBlocks* mine = &t_blocks;
    asm("" : "+r"(mine));
    return *mine;
}

}  // namespace

HeapHeader* allocate_block(size_t block_size, size_t uncleared_tail) noexcept {
    ThreadBlocks& mine = thread_blocks();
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
    ThreadBlocks& mine = thread_blocks();
    count_blocks(mine, -1);
    if (!keep_spare(mine, block)) std::free(block);
}

int64_t live_blocks() noexcept {
    std::lock_guard lock(g_counts_mutex);
    int64_t total = g_ended.load(std::memory_order_relaxed);
    for (const ThreadCount* count = g_counts; count != nullptr; count = count->next) {
        total += count->count.load(std::memory_order_relaxed);
    }
    return total;
}

}  // namespace vorlax
