// Loading the two libraries as the VM does: their exports, their descriptors, and the one-time
// construction of the descriptor.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <iterator>
#include <sstream>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host_results.h"
#include "host/lib/plugin_host.h"
#include "io/functions.h"
#include "host/lib/values.h"
#include "plugin_test_support.h"
#include "runtime/object/heap.h"
#include "support/child_process.h"
#include "sys/functions.h"

namespace vorlax {
namespace {

// The function names each library declares, in descriptor order.
#define VORLAX_DECLARED_NAME(identifier, declaration) std::string_view((declaration).name),
const std::vector<std::string_view> IO_FUNCTIONS = {VORLAX_IO_FUNCTIONS(VORLAX_DECLARED_NAME)};
const std::vector<std::string_view> SYS_FUNCTIONS = {VORLAX_SYS_FUNCTIONS(VORLAX_DECLARED_NAME)};
#undef VORLAX_DECLARED_NAME

using testing::FreshCopy;
using testing::Library;

using vorlax::test::CommandResult;

// Standard output and standard error of a shell command, and its exit status.
CommandResult run(const std::string& command) { return vorlax::test::run_command(command + " 2>&1"); }

// The symbol names in `nm -D` output whose type letter is one of `types` (version suffixes cut).
std::set<std::string> dynamic_symbols(const std::string& path, const std::string& options, const std::string& types) {
    // A failing nm is recorded as a test failure but does not stop the function, which then goes
    // on with whatever output there was.
    CommandResult nm = run("nm -D " + options + " " + path);
    EXPECT_EQ(nm.status, 0) << nm.output;
    std::set<std::string> names;
    std::istringstream lines(nm.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
        // The type letter is taken from the end of the line because undefined symbols have no
        // address: "U name" has two words, "0000000000001139 T name" three. Lines without a
        // one-character word in that place, such as headings, are skipped.
        if (words.size() < 2 || words[words.size() - 2].size() != 1) continue;
        if (types.find(words[words.size() - 2][0]) == std::string::npos) continue;
        names.insert(words.back().substr(0, words.back().find('@')));
    }
    return names;
}

// The text with every run of white space made one space (CMake wraps its messages).
std::string one_line(const std::string& text) {
    std::istringstream words(text);
    std::string joined, word;
    while (words >> word) joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

// The word must hold a Str, as its body is read without a check. The bytes are copied, so the
// result stays usable after the value is released.
std::string text_of(uint64_t word) {
    const Text& text = Value::from_bits(word).body_as<StrBody>()->text;
    return {text.data, text.length};
}

// ---- exports --------------------------------------------------------------------------------

TEST(PluginExports, EachLibraryExportsExactlyItsSixNamesAndNoStrongPythonReference) {
    const std::pair<const char*, const char*> libraries[] = {
        {VORLAX_IO_LIBRARY, "PyInit_vorlax_io"},
        {VORLAX_SYS_LIBRARY, "PyInit_vorlax_sys"},
    };
    for (const auto& [path, module_entry] : libraries) {
        SCOPED_TRACE(path);
        std::set<std::string> expected = {"vorlax_plugin_init", "vorlax_plugin_signatures", "memo_lookup",
                                          "memo_store",         "vorlax_call_builtin",      module_entry};
        // The letters take in code, data, weak and local symbols alike, and the sets must be
        // equal, so one extra export fails as surely as a missing one.
        EXPECT_EQ(dynamic_symbols(path, "--defined-only", "ABCDGIRSTVWabcdgirstuvw"), expected);
        std::set<std::string> strong_python;
        for (const std::string& name : dynamic_symbols(path, "--undefined-only", "U")) {
            if (name.starts_with("Py") || name.starts_with("_Py")) strong_python.insert(name);
        }
        // The message is evaluated only when the check fails, so begin() is dereferenced only on a
        // set that has an element.
        EXPECT_TRUE(strong_python.empty()) << *strong_python.begin();
        // The CPython references that do exist are weak, so the library also loads without Python.
        EXPECT_FALSE(dynamic_symbols(path, "--undefined-only", "wv").empty());
    }
}

TEST(PluginExports, TheBuildCheckRefusesStrongPythonReferencesAndUnlistedExports) {
    auto check = [](const std::string& library, const std::string& map) {
        return run(std::string(VORLAX_CMAKE) + " -DLIB=" + library + " -DMAP=" + map + " -P " VORLAX_SOURCE_DIR
                   "/cmake/check_exports.cmake");
    };
    const std::string io_map = VORLAX_BINARY_DIR "/vorlax_io.exports.map";  // written by vorlax_add_module

    CommandResult good = check(VORLAX_IO_LIBRARY, io_map);
    EXPECT_EQ(good.status, 0) << good.output;

    CommandResult strong = check(VORLAX_BAD_EXPORTS_LIBRARY, io_map);
    EXPECT_NE(strong.status, 0);
    EXPECT_NE(one_line(strong.output).find("strong undefined CPython symbols: U PyLong_FromLong"), std::string::npos)
        << strong.output;

    CommandResult unlisted = check(VORLAX_FAKE_PLUGIN, io_map);
    EXPECT_NE(unlisted.status, 0);
    EXPECT_NE(one_line(unlisted.output).find("exports fake_plugin_"), std::string::npos) << unlisted.output;
}

TEST(PluginLoading, BothLibrariesLoadWithImmediateBindingIntoAProcessWithoutPython) {
    for (const char* path : {VORLAX_IO_LIBRARY, VORLAX_SYS_LIBRARY}) {
        SCOPED_TRACE(path);
        Library library(path);
        ASSERT_TRUE(library.loaded());
        for (const char* name :
             {"vorlax_plugin_init", "vorlax_plugin_signatures", "memo_lookup", "memo_store", "vorlax_call_builtin"})
            EXPECT_NE(library.symbol<void>(name), nullptr) << name;
    }
    // Nothing pulled an interpreter in.
    EXPECT_EQ(dlopen("libpython3.14.so.1.0", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// ---- descriptors ------------------------------------------------------------------------------

// Reads the 8-byte word at `offset` of the descriptor's bytes.
uint64_t word_at(const PluginDescriptor& descriptor, size_t offset) {
    // Copying the bytes avoids reading the structure through a pointer of another type. The caller
    // keeps offset + 8 within the descriptor; the largest offset used is 88.
    uint64_t word;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(&descriptor) + offset, sizeof word);
    return word;
}

// Brings a pointer into the same 64-bit form as word_at, so a field and its raw bytes can be
// compared.
uint64_t address_of(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// What both libraries' descriptors share: the magic and ABI version in the first 8 bytes, the
// name and version, and the function table (its 32-bit count at 40 with zero padding after it, the
// names pointer at 48).
void expect_head_and_functions(const PluginDescriptor& d, const char* name, uint64_t functions) {
    const unsigned char head[8] = {0x54, 0x50, 0x58, 0x56, 0x06, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(&d, head, sizeof head), 0);
    EXPECT_STREQ(d.name, name);
    EXPECT_STREQ(d.version, "0.1.0");
    EXPECT_EQ(word_at(d, 40), functions);
    EXPECT_EQ(word_at(d, 48), address_of(d.func_names));
}

TEST(PluginDescriptor, IoDescriptorAsBytesAndFields) {
    auto opened = host::Plugin::open(VORLAX_IO_LIBRARY);
    ASSERT_TRUE(opened.ok()) << opened.error();
    const std::unique_ptr<host::Plugin>& io = *opened;
    const PluginDescriptor& d = io->descriptor();

    expect_head_and_functions(d, "io", IO_FUNCTIONS.size());
    // The attribute count is 32-bit with zero padding after it; the pointer sits at 32.
    EXPECT_EQ(word_at(d, 24), 2u);
    EXPECT_EQ(word_at(d, 32), address_of(d.attrs));
    for (size_t offset = 56; offset <= 88; offset += 8) EXPECT_NE(word_at(d, offset), 0u) << offset;

    ASSERT_EQ(d.attr_count, 2u);
    EXPECT_STREQ(d.attrs[0].name, "PROTOCOL");
    EXPECT_STREQ(d.attrs[1].name, "VERSION");
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(d.attrs[i].kind, uint32_t{ATTR_HOST_VALUE});
        EXPECT_TRUE(Value::from_bits(d.attrs[i].value).is(ValueKind::Str));
    }
    EXPECT_EQ(text_of(d.attrs[0].value), "vxpt");
    EXPECT_EQ(text_of(d.attrs[1].value), "0.1.0");

    EXPECT_EQ(io->function_names(), IO_FUNCTIONS);
}

TEST(PluginDescriptor, SysDescriptorHasOnlyCall) {
    auto opened = host::Plugin::open(VORLAX_SYS_LIBRARY);
    ASSERT_TRUE(opened.ok()) << opened.error();
    const PluginDescriptor& d = (*opened)->descriptor();

    expect_head_and_functions(d, "sys", SYS_FUNCTIONS.size());
    for (size_t i = 0; i < SYS_FUNCTIONS.size(); ++i) EXPECT_EQ(d.func_names[i], SYS_FUNCTIONS[i]) << i;
    EXPECT_NE(word_at(d, 56), 0u);
    for (size_t offset = 64; offset <= 88; offset += 8) EXPECT_EQ(word_at(d, offset), 0u) << offset;
}

// A HostApi that counts make_str calls (optionally slowly, to hold concurrent callers together)
// and remembers every value it made that nothing else owns, to release them at the end of the test.
struct CountingHost {
    // The table's entries are plain function pointers with no context argument, so the state has
    // to be static. It is therefore shared between tests, and each test that uses it must call
    // reset at its end.
    static inline std::atomic<int> make_str_calls{0};
    static inline std::atomic<int> delay_ms{0};
    // Guards made; the two numbers above are atomic and need no lock.
    static inline std::mutex mutex;
    static inline std::vector<OwnedValue> made;

    static ValueWord make_str(const char* utf8, size_t length) noexcept {
        make_str_calls.fetch_add(1);
        // The wait comes before the lock, so concurrent callers can overlap here instead of
        // queueing on the mutex.
        if (int ms = delay_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        OwnedValue v = host::make_str({utf8, length});
        std::lock_guard lock(mutex);
        // The caller gets only the bits, while ownership stays in made. The bits are read under
        // the lock because another thread's emplace_back could move the elements.
        return made.emplace_back(std::move(v)).get().bits();
    }
    // The containers take over the strings they are given: from then on only the container is
    // the test's to release.
    static ValueWord adopt(Value container, std::initializer_list<std::span<const ValueWord>> taken_over) {
        std::lock_guard lock(mutex);
        for (std::span<const ValueWord> words : taken_over) {
            for (ValueWord word : words) {
                // A word that is not in made is passed over. For a match, release must run before
                // the element is erased: otherwise its destructor would drop the reference that
                // the container now holds.
                std::erase_if(made, [&](OwnedValue& v) {
                    if (v.get() != Value::from_bits(word)) return false;
                    (void)v.release();  // the container holds this reference now
                    return true;
                });
            }
        }
        made.push_back(OwnedValue::adopt(container));
        return container.bits();
    }
    // The real host builds the list, then adopt moves the ownership records from the items to the
    // list.
    static ValueWord make_list(const ValueWord* items, size_t count) noexcept {
        return adopt(Value::from_bits(host::host_api().make_list(items, count)), {{items, count}});
    }
    // Keys and values are handed to adopt as two spans, because both now belong to the dict.
    static ValueWord make_dict(const ValueWord* keys, const ValueWord* values, size_t count) noexcept {
        return adopt(Value::from_bits(host::host_api().make_dict(keys, values, count)), {{keys, count}, {values, count}});
    }
    // Clearing made releases the values, so descriptors built with this table must not have their
    // attributes read afterwards.
    static void reset() {
        std::lock_guard lock(mutex);
        made.clear();
        make_str_calls = 0;
        delay_ms = 0;
    }
    // Starts from the real table, so the entries not replaced here, such as make_bytes, keep
    // working.
    static HostApi api() {
        HostApi table = host::host_api();
        table.make_str = make_str;
        table.make_list = make_list;
        table.make_dict = make_dict;
        return table;
    }
};

TEST(PluginDescriptor, BuiltByTheFirstInitOnlyAndTheSameAfterwards) {
    const HostApi first = CountingHost::api();
    const HostApi second = CountingHost::api();
    {
        // A fresh copy is needed because construction happens once per loaded instance: one
        // already initialised would make no calls to this table.
        FreshCopy io(VORLAX_IO_LIBRARY);
        const PluginDescriptor* d1 = io.library().init(&first);
        ASSERT_NE(d1, nullptr);
        // An absolute count, so it relies on earlier users of CountingHost having reset it.
        EXPECT_EQ(CountingHost::make_str_calls, 2);  // PROTOCOL, then VERSION
        const uint64_t protocol = d1->attrs[0].value;
        EXPECT_EQ(io.library().init(&second), d1);
        EXPECT_EQ(CountingHost::make_str_calls, 2);
        EXPECT_EQ(d1->attrs[0].value, protocol);  // still the values of the first table
    }
    {
        FreshCopy sys(VORLAX_SYS_LIBRARY);
        const PluginDescriptor* d1 = sys.library().init(&first);
        ASSERT_NE(d1, nullptr);
        EXPECT_EQ(sys.library().init(&second), d1);
    }
    // Comes after both blocks, when nothing here reads the attribute values any more.
    CountingHost::reset();
}

TEST(PluginDescriptor, ConcurrentFirstCallsBuildItOnce) {
    constexpr int THREADS = 8;
    const HostApi table = CountingHost::api();
    CountingHost::delay_ms = 20;  // the builder is slow: the other callers must wait for it
    {
        FreshCopy io(VORLAX_IO_LIBRARY);
        // Looked up before the threads start, so that they do nothing between the barrier and
        // init.
        auto* init = io.library().symbol<decltype(vorlax_plugin_init)>("vorlax_plugin_init");
        ASSERT_NE(init, nullptr);
        // Releases all eight threads together. With two strings at 20 ms each, construction takes
        // at least 40 ms, enough for the calls to overlap; if every thread built its own, the
        // count would reach 16 instead of 2.
        std::barrier start(THREADS);
        // Each thread writes only its own slot and the main thread reads after the joins, so the
        // arrays need no lock.
        std::array<const PluginDescriptor*, THREADS> seen{};
        std::array<uint64_t, THREADS> version_seen{};
        std::vector<std::thread> threads;
        for (int i = 0; i < THREADS; ++i) {
            // i is captured by value because the loop changes it while the threads run.
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                seen[i] = init(&table);
                version_seen[i] = seen[i]->attrs[1].value;  // complete when init returns
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(CountingHost::make_str_calls, 2);
        for (int i = 0; i < THREADS; ++i) {
            EXPECT_EQ(seen[i], seen[0]);
            EXPECT_EQ(version_seen[i], seen[0]->attrs[1].value);
        }
        // Reads the string's body, so it has to come before reset releases it.
        EXPECT_EQ(text_of(seen[0]->attrs[1].value), "0.1.0");
    }
    CountingHost::reset();
}

}  // namespace
}  // namespace vorlax
