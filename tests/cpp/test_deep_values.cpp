// Values and keys nested far deeper than any thread's stack: they are freed, hashed, compared,
// converted and displayed without recursion, on a thread with a small stack.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "host/lib/values.h"
#include "runtime/collections/dict.h"
#include "runtime/collections/hash_key.h"
#include "runtime/operations/key_from_value.h"
#include "runtime/object/name_map.h"
#include "runtime/operations/display.h"
#include "runtime/object/make.h"
#include "host_results.h"
#include "struct_shapes.h"
#include "support/live_blocks.h"

using namespace vorlax;
using namespace vorlax::host;

namespace {

constexpr size_t DEPTH = 100000;
// Room for the bounded display (200 levels) and the test itself, far too little for a walk that
// recurses once per level of a value nested DEPTH deep.
constexpr size_t SMALL_STACK = 512 * 1024;

// Runs `body` on a new thread with a SMALL_STACK-byte stack and waits for it.
void on_small_stack(const std::function<void()>& body) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, SMALL_STACK), 0);
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// A tuple key holding a tuple key ... DEPTH deep, around the integer `innermost`.
OwnedKey deep_tuple_key(int64_t innermost) {
    OwnedKey key = OwnedKey::adopt(HashKey::integer(innermost));
    for (size_t i = 0; i < DEPTH; ++i) key = make_tuple_key({&key, 1});
    return key;
}

// The display of a one-element tuple nested beyond the depth limit, as the element of a container
// that is itself the `level`-th active display: opening texts down to the limit, then "[...]".
std::string limited_tuple_text(unsigned level) {
    unsigned shown = DISPLAY_DEPTH_LIMIT - level;
    std::string text(shown, '(');
    text += "[...]";
    for (unsigned i = 0; i < shown; ++i) text += ",)";
    return text;
}

class DeepValues : public test::LiveBlocksTest<host::live_blocks> {};

