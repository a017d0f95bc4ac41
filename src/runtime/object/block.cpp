// Heap blocks: allocation, freeing and the live-block count.
#include "runtime/object/block.h"

#include <atomic>
#include <cstdlib>

#include "runtime/support/fatal.h"

namespace vorlax {

namespace {

// Relaxed: the count is read by tests after the work it counts has finished on their threads.
std::atomic<int64_t> g_live_blocks{0};

}  // namespace

HeapHeader* allocate_block(size_t block_size) noexcept {
    auto* header = static_cast<HeapHeader*>(std::calloc(1, block_size));
    if (header == nullptr) fatal("out of memory allocating a %zu-byte heap block", block_size);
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
