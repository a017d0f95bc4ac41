// Lookups in dicts and sets whose index holds deleted slots: the state a VM leaves after removing
// entries. The removal below is the VM's (the index slot is erased as a SwissTable erases it, the
// entry taken out of the entries array with the later positions shifted down); the lookups go
// through the runtime (dict_get, the set's duplicate test), and io's print of the dict shows what
// they find.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/plugin_host.h"
#include "host/lib/values.h"
#include "runtime/collections/dict.h"
#include "runtime/operations/display.h"
#include "host_results.h"
#include "support/captured_stdout.h"
#include "support/live_blocks.h"

using namespace vorlax;
using namespace vorlax::host;

namespace {

namespace it = index_table;

void set_control(IndexTable& table, uint64_t bucket, uint8_t byte) {
    table.ctrl[bucket] = byte;
    table.ctrl[((bucket - it::GROUP_WIDTH) & table.bucket_mask) + it::GROUP_WIDTH] = byte;
}

// The bucket that holds `position`, found along the probe sequence of `hash`; none (and the test
// fails) when no bucket on it holds the position. The sequence steps a group further each time and
// has met every group of the table after as many steps as the table has groups.
std::optional<uint64_t> bucket_of(const IndexTable& table, uint64_t hash, uint64_t position) {
    uint64_t group = hash & table.bucket_mask;
    for (uint64_t stride = 0; stride <= table.bucket_mask;) {
        for (uint32_t bits = it::match_byte(table.ctrl + group, it::h2(hash)); bits != 0; bits &= bits - 1) {
            uint64_t bucket = (group + static_cast<unsigned>(__builtin_ctz(bits))) & table.bucket_mask;
            if (it::position_at(table, bucket) == position) return bucket;
        }
        stride += it::GROUP_WIDTH;
        group = (group + stride) & table.bucket_mask;
    }
    ADD_FAILURE() << "no bucket on the probe sequence of hash " << std::hex << hash << std::dec << " holds position "
                  << position << " (" << table.bucket_mask + 1 << " buckets)";
    return std::nullopt;
}

// Erases a bucket as a SwissTable does: EMPTY when no probe can have passed over it (fewer than a
// group of non-empty bytes run through it), DELETED otherwise.
void erase(IndexTable& table, uint64_t bucket) {
    uint64_t before = (bucket - it::GROUP_WIDTH) & table.bucket_mask;
    uint32_t empty_before = it::match_byte(table.ctrl + before, it::EMPTY);
    uint32_t empty_after = it::match_byte(table.ctrl + bucket, it::EMPTY);
    unsigned leading = empty_before == 0 ? 16 : static_cast<unsigned>(__builtin_clz(empty_before)) - 16;
    unsigned trailing = empty_after == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(empty_after));
    if (leading + trailing >= it::GROUP_WIDTH) {
        set_control(table, bucket, it::DELETED);
    } else {
        set_control(table, bucket, it::EMPTY);
        ++table.growth_left;
    }
    --table.items;
}

// Takes the entry at `position` out of the map as the VM removes a key, keeping the order of the
// others; returns it (what it owns is the caller's now). None, with the map as it was, when the
// index does not lead to the position.
template <class Entry>
std::optional<Entry> remove_entry(OrderedMap<Entry>& map, uint64_t position) {
    Entry removed = map.entries[position];
    std::optional<uint64_t> found = bucket_of(map.index, removed.hash, position);
    if (!found) return std::nullopt;
    erase(map.index, *found);
    for (uint64_t bucket = 0; bucket <= map.index.bucket_mask; ++bucket) {
        if (control_byte::is_full(map.index.ctrl[bucket]) && it::position_at(map.index, bucket) > position)
            --it::position_at(map.index, bucket);
    }
    std::memmove(static_cast<void*>(map.entries + position), map.entries + position + 1,
                 (map.length - position - 1) * sizeof(Entry));
    --map.length;
    return removed;
}

uint64_t deleted_slots(const IndexTable& table) {
    uint64_t count = 0;
    for (uint64_t bucket = 0; bucket <= table.bucket_mask; ++bucket) count += table.ctrl[bucket] == it::DELETED;
    return count;
}

// What io's print writes to descriptor 1 for `value`.
std::string io_print(const Plugin& io, Value value) {
    return test::captured_stdout([&] {
        Result<OwnedValue> printed = io.call("print", std::span<const Value>(&value, 1));
        Result<OwnedValue> flushed = io.call("write");
        EXPECT_TRUE(printed.ok()) << message_of(printed);
        EXPECT_TRUE(flushed.ok()) << message_of(flushed);
    });
}

