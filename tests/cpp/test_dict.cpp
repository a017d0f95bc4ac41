// Dicts and sets: lookups (without hashing where they should), keys and elements in insertion
// order, the references that reads take, the order of release, insertion as the VM does it, and
// the host's builders.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/lib/plugin_host.h"
#include "host/lib/values.h"
#include "runtime/collections/dict.h"
#include "runtime/operations/display.h"
#include "runtime/operations/truth.h"
#include "runtime/object/make.h"
#include "host_results.h"

using namespace vorlax;
using namespace vorlax::host;

namespace {

Value str(const char* text) { return make_str(text); }
Value f(double x) { return Value::from_float(x); }

DictBody& dict_of(Value v) { return *v.body_as<DictBody>(); }
SetBody& set_of(Value v) { return *v.body_as<SetBody>(); }

// A key for `v` (borrowed).
OwnedKey key_of(Value v) {
    KeyConversion conversion = key_from_value(v);
    EXPECT_TRUE(conversion.ok());
    return std::move(conversion.key);
}

// Looks `v` up; returns the value found (with its reference) or nullopt.
std::optional<OwnedValue> lookup(Value dict, Value v) {
    DictLookup result = dict_get(dict_of(dict), key_of(v).get());
    EXPECT_EQ(dict_of(dict).borrow, 0) << "the reader mark is given back";
    if (!result.found()) return std::nullopt;
    return result.take_value();
}

std::vector<std::string> debug_texts(const std::vector<OwnedKey>& keys) {
    std::vector<std::string> texts;
    for (const OwnedKey& key : keys) texts.push_back(key_debug_text(key.get()));
    return texts;
}

// The words of owned values, for comparing them.
std::vector<Value> words(const std::vector<OwnedValue>& values) {
    std::vector<Value> out;
    for (const OwnedValue& v : values) out.push_back(v.get());
    return out;
}

// Struct instances can be keys with this shape source: the shape signature is the type id.
bool shape_from_type(void*, const StructBody& instance, StructKeyShape& shape) {
    shape.shape_sig = instance.type_id;
    shape.hash_override = std::nullopt;
    return true;
}
const StructShapeSource SHAPES{shape_from_type, nullptr};

// Every test ends with every block it built freed.
class Dict : public testing::Test {
protected:
    void SetUp() override { m_blocks = live_blocks(); }
    void TearDown() override { EXPECT_EQ(live_blocks(), m_blocks) << "blocks built and not freed"; }

private:
    int64_t m_blocks = 0;
};

// ---- lookups that must not hash ----------------------------------------------------------------

// A string whose bytes live on a page of their own that the test can make unreadable: hashing the
// string reads every byte, so a lookup that touches the page while it is closed has hashed it
// (or compared its bytes), and the process stops with a fault.
class GuardedString {
public:
    GuardedString() {
        m_page = static_cast<char*>(mmap(nullptr, page_size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(m_page, MAP_FAILED);
        std::memset(m_page, 'g', 64);
        auto* body = static_cast<StrBody*>(alloc_object(sizeof(StrBody)));
        body->text = Text{0, m_page, 64};  // capacity 0: the text is not the string's to free
        m_value = Value::heap(ValueKind::Str, body);
    }
    ~GuardedString() {
        drop_ref(m_value);
        munmap(m_page, page_size());
    }
    Value value() const { return m_value; }
    void close() { mprotect(m_page, page_size(), PROT_NONE); }
    void open() { mprotect(m_page, page_size(), PROT_READ | PROT_WRITE); }

private:
    static size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
    char* m_page = nullptr;
    Value m_value;
};

TEST_F(Dict, EmptyAndOneEntryDictsAreSearchedWithoutHashing) {
    GuardedString guarded;
    add_ref(guarded.value());
    OwnedValue holds_it = OwnedValue::adopt(make_dict({{guarded.value(), Value::integer(7)}}));  // hashed while readable
    OwnedValue other = OwnedValue::adopt(make_dict({{str("abc"), Value::integer(1)}}));
    OwnedValue empty = OwnedValue::adopt(make_dict({}));
    OwnedKey key = key_of(guarded.value());

    guarded.close();
    EXPECT_FALSE(dict_get(dict_of(empty.get()), key.get()).found());
    EXPECT_FALSE(dict_get(dict_of(other.get()), key.get()).found()) << "strings of other lengths differ unread";
    DictLookup same = dict_get(dict_of(holds_it.get()), key.get());  // the same string object: equal unread
    guarded.open();

    ASSERT_TRUE(same.found());
    EXPECT_EQ(same.value().get(), Value::integer(7));
    EXPECT_EQ(dict_get(dict_of(empty.get()), key.get()).message(), "Str(\"" + std::string(64, 'g') + "\")");
}

using DictDeathTest = Dict;

TEST_F(DictDeathTest, ADictOfTwoEntriesHashesTheKey) {
    // The counterpart of the test above: with two entries the lookup hashes and touches the page.
    GuardedString guarded;
    add_ref(guarded.value());
    OwnedValue two = OwnedValue::adopt(make_dict({{guarded.value(), Value::integer(7)}, {str("abc"), Value::integer(1)}}));
    OwnedKey key = key_of(guarded.value());
    guarded.close();
    EXPECT_DEATH((void)dict_get(dict_of(two.get()), key.get()), "");
    guarded.open();
}

// ---- lookups -------------------------------------------------------------------------------------

TEST_F(Dict, OneIntEntryIsFoundUnderEveryEqualNumber) {
    Value one = str("one");
    add_ref(one);
    Value dict = make_dict({{Value::integer(1), one}});
    OwnedValue big_one = OwnedValue::adopt(make_bigint("1"));
    for (Value k : {Value::integer(1), f(1.0), Value::boolean(true), big_one.get()}) {
        SCOPED_TRACE(to_repr(k));
        std::optional<OwnedValue> found = lookup(dict, k);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->get(), one);
        EXPECT_EQ(strong_count(one), 3) << "the caller's reference";
    }
    for (Value k : {f(1.5), Value::boolean(false), str("1"), Value::nil()}) {
        OwnedValue key = OwnedValue::adopt(k);
        SCOPED_TRACE(to_repr(k));
        EXPECT_FALSE(lookup(dict, k));
    }
    EXPECT_EQ(strong_count(one), 2);
    drop_ref(one);
    drop_ref(dict);
}

TEST_F(Dict, ManyEntriesAreFoundAcrossNumericKinds) {
    std::vector<Value> keys, values;
    for (int64_t i = 0; i < 1000; ++i) {
        keys.push_back(Value::integer(i * 7 - 300));
        values.push_back(Value::integer(i));
    }
    keys.push_back(make_bigint("1180591620717411303424"));  // 2^70: no exact integer
    values.push_back(Value::integer(-1));
    keys.push_back(f(9007199254740992.0));  // 2^53 as a float
    values.push_back(Value::integer(-2));
    keys.push_back(f(0.5));
    values.push_back(Value::integer(-3));
    Result<OwnedValue> built = try_make_dict(keys.data(), values.data(), keys.size());
    ASSERT_TRUE(built.ok()) << message_of(built);
    Value dict = value_of(built);  // the build keeps it

    struct Probe {
        Value key;
        std::optional<int64_t> value;
    };
    std::vector<Probe> probes = {
        {Value::integer(-300), 0},
        {f(-293.0), 1},
        {make_bigint("6693"), 999},
        {Value::boolean(true), 43},  // 7 * 43 - 300 = 1
        {Value::boolean(false), std::nullopt},
        {f(8.0), 44},
        {f(4.0), std::nullopt},
        {f(8.5), std::nullopt},
        {make_bigint("400000000000000000", 16), -1},  // 2^70 again, another object
        {f(1180591620717411303424.0), std::nullopt},     // the float 2^70 is not the big integer
        {make_bigint("9007199254740992"), -2},
        {make_bigint("9007199254740993"), std::nullopt},
        {f(0.5), -3},
        {str("0.5"), std::nullopt},
    };
    for (const Probe& probe : probes) {
        OwnedValue key = OwnedValue::adopt(probe.key);
        SCOPED_TRACE(to_repr(probe.key));
        std::optional<OwnedValue> found = lookup(dict, probe.key);
        ASSERT_EQ(found.has_value(), probe.value.has_value());
        if (found) {
            EXPECT_EQ(found->get(), Value::integer(*probe.value));
        }
    }
}

TEST_F(Dict, ANanKeyIsNotFoundEvenUnderItsOwnKeyCopy) {
    Value nan = Value::from_bits(Value::CANONICAL_NAN);
    for (Value word : {make_dict({{nan, Value::integer(1)}}), make_dict({{nan, Value::integer(1)}, {str("a"), Value::integer(2)}})}) {
        OwnedValue dict = OwnedValue::adopt(word);
        SCOPED_TRACE(to_str(word));
        std::vector<OwnedKey> keys = dict_keys(dict_of(word));
        DictLookup result = dict_get(dict_of(word), keys[0].get());
        EXPECT_FALSE(result.found());
        EXPECT_EQ(result.message(), "Float(9218868437227405313)");
    }
}

TEST_F(Dict, AFailedLookupReportsTheKeysDebugText) {
    OwnedValue dict = OwnedValue::adopt(make_dict({{str("a"), Value::integer(1)}, {str("b"), Value::integer(2)}}));
    OwnedValue tuple = OwnedValue::adopt(make_tuple({Value::integer(5), str("x\"y")}));
    OwnedKey key = key_of(tuple.get());
    DictLookup result = dict_get(dict_of(dict.get()), key.get());
    EXPECT_FALSE(result.found());
    EXPECT_EQ(result.value().get(), Value::nil());
    EXPECT_EQ(result.message(), "Tuple([Int(5), Str(\"x\"y\")])");
}

TEST_F(Dict, TheValueFromGetCarriesItsOwnReference) {
    Value value = make_list({str("kept")});
    OwnedValue owned_dict = OwnedValue::adopt(make_dict({{str("k"), value}, {Value::integer(2), Value::nil()}}));
    Value dict = owned_dict.get();
    EXPECT_EQ(strong_count(value), 1);
    OwnedValue k = OwnedValue::adopt(str("k"));
    std::optional<OwnedValue> found = lookup(dict, k.get());
    ASSERT_TRUE(found);
    EXPECT_EQ(strong_count(value), 2);
    found.reset();
    EXPECT_EQ(strong_count(value), 1);
    EXPECT_EQ(to_str(dict), "{'k': ['kept'], 2: None}") << "the entry is intact";
}

// ---- keys and elements ---------------------------------------------------------------------------

TEST_F(Dict, KeysAndValuesComeInInsertionOrder) {
    // Forty keys inserted in a scrambled order: hash order would differ from it.
    std::vector<Value> keys, values, items;
    std::vector<std::string> expected_keys;
    std::vector<Value> expected_items;
    for (int i = 0; i < 40; ++i) {
        int n = (i * 17) % 40;
        std::string name = "key" + std::to_string(n);
        keys.push_back(make_str(name));
        values.push_back(Value::integer(n));
        items.push_back(Value::integer(n * 1000));
        expected_keys.push_back("Str(\"" + name + "\")");
        expected_items.push_back(Value::integer(n * 1000));
    }
    Value dict = make_dict_value(keys.data(), values.data(), keys.size());
    Value set = make_set_value(items.data(), items.size());

    std::vector<OwnedKey> copies = dict_keys(dict_of(dict));
    EXPECT_EQ(debug_texts(copies), expected_keys);
    EXPECT_EQ(strong_count(keys[3]), 2) << "a key copy shares the string";
    copies.clear();
    EXPECT_EQ(strong_count(keys[3]), 1);
    EXPECT_EQ(words(set_values(set_of(set))), expected_items);
    EXPECT_EQ(dict_of(dict).borrow, 0);
    EXPECT_EQ(set_of(set).borrow, 0);

    OwnedValue empty_dict = OwnedValue::adopt(make_dict({})), empty_set = OwnedValue::adopt(make_set({}));
    EXPECT_TRUE(dict_keys(dict_of(empty_dict.get())).empty());
    EXPECT_TRUE(set_values(set_of(empty_set.get())).empty());
    for (Value v : {dict, set}) drop_ref(v);
}

TEST_F(Dict, EveryValuesCallMakesNewObjectsForStructTupleAndComplexKeys) {
    Value set = make_set({make_struct({Value::integer(1), str("f")}, 9), make_tuple({str("t")}), make_complex(1.0, 2.0),
                          str("shared")},
                         &SHAPES);
    std::vector<OwnedValue> first = set_values(set_of(set));
    std::vector<OwnedValue> second = set_values(set_of(set));
    ASSERT_EQ(first.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(first[i].get(), second[i].get()) << i;
        EXPECT_EQ(to_str(first[i].get()), to_str(second[i].get()));
    }
    EXPECT_EQ(first[3].get(), second[3].get()) << "a string key gives its own string object";
    auto* a = first[0].get().body_as<StructBody>();
    auto* b = second[0].get().body_as<StructBody>();
    EXPECT_EQ(a->type_id, 9u);
    EXPECT_EQ(a->flags, 1);
    EXPECT_EQ(b->instance_number, a->instance_number + 1);
    drop_ref(set);
}

// ---- length and truth ----------------------------------------------------------------------------

TEST_F(Dict, LengthAndTruthFollowTheEntryCount) {
    OwnedValue empty_dict = OwnedValue::adopt(make_dict({}));
    OwnedValue empty_set = OwnedValue::adopt(make_set({}));
    OwnedValue dict = OwnedValue::adopt(
        make_dict({{Value::integer(1), Value::nil()}, {f(1.0), Value::nil()}, {Value::integer(2), Value::nil()}}));
    OwnedValue set = OwnedValue::adopt(make_set({Value::nil()}));
    EXPECT_FALSE(is_truthy(empty_dict.get()));
    EXPECT_FALSE(is_truthy(empty_set.get()));
    EXPECT_TRUE(is_truthy(dict.get()));
    EXPECT_TRUE(is_truthy(set.get()));
    EXPECT_EQ(dict_length(dict_of(dict.get())), 2u) << "1 and 1.0 are one key";
    EXPECT_EQ(set_length(set_of(set.get())), 1u);
}

// ---- release ---------------------------------------------------------------------------------------

// Strong counts of the watched key strings at the moment each value's release callback ran.
std::vector<Value> g_watched_keys;
std::vector<std::pair<uint64_t, std::vector<int64_t>>> g_release_log;

void record_with_key_counts(uint64_t handle) {
    std::vector<int64_t> counts;
    for (Value key : g_watched_keys) counts.push_back(strong_count(key));
    g_release_log.emplace_back(handle, counts);
}

TEST_F(Dict, ReleaseDropsEachValueBeforeItsOwnKeyInInsertionOrder) {
    g_watched_keys.clear();
    g_release_log.clear();
    std::vector<Value> keys, values;
    for (uint64_t i = 0; i < 4; ++i) {
        Value key = make_str("key" + std::to_string(3 - i));  // not in sorted order
        add_ref(key);  // the test watches it
        g_watched_keys.push_back(key);
        keys.push_back(key);
        values.push_back(make_plugin_object(i, record_with_key_counts, nullptr));
    }
    Value dict = make_dict_value(keys.data(), values.data(), keys.size());
    drop_ref(dict);

    // When value i goes, keys 0 .. i-1 are already released (count 1) and key i is not (2).
    ASSERT_EQ(g_release_log.size(), 4u);
    for (uint64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g_release_log[i].first, i);
        for (uint64_t j = 0; j < 4; ++j) EXPECT_EQ(g_release_log[i].second[j], j < i ? 1 : 2) << i << " " << j;
    }
    for (Value key : g_watched_keys) {
        EXPECT_EQ(strong_count(key), 1);
        drop_ref(key);
    }
    g_watched_keys.clear();
}

TEST_F(Dict, ReleasingASetGivesUpEveryKeysReferences) {
    Value shared = str("shared");
    Value big = make_bigint("-123456789012345678901234567890");
    for (int i = 0; i < 3; ++i) add_ref(shared);  // for the set item, the tuple and the struct
    add_ref(big);
    Value set = make_set({shared, big, make_tuple({shared, Value::integer(1)}), make_struct({shared}, 4)}, &SHAPES);
    EXPECT_EQ(strong_count(shared), 4) << "the string key and the two key arrays";
    EXPECT_EQ(strong_count(big), 2);
    drop_ref(set);
    EXPECT_EQ(strong_count(shared), 1);
    EXPECT_EQ(strong_count(big), 1);
    drop_ref(shared);
    drop_ref(big);
}

// ---- insertion ---------------------------------------------------------------------------------------

TEST_F(Dict, ARepeatedKeyKeepsItsFirstPlaceAndTakesTheLatestValue) {
    Value first_value = str("first");
    Value second_key = str("a");
    add_ref(first_value);
    add_ref(second_key);
    Value dict = make_dict({{str("a"), first_value},
                            {Value::integer(1), Value::integer(10)},
                            {second_key, str("second")},
                            {f(1.0), Value::integer(11)},
                            {Value::boolean(true), Value::integer(12)}});
    EXPECT_EQ(to_str(dict), "{'a': 'second', 1: 12}");
    EXPECT_EQ(strong_count(first_value), 1) << "the replaced value was released";
    EXPECT_EQ(strong_count(second_key), 1) << "the later equal key was released";
    EXPECT_EQ(debug_texts(dict_keys(dict_of(dict))), (std::vector<std::string>{"Str(\"a\")", "Int(1)"}))
        << "the first key stays";

    Value set = make_set({Value::boolean(true), Value::integer(1), f(1.0), str("x"), str("x")});
    EXPECT_EQ(to_str(set), "{True, 'x'}");
    for (Value v : {first_value, second_key, dict, set}) drop_ref(v);
}

TEST_F(DictDeathTest, InsertingNeedsTheDictFree) {
    OwnedValue owned = OwnedValue::adopt(make_dict({{Value::integer(1), Value::nil()}}));
    Value dict = owned.get();
    dict_of(dict).borrow = 1;  // a reader holds it
    EXPECT_DEATH(dict_insert(dict_of(dict), OwnedKey::adopt(HashKey::integer(2)), OwnedValue()), "modified while in use");
    dict_of(dict).borrow = -1;  // being modified
    EXPECT_DEATH((void)dict_get(dict_of(dict), HashKey::integer(1)), "being modified");
    EXPECT_DEATH(to_str(dict), "being modified");
    dict_of(dict).borrow = 0;
}

// ---- the host's builders -------------------------------------------------------------------------------

TEST_F(Dict, ValuesThatCannotBeKeysFailTheBuildAndLeaveNothingOwned) {
    Value kept = str("kept");
    struct Case {
        const char* what;
        Value bad;
        const char* error;
    };
    const Case cases[] = {
        {"list", make_list({}), "TypeError: unhashable type: 'list'"},
        {"dict", make_dict({}), "TypeError: unhashable type: 'dict'"},
        {"tuple holding a set", make_tuple({Value::integer(1), make_set({})}), "TypeError: unhashable type: 'set'"},
        {"struct without a shape", make_struct({}, 3),
         "TypeError: unhashable type: 'struct' (no key shape for this struct type)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 4; ++i) add_ref(kept);  // the four places it is passed below
        add_ref(c.bad);                              // passed twice; gone after the second build
        Value keys[] = {str("a"), c.bad, kept};
        Value values[] = {kept, Value::integer(2), make_list({kept})};
        Result<OwnedValue> dict = try_make_dict(keys, values, 3);
        EXPECT_FALSE(dict.ok());
        EXPECT_EQ(message_of(dict), c.error);
        EXPECT_EQ(value_of(dict), Value::nil());
        Value items[] = {kept, c.bad};
        Result<OwnedValue> set = try_make_set(items, 2);
        EXPECT_EQ(message_of(set), c.error);
        EXPECT_EQ(strong_count(kept), 1) << "every key and value was released";
    }
    drop_ref(kept);
}

TEST_F(Dict, TheHostApiMakesDictsInOrderAndAnswersNilForAKeyThatCannotBe) {
    const HostApi& api = host_api();
    Value repeated = str("a");
    ValueWord keys[] = {str("a").bits(), str("b").bits(), repeated.bits()};
    ValueWord values[] = {Value::integer(1).bits(), str("v").bits(), make_list({}).bits()};
    OwnedValue dict = OwnedValue::adopt(Value::from_bits(api.make_dict(keys, values, 3)));
    ASSERT_TRUE(dict.get().is(ValueKind::Dict));
    EXPECT_EQ(to_str(dict.get()), "{'a': [], 'b': 'v'}");

    ValueWord bad_keys[] = {str("a").bits(), make_list({}).bits()};
    ValueWord bad_values[] = {Value::integer(1).bits(), str("v").bits()};
    // The reason goes to the notice handler, never to the process's streams.
    std::string notices;
    host::set_notice_handler([](const char* line, void* context) { *static_cast<std::string*>(context) += line; },
                             &notices);
    testing::internal::CaptureStderr();
    ValueWord answer = api.make_dict(bad_keys, bad_values, 2);
    std::string written = testing::internal::GetCapturedStderr();
    host::set_notice_handler(nullptr, nullptr);
    EXPECT_EQ(answer, Value::nil().bits());
    EXPECT_EQ(notices, "make_dict: TypeError: unhashable type: 'list'");
    EXPECT_EQ(written, "");
}

}  // namespace
