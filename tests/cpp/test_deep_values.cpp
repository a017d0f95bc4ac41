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
HashKey deep_tuple_key(int64_t innermost) {
    HashKey key = HashKey::integer(innermost);
    for (size_t i = 0; i < DEPTH; ++i) key = make_tuple_key(&key, 1);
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

class DeepValues : public testing::Test {
protected:
    void SetUp() override { m_blocks = live_blocks(); }
    void TearDown() override { EXPECT_EQ(live_blocks(), m_blocks) << "blocks built and not freed"; }

private:
    int64_t m_blocks = 0;
};

// Every container kind, nested inside itself DEPTH deep, is freed by its last reference.
TEST_F(DeepValues, ContainersNestedDeepAreFreedOnASmallStack) {
    struct Case {
        const char* name;
        Value (*wrap)(Value inner);
    };
    const Case cases[] = {
        {"list", [](Value inner) { return make_list({inner}); }},
        {"tuple", [](Value inner) { return make_tuple({inner}); }},
        {"struct", [](Value inner) { return make_struct({inner}, 7); }},
        {"dict value", [](Value inner) { return make_dict({{make_str("k"), inner}}); }},
        {"named value", [](Value inner) { return make_named_value("n", inner); }},
        {"meta attribute",
         [](Value inner) {
             Value meta = make_meta();
             set_attribute(meta, "a", inner);
             return meta;
         }},
        {"closure bound value",
         [](Value inner) { return make_closure(make_code_object("f"), nullptr, true, inner); }},
        {"code object constant", [](Value inner) { return make_closure(make_code_object("f", {inner}), nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value v = make_str("innermost");
        for (size_t i = 0; i < DEPTH; ++i) v = c.wrap(v);
        on_small_stack([v] { drop_ref(v); });
    }
}

TEST_F(DeepValues, ALongChainOfScopesIsFreed) {
    ScopeBlock* scope = make_scope();
    set_name(scope->variables, "x", make_str("value"));
    for (size_t i = 0; i < DEPTH; ++i) scope = make_scope(ScopeParent::Scope, scope);
    Value closure = make_closure(make_code_object("f"), scope);
    on_small_stack([closure] { drop_ref(closure); });
}

TEST_F(DeepValues, DeepKeysHashCompareConvertAndDisplay) {
    on_small_stack([] {
        OwnedKey a = OwnedKey::adopt(deep_tuple_key(1));
        OwnedKey b = OwnedKey::adopt(deep_tuple_key(1));
        OwnedKey c = OwnedKey::adopt(deep_tuple_key(2));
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
        EXPECT_EQ(to_str(dict.get()), "{" + limited_tuple_text(1) + ": 5}");

        OwnedValue set = new_set();
        EXPECT_TRUE(set_insert(*set.get().body_as<SetBody>(), std::move(c)));
        EXPECT_EQ(to_str(set.get()), "{" + limited_tuple_text(1) + "}");
    });
}

TEST_F(DeepValues, DeepStructKeysConvertInnerInstancesFirst) {
    on_small_stack([] {
        // A struct key whose one field is a struct key ..., 1,000 deep: converting it makes the
        // innermost instance first, so the outermost takes the last instance number.
        HashKey key = HashKey::nil();
        for (int i = 0; i < 1000; ++i) key = make_struct_key(9, 77, &key, 1, std::nullopt);
        OwnedKey owned = OwnedKey::adopt(key);
        uint64_t before = next_struct_instance_number();
        OwnedValue instance = key_to_value(owned.get());
        EXPECT_EQ(instance.get().body_as<StructBody>()->instance_number, before + 1000);
    });
}

// A vector holding `v`, whose reference it takes over.
std::vector<OwnedValue> owning(Value v) {
    std::vector<OwnedValue> values;
    values.push_back(OwnedValue::adopt(v));
    return values;
}

// A tuple value holding a tuple ... DEPTH deep, around `innermost` (taken over).
Value deep_tuple(Value innermost) {
    Value v = innermost;
    for (size_t i = 0; i < DEPTH; ++i) v = make_tuple({v});
    return v;
}

// Struct instances can be keys with this shape source: the shape signature is the type id.
bool shape_from_type(void*, const StructBody& instance, StructKeyShape& shape) {
    if (instance.type_id == 0) return false;  // type 0 has no key shape
    shape.shape_sig = instance.type_id;
    return true;
}
const StructShapeSource SHAPES{shape_from_type, nullptr};

// Values nested DEPTH deep become dict and set keys the way the VM inserts them: the key equals
// the one built directly, the dict and the set find it again, and every block is freed.
TEST_F(DeepValues, DeepTupleValuesBecomeKeysOnASmallStack) {
    on_small_stack([] {
        Value value = deep_tuple(Value::integer(1));
        KeyConversion key = key_from_value(value);
        ASSERT_TRUE(key.ok());
        OwnedKey expected = OwnedKey::adopt(deep_tuple_key(1));
        EXPECT_TRUE(keys_equal(key.key.get(), expected.get()));
        OwnedKey other = OwnedKey::adopt(deep_tuple_key(2));
        EXPECT_FALSE(keys_equal(key.key.get(), other.get()));

        add_ref(value);
        add_ref(value);
        Result<OwnedValue> dict = try_make_dict(owning(value), owning(make_str("v")));
        ASSERT_TRUE(dict.ok()) << message_of(dict);
        DictLookup found = dict_get(*value_of(dict).body_as<DictBody>(), expected.get());
        ASSERT_TRUE(found.found());
        EXPECT_EQ(to_str(found.value().get()), "v");
        EXPECT_EQ(to_str(value_of(dict)), "{" + limited_tuple_text(1) + ": 'v'}");

        Result<OwnedValue> set = try_make_set(owning(value));
        ASSERT_TRUE(set.ok()) << message_of(set);
        EXPECT_EQ(to_str(value_of(set)), "{" + limited_tuple_text(1) + "}");
        drop_ref(value);
    });
}

// A value that cannot be a key at the bottom of a deep nest fails the conversion with that value
// as the culprit, and the keys made on the way down (strings beside every level) are released.
TEST_F(DeepValues, ADeepValueThatCannotBeAKeyFailsAndLeavesNothingOwned) {
    on_small_stack([] {
        struct Case {
            const char* name;
            Value (*wrap)(Value inner);
            Value (*bottom)();
            const char* message;
        };
        const Case cases[] = {
            {"tuple around a list", [](Value inner) { return make_tuple({make_str("s"), inner}); },
             [] { return make_list({}); }, "TypeError: unhashable type: 'list'"},
            {"struct around a struct of no shape", [](Value inner) { return make_struct({make_str("s"), inner}, 3); },
             [] { return make_struct({}, 0); }, "TypeError: unhashable type: 'struct' (no key shape for this struct type)"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Value bottom = c.bottom();
            add_ref(bottom);
            Value value = bottom;
            for (size_t i = 0; i < DEPTH; ++i) value = c.wrap(value);
            int64_t blocks = live_blocks();
            KeyConversion key = key_from_value(value, &SHAPES);
            EXPECT_FALSE(key.ok());
            EXPECT_EQ(key.culprit, bottom);
            EXPECT_EQ(key_failure_message(key), c.message);
            EXPECT_EQ(live_blocks(), blocks) << "key arrays made on the way down were freed";
            EXPECT_EQ(strong_count(bottom), 2);
            drop_ref(bottom);
            Result<OwnedValue> set = try_make_set(owning(value), &SHAPES);
            EXPECT_EQ(message_of(set), c.message);
        }
    });
}

// Deep struct keys convert from values too: a struct of shape 4 around a struct ... DEPTH deep.
TEST_F(DeepValues, DeepStructValuesBecomeKeys) {
    on_small_stack([] {
        Value value = make_str("innermost");
        for (size_t i = 0; i < DEPTH; ++i) value = make_struct({value}, 4);
        KeyConversion key = key_from_value(value, &SHAPES);
        ASSERT_TRUE(key.ok());
        EXPECT_EQ(key.key.get().tag, HashKeyTag::Struct);
        EXPECT_EQ(key.key.get().shape_sig(), 4u);
        OwnedValue back = key_to_value(key.key.get());
        KeyConversion again = key_from_value(back.get(), &SHAPES);
        ASSERT_TRUE(again.ok());
        EXPECT_TRUE(keys_equal(key.key.get(), again.key.get()));
        drop_ref(value);
    });
}

TEST_F(DeepValues, DebugTextOfNestedKeys) {
    HashKey inner[] = {HashKey::integer(1), HashKey::boolean(true)};
    HashKey tuple = make_tuple_key(inner, 2);
    HashKey fields[] = {tuple, HashKey::nil()};
    HashKey with_override = make_struct_key(1, 2, fields, 2, 5);
    HashKey outer[] = {with_override, make_tuple_key(nullptr, 0)};
    HashKey key = make_tuple_key(outer, 2);
    EXPECT_EQ(key_debug_text(key),
              "Tuple([Struct { type_id: 1, shape_sig: 2, fields: [Tuple([Int(1), Bool(true)]), Nil], "
              "hash_override: Some(5) }, Tuple([])])");
    key_release(key);
}

}  // namespace
