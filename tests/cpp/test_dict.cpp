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
#include "struct_shapes.h"
#include "support/live_blocks.h"

using namespace vorlax;
using namespace vorlax::host;

namespace {

OwnedValue str(const char* text) { return make_str(text); }
Value f(double x) { return Value::from_float(x); }

// The result is a mutable reference into the dict's own body: tests read the borrow mark through
// it and also set it by hand. It holds no reference count, so the dict must be kept by an owner
// for as long as the result is used.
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
    // The key is a temporary and is released when this statement ends, so what follows takes just
    // the value from the result and does not ask it for a message, which is about the key.
    DictLookup result = dict_get(dict_of(dict), key_of(v).get());
    EXPECT_EQ(dict_of(dict).borrow, 0) << "the reader mark is given back";
    if (!result.found()) return std::nullopt;
    // The reference moves out to the caller, so the value's strong count stays one higher until
    // the returned optional is reset or goes out of scope.
    return result.take_value();
}

std::vector<std::string> debug_texts(const std::vector<OwnedKey>& keys) {
    std::vector<std::string> texts;
    for (const OwnedKey& key : keys) texts.push_back(key_debug_text(key.get()));
    return texts;
}

// The words of owned values, for comparing them.
std::vector<Value> words(const std::vector<OwnedValue>& values) {
    // The words carry no references, so they are good for comparing only while the owners in the
    // argument still live.
    std::vector<Value> out;
    for (const OwnedValue& v : values) out.push_back(v.get());
    return out;
}

// The owners of a literal list of values (owners moved in, or immediates).
std::vector<OwnedValue> owners(std::initializer_list<Part> parts) {
    std::vector<OwnedValue> out;
    // An initializer_list gives const access to its elements, so take() has to hand the owner over
    // through a const Part. The same holds for the const Probe table further down.
    for (const Part& part : parts) out.push_back(part.take());
    return out;
}

using test::SHAPES;

// Every test ends with every block it built freed.
class Dict : public test::LiveBlocksTest<host::live_blocks> {};

// ---- lookups that must not hash ----------------------------------------------------------------

