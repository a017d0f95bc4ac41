// The index table of the insertion-ordered map: a hash table of positions into the map's entries.
//
// Open addressing with one control byte per bucket, probed sixteen buckets at a time (the
// SwissTable scheme). The table stores positions into the map's entries array, never keys: the
// entry at a position carries its key and the key's cached hash, so a lookup compares keys through
// the entries, and growth rebuilds the table from the cached hashes without hashing a key again.
// The VM builds these tables and the libraries probe them, so the form is shared byte for byte:
// the record is the public VxIndexTable and every step (control bytes, probe sequence, insertion,
// growth, removal) is defined once, in vorlax/keys.h, section 6, which this file only gives C++
// names to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/hash/control_byte.h"
#include "vorlax/heap.h"
#include "vorlax/keys.h"

namespace vorlax {

// The record is the public VxIndexTable: bucket_mask (buckets - 1; 0 when ctrl is null), ctrl
// (control byte 0; null: no storage, the empty table), growth_left (insertions left before a
// rebuild), items (positions stored).
using IndexTable = VxIndexTable;

namespace index_table {

inline constexpr size_t GROUP_WIDTH = VORLAX_INDEX_GROUP_WIDTH;
inline constexpr uint8_t EMPTY = VORLAX_CTRL_EMPTY;      // 0xFF
inline constexpr uint8_t DELETED = VORLAX_CTRL_DELETED;  // 0x80
static_assert(EMPTY == control_byte::EMPTY && DELETED == control_byte::DELETED,
              "the runtime's control bytes are the index table's");
inline constexpr uint64_t MIN_BUCKETS = VORLAX_INDEX_MIN_BUCKETS;

inline uint8_t h2(uint64_t hash) { return vorlax_index_h2(hash); }

inline uint64_t& position_at(const IndexTable& table, uint64_t bucket) { return *vorlax_index_slot(&table, bucket); }

// Bit i set when control byte i of the group at `group` equals `byte`.
inline uint32_t match_byte(const uint8_t* group, uint8_t byte) { return vorlax_index_match_byte(group, byte); }

// Bit i set when control byte i is EMPTY or DELETED (its top bit is set).
inline uint32_t match_free(const uint8_t* group) { return vorlax_index_match_free(group); }

// The most positions a table with this mask holds.
inline uint64_t capacity_of_mask(uint64_t bucket_mask) { return vorlax_index_capacity_of_mask(bucket_mask); }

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
    VxIndexProbe probe;
    vorlax_index_probe_begin(&probe, &table, hash);
    for (uint64_t bucket; vorlax_index_probe_next(&probe, &table, &bucket);) {
        uint64_t position = position_at(table, bucket);
        if (matches(position)) return static_cast<int64_t>(position);
    }
    return -1;
}

}  // namespace index_table

}  // namespace vorlax