// Every container kind, nested inside itself DEPTH deep, is freed by its last reference.
TEST_F(DeepValues, ContainersNestedDeepAreFreedOnASmallStack) {
    struct Case {
        const char* name;
        OwnedValue (*wrap)(OwnedValue inner);
    };
    const Case cases[] = {
        {"list", [](OwnedValue inner) { return make_list({std::move(inner)}); }},
        {"tuple", [](OwnedValue inner) { return make_tuple({std::move(inner)}); }},
        {"struct", [](OwnedValue inner) { return make_struct({std::move(inner)}, 7); }},
        {"dict value", [](OwnedValue inner) { return make_dict({{make_str("k"), std::move(inner)}}); }},
        {"named value", [](OwnedValue inner) { return make_named_value("n", std::move(inner)); }},
        {"meta attribute",
         [](OwnedValue inner) {
             OwnedValue meta = make_meta();
             set_attribute(meta.get(), "a", std::move(inner));
             return meta;
         }},
        {"closure bound value",
         [](OwnedValue inner) { return make_closure(make_code_object("f"), nullptr, true, std::move(inner)); }},
        {"code object constant",
         [](OwnedValue inner) { return make_closure(make_code_object("f", {std::move(inner)}), nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedValue v = make_str("innermost");
        for (size_t i = 0; i < DEPTH; ++i) v = c.wrap(std::move(v));
        on_small_stack([&v] { v = OwnedValue(); });  // the last reference goes on the small stack
        EXPECT_EQ(v.get(), Value::nil());
    }
}

TEST_F(DeepValues, ALongChainOfScopesIsFreed) {
    ScopeBlock* scope = make_scope();
    set_name(scope->variables, "x", make_str("value").release());  // the name map takes it over
    for (size_t i = 0; i < DEPTH; ++i) scope = make_scope(ScopeParent::Scope, scope);
    OwnedValue closure = make_closure(make_code_object("f"), scope);
    on_small_stack([&closure] { closure = OwnedValue(); });
}

TEST_F(DeepValues, DeepKeysHashCompareConvertAndDisplay) {
    on_small_stack([] {
        OwnedKey a = deep_tuple_key(1);
        OwnedKey b = deep_tuple_key(1);
        OwnedKey c = deep_tuple_key(2);
        EXPECT_TRUE(keys_equal(a.get(), b.get()));
        EXPECT_FALSE(keys_equal(a.get(), c.get()));
        EXPECT_EQ(key_hash(a.get(), 3, 4), key_hash(b.get(), 3, 4));
        EXPECT_NE(key_hash(a.get(), 3, 4), key_hash(c.get(), 3, 4));

        EXPECT_EQ(to_str(key_to_value(a.get()).get()), limited_tuple_text(0));

        // The dict finds its deep key again (hash and equality), and its display stops at the limit.
        OwnedValue dict = new_dict();
        dict_insert(*dict.get().body_as<DictBody>(), std::move(a), OwnedValue::adopt(Value::integer(5)));
        DictLookup found = dict_get(*dict.get().body_as<DictBody>(), b.get());
        ASSERT_TRUE(found.found());
        EXPECT_EQ(found.value().get(), Value::integer(5));
        EXPECT_EQ(to_str(dict.get()), std::string("{").append(limited_tuple_text(1)) + ": 5}");

        OwnedValue set = new_set();
        EXPECT_TRUE(set_insert(*set.get().body_as<SetBody>(), std::move(c)));
        EXPECT_EQ(to_str(set.get()), std::string("{").append(limited_tuple_text(1)) + "}");
    });
}

TEST_F(DeepValues, DeepStructKeysConvertInnerInstancesFirst) {
    on_small_stack([] {
        // A struct key whose one field is a struct key ..., 1,000 deep: converting it makes the
        // innermost instance first, so the outermost takes the last instance number.
        OwnedKey owned;
        for (int i = 0; i < 1000; ++i) owned = make_struct_key(9, 77, {&owned, 1}, std::nullopt);
        uint64_t before = next_struct_instance_number();
        OwnedValue instance = key_to_value(owned.get());
        EXPECT_EQ(instance.get().body_as<StructBody>()->instance_number, before + 1000);
    });
}

// A vector holding `v`.
std::vector<OwnedValue> owning(OwnedValue v) {
    std::vector<OwnedValue> values;
    values.push_back(std::move(v));
    return values;
}

// A tuple value holding a tuple ... DEPTH deep, around `innermost`.
OwnedValue deep_tuple(Part innermost) {
    OwnedValue v = innermost.take();
    for (size_t i = 0; i < DEPTH; ++i) v = make_tuple({std::move(v)});
    return v;
}

using test::SHAPES;

// Values nested DEPTH deep become dict and set keys the way the VM inserts them: the key equals
// the one built directly, the dict and the set find it again, and every block is freed.
TEST_F(DeepValues, DeepTupleValuesBecomeKeysOnASmallStack) {
    on_small_stack([] {
        OwnedValue owned = deep_tuple(Value::integer(1));
        Value value = owned.get();
        KeyConversion key = key_from_value(value);
        ASSERT_TRUE(key.ok());
        OwnedKey expected = deep_tuple_key(1);
        EXPECT_TRUE(keys_equal(key.key.get(), expected.get()));
        OwnedKey other = deep_tuple_key(2);
        EXPECT_FALSE(keys_equal(key.key.get(), other.get()));

        Result<OwnedValue> dict = try_make_dict(owning(OwnedValue::share(value)), owning(make_str("v")));
        ASSERT_TRUE(dict.ok()) << message_of(dict);
        DictLookup found = dict_get(*value_of(dict).body_as<DictBody>(), expected.get());
        ASSERT_TRUE(found.found());
        EXPECT_EQ(to_str(found.value().get()), "v");
        EXPECT_EQ(to_str(value_of(dict)), std::string("{").append(limited_tuple_text(1)) + ": 'v'}");

        Result<OwnedValue> set = try_make_set(owning(OwnedValue::share(value)));
        ASSERT_TRUE(set.ok()) << message_of(set);
        EXPECT_EQ(to_str(value_of(set)), std::string("{").append(limited_tuple_text(1)) + "}");
    });
}

// A value that cannot be a key at the bottom of a deep nest fails the conversion with that value
// as the culprit, and the keys made on the way down (strings beside every level) are released.
TEST_F(DeepValues, ADeepValueThatCannotBeAKeyFailsAndLeavesNothingOwned) {
    on_small_stack([] {
        struct Case {
            const char* name;
            OwnedValue (*wrap)(OwnedValue inner);
            OwnedValue (*bottom)();
            const char* message;
        };
        const Case cases[] = {
            {"tuple around a list", [](OwnedValue inner) { return make_tuple({make_str("s"), std::move(inner)}); },
             [] { return make_list({}); }, "TypeError: unhashable type: 'list'"},
            {"struct around a struct of no shape",
             [](OwnedValue inner) { return make_struct({make_str("s"), std::move(inner)}, 3); },
             [] { return make_struct({}, 0); }, "TypeError: unhashable type: 'struct' (no key shape for this struct type)"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            OwnedValue watched = c.bottom();  // the test's own reference of the bottom value
            Value bottom = watched.get();
            OwnedValue value = OwnedValue::share(bottom);
            for (size_t i = 0; i < DEPTH; ++i) value = c.wrap(std::move(value));
            int64_t blocks = live_blocks();
            KeyConversion key = key_from_value(value.get(), &SHAPES);
            EXPECT_FALSE(key.ok());
            EXPECT_EQ(key.culprit, bottom);
            EXPECT_EQ(key_failure_message(key), c.message);
            EXPECT_EQ(live_blocks(), blocks) << "key arrays made on the way down were freed";
            EXPECT_EQ(strong_count(bottom), 2);
            watched = OwnedValue();
            Result<OwnedValue> set = try_make_set(owning(std::move(value)), &SHAPES);
            EXPECT_EQ(message_of(set), c.message);
        }
    });
}

// Deep struct keys convert from values too: a struct of shape 4 around a struct ... DEPTH deep.
TEST_F(DeepValues, DeepStructValuesBecomeKeys) {
    on_small_stack([] {
        OwnedValue value = make_str("innermost");
        for (size_t i = 0; i < DEPTH; ++i) value = make_struct({std::move(value)}, 4);
        KeyConversion key = key_from_value(value.get(), &SHAPES);
        ASSERT_TRUE(key.ok());
        EXPECT_EQ(key.key.get().tag, HashKeyTag::Struct);
        EXPECT_EQ(key.key.get().shape_sig(), 4u);
        OwnedValue back = key_to_value(key.key.get());
        KeyConversion again = key_from_value(back.get(), &SHAPES);
        ASSERT_TRUE(again.ok());
        EXPECT_TRUE(keys_equal(key.key.get(), again.key.get()));
    });
}

TEST_F(DeepValues, DebugTextOfNestedKeys) {
    OwnedKey inner[] = {OwnedKey::adopt(HashKey::integer(1)), OwnedKey::adopt(HashKey::boolean(true))};
    OwnedKey fields[] = {make_tuple_key(inner), OwnedKey()};
    OwnedKey outer[] = {make_struct_key(1, 2, fields, 5), make_tuple_key({})};
    OwnedKey key = make_tuple_key(outer);
    EXPECT_EQ(key_debug_text(key.get()),
              "Tuple([Struct { type_id: 1, shape_sig: 2, fields: [Tuple([Int(1), Bool(true)]), Nil], "
              "hash_override: Some(5) }, Tuple([])])");
}

}  // namespace
