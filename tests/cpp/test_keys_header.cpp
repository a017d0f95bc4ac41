// The public key contract, vorlax/keys.h: dicts and sets that a headers-only host builds, changes
// and searches with it (keys_header_c.c, compiled as C11) read back through the runtime exactly as
// the host's own; removal and insertion keep the index sound through churn and collisions; the
// count helpers of vorlax/heap.h hold under threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/lib/values.h"
#include "runtime/collections/dict.h"
#include "runtime/object/block.h"
#include "runtime/operations/display.h"
#include "vorlax/keys.h"
#include "host_results.h"

using namespace vorlax;
using namespace vorlax::host;

extern "C" {
ValueWord vorlax_c_build_dict(const ValueWord* keys, const ValueWord* values, size_t count, const size_t* remove,
                              size_t remove_count, uint64_t k0, uint64_t k1, VxHeapHeader* (*allocate)(size_t),
                              void (*release)(ValueWord));
ValueWord vorlax_c_build_set(const ValueWord* items, size_t count, const size_t* remove, size_t remove_count,
                             uint64_t k0, uint64_t k1, VxHeapHeader* (*allocate)(size_t), void (*release)(ValueWord));
int64_t vorlax_c_dict_find(ValueWord dict, ValueWord key, VxHeapHeader* (*allocate)(size_t), void (*release)(ValueWord));
}

namespace {

VxHeapHeader* allocate(size_t block_size) { return allocate_block(block_size); }
// The release callback handed to the C host: its words carry their references by convention.
void release(ValueWord word) { drop_ref(Value::from_bits(word)); }

// A reference of its own of each word.
std::vector<OwnedValue> shared(const std::vector<Value>& words) {
    std::vector<OwnedValue> out;
    for (Value v : words) out.push_back(OwnedValue::share(v));
    return out;
}

// Values of every kind that can be a key, several of them equal across kinds: 1, 1.0, true and a
// big integer 1 are one key, as are 2 and 2.0, and (1, 'x') and (1.0, 'x').
struct KeyValues {
    std::vector<OwnedValue> owners;  // the references of the words below
    std::vector<Value> keys;
    std::vector<Value> values;

