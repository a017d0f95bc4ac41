// Dicts and sets: lookups, keys and elements under a reader mark, insertion.
#include "runtime/collections/dict.h"

#include <cstring>

#include "runtime/object/borrow.h"
#include "runtime/support/fatal.h"
#include "runtime/object/block.h"

namespace vorlax {

namespace {

// keys_equal(looked_up, stored), with the commonest pairs decided in line: two integers by value,
// two strings by identity or bytes (what keys_equal decides for them too).
inline bool key_matches(const HashKey& looked_up, const HashKey& stored) {
    if (looked_up.tag == stored.tag) {
        if (looked_up.tag == HashKeyTag::Int) return looked_up.a == stored.a;
        if (looked_up.tag == HashKeyTag::Str) {
            const Text& a = looked_up.str_body()->text;
            const Text& b = stored.str_body()->text;
            return looked_up.a == stored.a ||
                   (a.length == b.length && (a.length == 0 || std::memcmp(a.data, b.data, a.length) == 0));
        }
    }
    return keys_equal(looked_up, stored);
}

// The entry of `map` whose key equals `key`, the looked-up key first in every comparison. The
// cached hash is compared before the keys: equal keys hash alike, so this only skips the
// candidates whose index byte matched by chance.
template <class Entry>
Entry* find_key(const OrderedMap<Entry>& map, const HashKey& key, uint64_t hash) {
    return map.find(hash, [&](const Entry& entry) { return entry.hash == hash && key_matches(key, entry.key); });
}

// The writer mark, held while an insertion changes the contents.
class WriterMark {
public:
    explicit WriterMark(int64_t& state) : m_state(state) {
        if (m_state != 0)
            fatal("a collection was modified while in use (borrow state %lld)", static_cast<long long>(m_state));
        m_state = -1;
    }
    ~WriterMark() { m_state = 0; }
    WriterMark(const WriterMark&) = delete;
    WriterMark& operator=(const WriterMark&) = delete;

private:
    int64_t& m_state;
};

template <class Body>
Value new_collection(ValueKind kind) noexcept {
    auto* body = static_cast<Body*>(allocate_object(sizeof(Body)));
    body->borrow = 0;
    body->map = decltype(Body::map)::make();
    return Value::heap(kind, body);
}

}  // namespace

// ---- reading --------------------------------------------------------------------------------------

DictLookup dict_get(DictBody& dict, const HashKey& key) noexcept {
    ReaderMark mark(dict.borrow);
    const DictMap& map = dict.map;
    const DictEntry* entry = nullptr;
    if (map.length == 1) {
        if (key_matches(key, map.entries[0].key)) entry = map.entries;  // one entry: no hashing
    } else if (map.length > 1) {
        entry = find_key(map, key, key_hash(key, map.k0, map.k1));
    }
    if (entry == nullptr) return DictLookup::miss(key);
    return DictLookup::hit(OwnedValue::share(entry->value));
}

std::vector<OwnedKey> dict_keys(DictBody& dict) {
    ReaderMark mark(dict.borrow);
    std::vector<OwnedKey> keys;
    keys.reserve(dict.map.length);
    for (const DictEntry& entry : dict.map) keys.push_back(key_copy(entry.key));
    return keys;
}

std::vector<OwnedValue> set_values(SetBody& set) {
    ReaderMark mark(set.borrow);
    std::vector<OwnedValue> values;
    values.reserve(set.map.length);
    for (const SetEntry& entry : set.map) values.push_back(key_to_value(entry.key));
    return values;
}

bool dict_entry_finds_itself(const DictMap& map, const DictEntry& entry) noexcept {
    if (!key_matches(entry.key, entry.key)) return false;
    return map.length == 1 || key_hash(entry.key, map.k0, map.k1) == entry.hash;
}

uint64_t dict_length(DictBody& dict) { return collection_length(&dict); }

uint64_t set_length(SetBody& set) { return collection_length(&set); }

// ---- making and inserting ---------------------------------------------------------------------------

OwnedValue new_dict() noexcept { return OwnedValue::adopt(new_collection<DictBody>(ValueKind::Dict)); }

OwnedValue new_set() noexcept { return OwnedValue::adopt(new_collection<SetBody>(ValueKind::Set)); }

void dict_insert(DictBody& dict, OwnedKey key, OwnedValue value) noexcept {
    OwnedValue replaced;
    {
        WriterMark mark(dict.borrow);
        DictMap& map = dict.map;
        uint64_t hash = key_hash(key.get(), map.k0, map.k1);
        if (DictEntry* entry = find_key(map, key.get(), hash)) {
            // The first key keeps its place; the value is the latest.
            replaced = OwnedValue::adopt(std::exchange(entry->value, value.release()));
            OwnedKey duplicate = std::move(key);  // released here: a string or a key array, never a collection
        } else {
            map.append(DictEntry{key.release(), hash, value.release()});
        }
    }
    // `replaced` goes after the mark: its destruction may read other collections.
}

bool set_insert(SetBody& set, OwnedKey key) noexcept {
    WriterMark mark(set.borrow);
    SetMap& map = set.map;
    uint64_t hash = key_hash(key.get(), map.k0, map.k1);
    if (find_key(map, key.get(), hash) != nullptr) return false;  // `key` goes: never a collection
    map.append(SetEntry{key.release(), hash});
    return true;
}

}  // namespace vorlax
