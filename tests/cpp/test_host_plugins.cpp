// The host's side of the plug-in interface: its HostApi, loading checks, results turned into owned
// values, and handles turned into plug-in objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/lib/plugin_host.h"
#include "host/lib/values.h"
#include "plugin_test_support.h"
#include "runtime/object/heap.h"
#include "host_results.h"

namespace vorlax {
namespace {

using testing::Library;

std::string text_of(Value v) {
    const Text& text = v.body_as<StrBody>()->text;
    return {text.data, text.length};
}

std::unique_ptr<host::Plugin> open_plugin(const char* path) {
    auto plugin = host::Plugin::open(path);
    EXPECT_TRUE(plugin.ok()) << plugin.error();
    return plugin ? std::move(plugin).value() : nullptr;
}

// Why the host refuses to open `path`, or "opened" when it opens it (and closes it again).
std::string refusal(const std::string& path) {
    auto plugin = host::Plugin::open(path);
    return plugin ? "opened" : failure_text(plugin.error());
}

// ---- the HostApi ----------------------------------------------------------------------------

TEST(HostApi, MakeStrCopiesTheBytes) {
    const HostApi& api = host::host_api();
    char buffer[] = "h\xc3\xa9llo";
    OwnedValue owned = OwnedValue::adopt(Value::from_bits(api.make_str(buffer, 6)));
    Value s = owned.get();
    std::memset(buffer, 'x', sizeof buffer - 1);  // the caller frees or reuses its buffer at once
    ASSERT_TRUE(s.is(ValueKind::Str));
    EXPECT_EQ(text_of(s), "h\xc3\xa9llo");
    EXPECT_EQ(host::strong_count(s), 1);

    EXPECT_EQ(text_of(OwnedValue::adopt(Value::from_bits(api.make_str(nullptr, 0))).get()), "");
}

TEST(HostApi, MakeListTakesOverItsItemsInOrder) {
    const HostApi& api = host::host_api();
    const ValueWord items[] = {api.make_str("a", 1), Value::integer(-4).bits(), api.make_str("b", 1)};
    OwnedValue owned = OwnedValue::adopt(Value::from_bits(api.make_list(items, 3)));
    Value list = owned.get();
    ASSERT_TRUE(list.is(ValueKind::List));
    auto* body = list.body_as<ListBody>();
    EXPECT_EQ(body->borrow, 0);
    EXPECT_EQ(body->capacity, 3u);
    ASSERT_EQ(body->length, 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(body->items[i].bits(), items[i]);
    EXPECT_NE(static_cast<const void*>(body->items), static_cast<const void*>(items));  // the array stays the caller's
    EXPECT_EQ(host::strong_count(body->items[0]), 1);  // taken over, not shared
    EXPECT_EQ(host::strong_count(list), 1);

    OwnedValue empty = OwnedValue::adopt(Value::from_bits(api.make_list(nullptr, 0)));
    EXPECT_EQ(empty.get().body_as<ListBody>()->capacity, 0u);
    EXPECT_EQ(empty.get().body_as<ListBody>()->items, nullptr);
    EXPECT_EQ(empty.get().body_as<ListBody>()->length, 0u);
}

// ---- loading ----------------------------------------------------------------------------------

TEST(HostLoading, OpenSaysWhatIsWrongWithALibrary) {
    struct Case {
        std::string path;
        std::string message_part;
    };
    const Case cases[] = {
        {"/nonexistent/plugin.so", "cannot load plug-in /nonexistent/plugin.so: "},
        // A strong reference to a symbol nobody defines fails immediate binding.
        {VORLAX_BAD_EXPORTS_LIBRARY, "undefined symbol: PyLong_FromLong"},
        {"libm.so.6", "libm.so.6 is not a vorlax plug-in: it does not export vorlax_plugin_init"},
    };
    for (const Case& c : cases) {
        std::string error = refusal(c.path);
        EXPECT_NE(error, "opened") << c.path;
        EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    }
}

TEST(HostLoading, OpenChecksTheMagicAndTheAbiVersion) {
    Library fake(VORLAX_FAKE_PLUGIN);  // the same instance as the host opens: its controls apply
    auto* set_header = fake.symbol<void(uint32_t, uint32_t)>("fake_plugin_set_header");
    ASSERT_NE(set_header, nullptr);

    set_header(0x12345678, PLUGIN_ABI_VERSION);
    std::string error = refusal(VORLAX_FAKE_PLUGIN);
    EXPECT_NE(error, "opened");
    EXPECT_NE(error.find("is not a vorlax plug-in: its descriptor starts with magic 0x12345678, not 0x56585054 "
                         "(\"VXPT\")"),
              std::string::npos)
        << error;

    set_header(PLUGIN_MAGIC, 5);
    error = refusal(VORLAX_FAKE_PLUGIN);
    EXPECT_NE(error, "opened");
    EXPECT_NE(error.find("speaks plug-in ABI version 5, this host speaks version 6"), std::string::npos) << error;

    set_header(PLUGIN_MAGIC, PLUGIN_ABI_VERSION);
    EXPECT_EQ(refusal(VORLAX_FAKE_PLUGIN), "opened");
}

TEST(HostLoading, AttributesAreReadFromTheDescriptor) {
    auto fake = open_plugin(VORLAX_FAKE_PLUGIN);
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(fake->name(), "fake");
    std::optional<Value> greeting = fake->attribute("GREETING"), answer = fake->attribute("ANSWER");
    ASSERT_TRUE(greeting && answer);
    EXPECT_EQ(text_of(*greeting), "hi");
    EXPECT_EQ(answer->as_int(), 42);
    EXPECT_FALSE(fake->attribute("MISSING"));

    // Opening the library again gives the same descriptor and the same values, owned once.
    auto again = open_plugin(VORLAX_FAKE_PLUGIN);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(&again->descriptor(), &fake->descriptor());
    EXPECT_EQ(again->attribute("GREETING")->bits(), greeting->bits());
    EXPECT_EQ(host::strong_count(*greeting), 1);

    auto io = open_plugin(VORLAX_IO_LIBRARY);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(text_of(*io->attribute("PROTOCOL")), "vxpt");
    EXPECT_EQ(text_of(*io->attribute("VERSION")), "0.1.0");
}

// ---- results --------------------------------------------------------------------------------

TEST(HostCalls, ResultsComeBackAsOutcomes) {
    auto fake = open_plugin(VORLAX_FAKE_PLUGIN);
    ASSERT_NE(fake, nullptr);

    Result<OwnedValue> greet = fake->call("greet");
    ASSERT_TRUE(greet.ok()) << message_of(greet);
    EXPECT_EQ(text_of(value_of(greet)), "hello");
    EXPECT_EQ(host::strong_count(value_of(greet)), 1);  // the caller's now

    const Value args[] = {Value::nil(), Value::integer(1), Value::boolean(true)};
    Result<OwnedValue> count = fake->call("count", args);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(value_of(count).as_int(), 3);

    const host::KeywordArg keywords[] = {{"a", Value::nil()}, {"b", Value::nil()}};
    EXPECT_EQ(value_of(fake->call("keywords", {}, keywords)).as_int(), 2);
    EXPECT_EQ(value_of(fake->call("keywords")).as_int(), 0);

    Result<OwnedValue> fail = fake->call("fail");
    EXPECT_TRUE(!fail.ok() && !is_exit(fail));
    EXPECT_EQ(message_of(fail), "fake failure");

    Result<OwnedValue> exit = fake->call("exit");
    EXPECT_TRUE(is_exit(exit));
    EXPECT_EQ(exit.error().exit_code(), -3);
    EXPECT_EQ(message_of(exit), "exit(-3)");

    auto sys = open_plugin(VORLAX_SYS_LIBRARY);
    ASSERT_NE(sys, nullptr);
    Result<OwnedValue> unknown = sys->call("Exit");
    EXPECT_TRUE(!unknown.ok() && !is_exit(unknown));
    EXPECT_EQ(message_of(unknown), "unknown function");
}

TEST(HostCalls, HandlesBecomePluginObjectsThatKeepTheLibraryLoaded) {
    auto fake = open_plugin(VORLAX_FAKE_PLUGIN);
    ASSERT_NE(fake, nullptr);
    LoadedLibraryBlock* library = fake->library();
    EXPECT_EQ(library->header.strong, 1);

    Result<OwnedValue> opened = fake->call("handle");
    ASSERT_TRUE(opened.ok()) << message_of(opened);
    Value object = value_of(opened);
    ASSERT_TRUE(host::is_plugin_object(object));
    auto* body = object.body_as<PluginObjectBody>();
    EXPECT_EQ(body->tag, EXTENDED_PLUGIN_OBJECT);
    const uint64_t handle = body->handle;
    EXPECT_EQ(handle, 100u);
    EXPECT_EQ(body->release, fake->descriptor().release);
    EXPECT_EQ(body->library, library);
    EXPECT_EQ(library->header.strong, 2);
    EXPECT_EQ(host::strong_count(object), 1);

    Result<OwnedValue> id = host::call_method(object, "handle_id");
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(value_of(id).as_int(), 100);
    Result<OwnedValue> kind = host::get_attr(object, "kind");
    ASSERT_TRUE(kind.ok());
    EXPECT_EQ(text_of(value_of(kind)), "fake");
    EXPECT_TRUE(host::has_attr(object, "kind"));
    EXPECT_FALSE(host::has_attr(object, "other"));
    EXPECT_EQ(message_of(host::call_method(object, "nope")), "unknown method");
    EXPECT_EQ(message_of(host::call_method(Value::integer(1), "handle_id")), "not a plug-in object");

    // The plug-in's own reference goes; the object still holds the library.
    const std::string path = VORLAX_FAKE_PLUGIN;
    fake.reset();
    EXPECT_EQ(library->header.strong, 1);
    void* still_loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still_loaded, nullptr);
    if (still_loaded != nullptr) dlclose(still_loaded);

    // Destroying the object gives the handle back and drops the last library reference. A probe
    // reference keeps the library mapped long enough to read what it recorded.
    void* probe = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(probe, nullptr);
    auto* released = reinterpret_cast<size_t (*)(uint64_t*, size_t)>(dlsym(probe, "fake_plugin_released"));
    ASSERT_NE(released, nullptr);
    EXPECT_EQ(released(nullptr, 0), 0u);
    opened = OwnedValue();
    uint64_t handles[4];
    ASSERT_EQ(released(handles, 4), 1u);
    EXPECT_EQ(handles[0], handle);
    dlclose(probe);
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library should be unloaded";
}


// A handle belongs to the thread that received it: on another thread the host neither calls its
// methods nor gives it back, so that thread's own object with the same number stays untouched.
TEST(HostCalls, AHandleIsUsedAndReleasedOnlyOnItsOwnThread) {
    auto io = open_plugin(VORLAX_IO_LIBRARY);
    ASSERT_NE(io, nullptr);
    const std::string folder = ::testing::TempDir();
    const std::string theirs = folder + "/vorlax_their_handle.txt", ours = folder + "/vorlax_our_handle.txt";
    auto open_for_writing = [&](const std::string& path) {
        OwnedValue path_value = host::make_str(path);
        OwnedValue mode = host::make_str("w");
        const Value arguments[] = {path_value.get(), mode.get()};
        return io->call("open", arguments);
    };

    Result<OwnedValue> other = OwnedValue();  // opened on a thread that has ended since: its table closed the file
    std::thread([&] { other = open_for_writing(theirs); }).join();
    Result<OwnedValue> mine = open_for_writing(ours);
    ASSERT_TRUE(other.ok() && mine.ok()) << message_of(other) << message_of(mine);
    ASSERT_EQ(value_of(other).body_as<PluginObjectBody>()->handle, value_of(mine).body_as<PluginObjectBody>()->handle)
        << "both threads' first handle has the same number";

    // The release on the wrong thread is what this test watches, so that reference is dropped by hand.
    const Value foreign = other->release();
    OwnedValue text = host::make_str("data");
    const Value data = text.get();
    Result<OwnedValue> refused = host::call_method(foreign, "write", {&data, 1});
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(message_of(refused).find("belongs to another thread"), std::string::npos) << message_of(refused);
    EXPECT_FALSE(host::has_attr(foreign, "name"));
#ifdef NDEBUG
    std::string notices;
    host::set_notice_handler([](const char* line, void* context) { *static_cast<std::string*>(context) += line; },
                             &notices);
    drop_ref(foreign);
    host::set_notice_handler(nullptr, nullptr);
    EXPECT_NE(notices.find("released on a thread other than the one that received it"), std::string::npos);
#else
    EXPECT_DEATH(drop_ref(foreign), "released on a thread other than the one that received it");
    foreign.body_as<PluginObjectBody>()->release = nullptr;  // this process still holds it: free it quietly
    drop_ref(foreign);
#endif

    // Our own handle with the same number is still open.
    Result<OwnedValue> written = host::call_method(value_of(mine), "write", {&data, 1});
    EXPECT_TRUE(written.ok()) << message_of(written);
    mine = OwnedValue();
    std::ifstream file(ours);
    std::stringstream contents;
    contents << file.rdbuf();
    EXPECT_EQ(contents.str(), "data");
}

}  // namespace
}  // namespace vorlax
