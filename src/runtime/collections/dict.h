// Dicts and sets: insertion-ordered hash tables over HashKey, as the VM lays them out; lookups,
// the keys of a dict and the elements of a set under a reader mark, what a lookup of an entry's own
// key would find (for the display), and the VM's insertion (which the host uses to build them). A
// dead object's contents are released in destroy.cpp.
//
// Body of a dict or a set, after the reference-count header (offsets from the body):
//
//   +0   borrow      int64       0 free, n > 0 readers, -1 the writer mark (borrow.h)
//   +8   capacity    uint64      entries allocated; 0: no entry storage       | the insertion-
//   +16  entries     pointer     the entries in insertion order               | ordered map,
//   +24  length      uint64      entries in use (the element count)           | 72 bytes
//   +32  index       32 bytes    the table of entry positions (index_table.h) | (ordered_map.h)
//   +64  k0, k1      2 x uint64  the SipHash key pair of every entry's hash   |
//
// 80 bytes in all; the element count sits at body + 24 as for lists (collection_length).
//
//   dict entry, 48 bytes:  +0 key (HashKey, 32)  +32 hash  +40 value (Value, owns one reference)
//   set entry,  40 bytes:  +0 key (HashKey, 32)  +32 hash
//
// An entry owns the references its key carries and, in a dict, one reference of its value. The
// cached hash is key_hash(key, k0, k1), so the index can be rebuilt without hashing again.
//
// Invariants, kept by whoever inserts (the VM, or dict_insert / set_insert below): no two entries
// hold equal keys, and the index holds exactly one position per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/collections/hash_key.h"
#include "runtime/object/ordered_map.h"
#include "runtime/object/owned.h"
#include "runtime/object/value.h"

