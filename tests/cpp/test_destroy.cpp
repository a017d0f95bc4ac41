// Destruction of every kind: the order of releases, the counts of the blocks that are not values,
// plug-in objects and their libraries, and that every block built is freed.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_results.h"
#include "support/live_blocks.h"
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
OwnedValue probe(uint64_t handle) { return make_plugin_object(handle, record_release, nullptr); }

class Destruction : public test::LiveBlocksTest<host::live_blocks> {
protected:
    void SetUp() override {
        g_released.clear();
        count_from_here();
    }

    using Log = std::vector<uint64_t>;
};

TEST_F(Destruction, ListReleasesItemsInIndexOrderAndDestroysEachAtItsTurn) {
    OwnedValue kept = probe(2);
    OwnedValue list = make_list({probe(1), OwnedValue::share(kept.get()), probe(3)});
    list = OwnedValue();
    EXPECT_EQ(g_released, (Log{1, 3}));
    kept = OwnedValue();
    EXPECT_EQ(g_released, (Log{1, 3, 2}));
}

TEST_F(Destruction, TupleStructAndNamedValueReleaseTheirValues) {
    // Each goes at the end of its own statement.
    (void)make_tuple({probe(1), make_tuple({probe(2), probe(3)}), probe(4)});
    EXPECT_EQ(g_released, (Log{1, 2, 3, 4}));
    (void)make_struct({probe(5), probe(6)}, 9);
    (void)make_named_value("n", probe(7));
    (void)make_tuple({});
    EXPECT_EQ(g_released, (Log{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(Destruction, ValueKindsThatOwnOnlyStorageFreeIt) {
    OwnedValue values[] = {make_str("text"), make_str(""), make_bytes("\x01\x02"), make_bytes(""),
                           make_bigint("123456789012345678901234567890"), make_complex(1, 2), make_opaque(),
                           make_extended(0x9000000000000000ull),
                           make_union("Shape", {"T", "U"}, {{"Circle", 1}, {"Square", 2}}), make_union("Empty")};
    for (OwnedValue& v : values) {
        EXPECT_EQ(strong_count(v.get()), 1);
        v = OwnedValue();
    }
}

// A thread keeps a few freed small blocks and hands them out again: each must still be large
// enough for what is built in it, whatever order strings of different lengths come and go in.
TEST_F(Destruction, FreedBlocksAreReusedOnlyWhereTheyFit) {
    const size_t lengths[] = {0, 100, 5, 90, 3, 64, 1, 200, 40, 8, 72, 0, 111, 2};
    std::vector<OwnedValue> held;
    for (size_t round = 0; round < 3; ++round) {
        for (size_t i = 0; i < std::size(lengths); ++i) {
            std::string text(lengths[i], static_cast<char>('a' + (i + round) % 26));
            held.push_back(make_str(text));
            Value str = held.back().get();
            auto* block = reinterpret_cast<char*>(str.body()) - sizeof(HeapHeader);
            EXPECT_GE(malloc_usable_size(block), sizeof(HeapHeader) + sizeof(StrBody) + text.size());
            EXPECT_EQ(strong_count(str), 1);
            EXPECT_EQ(text_view(str.body_as<StrBody>()->text), text);
            // Drop some as they come, in an order that mixes sizes, and keep the rest a while.
            if (i % 3 == round % 3) held.erase(held.begin() + static_cast<std::ptrdiff_t>(held.size() / 2));
        }
        if (round == 1) held.clear();
    }
}

// Each thread counts its own blocks; the count of a thread that ends is kept. Blocks made on one
// thread and freed on another, and threads that end with spare blocks, leave the total right.
TEST_F(Destruction, LiveBlocksAddUpAcrossThreadsThatEnd) {
    const int64_t before = live_blocks();
    std::vector<OwnedValue> handed;
    std::thread maker([&] {
        for (int i = 0; i < 8; ++i) (void)make_str("made and dropped here");
        for (int i = 0; i < 3; ++i) handed.push_back(make_str("handed over"));
    });
    maker.join();
    EXPECT_EQ(live_blocks(), before + 3);
    std::thread dropper([&] { handed.clear(); });
    dropper.join();
    EXPECT_EQ(live_blocks(), before);
    OwnedValue kept = make_str("kept here");
    std::thread reader([&] { EXPECT_EQ(live_blocks(), before + 1); });
    reader.join();
}

// Strings made on each thread of a ring are handed to the next one, which checks and drops them:
// its spare blocks are then blocks another thread made, which it hands out again for its own
// strings. ThreadSanitizer runs this with the spares on (scripts/tsan.sh).
TEST_F(Destruction, BlocksHandedBetweenThreadsAreFreedAndReusedThere) {
    constexpr int THREADS = 4, ROUNDS = 5000;
    struct Mailbox {
        std::mutex mutex;
        std::vector<OwnedValue> values;
    };
    std::vector<Mailbox> boxes(THREADS);
    std::atomic<int> wrong{0};
    std::vector<std::thread> ring;
    for (int t = 0; t < THREADS; ++t) {
        ring.emplace_back([&, t] {
            const std::string mine = "from thread " + std::to_string(t);
            const std::string before = "from thread " + std::to_string((t + THREADS - 1) % THREADS);
            for (int round = 0; round < ROUNDS; ++round) {
                std::vector<OwnedValue> received;
                {
                    std::lock_guard lock(boxes[t].mutex);
                    received.swap(boxes[t].values);
                }
                for (const OwnedValue& value : received) {
                    if (text_view(value.get().body_as<StrBody>()->text) != before) ++wrong;
                }
                received.clear();  // freed here: kept as spares, then made into this thread's strings
                OwnedValue made = make_str(mine);
                std::lock_guard lock(boxes[(t + 1) % THREADS].mutex);
                boxes[(t + 1) % THREADS].values.push_back(std::move(made));
            }
        });
    }
    for (std::thread& thread : ring) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    for (Mailbox& box : boxes) box.values.clear();
}

TEST_F(Destruction, MetaHoldingTheLastReferenceOfAnotherMetaDestroysItInTurn) {
    OwnedValue second = make_meta();
    set_attribute(second.get(), "x", probe(2));
    set_attribute(second.get(), "y", probe(3));
    OwnedValue first = make_meta();
    set_attribute(first.get(), "a", probe(1));
    set_attribute(first.get(), "b", std::move(second));
    set_attribute(first.get(), "c", probe(4));
    first = OwnedValue();
    EXPECT_EQ(g_released, (Log{1, 2, 3, 4}));
}

TEST_F(Destruction, ReplacingAnAttributeReleasesTheOldValue) {
    OwnedValue meta = make_meta();
    set_attribute(meta.get(), "a", probe(1));
    set_attribute(meta.get(), "a", probe(2));
    EXPECT_EQ(g_released, (Log{1}));
    meta = OwnedValue();
    EXPECT_EQ(g_released, (Log{1, 2}));
}

TEST(DestructionDeathTest, AMetaWhoseAttributesAreBorrowedCannotBeDestroyed) {
    OwnedValue meta = make_meta();
    meta.get().body_as<MetaBody>()->borrow = 1;
    EXPECT_DEATH(meta = OwnedValue(), "in use");
    meta.get().body_as<MetaBody>()->borrow = 0;
}

TEST_F(Destruction, ModuleReleasesAttributesThenGlobalsAndLeavesTheTableEmptyForClosures) {
    GlobalsTableBlock* globals = make_globals_table();
    set_name(globals->globals, "g1", probe(3).release());  // the table takes them over
    set_name(globals->globals, "g2", probe(4).release());
    OwnedValue module = make_module("m", globals);
    set_attribute(module.get(), "a1", probe(1));
    set_attribute(module.get(), "a2", probe(2));
    OwnedValue closure = make_closure(make_code_object("f"), make_scope(ScopeParent::GlobalsTable, retain(globals)));
    uint64_t k0_before = globals->globals.k0;

    module = OwnedValue();
    EXPECT_EQ(g_released, (Log{1, 2, 3, 4}));
    // The closure's scope still reaches the table: empty, free, with fresh keys and no storage.
    auto* scope = closure.get().body_as<ClosureBody>()->scope;
    ASSERT_EQ(scope->parent, globals);
    EXPECT_EQ(globals->header.strong, 1);
    EXPECT_EQ(globals->borrow, 0);
    EXPECT_EQ(globals->globals.length, 0u);
    EXPECT_EQ(globals->globals.capacity, 0u);
    EXPECT_EQ(globals->globals.index.ctrl, nullptr);
    EXPECT_NE(globals->globals.k0, k0_before);
    EXPECT_EQ(find_name(globals->globals, "g1"), nullptr);

    closure = OwnedValue();
    EXPECT_EQ(g_released, (Log{1, 2, 3, 4}));
}

TEST_F(Destruction, GlobalsTableFreedThroughScopesAloneReleasesNoValue) {
    OwnedValue owner = probe(1);
    Value value = owner.get();
    GlobalsTableBlock* globals = make_globals_table();
    // The table's reference; the values of a table belong to its module.
    set_name(globals->globals, "v", OwnedValue::share(value).release());
    (void)make_closure(make_code_object("f"), make_scope(ScopeParent::GlobalsTable, globals));
    EXPECT_TRUE(g_released.empty());
    EXPECT_EQ(strong_count(value), 2);
    // The reference the table left behind, given up by hand: no module was there to release it.
    drop_ref(value);
    EXPECT_EQ(strong_count(value), 1);
    owner = OwnedValue();
    EXPECT_EQ(g_released, (Log{1}));
}

TEST_F(Destruction, ClosureReleasesBoundValueCodeValuesThenScopesInnermostFirst) {
    CodeObjectBlock* code = make_code_object("f", {probe(2), probe(3)}, {probe(4)});
    add_structured_constant(code, "Point", {probe(5), probe(6)}, probe(7));
    add_structured_constant(code, "Empty", {});
    ScopeBlock* outer = make_scope();
    set_name(outer->variables, "o", probe(10).release());  // the scopes take them over
    ScopeBlock* inner = make_scope(ScopeParent::Scope, outer, 1);
    set_name(inner->variables, "i1", probe(8).release());
    set_name(inner->variables, "i2", probe(9).release());
    add_text(inner->names, "i1");
    add_text(inner->names, "i2");
    add_text(inner->names, "i1");
    EXPECT_EQ(inner->names.length, 2u);

    OwnedValue first = make_closure(code, inner, true, probe(1));
    OwnedValue second = make_closure(retain(code), retain(inner));
    first = OwnedValue();  // the code and the scope live on in the second closure
    EXPECT_EQ(g_released, (Log{1}));
    second = OwnedValue();
    EXPECT_EQ(g_released, (Log{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(Destruction, ScopeGivesUpItsWeakReferenceOfTheOwner) {
    OwnedValue owner = make_str("owner");
    ScopeBlock* scope = make_scope();
    set_scope_owner(scope, "owner", header_of(owner.get().body()));
    OwnedValue closure = make_closure(make_code_object("f"), scope);
    int64_t blocks = live_blocks();
    owner = OwnedValue();  // the body goes; the block stays for the scope's weak reference
    EXPECT_EQ(live_blocks(), blocks);
    closure = OwnedValue();  // closure, code object, scope, and the owner's block
    EXPECT_EQ(live_blocks(), blocks - 4);
}

TEST(DestructionDeathTest, AScopeWhoseVariablesAreBorrowedCannotBeDestroyed) {
    ScopeBlock* scope = make_scope();
    scope->borrow = 2;
    OwnedValue closure = make_closure(make_code_object("f"), scope);
    EXPECT_DEATH(closure = OwnedValue(), "in use");
    scope->borrow = 0;
}

TEST_F(Destruction, PluginObjectCallsItsReleaseOnceAndANullOneOnlyFreesItsBlock) {
    (void)probe(0xABC);
    EXPECT_EQ(g_released, (Log{0xABC}));
    (void)make_plugin_object(5, nullptr, nullptr);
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
    OwnedValue first = make_plugin_object(7, release, library);
    OwnedValue second = make_plugin_object(8, release, retain(library));
    first = OwnedValue();
    EXPECT_EQ(g_released, (Log{7}));
    EXPECT_TRUE(probe_library_loaded());
    second = OwnedValue();  // its release runs inside the library, before the library goes
    EXPECT_EQ(g_released, (Log{7, 8}));
    EXPECT_FALSE(probe_library_loaded());
}

}  // namespace
