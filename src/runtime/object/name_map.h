// The name-to-value map inside heap objects, and the set of texts inside a scope: the
// insertion-ordered map (ordered_map.h) with text keys.
//
// A name entry is 40 bytes: the name (text, owned), its cached hash, the value (owns one
// reference). A text-set entry is 32 bytes: the text (owned) and its cached hash. Both maps are
// 72 bytes.
//
// Text-key hash: SipHash-1-3 under the map's (k0, k1) over the text's UTF-8 bytes followed by one
// byte 0xFF (the terminator keeps "a" + "bc" and "ab" + "c" apart when texts are hashed in
// sequence). The libraries never look names up; the host builds these maps and tests read them.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/object/ordered_map.h"
#include "runtime/object/layout_view.h"
#include "runtime/object/text.h"
#include "runtime/object/value.h"

namespace vorlax {

struct NameEntry {
    Text name;      // owned
    uint64_t hash;  // hash_name of the name under the map's keys
    Value value;    // owns one reference
};
static_assert(sizeof(NameEntry) == 40);
static_assert(offsetof(NameEntry, name) == 0 && offsetof(NameEntry, hash) == 24 && offsetof(NameEntry, value) == 32);

VORLAX_SAME_SIZE(NameEntry, VxNameEntry);
VORLAX_SAME_FIELD(NameEntry, VxNameEntry, name, name);
VORLAX_SAME_FIELD(NameEntry, VxNameEntry, hash, hash);
VORLAX_SAME_FIELD(NameEntry, VxNameEntry, value, value);

using NameMap = OrderedMap<NameEntry>;
VORLAX_SAME_SIZE(NameMap, VxNameMap);
VORLAX_SAME_FIELD(NameMap, VxNameMap, capacity, capacity);
VORLAX_SAME_FIELD(NameMap, VxNameMap, entries, entries);
VORLAX_SAME_FIELD(NameMap, VxNameMap, length, length);
VORLAX_SAME_FIELD(NameMap, VxNameMap, index, index);
VORLAX_SAME_FIELD(NameMap, VxNameMap, k0, k0);
VORLAX_SAME_FIELD(NameMap, VxNameMap, k1, k1);
static_assert(sizeof(NameMap) == 72 && std::is_standard_layout_v<NameMap> && std::is_trivially_copyable_v<NameMap>);
static_assert(offsetof(NameMap, capacity) == 0 && offsetof(NameMap, entries) == 8 && offsetof(NameMap, length) == 16 &&
              offsetof(NameMap, index) == 24 && offsetof(NameMap, k0) == 56 && offsetof(NameMap, k1) == 64);

struct TextSetEntry {
    Text text;      // owned
    uint64_t hash;  // hash_name of the text under the set's keys
};
static_assert(sizeof(TextSetEntry) == 32);

using TextSet = OrderedMap<TextSetEntry>;
static_assert(sizeof(TextSet) == 72);

// SipHash-1-3 of the name's bytes followed by 0xFF.
uint64_t hash_name(uint64_t k0, uint64_t k1, std::string_view name) noexcept;

// The entry named `name`, or null.
NameEntry* find_name(const NameMap& map, std::string_view name) noexcept;

// Sets `name` to `value`, taking over the caller's reference of `value`: replaces (and releases)
// the value of an existing entry, or appends an entry with a copy of the name.
void set_name(NameMap& map, std::string_view name, Value value) noexcept;

// Adds `text` to the set unless it is there already.
void add_text(TextSet& set, std::string_view text) noexcept;

// Releases the values of a map's entries in insertion order, freeing each entry's name after its
// value, then frees the index and the entries. Used on maps taken out of the tables of objects
// being destroyed; never allocates.
void release_name_entries(NameMap& map) noexcept;

// Frees the names and the storage of a map without releasing any value.
void free_name_entries(NameMap& map) noexcept;

// Frees every text and the storage of a text set.
void free_text_set(TextSet& set) noexcept;

}  // namespace vorlax
