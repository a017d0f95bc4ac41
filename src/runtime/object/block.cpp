// Heap blocks: allocation, freeing and the live-block count.
#include "runtime/object/block.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/support/fatal.h"

namespace vorlax {

namespace {

// Relaxed: the count is read by tests after the work it counts has finished on their threads.
std::atomic<int64_t> g_live_blocks{0};

}  // namespace

HeapHeader* allocate_block(size_t block_size, size_t uncleared_tail) noexcept {
    // malloc and a clear rather than calloc: blocks are small, and calloc's own bookkeeping costs
    // more than clearing them here. The empty asm keeps the compiler from fusing the two into a
    // calloc call again.
    auto* header = static_cast<HeapHeader*>(std::malloc(block_size));
    if (header == nullptr) fatal("out of memory allocating a %zu-byte heap block", block_size);
    asm("" : "+r"(header));
    std::memset(static_cast<void*>(header), 0, block_size - uncleared_tail);
    header->strong = 1;
    header->weak = 1;
    g_live_blocks.fetch_add(1, std::memory_order_relaxed);
    return header;
}

void free_block(HeapHeader* block) noexcept {
    g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

int64_t live_blocks() noexcept { return g_live_blocks.load(std::memory_order_relaxed); }

}  // namespace vorlax