// A string whose bytes live on a page of their own that the test can make unreadable: hashing the
// string reads every byte, so a lookup that touches the page while it is closed has hashed it
// (or compared its bytes), and the process stops with a fault.
class GuardedString {
public:
    GuardedString() {
        // Protection is set for whole pages, so the text gets a mapping to itself: closing it
        // cannot make unrelated heap data unreadable. The StrBody is allocated apart from it,
        // which leaves the length and the pointer readable while the bytes are not.
        m_page = static_cast<char*>(mmap(nullptr, page_size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(m_page, MAP_FAILED);
        std::memset(m_page, 'g', 64);
        auto* body = static_cast<StrBody*>(alloc_object(sizeof(StrBody)));
        body->text = Text{0, m_page, 64};  // capacity 0: the text is not the string's to free
        m_value = OwnedValue::adopt(Value::heap(ValueKind::Str, body));
    }
    ~GuardedString() {
        // Members are destroyed after the destructor's body has run, by which time the page would
        // already be unmapped. Emptying the owner here puts the release of the string first.
        m_value = OwnedValue();  // the string goes before its page
        munmap(m_page, page_size());
    }
    // Lends the word without a reference. A dict or set that is to own the string needs
    // OwnedValue::share of it.
    Value value() const { return m_value.get(); }
    void close() { mprotect(m_page, page_size(), PROT_NONE); }
    void open() { mprotect(m_page, page_size(), PROT_READ | PROT_WRITE); }

private:
    static size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
    char* m_page = nullptr;
    OwnedValue m_value;
};

TEST_F(Dict, EmptyAndOneEntryDictsAreSearchedWithoutHashing) {
    GuardedString guarded;
    OwnedValue holds_it = make_dict({{OwnedValue::share(guarded.value()), Value::integer(7)}});  // hashed while readable
    OwnedValue other = make_dict({{str("abc"), Value::integer(1)}});
    OwnedValue empty = make_dict({});
    // The key is made while the page is readable, so that between close() and open() nothing but
    // the three lookups can touch the bytes.
    OwnedKey key = key_of(guarded.value());

    guarded.close();
    EXPECT_FALSE(dict_get(dict_of(empty.get()), key.get()).found());
    EXPECT_FALSE(dict_get(dict_of(other.get()), key.get()).found()) << "strings of other lengths differ unread";
    // The result is kept and checked after open(), so that no assertion on it runs while the page
    // is closed.
    DictLookup same = dict_get(dict_of(holds_it.get()), key.get());  // the same string object: equal unread
    guarded.open();

    ASSERT_TRUE(same.found());
    EXPECT_EQ(same.value().get(), Value::integer(7));
    // The same failing lookup ran above with the page closed and had to survive, so a miss alone
    // must not read the key's text. Here the message spells the text out, all 64 bytes of it, and
    // therefore has to wait until the page is open again.
    EXPECT_EQ(dict_get(dict_of(empty.get()), key.get()).message(), "Str(\"" + std::string(64, 'g') + "\")");
}

using DictDeathTest = Dict;

// GoogleTest runs suites whose names end in DeathTest before the others, which is what the alias
// is for. As it names the same fixture, the check for freed blocks applies here as well.
TEST_F(DictDeathTest, ADictOfTwoEntriesHashesTheKey) {
    // The counterpart of the test above: with two entries the lookup hashes and touches the page.
    GuardedString guarded;
    OwnedValue two = make_dict({{OwnedValue::share(guarded.value()), Value::integer(7)}, {str("abc"), Value::integer(1)}});
    OwnedKey key = key_of(guarded.value());
    guarded.close();
    // The statement runs in a child process, which inherits the closed page and dies there, while
    // this process goes on to reopen its own. The pattern is empty because a memory fault prints
    // no message of ours to match.
    EXPECT_DEATH((void)dict_get(dict_of(two.get()), key.get()), "");
    guarded.open();
}

// ---- lookups -------------------------------------------------------------------------------------

TEST_F(Dict, OneIntEntryIsFoundUnderEveryEqualNumber) {
    OwnedValue one_owner = str("one");  // the test's reference, and the dict's below
    Value one = one_owner.get();
    // The string now has two references, the test's and the dict's. A hit adds the caller's, which
    // makes three inside the loop, and the count must be back at two once the loops are done.
    OwnedValue owned_dict = make_dict({{Value::integer(1), OwnedValue::share(one)}});
    Value dict = owned_dict.get();
    OwnedValue big_one = make_bigint("1");
    // These words are borrowed. The first three are immediates, and the big integer stays alive
    // through its owner declared above.
    for (Value k : {Value::integer(1), f(1.0), Value::boolean(true), big_one.get()}) {
        SCOPED_TRACE(to_repr(k));
        std::optional<OwnedValue> found = lookup(dict, k);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->get(), one);
        EXPECT_EQ(strong_count(one), 3) << "the caller's reference";
    }
    // The vector from owners() lives until the loop ends, which keeps the string "1" alive while
    // its borrowed word is in use.
    for (const OwnedValue& key : owners({f(1.5), Value::boolean(false), str("1"), Value::nil()})) {
        Value k = key.get();
        SCOPED_TRACE(to_repr(k));
        EXPECT_FALSE(lookup(dict, k));
    }
    EXPECT_EQ(strong_count(one), 2);
    owned_dict = OwnedValue();
    EXPECT_EQ(strong_count(one), 1) << "the dict gave its reference up";
}

TEST_F(Dict, ManyEntriesAreFoundAcrossNumericKinds) {
    std::vector<OwnedValue> keys, values;
    for (int64_t i = 0; i < 1000; ++i) {
        // The keys go from -300 in steps of 7 up to 999 * 7 - 300 = 6693. Numbers between the
        // steps are absent: 0 would need 300 / 7, which is not whole.
        keys.push_back(OwnedValue::adopt(Value::integer(i * 7 - 300)));
        values.push_back(OwnedValue::adopt(Value::integer(i)));
    }
    keys.push_back(make_bigint("1180591620717411303424"));  // 2^70: no exact integer
    values.push_back(OwnedValue::adopt(Value::integer(-1)));
    keys.push_back(OwnedValue::adopt(f(9007199254740992.0)));  // 2^53 as a float
    values.push_back(OwnedValue::adopt(Value::integer(-2)));
    keys.push_back(OwnedValue::adopt(f(0.5)));
    values.push_back(OwnedValue::adopt(Value::integer(-3)));
    Result<OwnedValue> built = try_make_dict(std::move(keys), std::move(values));
    ASSERT_TRUE(built.ok()) << message_of(built);
    Value dict = value_of(built);  // the build keeps it

    struct Probe {
        // A Part can own a heap object, such as a big integer, until take() hands it to the loop
        // below.
        Part key;
        // nullopt means that the key must not be found.
        std::optional<int64_t> value;
    };
    // The numbers follow from key = 7 * i - 300: -293 gives i = 1, 6693 gives 999 and 8 gives 44,
    // while 4 would need 304 / 7 and is missing. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold: compared after rounding to a float it would wrongly match the 2^53 entry, so
    // the comparison has to be exact.
    const Probe probes[] = {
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
        OwnedValue key = probe.key.take();
        SCOPED_TRACE(to_repr(key.get()));
        std::optional<OwnedValue> found = lookup(dict, key.get());
        ASSERT_EQ(found.has_value(), probe.value.has_value());
        if (found) {
            EXPECT_EQ(found->get(), Value::integer(*probe.value));
        }
    }
}

TEST_F(Dict, ANanKeyIsNotFoundEvenUnderItsOwnKeyCopy) {
    Value nan = Value::from_bits(Value::CANONICAL_NAN);
    // Two dicts, because a dict with one entry is searched without hashing and a dict with two
    // hashes the key. NaN has to be missed on both paths.
    for (const OwnedValue& dict : owners({make_dict({{nan, Value::integer(1)}}),
                                          make_dict({{nan, Value::integer(1)}, {str("a"), Value::integer(2)}})})) {
        Value word = dict.get();
        SCOPED_TRACE(to_str(word));
        // The copy comes out of the dict itself, so its bits are the stored ones. A lookup that
        // took identical bits for equality would find the entry.
        std::vector<OwnedKey> keys = dict_keys(dict_of(word));
        DictLookup result = dict_get(dict_of(word), keys[0].get());
        EXPECT_FALSE(result.found());
        EXPECT_EQ(result.message(), "Float(9218868437227405313)");
    }
}

TEST_F(Dict, AFailedLookupReportsTheKeysDebugText) {
    OwnedValue dict = make_dict({{str("a"), Value::integer(1)}, {str("b"), Value::integer(2)}});
    // The quote inside the string is there for the message: the debug text puts it out as it is,
    // with no escape, as the expected text below shows.
    OwnedValue tuple = make_tuple({Value::integer(5), str("x\"y")});
    OwnedKey key = key_of(tuple.get());
    DictLookup result = dict_get(dict_of(dict.get()), key.get());
    EXPECT_FALSE(result.found());
    // A miss still has a value to read, which is nil. Since nil can also be stored as a value,
    // found() is what tells the two apart.
    EXPECT_EQ(result.value().get(), Value::nil());
    EXPECT_EQ(result.message(), "Tuple([Int(5), Str(\"x\"y\")])");
}

TEST_F(Dict, TheValueFromGetCarriesItsOwnReference) {
    OwnedValue list = make_list({str("kept")});
    // The word is taken before the owner is moved into the dict and stays valid because the dict
    // keeps the list. The move adds no reference, hence the count of 1 below.
    Value value = list.get();  // lent by the dict, which owns the list
    OwnedValue owned_dict = make_dict({{str("k"), std::move(list)}, {Value::integer(2), Value::nil()}});
    Value dict = owned_dict.get();
    EXPECT_EQ(strong_count(value), 1);
    OwnedValue k = str("k");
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
    std::vector<OwnedValue> keys, values, items;
    std::vector<std::string> expected_keys;
    std::vector<Value> expected_items;
    for (int i = 0; i < 40; ++i) {
        // 17 and 40 have no common factor, so n takes each value from 0 to 39 once, in the order
        // 0, 17, 34, 11, 28 and so on. No key repeats, and the order is neither sorted nor that of
        // i.
        int n = (i * 17) % 40;
        std::string name = "key" + std::to_string(n);
        keys.push_back(make_str(name));
        values.push_back(OwnedValue::adopt(Value::integer(n)));
        items.push_back(OwnedValue::adopt(Value::integer(n * 1000)));
        expected_keys.push_back("Str(\"" + name + "\")");
        expected_items.push_back(Value::integer(n * 1000));
    }
    // The fourth key inserted: i = 3 gives 51 % 40 = 11, so this is the string "key11".
    Value key3 = keys[3].get();  // lent by the dict, which takes the key over
    Result<OwnedValue> built_dict = try_make_dict(std::move(keys), std::move(values));
    Result<OwnedValue> built_set = try_make_set(std::move(items));
    ASSERT_TRUE(built_dict.ok() && built_set.ok());
    Value dict = value_of(built_dict), set = value_of(built_set);

    std::vector<OwnedKey> copies = dict_keys(dict_of(dict));
    EXPECT_EQ(debug_texts(copies), expected_keys);
    // One reference belongs to the dict and one to the copy in `copies`. Clearing that vector must
    // bring the count back to 1.
    EXPECT_EQ(strong_count(key3), 2) << "a key copy shares the string";
    copies.clear();
    EXPECT_EQ(strong_count(key3), 1);
    EXPECT_EQ(words(set_values(set_of(set))), expected_items);
    EXPECT_EQ(dict_of(dict).borrow, 0);
    EXPECT_EQ(set_of(set).borrow, 0);

    OwnedValue empty_dict = make_dict({}), empty_set = make_set({});
    EXPECT_TRUE(dict_keys(dict_of(empty_dict.get())).empty());
    EXPECT_TRUE(set_values(set_of(empty_set.get())).empty());
}

TEST_F(Dict, EveryValuesCallMakesNewObjectsForStructTupleAndComplexKeys) {
    // The shapes are passed because a struct without one cannot become a key. The string comes
    // last so that the loop below can cover the first three elements, which are rebuilt on each
    // call.
    OwnedValue owned_set = make_set({make_struct({Value::integer(1), str("f")}, 9), make_tuple({str("t")}),
                                     make_complex(1.0, 2.0), str("shared")},
                                    &SHAPES);
    Value set = owned_set.get();
    std::vector<OwnedValue> first = set_values(set_of(set));
    std::vector<OwnedValue> second = set_values(set_of(set));
    ASSERT_EQ(first.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        // The owners from both calls are alive here, so a different word means a different object
        // and not a freed block that was used again.
        EXPECT_NE(first[i].get(), second[i].get()) << i;
        EXPECT_EQ(to_str(first[i].get()), to_str(second[i].get()));
    }
    EXPECT_EQ(first[3].get(), second[3].get()) << "a string key gives its own string object";
    auto* a = first[0].get().body_as<StructBody>();
    auto* b = second[0].get().body_as<StructBody>();
    EXPECT_EQ(a->type_id, 9u);
    EXPECT_EQ(a->flags, 1);
    // Struct objects are numbered as they are made. The set holds one struct, so each call makes
    // one, and the second call's number follows directly on the first's. Making another struct
    // between the two calls would break this.
    EXPECT_EQ(b->instance_number, a->instance_number + 1);
}

// ---- length and truth ----------------------------------------------------------------------------

TEST_F(Dict, LengthAndTruthFollowTheEntryCount) {
    OwnedValue empty_dict = make_dict({});
    OwnedValue empty_set = make_set({});
    OwnedValue dict = make_dict({{Value::integer(1), Value::nil()}, {f(1.0), Value::nil()}, {Value::integer(2), Value::nil()}});
    // The only element is nil, which shows that the truth of a set comes from its number of
    // entries and not from what they are.
    OwnedValue set = make_set({Value::nil()});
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
// One entry for each callback, in the order they ran: the handle, then the counts of the watched
// keys in the order of g_watched_keys.
std::vector<std::pair<uint64_t, std::vector<int64_t>>> g_release_log;

// A release callback receives nothing but the handle, so the keys to look at and the log are
// globals. The watched words are borrowed, and the test must hold its own references to them while
// callbacks can run.
void record_with_key_counts(uint64_t handle) {
    std::vector<int64_t> counts;
    for (Value key : g_watched_keys) counts.push_back(strong_count(key));
    g_release_log.emplace_back(handle, counts);
}

TEST_F(Dict, ReleaseDropsEachValueBeforeItsOwnKeyInInsertionOrder) {
    // The globals outlive a test, so entries from an earlier run in the same process are dropped
    // first.
    g_watched_keys.clear();
    g_release_log.clear();
    std::vector<OwnedValue> watched;  // the test's own reference of each key
    std::vector<OwnedValue> keys, values;
    for (uint64_t i = 0; i < 4; ++i) {
        // The reference into `watched` is used within this round only, since the next emplace_back
        // may move the elements. The names come out as key3, key2, key1, key0.
        OwnedValue& key = watched.emplace_back(make_str("key" + std::to_string(3 - i)));  // not in sorted order
        g_watched_keys.push_back(key.get());
        // Each key now has two references, the test's and the one the dict will take over. A count
        // of 1 in the log therefore means that the dict has let that key go.
        keys.push_back(OwnedValue::share(key.get()));
        values.push_back(make_plugin_object(i, record_with_key_counts, nullptr));
    }
    Result<OwnedValue> built = try_make_dict(std::move(keys), std::move(values));
    ASSERT_TRUE(built.ok());
    OwnedValue dict = std::move(built).value();
    dict = OwnedValue();  // the dict goes

    // When value i goes, keys 0 .. i-1 are already released (count 1) and key i is not (2).
    ASSERT_EQ(g_release_log.size(), 4u);
    for (uint64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g_release_log[i].first, i);
        // For i = 2 the counts must be 1, 1, 2, 2. If a key went before its own value, the third
        // would be 1; if all values went before the keys, each count would be 2.
        for (uint64_t j = 0; j < 4; ++j) EXPECT_EQ(g_release_log[i].second[j], j < i ? 1 : 2) << i << " " << j;
    }
    for (Value key : g_watched_keys) EXPECT_EQ(strong_count(key), 1);
    // The words would dangle once `watched` is gone, so they are not left behind in the global.
    g_watched_keys.clear();
}

TEST_F(Dict, ReleasingASetGivesUpEveryKeysReferences) {
    OwnedValue shared_owner = str("shared");
    OwnedValue big_owner = make_bigint("-123456789012345678901234567890");
    Value shared = shared_owner.get(), big = big_owner.get();
    // One reference of the string each for the set item, the tuple and the struct.
    OwnedValue set = make_set({OwnedValue::share(shared), OwnedValue::share(big),
                               make_tuple({OwnedValue::share(shared), Value::integer(1)}),
                               make_struct({OwnedValue::share(shared)}, 4)},
                              &SHAPES);
    // One for the test's owner and three for the set: the string itself as an element, the tuple's
    // array and the struct's array. The big integer is shared once, which makes two.
    EXPECT_EQ(strong_count(shared), 4) << "the string key and the two key arrays";
    EXPECT_EQ(strong_count(big), 2);
    set = OwnedValue();
    EXPECT_EQ(strong_count(shared), 1);
    EXPECT_EQ(strong_count(big), 1);
}

// ---- insertion ---------------------------------------------------------------------------------------

TEST_F(Dict, ARepeatedKeyKeepsItsFirstPlaceAndTakesTheLatestValue) {
    OwnedValue first_owner = str("first"), second_owner = str("a");
    Value first_value = first_owner.get(), second_key = second_owner.get();
    // "a" comes twice and the number 1 three times, as integer, float and boolean. The value for 1
    // goes from 10 to 11 to 12, while the key stays the integer that came first.
    OwnedValue owned_dict = make_dict({{str("a"), OwnedValue::share(first_value)},
                                       {Value::integer(1), Value::integer(10)},
                                       {OwnedValue::share(second_key), str("second")},
                                       {f(1.0), Value::integer(11)},
                                       {Value::boolean(true), Value::integer(12)}});
    Value dict = owned_dict.get();
    EXPECT_EQ(to_str(dict), "{'a': 'second', 1: 12}");
    EXPECT_EQ(strong_count(first_value), 1) << "the replaced value was released";
    EXPECT_EQ(strong_count(second_key), 1) << "the later equal key was released";
    EXPECT_EQ(debug_texts(dict_keys(dict_of(dict))), (std::vector<std::string>{"Str(\"a\")", "Int(1)"}))
        << "the first key stays";

    // True comes first this time, so it is the element that stays, and the equal 1 and 1.0 are
    // dropped.
    OwnedValue set = make_set({Value::boolean(true), Value::integer(1), f(1.0), str("x"), str("x")});
    EXPECT_EQ(to_str(set.get()), "{True, 'x'}");
}

TEST_F(DictDeathTest, InsertingNeedsTheDictFree) {
    OwnedValue owned = make_dict({{Value::integer(1), Value::nil()}});
    Value dict = owned.get();
    // The mark is 0 when the dict is free, counts readers when positive, and is negative while the
    // dict is being modified. It is set by hand here to stand for a holder that is still busy.
    dict_of(dict).borrow = 1;  // a reader holds it
    EXPECT_DEATH(dict_insert(dict_of(dict), OwnedKey::adopt(HashKey::integer(2)), OwnedValue()), "modified while in use");
    dict_of(dict).borrow = -1;  // being modified
    EXPECT_DEATH((void)dict_get(dict_of(dict), HashKey::integer(1)), "being modified");
    EXPECT_DEATH(to_str(dict), "being modified");
    // The deaths happened in child processes, so this process still has the dict with its mark
    // set. It is made free again before the owner releases it at the end of the test.
    dict_of(dict).borrow = 0;
}

// ---- the host's builders -------------------------------------------------------------------------------

TEST_F(Dict, ValuesThatCannotBeKeysFailTheBuildAndLeaveNothingOwned) {
    OwnedValue kept_owner = str("kept");
    Value kept = kept_owner.get();
    struct Case {
        const char* what;
        OwnedValue bad;
        const char* error;
    };
    // The third case must name the inner set and not the tuple: a tuple is hashable only if its
    // items are, and the error is about the item that is not.
    const Case cases[] = {
        {"list", make_list({}), "TypeError: unhashable type: 'list'"},
        {"dict", make_dict({}), "TypeError: unhashable type: 'dict'"},
        {"tuple holding a set", make_tuple({Value::integer(1), make_set({})}), "TypeError: unhashable type: 'set'"},
        {"struct without a shape", make_struct({}, 3),
         "TypeError: unhashable type: 'struct' (no key shape for this struct type)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The string goes to four places below, the bad value to two; each build takes over its own.
        Value bad = c.bad.get();
        // The bad key stands between two good ones, so the build fails with one key already
        // converted and another not yet reached. Both must be released, and so must the values,
        // including the `kept` inside the list.
        Result<OwnedValue> dict =
            try_make_dict(owners({str("a"), OwnedValue::share(bad), OwnedValue::share(kept)}),
                          owners({OwnedValue::share(kept), Value::integer(2), make_list({OwnedValue::share(kept)})}));
        EXPECT_FALSE(dict.ok());
        EXPECT_EQ(message_of(dict), c.error);
        EXPECT_EQ(value_of(dict), Value::nil());
        // Here the bad element comes last, so the failure comes after `kept` has been converted to
        // a key.
        Result<OwnedValue> set = try_make_set(owners({OwnedValue::share(kept), OwnedValue::share(bad)}));
        EXPECT_EQ(message_of(set), c.error);
        EXPECT_EQ(strong_count(kept), 1) << "every key and value was released";
        EXPECT_EQ(strong_count(bad), 1) << "both builds released what they were given of it";
    }
}

TEST_F(Dict, TheHostApiMakesDictsInOrderAndAnswersNilForAKeyThatCannotBe) {
    const HostApi& api = host_api();
    // The words of the C ABI carry their references by convention: the plain-word makers give them.
    ValueWord keys[] = {make_str_word("a"), make_str_word("b"), make_str_word("a")};
    ValueWord values[] = {Value::integer(1).bits(), make_str_word("v"), make_list_word(nullptr, 0)};
    // The call takes over the references in both arrays, and adopt takes over the one in the
    // answer. Nothing here releases the words in `keys` and `values` afterwards.
    OwnedValue dict = OwnedValue::adopt(Value::from_bits(api.make_dict(keys, values, 3)));
    ASSERT_TRUE(dict.get().is(ValueKind::Dict));
    // The second "a" replaces the value 1 with the empty list but keeps the first place, ahead of
    // 'b'.
    EXPECT_EQ(to_str(dict.get()), "{'a': [], 'b': 'v'}");

    ValueWord bad_keys[] = {make_str_word("a"), make_list_word(nullptr, 0)};
    ValueWord bad_values[] = {Value::integer(1).bits(), make_str_word("v")};
    // The reason goes to the notice handler, never to the process's streams.
    std::string notices;
    // The handler is a plain function pointer, so the lambda captures nothing and reaches the
    // string through the context argument. It appends, so a second notice would make the
    // comparison below fail.
    host::set_notice_handler([](const char* line, void* context) { *static_cast<std::string*>(context) += line; },
                             &notices);
    testing::internal::CaptureStderr();
    // The words are handed over even when the build is refused: the test does not release them, so
    // the call must, or the fixture would find blocks still alive.
    ValueWord answer = api.make_dict(bad_keys, bad_values, 2);
    std::string written = testing::internal::GetCapturedStderr();
    // The handler is removed before any check can end the test, because it holds the address of
    // the local `notices`.
    host::set_notice_handler(nullptr, nullptr);
    EXPECT_EQ(answer, Value::nil().bits());
    EXPECT_EQ(notices, "make_dict: TypeError: unhashable type: 'list'");
    EXPECT_EQ(written, "");
}

}  // namespace
