// Allocation and freeing of heap blocks (every block that starts with a HeapHeader), with a count
// of the blocks alive in this copy of the runtime.
//
// Every block a library or the host makes goes through allocate_block, and every block the runtime
// frees (its weak count reached zero) goes through free_block. The difference is the number of
// live blocks, which tests read to check that everything built was freed. Each shared library
// carries its own copy of the runtime and so its own count; blocks that the VM allocates and a
// library frees (or the other way round) make the counts of the two sides drift, so the count is
// only meaningful inside one program that builds and frees its own values (the host's tests).
// Texts and arrays inside bodies are plain malloc storage and are not counted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/object/heap.h"

namespace vorlax {

// A block of `block_size` bytes (header included) with strong and weak counts 1 and 1, zeroed
// but for its last `uncleared_tail` bytes, which the caller fills. Exhausted memory aborts the
// process.
HeapHeader* allocate_block(size_t block_size, size_t uncleared_tail = 0) noexcept;

// The same for a value object: returns the body (block + 16) of a block with a zeroed
// `body_size` body, followed by `tail` bytes left for the caller to fill.
inline void* allocate_object(size_t body_size, size_t tail = 0) noexcept {
    return allocate_block(sizeof(HeapHeader) + body_size + tail, tail) + 1;
}

// Frees a block whose weak count has reached zero.
void free_block(HeapHeader* block) noexcept;

// Blocks allocated through allocate_block and not yet freed through free_block.
int64_t live_blocks() noexcept;

}  // namespace vorlax
