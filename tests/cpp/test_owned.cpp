// Owned words and keys: one reference each, given up exactly once; the functions that take a
// reference over accept only them; the word accessors check the kind they read.
#include <gtest/gtest.h>

#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/lib/plugin_host.h"
#include "host/lib/values.h"
#include "runtime/collections/dict.h"
#include "runtime/collections/hash_key.h"
#include "runtime/operations/key_from_value.h"
#include "runtime/collections/list.h"
#include "runtime/object/make.h"
#include "runtime/object/owned.h"
#include "host_results.h"
#include "support/live_blocks.h"

using namespace vorlax;

namespace {

// A borrowed word never turns into an owned one by itself, in either direction, and a borrowed
// word or bare key cannot be handed where a reference is taken over.
static_assert(!std::is_convertible_v<Value, OwnedValue> && !std::is_constructible_v<OwnedValue, Value>);
static_assert(!std::is_convertible_v<OwnedValue, Value>);
static_assert(!std::is_copy_constructible_v<OwnedValue> && std::is_nothrow_move_constructible_v<OwnedValue>);
static_assert(!std::is_convertible_v<HashKey, OwnedKey> && !std::is_constructible_v<OwnedKey, HashKey>);
static_assert(!std::is_copy_constructible_v<OwnedKey> && std::is_nothrow_move_constructible_v<OwnedKey>);
static_assert(!std::is_invocable_v<decltype(&dict_insert), DictBody&, HashKey, Value>);
static_assert(!std::is_invocable_v<decltype(&dict_insert), DictBody&, OwnedKey, Value>);
static_assert(!std::is_invocable_v<decltype(&dict_insert), DictBody&, HashKey, OwnedValue>);
static_assert(std::is_invocable_v<decltype(&dict_insert), DictBody&, OwnedKey, OwnedValue>);
static_assert(!std::is_invocable_v<decltype(&set_insert), SetBody&, HashKey>);
static_assert(std::is_same_v<decltype(list_items(std::declval<ListBody&>())), std::vector<OwnedValue>>);
static_assert(std::is_same_v<decltype(set_values(std::declval<SetBody&>())), std::vector<OwnedValue>>);
static_assert(std::is_same_v<decltype(dict_keys(std::declval<DictBody&>())), std::vector<OwnedKey>>);
static_assert(std::is_same_v<decltype(key_to_value(std::declval<const HashKey&>())), OwnedValue>);
static_assert(std::is_same_v<decltype(std::declval<host::Plugin&>().call("f")), Result<OwnedValue>>);
static_assert(std::is_same_v<decltype(host::try_make_set({})), Result<OwnedValue>>);
// The makers hand out the new object's reference as an owner, and take their items as owners (or
// immediates, through host::Part): a plain heap word is no item, and no result is a plain word.
static_assert(std::is_same_v<decltype(host::make_str("")), OwnedValue>);
static_assert(std::is_same_v<decltype(host::make_bytes("")), OwnedValue>);
static_assert(std::is_same_v<decltype(host::make_bigint("1")), OwnedValue>);
static_assert(std::is_same_v<decltype(host::make_complex(0.0, 0.0)), OwnedValue>);
static_assert(std::is_same_v<decltype(host::make_tuple({})), OwnedValue>);
static_assert(std::is_same_v<decltype(host::make_list({})), OwnedValue>);
static_assert(std::is_same_v<decltype(host::make_struct({}, 1)), OwnedValue>);
static_assert(std::is_same_v<decltype(host::make_dict({})), OwnedValue>);
static_assert(std::is_same_v<decltype(host::make_set({})), OwnedValue>);
static_assert(std::is_same_v<decltype(host::make_named_value("n", Value::nil())), OwnedValue>);
static_assert(!std::is_convertible_v<decltype(host::make_str("")), Value>);
static_assert(std::is_constructible_v<host::Part, OwnedValue&&> && !std::is_constructible_v<host::Part, OwnedValue&>);
// The key makers take owning keys and give an owning key.
static_assert(std::is_same_v<decltype(make_tuple_key(std::declval<std::span<OwnedKey>>())), OwnedKey>);
static_assert(!std::is_invocable_v<decltype(&make_tuple_key), std::span<HashKey>>);

#if defined(VORLAX_CHECKS)
// In a checked build a lent word is a type of its own: it reads as a plain word, an owner lends
// one, and it can never be adopted, so a callee cannot take over a reference it was only lent.
template <class Word>
concept Adoptable = requires(Word word) { OwnedValue::adopt(word); };
static_assert(!std::is_same_v<LentValue, Value>);
static_assert(!Adoptable<LentValue> && !Adoptable<const LentValue&>);
static_assert(Adoptable<Value>, "a plain word handed over is still adopted");
static_assert(std::is_convertible_v<const OwnedValue&, LentValue> && std::is_convertible_v<LentValue, Value>);
#endif

class Owned : public test::LiveBlocksTest<host::live_blocks> {};

TEST_F(Owned, AValueGivesItsReferenceUpOnceWhereverItEnds) {
    OwnedValue mine = host::make_str("s");  // the test's own reference, watched through the counts
    Value s = mine.get();
    {
        OwnedValue shared = OwnedValue::share(s);
        EXPECT_EQ(host::strong_count(s), 2);
        OwnedValue moved = std::move(shared);
        EXPECT_EQ(shared.get(), Value::nil()) << "a moved-from holder owns nothing";
        EXPECT_EQ(moved.get(), s);
        EXPECT_EQ(host::strong_count(s), 2) << "a move neither adds nor drops";

        OwnedValue other = OwnedValue::share(s);
        EXPECT_EQ(host::strong_count(s), 3);
        other = std::move(moved);  // the reference `other` held goes, the moved one stays
        EXPECT_EQ(host::strong_count(s), 2);
        OwnedValue& same = other;
        other = std::move(same);  // onto itself: nothing changes
        EXPECT_EQ(host::strong_count(s), 2);

        Value released = other.release();
        EXPECT_EQ(other.get(), Value::nil());
        EXPECT_EQ(host::strong_count(s), 2) << "release hands the reference on";
        OwnedValue again = OwnedValue::adopt(released);
    }
    EXPECT_EQ(host::strong_count(s), 1);
}

TEST_F(Owned, AKeyGivesItsReferencesUpOnceWhereverItEnds) {
    OwnedValue mine = host::make_str("k");
    Value s = mine.get();
    KeyConversion conversion = key_from_value(s);
    ASSERT_TRUE(conversion.ok());
    EXPECT_EQ(host::strong_count(s), 2);
    {
        OwnedKey copy = key_copy(conversion.key.get());
        EXPECT_EQ(host::strong_count(s), 3);
        OwnedKey moved = std::move(copy);
        EXPECT_EQ(copy.get().tag, HashKeyTag::Nil);
        moved = std::move(conversion.key);  // the copy goes, the conversion's key stays
        EXPECT_EQ(host::strong_count(s), 2);
        EXPECT_EQ(conversion.key.get().tag, HashKeyTag::Nil);
    }
    EXPECT_EQ(host::strong_count(s), 1);
}

TEST_F(Owned, CollectionsTakeOverWhatTheyAreGiven) {
    OwnedValue key_owner = host::make_str("key");
    OwnedValue value_owner = host::make_str("value");
    Value key_text = key_owner.get();
    Value value = value_owner.get();
    OwnedValue dict = new_dict();
    OwnedValue set = new_set();
    dict_insert(*dict.get().body_as<DictBody>(), std::move(key_from_value(key_text).key), OwnedValue::share(value));
    EXPECT_TRUE(set_insert(*set.get().body_as<SetBody>(), std::move(key_from_value(key_text).key)));
    EXPECT_FALSE(set_insert(*set.get().body_as<SetBody>(), std::move(key_from_value(key_text).key)))
        << "an equal key is refused and released";
    EXPECT_EQ(host::strong_count(key_text), 3) << "the dict's key and the set's";
    EXPECT_EQ(host::strong_count(value), 2);

    // The replaced value goes, the first key stays.
    dict_insert(*dict.get().body_as<DictBody>(), std::move(key_from_value(key_text).key), OwnedValue());
    EXPECT_EQ(host::strong_count(value), 1);
    EXPECT_EQ(host::strong_count(key_text), 3);
    dict = OwnedValue();
    set = OwnedValue();
    EXPECT_EQ(host::strong_count(key_text), 1);
    EXPECT_EQ(host::strong_count(value), 1);
}

// ---- the accessors' checks -----------------------------------------------------------------------

struct WrongRead {
    const char* what;
    void (*read)(Value);
    Value word;
};

TEST(ValueChecksDeathTest, AnAccessorStopsOnAWordOfAnotherKind) {
#if !defined(VORLAX_CHECKS)
    GTEST_SKIP() << "the accessors' checks are compiled in only with VORLAX_CHECKS (debug and sanitizer builds)";
#else
    const WrongRead cases[] = {
        {"as_int of a bool", [](Value v) { (void)v.as_int(); }, Value::boolean(true)},
        {"as_int of a float", [](Value v) { (void)v.as_int(); }, Value::from_float(1.0)},
        {"as_bool of an int", [](Value v) { (void)v.as_bool(); }, Value::integer(1)},
        {"as_id of nil", [](Value v) { (void)v.as_id(); }, Value::nil()},
        {"as_float of an int", [](Value v) { (void)v.as_float(); }, Value::integer(0)},
        {"body of an int", [](Value v) { (void)v.body(); }, Value::integer(5)},
        {"body_as of a symbol", [](Value v) { (void)v.body_as<StrBody>(); }, Value::symbol(3)},
        {"body of a float", [](Value v) { (void)v.body(); }, Value::from_float(2.5)},
    };
    for (const WrongRead& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.read(c.word), "read the value word 0x[0-9a-f]{16}, which is of another kind");
    }
#endif
}

