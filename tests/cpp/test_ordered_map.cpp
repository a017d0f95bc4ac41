// The insertion-ordered map and its index table: lookups through growth, insertion order, the
// memory form of the index, keys per map, taking the contents out, and the text-keyed maps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_results.h"
#include "host/lib/values.h"
#include "runtime/object/index_table.h"
#include "runtime/object/name_map.h"
#include "runtime/object/ordered_map.h"

using namespace vorlax;

namespace {

// A map of integers whose hash the test chooses, to force collisions.
struct IntEntry {
    int64_t key;
    uint64_t hash;
    int64_t value;
};
using IntMap = OrderedMap<IntEntry>;

IntEntry* find_int(const IntMap& map, int64_t key, uint64_t hash) {
    return map.find(hash, [key](const IntEntry& e) { return e.key == key; });
}

// Every entry's position sits in exactly one bucket whose control byte is its h2, and every
// control byte is repeated where a group read past the end looks for it.
void expect_index_form(const IndexTable& index, const std::vector<uint64_t>& hashes) {
    using namespace index_table;
    ASSERT_NE(index.ctrl, nullptr);
    uint64_t buckets = index.bucket_mask + 1;
    EXPECT_EQ(buckets & index.bucket_mask, 0u) << "a power of two";
    EXPECT_EQ(index.items, hashes.size());
    EXPECT_EQ(index.growth_left, capacity_of_mask(index.bucket_mask) - hashes.size());
    std::vector<int> seen(hashes.size());
    for (uint64_t i = 0; i < buckets; ++i) {
        uint8_t byte = index.ctrl[i];
        EXPECT_EQ(index.ctrl[((i - GROUP_WIDTH) & index.bucket_mask) + GROUP_WIDTH], byte) << "mirror of " << i;
        if (byte == EMPTY) continue;
        uint64_t position = position_at(index, i);
        ASSERT_LT(position, hashes.size());
        EXPECT_EQ(byte, h2(hashes[position]));
        ++seen[position];
    }
    for (size_t p = 0; p < seen.size(); ++p) EXPECT_EQ(seen[p], 1) << "position " << p;
    for (uint64_t i = buckets; i < GROUP_WIDTH; ++i) EXPECT_EQ(index.ctrl[i], EMPTY) << "tail byte " << i;
}

TEST(OrderedMap, FindsEveryEntryThroughGrowthAndKeepsInsertionOrder) {
    IntMap map = IntMap::make();
    std::vector<uint64_t> hashes;
    for (int64_t k = 0; k < 3000; ++k) {
        uint64_t hash = (static_cast<uint64_t>(k) * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(k) << 57);
        map.append({k, hash, k * 10});
        hashes.push_back(hash);
        if (k == 2 || k == 3 || k == 13 || k == 14 || k == 2999) expect_index_form(map.index, hashes);
    }
    for (int64_t k = 0; k < 3000; ++k) {
        IntEntry* e = find_int(map, k, hashes[static_cast<size_t>(k)]);
        ASSERT_NE(e, nullptr) << k;
        EXPECT_EQ(e->value, k * 10);
        EXPECT_EQ(e - map.begin(), k) << "entries stay in insertion order";
    }
    EXPECT_EQ(find_int(map, 3000, 12345), nullptr);
    map.free_storage();
    EXPECT_EQ(map.capacity, 0u);
    EXPECT_EQ(map.index.ctrl, nullptr);
}

TEST(OrderedMap, CollidingHashesAreToldApartByTheCallersEquality) {
    IntMap map = IntMap::make();
    // One hash for all: same group, same h2; then hashes differing only in h2.
    for (int64_t k = 0; k < 40; ++k) map.append({k, 0x0123456789ABCDEFull, k});
    for (int64_t k = 40; k < 60; ++k) map.append({k, (static_cast<uint64_t>(k) << 57) | 5, k});
    for (int64_t k = 0; k < 40; ++k) ASSERT_EQ(find_int(map, k, 0x0123456789ABCDEFull)->value, k);
    for (int64_t k = 40; k < 60; ++k) ASSERT_EQ(find_int(map, k, (static_cast<uint64_t>(k) << 57) | 5)->value, k);
    EXPECT_EQ(find_int(map, 99, 0x0123456789ABCDEFull), nullptr);
    EXPECT_EQ(find_int(map, 40, 0x0123456789ABCDEFull), nullptr) << "right key, wrong hash";
    map.free_storage();
}

TEST(OrderedMap, EmptyMapOwnsNothingAndEachMapTakesTheNextKeys) {
    IntMap a = IntMap::make();
    IntMap b = IntMap::make();
    EXPECT_EQ(a.capacity, 0u);
    EXPECT_EQ(a.entries, nullptr);
    EXPECT_EQ(a.index.ctrl, nullptr);
    EXPECT_EQ(a.index.items, 0u);
    EXPECT_EQ(b.k0, a.k0 + 1);
    EXPECT_EQ(b.k1, a.k1);
    EXPECT_EQ(find_int(a, 1, 1), nullptr);
    a.free_storage();  // nothing to free
}

TEST(OrderedMap, TakingTheContentsLeavesAnEmptyMapWithFreshOrKeptKeys) {
    IntMap map = IntMap::make();
    for (int64_t k = 0; k < 10; ++k) map.append({k, static_cast<uint64_t>(k) * 77, k});
    uint64_t k0 = map.k0;
    IntMap taken = map.take(KeysAfterTake::Fresh);
    EXPECT_EQ(taken.length, 10u);
    EXPECT_EQ(taken.k0, k0);
    EXPECT_EQ(map.length, 0u);
    EXPECT_EQ(map.capacity, 0u);
    EXPECT_EQ(map.index.ctrl, nullptr);
    EXPECT_NE(map.k0, k0);
    EXPECT_EQ(find_int(taken, 7, 7 * 77)->value, 7);
    IntMap kept = taken.take(KeysAfterTake::Kept);
    EXPECT_EQ(taken.k0, k0);
    kept.free_storage();
}

TEST(NameMap, SetFindAndReleaseInInsertionOrder) {
    int64_t blocks = host::live_blocks();
    NameMap map = NameMap::make();
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
        names.push_back("name" + std::to_string(i));
        set_name(map, names.back(), host::make_str(std::to_string(i)).release());  // the map takes it over
    }
    set_name(map, "", Value::integer(-1));
    set_name(map, "name5", Value::integer(5));  // replaces, keeps the place
    EXPECT_EQ(map.length, 101u);
    for (int i = 0; i < 100; ++i) {
        NameEntry* entry = find_name(map, names[static_cast<size_t>(i)]);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry - map.begin(), i);
        EXPECT_EQ(entry->hash, hash_name(map.k0, map.k1, names[static_cast<size_t>(i)]));
    }
    EXPECT_EQ(find_name(map, "name5")->value, Value::integer(5));
    EXPECT_EQ(find_name(map, "")->value, Value::integer(-1));
    EXPECT_EQ(find_name(map, "name100"), nullptr);
    EXPECT_EQ(find_name(map, "name"), nullptr);
    // The terminator byte keeps a name apart from its extensions, and the key pair matters.
    EXPECT_NE(hash_name(1, 2, "ab"), hash_name(1, 2, "ab\xff"));
    EXPECT_NE(hash_name(1, 2, "ab"), hash_name(2, 2, "ab"));
    release_name_entries(map);
    EXPECT_EQ(host::live_blocks(), blocks);
}

}  // namespace
