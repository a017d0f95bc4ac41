// The index table of the insertion-ordered map: a hash table of positions into the map's entries.
//
// Open addressing with one control byte per bucket, probed sixteen buckets at a time (the
// SwissTable scheme, as in hashbrown's raw table). The table stores positions into the map's
// entries array, never keys: the entry at a position carries its key and the key's cached hash,
// so a lookup compares keys through the entries, and growth rebuilds the table from the cached
// hashes without hashing a key again. The VM builds these tables and the libraries probe them,
// so the form below is shared by both sides byte for byte.
//
// The record, 32 bytes inside the map:
//
//   +0   bucket_mask   buckets - 1; buckets is a power of two, at least 4 (0 when no storage)
//   +8   ctrl          address of control byte 0; null when the table owns no storage
//   +16  growth_left   positions that can still be inserted before the table must grow
//   +24  items         positions stored (always the map's entry count)
//
// The empty table is all zeros: it owns nothing and finds nothing.
//
// The storage is one malloc'd block; with b buckets and G = 16 (the group width):
//
//   block start                                ctrl
//   |                                          |
//   [ pos[b-1] | ... | pos[1] | pos[0] ]       [ c[0] c[1] ... c[b-1] | c'[0] ... c'[G-1] ]
//     unsigned 64-bit positions, 8 bytes each    one control byte per bucket, then G more
//
//   Bucket i's position is the word at ctrl - 8 * (i + 1); the block starts at ctrl - 8 * b and is
//   9 * b + G bytes long.
//
// Control bytes:
//
//   0xFF        EMPTY: never used; a probe ends at the first group that holds one
//   0x80        DELETED: used and then removed (only the VM removes; a probe passes over it)
//   0x00-0x7F   FULL: the bucket holds a position; the byte is h2, the top 7 bits of the hash
//
// The G bytes after the last bucket repeat control bytes, so that a 16-byte group read starting at
// any bucket stays inside the block: bucket i's byte is also written at ((i - G) mod b) + G. In a
// table of fewer than G buckets this fills bytes G to G + b - 1 and leaves bytes b to G - 1 EMPTY
// for good.
//
// Probing for a hash h: group start p = h mod b, stride 0. Read the G control bytes at ctrl + p;
// each byte equal to h2 = h >> 57 names the candidate bucket (p + its offset) mod b, in offset
// order. If the group holds an EMPTY byte, the probe ends; otherwise stride += G,
// p = (p + stride) mod b, and read again (this triangular sequence visits every group).
//
// Inserting takes the first EMPTY or DELETED byte that the probe sequence meets (in a table
// smaller than a group, a hit in the EMPTY tail that maps onto a full bucket moves to the first
// free bucket of the group at 0), writes the position, writes h2 into both copies of the control
// byte, lowers growth_left when the byte was EMPTY and raises items.
//
// Load: a table of b buckets holds at most b - 1 positions when b <= 8, and b / 8 * 7 otherwise;
// a new table's growth_left is that capacity. An insertion that finds growth_left at 0 first
// rebuilds the table with the fewest buckets whose capacity is above the old capacity and at least
// the new entry count (so the bucket count doubles), inserting every entry's position in entry
// order from its cached hash.
#pragma once

#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

#include "runtime/hash/control_byte.h"
#include "vorlax/heap.h"

namespace vorlax {

// The record is the public VxIndexTable: bucket_mask (buckets - 1; 0 when ctrl is null), ctrl
// (control byte 0; null: no storage, the empty table), growth_left (insertions left before a
// rebuild), items (positions stored).
using IndexTable = VxIndexTable;

namespace index_table {

inline constexpr size_t GROUP_WIDTH = 16;
inline constexpr uint8_t EMPTY = control_byte::EMPTY;      // 0xFF
inline constexpr uint8_t DELETED = control_byte::DELETED;  // 0x80
static_assert(EMPTY == 0xFF && DELETED == 0x80, "the control bytes are shared with the VM");
inline constexpr uint64_t MIN_BUCKETS = 4;

inline uint8_t h2(uint64_t hash) { return static_cast<uint8_t>(hash >> 57); }

inline uint64_t& position_at(const IndexTable& table, uint64_t bucket) {
    return reinterpret_cast<uint64_t*>(table.ctrl)[-static_cast<int64_t>(bucket) - 1];
}

// Bit i set when control byte i of the group at `group` equals `byte`.
inline uint32_t match_byte(const uint8_t* group, uint8_t byte) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(byte)))));
}

// Bit i set when control byte i is EMPTY or DELETED (its top bit is set).
inline uint32_t match_free(const uint8_t* group) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(group))));
}

// The most positions a table with this mask holds.
inline uint64_t capacity_of_mask(uint64_t bucket_mask) {
    return bucket_mask < 8 ? bucket_mask : (bucket_mask + 1) / 8 * 7;
}

// The bucket count for a table that must hold `capacity` positions (a power of two, at least 4).
uint64_t buckets_for(uint64_t capacity) noexcept;

// Makes `table` (which must own no storage) an empty table of `buckets` buckets. Aborts when
// memory is exhausted.
void allocate(IndexTable& table, uint64_t buckets) noexcept;

// Frees the storage and leaves the empty table. Never allocates.
void free_storage(IndexTable& table) noexcept;

// Records `position` under `hash`. The table must have storage and growth_left above 0.
void insert_unchecked(IndexTable& table, uint64_t hash, uint64_t position) noexcept;

// The first stored position under `hash` for which `matches(position)` is true, or -1. Only the
// positions whose control byte equals the hash's h2 are offered, in probe order.
template <class Matches>
int64_t find(const IndexTable& table, uint64_t hash, Matches&& matches) {
    if (table.ctrl == nullptr) return -1;
    const uint8_t tag = h2(hash);
    uint64_t group = hash & table.bucket_mask;
    for (uint64_t stride = 0;;) {
        const uint8_t* bytes = table.ctrl + group;
        for (uint32_t bits = match_byte(bytes, tag); bits != 0; bits &= bits - 1) {
            uint64_t bucket = (group + static_cast<unsigned>(__builtin_ctz(bits))) & table.bucket_mask;
            uint64_t position = position_at(table, bucket);
            if (matches(position)) return static_cast<int64_t>(position);
        }
        if (match_byte(bytes, EMPTY) != 0) return -1;
        stride += GROUP_WIDTH;
        group = (group + stride) & table.bucket_mask;
    }
}

// Replaces the table's storage by a table with room for at least `capacity` positions, filled with
// positions 0 .. count - 1 under the hashes `hash_of(position)`. Frees the old storage.
template <class HashOf>
void rebuild(IndexTable& table, uint64_t capacity, uint64_t count, HashOf&& hash_of) {
    free_storage(table);
    allocate(table, buckets_for(capacity < count ? count : capacity));
    for (uint64_t position = 0; position < count; ++position) insert_unchecked(table, hash_of(position), position);
}

}  // namespace index_table

}  // namespace vorlax
