// Values and keys nested far deeper than any thread's stack: they are freed, hashed, compared,
// converted and displayed without recursion, on a thread with a small stack.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>

#include "host/lib/values.h"
#include "runtime/collections/dict.h"
#include "runtime/collections/hash_key.h"
#include "runtime/object/name_map.h"
#include "runtime/operations/display.h"
#include "runtime/object/make.h"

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
