// Destruction of every kind: the order of releases, the counts of the blocks that are not values,
// plug-in objects and their libraries, and that every block built is freed.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <vector>

#include "host_results.h"
#include "host/lib/values.h"
#include "runtime/object/name_map.h"
#include "runtime/object/heap.h"

using namespace vorlax;
using namespace vorlax::host;

namespace {

// Handles given back by plug-in objects, in the order their release callbacks ran.
std::vector<uint64_t> g_released;

void record_release(uint64_t handle) { g_released.push_back(handle); }

// A plug-in object that logs its handle when destroyed: a probe for the order of releases.
Value probe(uint64_t handle) { return make_plugin_object(handle, record_release, nullptr); }

class Destruction : public testing::Test {
protected:
    void SetUp() override {
        g_released.clear();
        m_blocks = live_blocks();
    }
    void TearDown() override { EXPECT_EQ(live_blocks(), m_blocks) << "blocks built and not freed"; }

    using Log = std::vector<uint64_t>;

private:
    int64_t m_blocks = 0;
};

TEST_F(Destruction, ListReleasesItemsInIndexOrderAndDestroysEachAtItsTurn) {
    Value kept = probe(2);
    add_ref(kept);
    Value list = make_list({probe(1), kept, probe(3)});
    drop_ref(list);
    EXPECT_EQ(g_released, (Log{1, 3}));
    drop_ref(kept);
    EXPECT_EQ(g_released, (Log{1, 3, 2}));
}

TEST_F(Destruction, TupleStructAndNamedValueReleaseTheirValues) {
    drop_ref(make_tuple({probe(1), make_tuple({probe(2), probe(3)}), probe(4)}));
    drop_ref(make_struct({probe(5), probe(6)}, 9));
    drop_ref(make_named_value("n", probe(7)));
    drop_ref(make_tuple({}));
    EXPECT_EQ(g_released, (Log{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(Destruction, ValueKindsThatOwnOnlyStorageFreeIt) {
    for (Value v : {make_str("text"), make_str(""), make_bytes("\x01\x02"), make_bytes(""), make_bigint("123456789012345678901234567890"),
                    make_complex(1, 2), make_opaque(), make_extended(0x9000000000000000ull),
                    make_union("Shape", {"T", "U"}, {{"Circle", 1}, {"Square", 2}}), make_union("Empty")})
        drop_ref(v);
}

TEST_F(Destruction, MetaHoldingTheLastReferenceOfAnotherMetaDestroysItInTurn) {
    Value second = make_meta();
    set_attribute(second, "x", probe(2));
    set_attribute(second, "y", probe(3));
    Value first = make_meta();
    set_attribute(first, "a", probe(1));
    set_attribute(first, "b", second);
    set_attribute(first, "c", probe(4));
    drop_ref(first);
    EXPECT_EQ(g_released, (Log{1, 2, 3, 4}));
}

TEST_F(Destruction, ReplacingAnAttributeReleasesTheOldValue) {
    Value meta = make_meta();
    set_attribute(meta, "a", probe(1));
    set_attribute(meta, "a", probe(2));
    EXPECT_EQ(g_released, (Log{1}));
    drop_ref(meta);
    EXPECT_EQ(g_released, (Log{1, 2}));
}

TEST(DestructionDeathTest, AMetaWhoseAttributesAreBorrowedCannotBeDestroyed) {
    Value meta = make_meta();
    meta.body_as<MetaBody>()->borrow = 1;
    EXPECT_DEATH(drop_ref(meta), "in use");
    meta.body_as<MetaBody>()->borrow = 0;
    drop_ref(meta);
}

TEST_F(Destruction, ModuleReleasesAttributesThenGlobalsAndLeavesTheTableEmptyForClosures) {
    GlobalsTableBlock* globals = make_globals_table();
    set_name(globals->globals, "g1", probe(3));
    set_name(globals->globals, "g2", probe(4));
    Value module = make_module("m", globals);
    set_attribute(module, "a1", probe(1));
    set_attribute(module, "a2", probe(2));
    Value closure = make_closure(make_code_object("f"), make_scope(ScopeParent::GlobalsTable, retain(globals)));
    uint64_t k0_before = globals->globals.k0;

    drop_ref(module);
    EXPECT_EQ(g_released, (Log{1, 2, 3, 4}));
    // The closure's scope still reaches the table: empty, free, with fresh keys and no storage.
    auto* scope = closure.body_as<ClosureBody>()->scope;
    ASSERT_EQ(scope->parent, globals);
    EXPECT_EQ(globals->header.strong, 1);
    EXPECT_EQ(globals->borrow, 0);
    EXPECT_EQ(globals->globals.length, 0u);
    EXPECT_EQ(globals->globals.capacity, 0u);
    EXPECT_EQ(globals->globals.index.ctrl, nullptr);
    EXPECT_NE(globals->globals.k0, k0_before);
    EXPECT_EQ(find_name(globals->globals, "g1"), nullptr);

    drop_ref(closure);
    EXPECT_EQ(g_released, (Log{1, 2, 3, 4}));
}

TEST_F(Destruction, GlobalsTableFreedThroughScopesAloneReleasesNoValue) {
    Value value = probe(1);
    add_ref(value);  // the table's reference; the values of a table belong to its module
    GlobalsTableBlock* globals = make_globals_table();
    set_name(globals->globals, "v", value);
    drop_ref(make_closure(make_code_object("f"), make_scope(ScopeParent::GlobalsTable, globals)));
    EXPECT_TRUE(g_released.empty());
    EXPECT_EQ(strong_count(value), 2);
    drop_ref(value);
    drop_ref(value);
    EXPECT_EQ(g_released, (Log{1}));
}

TEST_F(Destruction, ClosureReleasesBoundValueCodeValuesThenScopesInnermostFirst) {
    CodeObjectBlock* code = make_code_object("f", {probe(2), probe(3)}, {probe(4)});
    add_structured_constant(code, "Point", {probe(5), probe(6)}, probe(7));
    add_structured_constant(code, "Empty", {});
    ScopeBlock* outer = make_scope();
    set_name(outer->variables, "o", probe(10));
    ScopeBlock* inner = make_scope(ScopeParent::Scope, outer, 1);
    set_name(inner->variables, "i1", probe(8));
    set_name(inner->variables, "i2", probe(9));
    add_text(inner->names, "i1");
    add_text(inner->names, "i2");
    add_text(inner->names, "i1");
    EXPECT_EQ(inner->names.length, 2u);

    Value first = make_closure(code, inner, true, probe(1));
    Value second = make_closure(retain(code), retain(inner));
    drop_ref(first);  // the code and the scope live on in the second closure
    EXPECT_EQ(g_released, (Log{1}));
    drop_ref(second);
    EXPECT_EQ(g_released, (Log{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(Destruction, ScopeGivesUpItsWeakReferenceOfTheOwner) {
    Value owner = make_str("owner");
    ScopeBlock* scope = make_scope();
    set_scope_owner(scope, "owner", header_of(owner.body()));
    Value closure = make_closure(make_code_object("f"), scope);
    int64_t blocks = live_blocks();
    drop_ref(owner);  // the body goes; the block stays for the scope's weak reference
    EXPECT_EQ(live_blocks(), blocks);
    drop_ref(closure);  // closure, code object, scope, and the owner's block
    EXPECT_EQ(live_blocks(), blocks - 4);
}

TEST(DestructionDeathTest, AScopeWhoseVariablesAreBorrowedCannotBeDestroyed) {
    ScopeBlock* scope = make_scope();
    scope->borrow = 2;
    Value closure = make_closure(make_code_object("f"), scope);
    EXPECT_DEATH(drop_ref(closure), "in use");
    scope->borrow = 0;
    drop_ref(closure);
}

TEST_F(Destruction, PluginObjectCallsItsReleaseOnceAndANullOneOnlyFreesItsBlock) {
    drop_ref(probe(0xABC));
    EXPECT_EQ(g_released, (Log{0xABC}));
    drop_ref(make_plugin_object(5, nullptr, nullptr));
    EXPECT_EQ(g_released, (Log{0xABC}));
}

bool probe_library_loaded() {
    void* handle = dlopen(VORLAX_UNLOAD_PROBE, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

TEST_F(Destruction, LibraryIsUnloadedAfterItsLastPluginObject) {
    ASSERT_FALSE(probe_library_loaded());
    void* handle = dlopen(VORLAX_UNLOAD_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto set_observer = reinterpret_cast<void (*)(void (*)(uint64_t))>(dlsym(handle, "probe_set_observer"));
    auto release = reinterpret_cast<void (*)(uint64_t)>(dlsym(handle, "probe_release"));
    ASSERT_TRUE(set_observer != nullptr && release != nullptr);
    set_observer(record_release);

    LoadedLibraryBlock* library = make_loaded_library(handle);
    Value first = make_plugin_object(7, release, library);
    Value second = make_plugin_object(8, release, retain(library));
    drop_ref(first);
    EXPECT_EQ(g_released, (Log{7}));
    EXPECT_TRUE(probe_library_loaded());
    drop_ref(second);  // its release runs inside the library, before the library goes
    EXPECT_EQ(g_released, (Log{7, 8}));
    EXPECT_FALSE(probe_library_loaded());
}

}  // namespace
