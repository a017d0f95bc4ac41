// Heap blocks: allocation, freeing and the live-block count.
#include "runtime/object/block.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/support/fatal.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORLAX_NO_SPARE_BLOCKS 1
#endif
#endif
#if defined(VORLAX_CHECKS) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORLAX_NO_SPARE_BLOCKS 1
#endif

namespace vorlax {

namespace {

// Relaxed: the count is read by tests after the work it counts has finished on their threads.
std::atomic<int64_t> g_live_blocks{0};

#if !defined(VORLAX_NO_SPARE_BLOCKS)

// Each thread keeps the last few small blocks it freed and hands them out again: a loop that
// makes a string and drops it (a line read, a value shown) then costs neither a malloc nor a free.
// A spare block is still a malloc'ed block, so whoever ends up with it may free it as every
// block is freed; the live-block count goes down when a block becomes spare, as if it were freed.
// Checked and sanitizer builds keep no spares, so that a use after free is caught at once.
struct SpareBlocks {
    static constexpr unsigned MOST = 4;            // blocks kept per thread
    static constexpr size_t LARGEST = 128;         // usable bytes of the largest block kept
    HeapHeader* blocks[MOST];
    size_t sizes[MOST];
    unsigned count;
    bool cleanup_registered;
    bool closed;  // the thread is ending: its spares were freed and no more are kept
};
constinit thread_local SpareBlocks t_spare{};

// Frees the thread's spares when it ends; made on the first block kept.
struct SpareCleanup {
    ~SpareCleanup() {
        for (unsigned i = 0; i < t_spare.count; ++i) std::free(t_spare.blocks[i]);
        t_spare.count = 0;
        t_spare.closed = true;
    }
};

[[gnu::noinline]] void register_spare_cleanup() {
    thread_local SpareCleanup cleanup;
    (void)&cleanup;
    t_spare.cleanup_registered = true;
}

// A spare block of at least `size` bytes, or null.
inline HeapHeader* take_spare(size_t size) noexcept {
    SpareBlocks& spare = t_spare;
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

// Whether `block` was kept as a spare (else the caller frees it).
inline bool keep_spare(HeapHeader* block) noexcept {
    SpareBlocks& spare = t_spare;
    if (spare.count == SpareBlocks::MOST || spare.closed) return false;
    size_t size = malloc_usable_size(block);
    if (size > SpareBlocks::LARGEST) return false;
    if (!spare.cleanup_registered) register_spare_cleanup();
    spare.blocks[spare.count] = block;
    spare.sizes[spare.count] = size;
    ++spare.count;
    return true;
}

#else

inline HeapHeader* take_spare(size_t) noexcept { return nullptr; }
inline bool keep_spare(HeapHeader*) noexcept { return false; }

#endif

}  // namespace

HeapHeader* allocate_block(size_t block_size, size_t uncleared_tail) noexcept {
    HeapHeader* header = take_spare(block_size);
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
    g_live_blocks.fetch_add(1, std::memory_order_relaxed);
    return header;
}

void free_block(HeapHeader* block) noexcept {
    g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
    if (!keep_spare(block)) std::free(block);
}

int64_t live_blocks() noexcept { return g_live_blocks.load(std::memory_order_relaxed); }

}  // namespace vorlax