struct KeyKind {
    const char* name;
    OwnedValue (*make)(int i);
};

const KeyKind KEY_KINDS[] = {
    {"int", [](int i) { return OwnedValue::adopt(Value::integer(i * 7919)); }},
    {"str", [](int i) { return make_str("key " + std::to_string(i)); }},
    {"tuple", [](int i) { return make_tuple({Value::integer(i), make_str("t")}); }},
    {"float", [](int i) { return OwnedValue::adopt(Value::from_float(i + 0.5)); }},
};

constexpr int ENTRIES = 112;  // a full table of 128 buckets

class DeletedSlots : public test::LiveBlocksTest<host::live_blocks> {
protected:
    // io is loaded first: the attribute values it hands the host live for the process.
    void SetUp() override {
        auto opened = Plugin::open(VORLAX_IO_LIBRARY);
        ASSERT_TRUE(opened.ok()) << opened.error();
        io = std::move(opened).value();
        count_from_here();
    }

    std::unique_ptr<Plugin> io;
};

TEST_F(DeletedSlots, EveryRemainingDictKeyIsFoundByTheRuntimeAndByIo) {
    for (const KeyKind& kind : KEY_KINDS) {
        for (int round = 0; round < 4; ++round) {  // each dict draws its own hash key pair
            SCOPED_TRACE(std::string(kind.name) + " round " + std::to_string(round));
            std::vector<OwnedValue> keys, values;
            for (int i = 0; i < ENTRIES; ++i) {
                keys.push_back(kind.make(i));
                values.push_back(OwnedValue::adopt(Value::integer(i)));
            }
            Result<OwnedValue> built = try_make_dict(std::move(keys), std::move(values));
            ASSERT_TRUE(built.ok()) << message_of(built);
            DictMap& map = value_of(built).body_as<DictBody>()->map;
            for (int i = 0; i < ENTRIES / 2; ++i) {  // the VM removes every even key
                // The removed entry's references are handed over: the value goes first, then the key.
                std::optional<DictEntry> removed = remove_entry(map, static_cast<uint64_t>(i));
                ASSERT_TRUE(removed) << "entry " << i;
                OwnedKey key = OwnedKey::adopt(removed->key);
                OwnedValue value = OwnedValue::adopt(removed->value);
            }
            ASSERT_GT(deleted_slots(map.index), 0u) << "the removals left no deleted slot to probe past";

            std::string expected = "{";
            for (int i = 1; i < ENTRIES; i += 2) {
                OwnedValue key_value = kind.make(i);
                KeyConversion key = key_from_value(key_value.get());
                DictLookup found = dict_get(*value_of(built).body_as<DictBody>(), key.key.get());
                ASSERT_TRUE(found.found()) << "key " << i << " lost: " << found.message();
                EXPECT_EQ(found.value().get(), Value::integer(i));
                expected += (i == 1 ? "" : ", ") + to_repr(key_value.get()) + ": " + std::to_string(i);
            }
            EXPECT_EQ(io_print(*io, value_of(built)), expected + "}\n");
        }
    }
}

TEST_F(DeletedSlots, EveryRemainingSetKeyIsFoundAgainOnInsertion) {
    for (const KeyKind& kind : KEY_KINDS) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(std::string(kind.name) + " round " + std::to_string(round));
            std::vector<OwnedValue> items;
            for (int i = 0; i < ENTRIES; ++i) items.push_back(kind.make(i));
            Result<OwnedValue> built = try_make_set(std::move(items));
            ASSERT_TRUE(built.ok()) << message_of(built);
            SetBody& set = *value_of(built).body_as<SetBody>();
            for (int i = 0; i < ENTRIES / 2; ++i) {
                std::optional<SetEntry> removed = remove_entry(set.map, static_cast<uint64_t>(i));
                ASSERT_TRUE(removed) << "entry " << i;
                OwnedKey key = OwnedKey::adopt(removed->key);  // the removed entry's references, given up
            }
            ASSERT_GT(deleted_slots(set.map.index), 0u) << "the removals left no deleted slot to probe past";
            // An element already there is found, and the set keeps one entry for it.
            for (int i = 1; i < ENTRIES; i += 2) {
                OwnedValue again = kind.make(i);
                KeyConversion key = key_from_value(again.get());
                EXPECT_FALSE(set_insert(set, std::move(key.key))) << "element " << i << " not found";
            }
            EXPECT_EQ(set_length(set), uint64_t{ENTRIES / 2});
        }
    }
}

}  // namespace
