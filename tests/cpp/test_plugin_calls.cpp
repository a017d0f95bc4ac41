// The call contract through the real libraries: dispatch by name, keyword collection, the shared
// TypeError texts, and the per-thread error text behind composed messages (the module kit's, which
// io and sys are built on: the NUL and exit cases call it directly).
#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "host_results.h"
#include "host/lib/plugin_host.h"
#include "plugin_test_support.h"
#include "vorlax/module/native.hpp"

namespace vorlax {
namespace {

using testing::on_new_thread;

// Opens the library at `path` and lends out its descriptor. `plugins` holds pointers, so when it
// grows for a second library the Plugin objects stay where they are and the reference given out
// for the first is not disturbed.
const PluginDescriptor& descriptor_of(const char* path) {
    // Opened once per process; the host keeps the attribute values for the process's life.
    static std::vector<std::unique_ptr<host::Plugin>> plugins;
    auto opened = host::Plugin::open(path);
    if (!opened) {
        // ADD_FAILURE only records the reason and carries on. The process has to stop here because
        // without a plugin there is no descriptor to return a reference to.
        ADD_FAILURE() << opened.error();
        std::abort();
    }
    plugins.push_back(std::move(opened).value());
    return plugins.back()->descriptor();
}

// The static reference is set on the first call, so later calls reuse the descriptor and do not
// load the library or add to `plugins` again.
const PluginDescriptor& io() {
    static const PluginDescriptor& d = descriptor_of(VORLAX_IO_LIBRARY);
    return d;
}

const PluginDescriptor& sys() {
    static const PluginDescriptor& d = descriptor_of(VORLAX_SYS_LIBRARY);
    return d;
}

// io's call_method with keyword arguments named `names` (all with the value None).
CallResult method_with_keywords(const char* method, const std::vector<const char*>& names) {
    // One value per name, since the call passes a single count for both arrays. An empty `names`
    // gives a count of 0, which means no keywords. The vector dies on return, so the result must
    // not point into it.
    std::vector<ValueWord> values(names.size(), Value::nil().bits());
    return io().call_method(0, method, nullptr, 0, names.data(), values.data(), names.size());
}

// Checks the whole shape of a failure: the error status, zero in value and kind, and the exact
// text. The ASSERT leaves only this helper, so a caller's loop goes on to its next case.
void expect_error(const CallResult& result, const char* message) {
    EXPECT_EQ(result.status, uint32_t{STATUS_ERROR});
    EXPECT_EQ(result.value, 0u);
    EXPECT_EQ(result.kind, 0u);
    ASSERT_NE(result.message, nullptr);
    EXPECT_STREQ(result.message, message);
}

// ---- dispatch ---------------------------------------------------------------------------------

TEST(PluginCalls, UnknownFunctionNamesGetTheFixedText) {
    for (const PluginDescriptor* d : {&io(), &sys()}) {
        SCOPED_TRACE(d->name);
        // Starts again for each library: addresses are compared only between results of the same
        // library, as two libraries may each hold their own literal with this text.
        const char* previous = nullptr;
        // Near misses of real names: other case, a trailing space, a cut-off name and the empty
        // one. A lookup that folded case, trimmed or matched prefixes would fail here.
        for (const char* name : {"nope", "Exit", "PRINT", "", "print ", "exi"}) {
            CallResult result = d->call(name, nullptr, 0, nullptr, nullptr, 0);
            expect_error(result, "unknown function");
            if (previous != nullptr) {
                EXPECT_EQ(result.message, previous);  // one literal, not a stored copy
            }
            previous = result.message;
        }
    }
}

TEST(PluginCalls, FileMethodKeywordsAreRefusedBeforeTheNameIsLookedAt) {
    struct Case {
        const char* method;
        std::vector<const char*> keywords;
        const char* message;
    };
    // The bad names fail in different ways: "\xc3(" has a lead byte with no continuation,
    // "\xe2\x82" stops one byte short. Literals such as "re\xff" "ad" are split because a hex
    // escape takes every hex digit after it, and 'a' and 'd' are hex digits.
    const Case cases[] = {
        {"read", {"size"}, "TypeError: read() got an unexpected keyword argument 'size'"},
        {"write", {"end", "sep"}, "TypeError: write() got an unexpected keyword argument 'end'"},
        {"nosuch", {"a", "b"}, "TypeError: nosuch() got an unexpected keyword argument 'a'"},
        {"write", {"\xc3\xa9t\xc3\xa9"}, "TypeError: write() got an unexpected keyword argument '\xc3\xa9t\xc3\xa9'"},
        // A keyword name that is not UTF-8 reads as the empty name.
        {"read", {"\xc3("}, "TypeError: read() got an unexpected keyword argument ''"},
        {"read", {"\xe2\x82", "end"}, "TypeError: read() got an unexpected keyword argument ''"},
        // A method name that is not UTF-8 is shown with U+FFFD in place of each bad sequence.
        {"re\xff" "ad", {"k"}, "TypeError: re\xef\xbf\xbd" "ad() got an unexpected keyword argument 'k'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expect_error(method_with_keywords(c.method, c.keywords), c.message);
    }
}

// The error text shows which path ran: "unknown method" means the keywords were ignored, a
// TypeError means they were read. A count of 2 beside a null array must therefore not lead to a
// read through it.
TEST(PluginCalls, KeywordArraysCountOnlyWhenBothArePresentAndTheCountIsAboveZero) {
    const char* names[] = {"a", "b"};
    const ValueWord values[] = {Value::nil().bits(), Value::nil().bits()};
    // Each of these carries no keywords, so the call reaches the name lookup.
    expect_error(io().call_method(0, "nosuch", nullptr, 0, nullptr, values, 2), "unknown method");
    expect_error(io().call_method(0, "nosuch", nullptr, 0, names, nullptr, 2), "unknown method");
    expect_error(io().call_method(0, "nosuch", nullptr, 0, nullptr, nullptr, 2), "unknown method");
    expect_error(io().call_method(0, "nosuch", nullptr, 0, names, values, 0), "unknown method");
    // With both arrays and a count, the first keyword is refused.
    expect_error(io().call_method(0, "nosuch", nullptr, 0, names, values, 2),
                 "TypeError: nosuch() got an unexpected keyword argument 'a'");
}

TEST(PluginCalls, FileAttributesAndMembersFollowTheMemberTables) {
    const char* methods[] = {"read", "readline", "write", "close", "__enter__", "__exit__"};
    for (const char* method : methods) {
        SCOPED_TRACE(method);
        // Whatever the handle, a method is not a value.
        std::string expected = std::string("TypeError: '") + method +
                               "' is a method of a file, and the pure engine cannot take it as a value (call it "
                               "directly, with positional arguments)";
        expect_error(io().get_attr(987654, method), expected.c_str());
        // A method counts as present even though reading it as a value is an error, so has_attr
        // cannot be taken to mean that get_attr will succeed.
        EXPECT_EQ(io().has_attr(987654, method), 1);
    }
    for (const char* attribute : {"mode", "name", "closed"}) EXPECT_EQ(io().has_attr(0, attribute), 1) << attribute;
    // has_attr and get_attr must agree on these: what one reports as absent, the other refuses as
    // unknown.
    for (const char* other : {"readlines", "", "READ", "flush", "__class__", "mode "}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(io().has_attr(0, other), 0);
        expect_error(io().get_attr(0, other), "unknown attribute");
    }
}

// ---- error texts ----------------------------------------------------------------------------

TEST(ErrorText, AComposedTextLastsUntilTheSameThreadComposesAnother) {
    on_new_thread([] {
        CallResult first = method_with_keywords("first", {"x"});
        // Copied before the second call, because that call ends the life of the text
        // `first.message` points to. From then on only the pointer itself may be used.
        const std::string first_text = first.message;
        CallResult second = method_with_keywords("second", {"y"});
        expect_error(second, "TypeError: second() got an unexpected keyword argument 'y'");
        EXPECT_EQ(first_text, "TypeError: first() got an unexpected keyword argument 'x'");
        EXPECT_NE(first.message, second.message);
#if defined(__SANITIZE_ADDRESS__)
        EXPECT_TRUE(__asan_address_is_poisoned(first.message)) << "the first text should have been freed";
#endif
    });
}

TEST(ErrorText, AnotherThreadsComposedTextsLeaveThisThreadsTextValid) {
    // The two latches fix the order: keeper composes its text, the other thread composes three,
    // then keeper reads its own again. Without them the read could come before the other texts
    // exist and prove nothing.
    std::latch first_stored(1), others_done(1);
    std::thread keeper([&] {
        CallResult mine = method_with_keywords("keeper", {"k"});
        first_stored.count_down();
        // Keeper waits here and does not finish, since its stored text goes when its thread ends.
        // For the same reason the check runs inside this thread and not after the join.
        others_done.wait();
        expect_error(mine, "TypeError: keeper() got an unexpected keyword argument 'k'");
    });
    std::thread other([&] {
        first_stored.wait();
        for (const char* name : {"one", "two", "three"}) method_with_keywords(name, {"z"});
        others_done.count_down();
    });
    other.join();
    keeper.join();
}

TEST(ErrorText, FixedMessagesLeaveTheStoredTextAlone) {
    on_new_thread([] {
        CallResult composed = method_with_keywords("kept", {"k"});
        expect_error(io().call("nope", nullptr, 0, nullptr, nullptr, 0), "unknown function");
        expect_error(io().call_method(0, "nosuch", nullptr, 0, nullptr, nullptr, 0), "unknown method");
        expect_error(io().get_attr(0, "nosuch"), "unknown attribute");
        expect_error(sys().call("nope", nullptr, 0, nullptr, nullptr, 0), "unknown function");
        // Still readable and unchanged: no fixed message touched the stored text.
        expect_error(composed, "TypeError: kept() got an unexpected keyword argument 'k'");
    });
}

TEST(ErrorText, NulBytesBecomeQuestionMarksAndTheLengthIsKept) {
    // The lengths are given explicitly because a view built from a plain literal stops at the
    // first NUL: "a\0b" would arrive as "a".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {std::string_view("a\0b", 3), "a?b"},
        {std::string_view("\0\0", 2), "??"},
        {std::string_view("path\0", 5), "path?"},
        {"", ""},
    };
    for (const auto& [text, stored] : cases) {
        const char* copy = store_error_text(text);
        // strlen stops at the first NUL, so equal lengths also prove that none is left inside: the
        // five bytes of "path\0" must come back as five characters.
        EXPECT_EQ(std::strlen(copy), text.size());
        EXPECT_EQ(std::string_view(copy), stored);
    }
}

TEST(ErrorText, TheStoredTextIsFreedWhenItsThreadEnds) {
#if defined(__SANITIZE_ADDRESS__)
    const char* stored = nullptr;
    // Carries only the address out of the thread. The text behind it is gone by the next line,
    // which asks the sanitizer about the address and does not read through it.
    on_new_thread([&] { stored = method_with_keywords("gone", {"k"}).message; });
    EXPECT_TRUE(__asan_address_is_poisoned(stored));
#else
    GTEST_SKIP() << "needs AddressSanitizer to see the text freed (the sanitizer suite runs it)";
#endif
}

// ---- results --------------------------------------------------------------------------------

TEST(CallResults, ExitCarriesTheSignExtendedCodeAndItsText) {
    // The negative cases tell sign extension from zero extension: -1 must fill all 64 bits, where
    // zero extension would give 0x00000000FFFFFFFF. The text keeps the signed 32-bit number.
    const std::tuple<int32_t, uint64_t, const char*> cases[] = {
        {0, 0, "exit(0)"},
        {5, 5, "exit(5)"},
        {-1, ~uint64_t{0}, "exit(-1)"},
        {INT32_MIN, 0xFFFFFFFF80000000ull, "exit(-2147483648)"},
    };
    for (const auto& [code, value, message] : cases) {
        CallResult result = native::result_exit(code);
        EXPECT_EQ(result.status, uint32_t{STATUS_EXIT});
        EXPECT_EQ(result.kind, 0u);
        EXPECT_EQ(result.value, value);
        EXPECT_STREQ(result.message, message);
    }
}

}  // namespace
}  // namespace vorlax