namespace vorlax {

struct DictEntry {
    HashKey key;    // owns the key's references
    uint64_t hash;  // key_hash(key, k0, k1) of the dict
    Value value;    // owns one reference
};
static_assert(sizeof(DictEntry) == 48 && alignof(DictEntry) == 8);
static_assert(offsetof(DictEntry, key) == 0 && offsetof(DictEntry, hash) == 32 && offsetof(DictEntry, value) == 40);
static_assert(std::is_trivially_copyable_v<DictEntry> && std::is_standard_layout_v<DictEntry>);

struct SetEntry {
    HashKey key;    // owns the key's references
    uint64_t hash;  // key_hash(key, k0, k1) of the set
};
static_assert(sizeof(SetEntry) == 40 && alignof(SetEntry) == 8);
static_assert(offsetof(SetEntry, key) == 0 && offsetof(SetEntry, hash) == 32);
static_assert(std::is_trivially_copyable_v<SetEntry> && std::is_standard_layout_v<SetEntry>);

using DictMap = OrderedMap<DictEntry>;
using SetMap = OrderedMap<SetEntry>;

struct DictBody {
    int64_t borrow;  // 0 free, n > 0 readers, -1 the writer mark
    DictMap map;
};
static_assert(sizeof(DictBody) == 80 && std::is_standard_layout_v<DictBody>);
static_assert(offsetof(DictBody, borrow) == 0 && offsetof(DictBody, map) == 8);
static_assert(offsetof(DictBody, map) + offsetof(DictMap, capacity) == 8 &&
              offsetof(DictBody, map) + offsetof(DictMap, entries) == 16 &&
              offsetof(DictBody, map) + offsetof(DictMap, length) == 24 &&
              offsetof(DictBody, map) + offsetof(DictMap, index) == 32 &&
              offsetof(DictBody, map) + offsetof(DictMap, k0) == 64 &&
              offsetof(DictBody, map) + offsetof(DictMap, k1) == 72);

struct SetBody {
    int64_t borrow;  // 0 free, n > 0 readers, -1 the writer mark
    SetMap map;
};
static_assert(sizeof(SetBody) == 80 && std::is_standard_layout_v<SetBody>);
static_assert(offsetof(SetBody, borrow) == 0 && offsetof(SetBody, map) == 8);
static_assert(offsetof(SetBody, map) + offsetof(SetMap, length) == 24 &&
              offsetof(SetBody, map) + offsetof(SetMap, index) == 32 &&
              offsetof(SetBody, map) + offsetof(SetMap, k0) == 64);

// The entries and bodies above are C++ views of the public records of vorlax/heap.h.
VORLAX_SAME_SIZE(DictEntry, VxDictEntry);
VORLAX_SAME_FIELD(DictEntry, VxDictEntry, key, key);
VORLAX_SAME_FIELD(DictEntry, VxDictEntry, hash, hash);
VORLAX_SAME_FIELD(DictEntry, VxDictEntry, value, value);
VORLAX_SAME_SIZE(SetEntry, VxSetEntry);
VORLAX_SAME_FIELD(SetEntry, VxSetEntry, key, key);
VORLAX_SAME_FIELD(SetEntry, VxSetEntry, hash, hash);
VORLAX_SAME_SIZE(DictBody, VxDictBody);
VORLAX_SAME_SIZE(SetBody, VxSetBody);
#define VORLAX_SAME_MAP_FIELDS(Body, Map, Record)                                                         \
    static_assert(offsetof(Body, borrow) == offsetof(Record, borrow) &&                                  \
                      offsetof(Body, map) + offsetof(Map, capacity) == offsetof(Record, capacity) &&     \
                      offsetof(Body, map) + offsetof(Map, entries) == offsetof(Record, entries) &&       \
                      offsetof(Body, map) + offsetof(Map, length) == offsetof(Record, length) &&         \
                      offsetof(Body, map) + offsetof(Map, index) == offsetof(Record, index) &&           \
                      offsetof(Body, map) + offsetof(Map, k0) == offsetof(Record, k0) &&                 \
                      offsetof(Body, map) + offsetof(Map, k1) == offsetof(Record, k1),                   \
                  #Body " is laid out as " #Record)
VORLAX_SAME_MAP_FIELDS(DictBody, DictMap, VxDictBody);
VORLAX_SAME_MAP_FIELDS(SetBody, SetMap, VxSetBody);
#undef VORLAX_SAME_MAP_FIELDS

// The bodies that body_as<DictBody> and body_as<SetBody> read (checked under VORLAX_CHECKS).
template <>
struct BodyOf<DictBody> {
    static bool holds(Value v) { return v.is(ValueKind::Dict); }
};
template <>
struct BodyOf<SetBody> {
    static bool holds(Value v) { return v.is(ValueKind::Set); }
};

// ---- reading (what the libraries do) ------------------------------------------------------------

// The outcome of dict_get: the value found, or the lookup failure. The failure's message is the
// debug text of the key that was looked up; it is composed only when asked for, from that key,
// which the caller still holds (the display, the one caller inside the system, discards it).
class DictLookup {
public:
    static DictLookup hit(OwnedValue value) { return DictLookup(std::move(value), nullptr, true); }
    static DictLookup miss(const HashKey& key) { return DictLookup(OwnedValue(), &key, false); }

    bool found() const { return m_found; }
    // The value found, with a reference of its own held here; None after a failure.
    const OwnedValue& value() const { return m_value; }
    // Hands that reference to the caller.
    [[nodiscard]] OwnedValue take_value() { return std::move(m_value); }
    // The failure's message: the looked-up key's debug text ("Int(5)", "Str(\"a\")", ...).
    std::string message() const { return m_found ? std::string() : key_debug_text(*m_key); }

private:
    DictLookup(OwnedValue value, const HashKey* key, bool found)
        : m_value(std::move(value)), m_key(key), m_found(found) {}
    OwnedValue m_value;
    const HashKey* m_key;  // the looked-up key (lent), for the message
    bool m_found;
};

// Looks `key` (lent) up under a reader mark: an empty dict finds nothing without hashing, a
// dict of one entry compares with that entry without hashing, a larger dict hashes the key with
// its own (k0, k1) and compares the candidates the index offers, the looked-up key first. A found
// value comes with a reference of its own.
[[nodiscard]] DictLookup dict_get(DictBody& dict, const HashKey& key) noexcept;

// Copies of the dict's keys (key_copy) in insertion order, taken under a reader mark.
std::vector<OwnedKey> dict_keys(DictBody& dict);

// The set's elements as new value words (key_to_value) in insertion order, taken under a reader
// mark. Tuple, complex and struct keys become new objects on every call.
std::vector<OwnedValue> set_values(SetBody& set);

// Whether dict_get, given a copy of the key of `entry` (one of the entries of `map`, read by a
// caller that holds the dict's reader mark), would find that entry and so its value, decided
// without the probe. In a dict of one entry dict_get compares without hashing, so the key need
// only equal itself (a key holding a float NaN does not). In a larger one the probe follows the
// key's hash as computed now: by the invariants (no two equal keys, one index position per entry,
// placed by the entry's cached hash) it reaches this entry exactly when the cached hash is that
// hash and the key equals itself, so a key placed under another hash is missed, as the lookup
// misses it. The hash is computed afresh for every call (the cached one is what is checked).
bool dict_entry_finds_itself(const DictMap& map, const DictEntry& entry) noexcept;

// Entries, read under a reader mark.
uint64_t dict_length(DictBody& dict);
uint64_t set_length(SetBody& set);

// ---- making and inserting (the VM's half; the host builds dicts and sets with it) ---------------

// A new empty dict or set (counts 1 and 1, a fresh key pair, no storage).
[[nodiscard]] OwnedValue new_dict() noexcept;
[[nodiscard]] OwnedValue new_set() noexcept;

// Inserts `key` -> `value`, taking over both. A key not yet present is appended at the end; a key
// equal to one already present keeps that entry's key and position: the new key is released and
// the new value replaces the old one, which is released after the writer mark is given back.
// Taking the writer mark while any reader or writer holds the dict is a fatal error.
void dict_insert(DictBody& dict, OwnedKey key, OwnedValue value) noexcept;

// Adds `key` to the set, taking it over; returns false (and releases `key`) when an equal key is
// there already, which keeps its first position.
bool set_insert(SetBody& set, OwnedKey key) noexcept;

}  // namespace vorlax
