// The insertion-ordered hash map: the entries of dicts and sets and the name-to-value tables inside
// heap objects (module and meta attributes, scope variables, module globals) are all this map.
//
// Layout, 72 bytes, shared with the VM:
//
//   +0   capacity   entries allocated; 0: the map owns no entry storage
//   +8   entries    the entries in insertion order (the iteration order)
//   +16  length     entries in use
//   +24  index      the IndexTable of entry positions (index_table.h), 32 bytes
//   +56  k0         the SipHash key pair that every entry's hash is computed with,
//   +64  k1           taken from next_hash_keys() when the map is made and kept for its life
//
// The map is generic over its entry type. An entry holds its key, the key's cached 64-bit hash
// under (k0, k1) in a member named `hash`, and whatever else the map carries (a value, for maps).
// The map never hashes or compares keys itself: callers hash with the map's keys and pass an
// equality for lookups. Entries are plain data that the map moves with memcpy; what they own is
// released by the code that owns the map.
//
// Invariants (kept by whoever inserts, the VM or the host): no two entries hold equal keys, and the
// index holds exactly one position per entry.
//
// An empty map (zero capacity, empty index) owns no storage, so the maps that take the place of a
// cleared table during destruction cost no allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "runtime/object/index_table.h"
#include "runtime/hash/hash_key_source.h"
#include "runtime/support/fatal.h"
#include "vorlax/keys.h"

namespace vorlax {

// What a map keeps when its entries are taken out.
enum class KeysAfterTake {
    Fresh,  // the emptied map takes a new key pair from next_hash_keys()
    Kept,   // the emptied map keeps its key pair
};

template <class Entry>
struct OrderedMap {
    uint64_t capacity;  // entries allocated; 0: no storage
    Entry* entries;     // owned when capacity is not 0
    uint64_t length;    // entries in use, in insertion order
    IndexTable index;   // one position per entry
    uint64_t k0;        // the SipHash key pair of every entry's hash
    uint64_t k1;

    // An empty map with a fresh key pair; owns no storage.
    static OrderedMap make() noexcept {
        HashKeys keys = next_hash_keys();
        return OrderedMap{0, nullptr, 0, IndexTable{}, keys.k0, keys.k1};
    }

    Entry* begin() const { return entries; }
    Entry* end() const { return entries + length; }
    bool empty() const { return length == 0; }

    // The entry whose key hashes to `hash` and for which `equal(entry)` is true, or null. Only the
    // entries whose index byte matches the hash are offered to `equal`, in probe order.
    template <class Equal>
    Entry* find(uint64_t hash, Equal&& equal) const {
        if (length == 0) return nullptr;
        int64_t position = index_table::find(index, hash, [&](uint64_t p) { return equal(entries[p]); });
        return position < 0 ? nullptr : entries + position;
    }

    // Appends an entry whose key no entry holds yet and records its position, growing the entries
    // and rebuilding the index (from the cached hashes) when they are full: vorlax_map_append of
    // vorlax/keys.h, the VM's insertion. The host uses it to build maps. Aborts when memory is
    // exhausted.
    Entry& append(const Entry& entry) noexcept {
        static_assert(std::is_standard_layout_v<Entry> && std::is_trivially_copyable_v<Entry>);
        void* stored = vorlax_map_append(reinterpret_cast<void**>(&entries), &capacity, &length, &index, sizeof(Entry),
                                         offsetof(Entry, hash), &entry);
        return *static_cast<Entry*>(stored);
    }

    // Moves the whole contents (entries, index, key pair) out into the returned map and leaves this
    // one empty, owning no storage. Never allocates.
    OrderedMap take(KeysAfterTake keys) noexcept {
        OrderedMap taken = *this;
        *this = keys == KeysAfterTake::Fresh ? make() : OrderedMap{0, nullptr, 0, IndexTable{}, k0, k1};
        return taken;
    }

    // Frees the index storage; the entries stay.
    void free_index() noexcept { index_table::free_storage(index); }

    // Frees the entry storage without touching what the entries own; the map is left with no
    // entries (the caller frees the index first or keeps it in step).
    void free_entries() noexcept {
        if (capacity != 0) std::free(entries);
        capacity = 0;
        entries = nullptr;
        length = 0;
    }

    // Frees the index and the entry storage.
    void free_storage() noexcept {
        free_index();
        free_entries();
    }

};

}  // namespace vorlax