// body_as reads the body of one variant: a heap word of another kind, or an Extended object of
// another variant, stops the process under VORLAX_CHECKS instead of handing out a wrong view.
TEST(ValueChecksDeathTest, BodyAsStopsOnABodyOfAnotherVariant) {
#if !defined(VORLAX_CHECKS)
    GTEST_SKIP() << "the accessors' checks are compiled in only with VORLAX_CHECKS (debug and sanitizer builds)";
#else
    OwnedValue list = host::make_list({});
    OwnedValue complex = host::make_complex(1.0, 2.0);
    OwnedValue dict = new_dict();
    const WrongRead cases[] = {
        {"a string's body of a list", [](Value v) { (void)v.body_as<StrBody>(); }, list.get()},
        {"a dict's body of a list", [](Value v) { (void)v.body_as<DictBody>(); }, list.get()},
        {"a set's body of a dict", [](Value v) { (void)v.body_as<SetBody>(); }, dict.get()},
        {"a module's body of a complex number", [](Value v) { (void)v.body_as<ModuleBody>(); }, complex.get()},
        {"a plug-in object's body of a complex number", [](Value v) { (void)v.body_as<PluginObjectBody>(); },
         complex.get()},
    };
    for (const WrongRead& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.read(c.word), "body_as read the value word 0x[0-9a-f]{16}, which is of another kind");
    }
    // The right variant reads through.
    EXPECT_EQ(list.get().body_as<ListBody>()->length, 0u);
    EXPECT_EQ(complex.get().body_as<ComplexBody>()->imag, 2.0);
    EXPECT_EQ(dict.get().body_as<DictBody>()->map.length, 0u);
#endif
}

TEST(ValueChecks, EveryAccessorReadsItsOwnKind) {
    EXPECT_EQ(Value::integer(-7).as_int(), -7);
    EXPECT_TRUE(Value::boolean(true).as_bool());
    EXPECT_EQ(Value::symbol(4).as_id(), 4u);
    EXPECT_EQ(Value::function_ref(5).as_id(), 5u);
    EXPECT_EQ(Value::type_ref(6).as_id(), 6u);
    EXPECT_EQ(Value::from_float(-0.5).as_float(), -0.5);
    EXPECT_EQ(Value::from_bits(Value::CANONICAL_NAN).as_float() != Value::from_bits(Value::CANONICAL_NAN).as_float(), true);
    OwnedValue s = host::make_str("x");
    EXPECT_EQ(s.get().body_as<StrBody>()->text.length, 1u);
}

}  // namespace