    KeyValues() {
        OwnedValue one_x = make_tuple({Value::integer(1), make_str("x")});
        OwnedValue one_x_again = make_tuple({Value::from_float(1.0), make_str("x")});
        OwnedValue nested = make_tuple({make_tuple({Value::integer(1), make_tuple({make_str("deep"), Value::nil()})}),
                                        make_tuple({})});
        const std::initializer_list<std::pair<Part, Part>> pairs = {
            {make_str("name"), make_str("vorlax")},
            {Value::integer(1), make_str("int one")},
            {Value::from_float(2.0), make_str("float two")},
            {make_bigint("1267650600228229401496703205376"), make_str("2**100")},
            {make_bigint("-9223372036854775808"), make_str("-2**63 as a big integer")},
            {Value::boolean(true), make_str("true replaces 1")},
            {Value::nil(), make_bytes(std::string("b\0y", 3))},
            {Value::from_float(0.5), Value::from_float(-0.0)},
            {std::move(one_x), make_list({Value::integer(7)})},
            {std::move(nested), Value::boolean(false)},
            {Value::integer(2), make_str("int 2 replaces 2.0")},
            {make_bigint("1"), make_str("big 1 replaces 1 again")},
            {std::move(one_x_again), make_str("(1.0, 'x') replaces (1, 'x')")},
            {Value::integer(VORLAX_SMALL_INT_MIN), make_str("the smallest small int")},
            {make_str(""), make_str("empty string")},
        };
        for (const auto& [key, value] : pairs) {
            keys.push_back(owners.emplace_back(key.take()).get());
            values.push_back(owners.emplace_back(value.take()).get());
        }
    }
};

// The runtime's own dict of the same pairs (each shared, not taken over).
std::string runtime_repr(const std::vector<Value>& keys, const std::vector<Value>& values, bool set) {
    Result<OwnedValue> built = set ? try_make_set(shared(keys)) : try_make_dict(shared(keys), shared(values));
    EXPECT_TRUE(built.ok()) << message_of(built);
    return to_repr(value_of(built));
}

TEST(KeysHeader, DictOfEveryKeyKindBuiltInCReadsAsTheRuntimesOwn) {
    KeyValues kv;
    ValueWord dict = vorlax_c_build_dict(reinterpret_cast<const ValueWord*>(kv.keys.data()),
                                         reinterpret_cast<const ValueWord*>(kv.values.data()), kv.keys.size(), nullptr,
                                         0, 0x0123456789abcdef, 0xfedcba9876543210, allocate, release);
    ASSERT_NE(dict, VORLAX_NIL);
    // The C host hands its dict over with its reference: the runtime destroys it, as a plug-in
    // destroys what a VM built.
    OwnedValue owned_dict = OwnedValue::adopt(Value::from_bits(dict));
    Value d = owned_dict.get();
    EXPECT_EQ(to_repr(d), runtime_repr(kv.keys, kv.values, false));
    EXPECT_EQ(dict_length(*d.body_as<DictBody>()), 11u) << "equal keys of other kinds are one entry";
    // Every key, and the equal keys of other kinds, is found through the runtime's own lookup.
    for (Value key : kv.keys) {
        OwnedKey k = std::move(key_from_value(key).key);
        DictLookup found = dict_get(*d.body_as<DictBody>(), k.get());
        EXPECT_TRUE(found.found()) << to_repr(key);
    }
}

TEST(KeysHeader, RemovedKeysInsertedAgainGoToTheEndAndStayFound) {
    KeyValues kv;
    // Entries of the runtime dict, in order, with the duplicates folded as the runtime folds them.
    Result<OwnedValue> reference = try_make_dict(shared(kv.keys), shared(kv.values));
    ASSERT_TRUE(reference.ok());
    std::vector<OwnedValue> owners;  // the references of the words below
    std::vector<Value> keys, values;
    for (const DictEntry& entry : value_of(reference).body_as<DictBody>()->map) {
        keys.push_back(owners.emplace_back(key_to_value(entry.key)).get());
        values.push_back(owners.emplace_back(OwnedValue::share(entry.value)).get());
    }
    // Indices into `keys`: each of these keys is taken out and inserted again, in this order.
    const std::vector<size_t> remove_indices = {0, 3, 3, 9, 1, 5, 0, 10};
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (size_t r : remove_indices) {
        order.erase(std::find(order.begin(), order.end(), r));
        order.push_back(r);
    }
    std::vector<Value> expected_keys, expected_values;
    for (size_t i : order) {
        expected_keys.push_back(keys[i]);
        expected_values.push_back(values[i]);
    }
    ValueWord dict = vorlax_c_build_dict(reinterpret_cast<const ValueWord*>(keys.data()),
                                         reinterpret_cast<const ValueWord*>(values.data()), keys.size(),
                                         remove_indices.data(), remove_indices.size(), 5, 6, allocate, release);
    ASSERT_NE(dict, VORLAX_NIL);
    OwnedValue owned_dict = OwnedValue::adopt(Value::from_bits(dict));  // handed over with its reference
    EXPECT_EQ(to_repr(owned_dict.get()), runtime_repr(expected_keys, expected_values, false));
    for (size_t i = 0; i < expected_keys.size(); ++i)
        EXPECT_EQ(vorlax_c_dict_find(dict, expected_keys[i].bits(), allocate, release), static_cast<int64_t>(i))
            << to_repr(expected_keys[i]);

    ValueWord set = vorlax_c_build_set(reinterpret_cast<const ValueWord*>(keys.data()), keys.size(),
                                       remove_indices.data(), remove_indices.size(), 7, 8, allocate, release);
    ASSERT_NE(set, VORLAX_NIL);
    OwnedValue owned_set = OwnedValue::adopt(Value::from_bits(set));
    EXPECT_EQ(to_repr(owned_set.get()), runtime_repr(expected_keys, {}, true));
}

TEST(KeysHeader, KeyReferencesComeBackWhenTheDictGoes) {
    OwnedValue name_owner = make_str("shared");
    OwnedValue big_owner = make_bigint("-1267650600228229401496703205376");
    OwnedValue tuple_owner = make_tuple({Value::integer(3), make_str("t")});
    Value name = name_owner.get(), big = big_owner.get();
    ValueWord keys[] = {name.bits(), big.bits(), tuple_owner.get().bits()};
    ValueWord values[] = {VORLAX_NIL, VORLAX_TRUE, VORLAX_FALSE};
    const size_t remove[] = {0, 2};
    OwnedValue dict = OwnedValue::adopt(Value::from_bits(vorlax_c_build_dict(keys, values, 3, remove, 2, 1, 2, allocate, release)));
    EXPECT_EQ(strong_count(name), 2) << "the key's own reference";
    EXPECT_EQ(strong_count(big), 2);
    dict = OwnedValue();
    EXPECT_EQ(strong_count(name), 1);
    EXPECT_EQ(strong_count(big), 1);
}

// ---- the index table alone -----------------------------------------------------------------------

// What the control bytes say, checked against the record: full bytes are the items; what was
// used (full or DELETED) and growth_left add up to the capacity; both copies of each byte agree.
void expect_consistent(const VxIndexTable& table) {
    uint64_t buckets = table.bucket_mask + 1, full = 0, deleted = 0;
    for (uint64_t i = 0; i < buckets; ++i) {
        uint8_t c = table.ctrl[i];
        if (vorlax_index_is_full(c)) ++full;
        if (c == VORLAX_CTRL_DELETED) ++deleted;
        EXPECT_EQ(table.ctrl[((i - 16) & table.bucket_mask) + 16], c) << "bucket " << i << "'s second copy";
    }
    EXPECT_EQ(full, table.items);
    EXPECT_EQ(full + deleted + table.growth_left, vorlax_index_capacity_of_mask(table.bucket_mask));
}

struct Entry {
    uint64_t key;
    uint64_t hash;
};

int64_t find(const VxIndexTable& table, const std::vector<Entry>& entries, uint64_t key, uint64_t hash) {
    VxIndexProbe probe;
    vorlax_index_probe_begin(&probe, &table, hash);
    for (uint64_t bucket; vorlax_index_probe_next(&probe, &table, &bucket);) {
        uint64_t position = *vorlax_index_slot(&table, bucket);
        if (entries[position].key == key) return static_cast<int64_t>(position);
    }
    return -1;
}

// Random insertions and removals against a plain vector: after each step every entry is found at
// its position, an absent key is not, and the bytes agree with the record. With every hash forced
// into a few groups and onto one h2, probes run long and removals meet full windows (DELETED).
TEST(KeysHeader, IndexStaysSoundThroughRandomRemovalAndInsertion) {
    for (bool colliding : {false, true}) {
        std::mt19937_64 random(colliding ? 7 : 11);
        VxIndexTable table{};
        std::vector<Entry> entries;
        uint64_t capacity = 0;
        Entry* storage = nullptr;
        uint64_t length = 0;
        auto hash_of = [&](uint64_t key) {
            uint64_t h = vorlax_siphash13_pair(1, 2, key, 0);
            return colliding ? (h & 0x30) | (UINT64_C(0x55) << 57) : h;
        };
        uint64_t next_key = 0;
        bool saw_deleted = false;
        const int steps = colliding ? 600 : 2000;
        for (int step = 0; step < steps; ++step) {
            bool insert = entries.empty() || random() % 100 < (step < steps / 2 ? 65 : 45);
            if (insert) {
                Entry e{next_key++, 0};
                e.hash = hash_of(e.key);
                vorlax_map_append(reinterpret_cast<void**>(&storage), &capacity, &length, &table, sizeof(Entry),
                                  offsetof(Entry, hash), &e);
                entries.push_back(e);
            } else {
                uint64_t position = random() % entries.size();
                Entry removed;
                vorlax_map_remove_at(storage, &length, &table, sizeof(Entry), offsetof(Entry, hash), position, &removed);
                EXPECT_EQ(removed.key, entries[position].key);
                entries.erase(entries.begin() + static_cast<ptrdiff_t>(position));
                for (uint64_t i = 0; i < table.bucket_mask + 1; ++i) saw_deleted |= table.ctrl[i] == VORLAX_CTRL_DELETED;
            }
            ASSERT_EQ(length, entries.size());
            expect_consistent(table);
            std::vector<Entry> stored(storage, storage + length);
            for (size_t i = 0; i < entries.size(); ++i) {
                ASSERT_EQ(stored[i].key, entries[i].key) << "insertion order kept";
                ASSERT_EQ(find(table, stored, entries[i].key, entries[i].hash), static_cast<int64_t>(i))
                    << "step " << step << " key " << entries[i].key << (colliding ? " (colliding)" : "");
            }
            ASSERT_EQ(find(table, stored, next_key, hash_of(next_key)), -1);
        }
        if (colliding) {
            EXPECT_TRUE(saw_deleted) << "removals inside full windows leave DELETED bytes";
        }
        vorlax_index_free(&table);
        free(storage);
    }
}

// A long churn around a few sizes with every hash starting its probe in one of 8 groups (its h2
// still varying): removals then meet runs of full bytes of every length around the bucket, exactly
// 16 included, where the erase rule must leave DELETED (an EMPTY there ends a probe that once passed
// over the bucket, and a key further on is lost). Every present key is looked up after each removal.
TEST(KeysHeader, LongChurnInCrowdedGroupsKeepsEveryKeyFound) {
    for (uint64_t size : {16u, 28u, 60u}) {
        std::mt19937_64 random(size);
        VxIndexTable table{};
        Entry* storage = nullptr;
        uint64_t capacity = 0, length = 0, next_key = 0;
        for (int step = 0; step < 6000; ++step) {
            const bool insert = length == 0 || random() % 100 < (length < size ? 70 : 30);
            if (insert) {
                uint64_t hash = vorlax_siphash13_pair(1, 2, next_key, 0);
                Entry e{next_key++, (hash & ~UINT64_C(0xFFFF)) | (hash & 0x7)};
                vorlax_map_append(reinterpret_cast<void**>(&storage), &capacity, &length, &table, sizeof(Entry),
                                  offsetof(Entry, hash), &e);
                continue;
            }
            Entry removed;
            vorlax_map_remove_at(storage, &length, &table, sizeof(Entry), offsetof(Entry, hash), random() % length,
                                 &removed);
            std::vector<Entry> stored(storage, storage + length);
            for (uint64_t i = 0; i < length; ++i) {
                ASSERT_EQ(find(table, stored, stored[i].key, stored[i].hash), static_cast<int64_t>(i))
                    << "size " << size << ", step " << step << ": key " << stored[i].key << " lost";
            }
        }
        expect_consistent(table);
        vorlax_index_free(&table);
        free(storage);
    }
}

// A dict whose size stays small while keys come and go keeps a small table: removal gives its
// room back (EMPTY) or a rebuild at the same size clears the DELETED bytes.
TEST(KeysHeader, ChurnDoesNotGrowTheTable) {
    VxIndexTable table{};
    Entry* storage = nullptr;
    uint64_t capacity = 0, length = 0;
    for (uint64_t key = 0; key < 20000; ++key) {
        Entry e{key, vorlax_siphash13_pair(3, 4, key, 0)};
        vorlax_map_append(reinterpret_cast<void**>(&storage), &capacity, &length, &table, sizeof(Entry),
                          offsetof(Entry, hash), &e);
        if (length > 10) {
            Entry removed;
            vorlax_map_remove_at(storage, &length, &table, sizeof(Entry), offsetof(Entry, hash), 0, &removed);
        }
    }
    EXPECT_LE(table.bucket_mask + 1, 32u);
    EXPECT_LE(capacity, 16u);
    expect_consistent(table);
    vorlax_index_free(&table);
    free(storage);
}

// ---- counts --------------------------------------------------------------------------------------

TEST(KeysHeader, CountHelpersAreAtomicAndNameTheLastOwnerOnce) {
    VxHeapHeader header{1, 1};
    constexpr int threads = 4, rounds = 100000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                vorlax_count_retain(&header);
                EXPECT_FALSE(vorlax_count_release(&header));
            }
        });
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(vorlax_count_strong(&header), 1);

    // N owners let go at once: exactly one of them is told it held the last reference.
    for (int i = 0; i < threads - 1; ++i) vorlax_count_retain(&header);
    std::atomic<int> last{0};
    workers.clear();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] { last += vorlax_count_release(&header); });
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(last.load(), 1);
    EXPECT_TRUE(vorlax_count_release_weak(&header));

    // Value words: immediates and floats own nothing.
    vorlax_retain(VORLAX_NIL);
    EXPECT_FALSE(vorlax_release_is_last(vorlax_make_float(1.5)));
    OwnedValue owner = make_str("counted");
    Value s = owner.get();
    vorlax_retain(s.bits());
    EXPECT_EQ(strong_count(s), 2);
    EXPECT_FALSE(vorlax_release_is_last(s.bits()));
    EXPECT_EQ(strong_count(s), 1);
}

TEST(KeysHeaderDeathTest, RetainPastTheLargestCountAborts) {
    VxHeapHeader header{INT64_MAX, 1};
    EXPECT_DEATH(vorlax_count_retain(&header), "strong reference count overflow");
}

}  // namespace
