// Text-keyed maps: hashing, lookup, insertion for the host, and release.
#include "runtime/object/name_map.h"

#include <cstring>

#include "runtime/hash/siphash.h"

namespace vorlax {

namespace {

Text copy_text(std::string_view text) noexcept {
    // Capacity 0 makes free_text skip the data pointer. Returning early also avoids malloc(0),
    // whose permitted null result would be reported as out of memory.
    if (text.empty()) return Text{0, nullptr, 0};
    auto* data = static_cast<char*>(std::malloc(text.size()));
    if (data == nullptr) fatal("out of memory copying a %zu-byte name", text.size());
    std::memcpy(data, text.data(), text.size());
    return Text{text.size(), data, text.size()};
}

template <class Entry, class TextOf>
Entry* find_text(const OrderedMap<Entry>& map, std::string_view text, TextOf text_of) {
    // The hash must use this map's own key pair, as the cached hashes do. A matching index byte
    // only nominates an entry; the full text comparison decides.
    return map.find(hash_name(map.k0, map.k1, text), [&](const Entry& entry) { return text_view(text_of(entry)) == text; });
}

}  // namespace

uint64_t hash_name(uint64_t k0, uint64_t k1, std::string_view name) noexcept {
    SipHasher13 hasher(k0, k1);
    hasher.write(name.data(), name.size());
    hasher.write_u8(0xFF);
    return hasher.finish();
}

NameEntry* find_name(const NameMap& map, std::string_view name) noexcept {
    return find_text(map, name, [](const NameEntry& entry) -> const Text& { return entry.name; });
}

void set_name(NameMap& map, std::string_view name, Value value) noexcept {
    if (NameEntry* entry = find_name(map, name)) {
        Value old = entry->value;
        // The new word goes in before the old one is dropped: drop_ref may destroy the old object,
        // and the entry must not still point at it.
        entry->value = value;
        drop_ref(old);
        return;
    }
    // The failed lookup shows the name is absent, which append requires. The cached hash lets
    // growth rebuild the index without rehashing.
    map.append(NameEntry{copy_text(name), hash_name(map.k0, map.k1, name), value});
}

void add_text(TextSet& set, std::string_view text) noexcept {
    if (find_text(set, text, [](const TextSetEntry& entry) -> const Text& { return entry.text; }) != nullptr) return;
    set.append(TextSetEntry{copy_text(text), hash_name(set.k0, set.k1, text)});
}

void release_name_entries(NameMap& map) noexcept {
    for (NameEntry& entry : map) {
        drop_ref(entry.value);
        free_text(entry.name);
    }
    // Must follow the loop, which still reads the entries. It also resets length to 0, so a second
    // call releases nothing.
    map.free_storage();
}

void free_name_entries(NameMap& map) noexcept {
    for (NameEntry& entry : map) free_text(entry.name);
    map.free_storage();
}

void free_text_set(TextSet& set) noexcept {
    for (TextSetEntry& entry : set) free_text(entry.text);
    set.free_storage();
}

}  // namespace vorlax
