// The index table's storage and insertion (the layout is described in index_table.h).
#include "runtime/object/index_table.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "runtime/support/fatal.h"

namespace vorlax::index_table {

namespace {

size_t storage_size(uint64_t buckets) { return buckets * sizeof(uint64_t) + buckets + GROUP_WIDTH; }

void set_control(IndexTable& table, uint64_t bucket, uint8_t byte) {
    table.ctrl[bucket] = byte;
    table.ctrl[((bucket - GROUP_WIDTH) & table.bucket_mask) + GROUP_WIDTH] = byte;
}

// The first EMPTY or DELETED bucket on the probe sequence of `hash`.
uint64_t find_free_bucket(const IndexTable& table, uint64_t hash) {
    uint64_t group = hash & table.bucket_mask;
    for (uint64_t stride = 0;;) {
        uint32_t bits = match_free(table.ctrl + group);
        if (bits != 0) {
            uint64_t bucket = (group + static_cast<unsigned>(__builtin_ctz(bits))) & table.bucket_mask;
            // A table smaller than a group reads its EMPTY tail, which can map onto a full bucket.
            if (control_byte::is_full(table.ctrl[bucket]))
                bucket = static_cast<unsigned>(__builtin_ctz(match_free(table.ctrl)));
            return bucket;
        }
        stride += GROUP_WIDTH;
        group = (group + stride) & table.bucket_mask;
    }
}

}  // namespace

uint64_t buckets_for(uint64_t capacity) noexcept {
    if (capacity < 4) return MIN_BUCKETS;
    if (capacity < 8) return 8;
    if (capacity > (UINT64_MAX >> 4)) fatal("index table capacity %llu is too large", static_cast<unsigned long long>(capacity));
    return std::bit_ceil(capacity * 8 / 7);  // capacity_of_mask of the result is at least `capacity`
}

void allocate(IndexTable& table, uint64_t buckets) noexcept {
    size_t size = storage_size(buckets);
    auto* block = static_cast<uint8_t*>(std::malloc(size));
    if (block == nullptr) fatal("out of memory allocating a %zu-byte index table", size);
    table.bucket_mask = buckets - 1;
    table.ctrl = block + buckets * sizeof(uint64_t);
    std::memset(table.ctrl, EMPTY, buckets + GROUP_WIDTH);
    table.growth_left = capacity_of_mask(table.bucket_mask);
    table.items = 0;
}

void free_storage(IndexTable& table) noexcept {
    if (table.ctrl != nullptr) std::free(table.ctrl - (table.bucket_mask + 1) * sizeof(uint64_t));
    table = IndexTable{};
}

void insert_unchecked(IndexTable& table, uint64_t hash, uint64_t position) noexcept {
    uint64_t bucket = find_free_bucket(table, hash);
    if (table.ctrl[bucket] == EMPTY) --table.growth_left;
    set_control(table, bucket, h2(hash));
    position_at(table, bucket) = position;
    ++table.items;
}

}  // namespace vorlax::index_table
