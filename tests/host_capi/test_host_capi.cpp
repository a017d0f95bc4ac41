// The host library through its installed face: this program links libvorlax_host.so and nothing of
// the runtime, loads the built io and sys plug-ins through it, and checks what io prints, what the
// calls answer and that every block built is freed again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/captured_stdout.h"
#include "support/child_process.h"
#include "support/live_blocks.h"
#include "vorlax/host.h"
#include "vorlax/version.h"

namespace vorlax {
namespace {

// Every value a test builds is freed by its end.
class HostLibrary : public test::LiveBlocksTest<vorlax_host_live_blocks> {
protected:
    void SetUp() override {
        const char* error = nullptr;
        io = vorlax_host_load(VORLAX_IO_LIBRARY, &error);
        ASSERT_NE(io, nullptr) << error;
        sys = vorlax_host_load(VORLAX_SYS_LIBRARY, &error);
        ASSERT_NE(sys, nullptr) << error;
        count_from_here();
    }
    void TearDown() override {
        LiveBlocksTest::TearDown();
        vorlax_host_unload(io);
        vorlax_host_unload(sys);
    }

    // What io writes to descriptor 1 during `body`, its buffer written out by write() at the end.
    template <class Body>
    std::string io_output(Body&& body) {
        return test::captured_stdout([&] {
            body();
            VxHostResult flushed = vorlax_host_call(io, "write", nullptr, 0, nullptr, nullptr, 0);
            EXPECT_EQ(flushed.status, uint32_t{VORLAX_HOST_OK});
        });
    }

    // Calls [function] and then releases the arguments, which the caller hands over.
    VxHostResult call(VxHostPlugin* plugin, const char* function, std::vector<ValueWord> args,
                      std::vector<const char*> kw_names = {}, std::vector<ValueWord> kw_values = {}) {
        // The count passed for the keywords is that of kw_names, so kw_values must hold at least
        // as many words. The result's value is the caller's to release; its message is the host's
        // storage, to be checked before another failing call replaces it.
        VxHostResult result = vorlax_host_call(plugin, function, args.data(), args.size(), kw_names.data(),
                                               kw_values.data(), kw_names.size());
        // The library only borrowed these words, so the reference handed over by the caller ends
        // here, whether the call succeeded or not. Words without a block, such as VORLAX_NIL, may
        // be passed too.
        for (ValueWord arg : args) vorlax_host_release(arg);
        for (ValueWord arg : kw_values) vorlax_host_release(arg);
        return result;
    }

    // Passes the length explicitly, so a NUL inside the text is kept. Ill-formed UTF-8 gives
    // VORLAX_NIL.
    ValueWord str(const std::string& text) { return vorlax_host_make_str(text.data(), text.size()); }

    // Copies the text at once, because the host's repr storage is overwritten by the next repr;
    // two results can therefore be compared or held together.
    std::string repr(ValueWord value) { return vorlax_host_to_repr(value, nullptr); }

    VxHostPlugin* io = nullptr;
    VxHostPlugin* sys = nullptr;
};

TEST_F(HostLibrary, EveryKindBuiltIsPrintedByIoAndFreed) {
    // Holds a NUL and a byte that is not valid UTF-8, so the bytes value must rely on its length
    // and be printed with escapes.
    const uint8_t raw[] = {'a', 0, 0xFF};
    std::vector<ValueWord> values = {
        str("h\xC3\xA9llo"),
        vorlax_host_make_bytes(raw, sizeof raw),
        vorlax_host_make_int(42),
        vorlax_host_make_int(INT64_MIN),
        vorlax_host_make_int_text("-123456789012345678901234567890", 10),
        vorlax_make_float(1.5),
        vorlax_make_float(-0.0),
        vorlax_host_make_complex(1.0, -2.5),
        VORLAX_NIL,
        VORLAX_TRUE,
    };
    // The tuple takes over both words, so the test releases neither; the same holds for the list,
    // dict and set built below.
    ValueWord pair[] = {vorlax_host_make_int(1), str("a")};
    values.push_back(vorlax_host_make_tuple(pair, 2));
    ValueWord items[] = {vorlax_host_make_int(2), vorlax_host_make_list(nullptr, 0)};
    values.push_back(vorlax_host_make_list(items, 2));
    ValueWord keys[] = {str("k")};
    ValueWord dict_values[] = {vorlax_make_float(0.5)};
    // Dict and set builders answer a result instead of a bare word because they can refuse a key;
    // the value is valid only after the status check.
    VxHostResult dict = vorlax_host_make_dict(keys, dict_values, 1);
    ASSERT_EQ(dict.status, uint32_t{VORLAX_HOST_OK});
    values.push_back(dict.value);
    ValueWord members[] = {vorlax_host_make_int(3)};
    VxHostResult set = vorlax_host_make_set(members, 1);
    ASSERT_EQ(set.status, uint32_t{VORLAX_HOST_OK});
    values.push_back(set.value);

    std::string printed = io_output([&] {
        // The vector is copied but the references are not: call() releases the words, so `values`
        // must not be used after this.
        VxHostResult result = call(io, "print", values, {"sep"}, {str("|")});
        EXPECT_EQ(result.status, uint32_t{VORLAX_HOST_OK}) << (result.message ? result.message : "");
        EXPECT_EQ(result.value, VORLAX_NIL);
    });
    // Top-level strings print bare while strings inside containers are quoted, and -0.0 keeps its
    // sign. The separator comes from the keyword argument, the final newline from print's default
    // end.
    EXPECT_EQ(printed,
              "h\xC3\xA9llo|b'a\\x00\\xff'|42|-9223372036854775808|-123456789012345678901234567890|1.5|-0.0|"
              "(1.0-2.5j)|None|True|(1, 'a')|[2, []]|{'k': 0.5}|{3}\n");
}

// The small range ends at 70368744177663 (2^46 - 1); one more needs a block. Only the big value is
// released here, and the fixture's block check confirms that the small ones hold none.
TEST_F(HostLibrary, IntegersBecomeSmallOrBigByTheirRange) {
    EXPECT_TRUE(vorlax_is_kind(vorlax_host_make_int(VORLAX_SMALL_INT_MAX), VORLAX_KIND_INT));
    ValueWord big = vorlax_host_make_int(VORLAX_SMALL_INT_MAX + 1);
    EXPECT_TRUE(vorlax_is_kind(big, VORLAX_KIND_BIGINT));
    EXPECT_EQ(repr(big), "70368744177664");
    vorlax_host_release(big);
    // Text goes through the same range choice: -(15 * 16 + 15) = -255 fits a small integer, so no
    // release is needed.
    ValueWord from_text = vorlax_host_make_int_text("-ff", 16);
    EXPECT_TRUE(vorlax_is_kind(from_text, VORLAX_KIND_INT));
    EXPECT_EQ(vorlax_as_int(from_text), -255);
    // A digit outside the base and a base out of range both answer nil, without an error message.
    EXPECT_EQ(vorlax_host_make_int_text("12x", 10), VORLAX_NIL);
    EXPECT_EQ(vorlax_host_make_int_text("1", 99), VORLAX_NIL);
}

TEST_F(HostLibrary, DictKeysOfEveryHashableKindAndRepeatedKeys) {
    ValueWord tuple_items[] = {vorlax_host_make_int(1), str("t")};
    std::vector<ValueWord> keys = {
        vorlax_host_make_int(1),
        vorlax_make_float(1.0),           // equal to 1: the same key
        VORLAX_TRUE,                      // equal to 1 as well
        vorlax_make_float(2.5),
        VORLAX_NIL,
        VORLAX_FALSE,                     // equal to 0, a key of its own here
        str("s"),
        vorlax_host_make_int_text("100000000000000000000", 10),
        vorlax_host_make_tuple(tuple_items, 2),
        vorlax_host_make_complex(0.0, 1.0),
        vorlax_make_id(VORLAX_KIND_SYMBOL, 7),
        str("s"),                         // a second string with the same text
    };
    std::vector<ValueWord> values;
    // Each value is the position of its key, so the printed number tells which of several equal
    // keys was stored last.
    for (size_t i = 0; i < keys.size(); ++i) values.push_back(vorlax_host_make_int(static_cast<int64_t>(i)));
    VxHostResult dict = vorlax_host_make_dict(keys.data(), values.data(), keys.size());
    ASSERT_EQ(dict.status, uint32_t{VORLAX_HOST_OK}) << dict.message;
    // First positions kept, later values taken; io finds every value again through the index.
    vorlax_host_retain(dict.value);
    // call() releases its argument, so the extra reference taken just before is the one it uses
    // up; the dict stays alive for the release further down.
    std::string printed = io_output([&] { call(io, "print", {dict.value}); });
    EXPECT_EQ(printed, "{1: 2, 2.5: 3, None: 4, False: 5, 's': 11, 100000000000000000000: 7, (1, 't'): 8, 1.0j: 9, "
                       "??\?(0x7ff9800000000007): 10}\n")
        << "printed: " << printed;
    vorlax_host_release(dict.value);

    // Equal members collapse to the first one given: 0, False and 0.0 leave 0. The second 'x' is a
    // separate block that the builder must free, which the fixture's count checks.
    ValueWord members[] = {vorlax_host_make_int(0), VORLAX_FALSE, vorlax_make_float(0.0), str("x"), str("x")};
    VxHostResult set = vorlax_host_make_set(members, 5);
    ASSERT_EQ(set.status, uint32_t{VORLAX_HOST_OK});
    EXPECT_EQ(repr(set.value), "{0, 'x'}");
    vorlax_host_release(set.value);
}

TEST_F(HostLibrary, UnhashableKeysAreRefusedAndEverythingIsReleased) {
    struct Case {
        const char* expected;
        ValueWord (*make)();
    };
    const Case cases[] = {
        {"TypeError: unhashable type: 'list'", [] { return vorlax_host_make_list(nullptr, 0); }},
        {"TypeError: unhashable type: 'dict'", [] { return vorlax_host_make_dict(nullptr, nullptr, 0).value; }},
        {"TypeError: unhashable type: 'set'", [] { return vorlax_host_make_set(nullptr, 0).value; }},
    };
    for (const Case& c : cases) {
        ValueWord keys[] = {str("fine"), c.make()};
        ValueWord values[] = {str("v1"), str("v2")};
        VxHostResult dict = vorlax_host_make_dict(keys, values, 2);
        EXPECT_EQ(dict.status, uint32_t{VORLAX_HOST_ERROR});
        EXPECT_EQ(dict.value, VORLAX_NIL);
        EXPECT_STREQ(dict.message, c.expected);

        ValueWord inner[] = {c.make()};
        ValueWord items[] = {vorlax_host_make_int(1), vorlax_host_make_tuple(inner, 1)};  // deep inside a tuple
        VxHostResult set = vorlax_host_make_set(items, 2);
        EXPECT_EQ(set.status, uint32_t{VORLAX_HOST_ERROR});
        EXPECT_STREQ(set.message, c.expected);
        EXPECT_EQ(vorlax_host_live_blocks(), blocks_at_start());
    }
}

TEST_F(HostLibrary, FileHandleWritesAndReadsBack) {
    char dir[] = "/tmp/vorlax_host_file_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/notes.txt";
    VxHostResult file = call(io, "open", {str(path), str("w")});
    ASSERT_EQ(file.status, uint32_t{VORLAX_HOST_OK}) << file.message;
    EXPECT_TRUE(vorlax_host_is_plugin_object(file.value));
    EXPECT_TRUE(vorlax_host_has_attr(file.value, "readline"));
    EXPECT_FALSE(vorlax_host_has_attr(file.value, "nope"));
    // Lent to two method calls, the second on a closed file, and therefore released once after
    // both.
    ValueWord text = str("first\nsecond\n");
    VxHostResult written = vorlax_host_call_method(file.value, "write", &text, 1, nullptr, nullptr, 0);
    // 6 characters for "first" with its newline plus 7 for "second" with its newline.
    EXPECT_EQ(written.value, vorlax_make_int(13));
    EXPECT_EQ(vorlax_host_call_method(file.value, "close", nullptr, 0, nullptr, nullptr, 0).status,
              uint32_t{VORLAX_HOST_OK});
    VxHostResult closed = vorlax_host_get_attr(file.value, "closed");
    EXPECT_EQ(closed.value, VORLAX_TRUE);
    VxHostResult late = vorlax_host_call_method(file.value, "write", &text, 1, nullptr, nullptr, 0);
    EXPECT_EQ(late.status, uint32_t{VORLAX_HOST_ERROR});
    vorlax_host_release(text);
    vorlax_host_release(file.value);

    // Without a mode argument the file opens for reading.
    VxHostResult reader = call(io, "open", {str(path)});
    ASSERT_EQ(reader.status, uint32_t{VORLAX_HOST_OK});
    VxHostResult line = vorlax_host_call_method(reader.value, "readline", nullptr, 0, nullptr, nullptr, 0);
    // The expected text holds a real newline: repr leaves it unescaped inside the quotes.
    EXPECT_EQ(repr(line.value), "'first\n'");
    // Continues where readline stopped, so only the second line is left.
    VxHostResult rest = vorlax_host_call_method(reader.value, "read", nullptr, 0, nullptr, nullptr, 0);
    EXPECT_EQ(repr(rest.value), "'second\n'");
    vorlax_host_release(line.value);
    vorlax_host_release(rest.value);
    vorlax_host_release(reader.value);
    unlink(path.c_str());
    rmdir(dir);
}

TEST_F(HostLibrary, ErrorsExitRequestsAndAttributes) {
    VxHostResult unknown = call(io, "prnt", {});
    EXPECT_EQ(unknown.status, uint32_t{VORLAX_HOST_ERROR});
    EXPECT_STREQ(unknown.message, "unknown function");
    VxHostResult keyword = call(io, "print", {}, {"colour"}, {VORLAX_NIL});
    EXPECT_STREQ(keyword.message, "TypeError: print() got an unexpected keyword argument 'colour'");
    // An exit request comes back as a status with its code; the process keeps running and the
    // embedder decides what to do.
    VxHostResult exit = call(sys, "exit", {vorlax_make_int(3)});
    EXPECT_EQ(exit.status, uint32_t{VORLAX_HOST_EXIT});
    EXPECT_EQ(exit.exit_code, 3);
    EXPECT_STREQ(exit.message, "exit(3)");

    ValueWord platform = 0;
    // The word is borrowed from the plug-in, so it is not released.
    ASSERT_EQ(vorlax_host_attribute(sys, "platform", &platform), 1);
    EXPECT_EQ(repr(platform), "'linux'");
    // `platform` still holds the string from the lookup above, so the nil below shows that a
    // missing name overwrites the output word.
    EXPECT_EQ(vorlax_host_attribute(sys, "nothing", &platform), 0);
    EXPECT_EQ(platform, VORLAX_NIL);
    EXPECT_EQ(vorlax_host_descriptor(io)->abi_version, uint32_t{VORLAX_ABI_VERSION});
    EXPECT_STREQ(vorlax_host_version(), VORLAX_VERSION);
}

// Runs `body` on a new thread with a 256 KiB stack and waits for it: room for the bounded
// display, far too little for a walk that recurses once per level of a deep value.
template <class Body>
void on_small_stack(Body body) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    // Captures nothing, so it converts to the plain function pointer pthread_create needs; the
    // body travels through the void pointer. `body` is a local here, and the join keeps it alive
    // until the thread is done with it.
    auto run = [](void* argument) -> void* {
        (*static_cast<Body*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &body), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// A tuple nested 100,000 deep, built one level at a time as an embedder builds it, is a dict key
// and a set element; the dict finds it again and everything is freed.
TEST_F(HostLibrary, DeepTupleKeysOnASmallStack) {
    on_small_stack([this] {
        constexpr int depth = 100000;
        ValueWord tuple = vorlax_host_make_int(7);
        // The builder takes over the word read from `tuple` and the new outer tuple replaces it,
        // so one reference is held throughout. The retain after the loop adds the second, as the
        // dict and the set each consume one.
        for (int i = 0; i < depth; ++i) tuple = vorlax_host_make_tuple(&tuple, 1);
        vorlax_host_retain(tuple);
        ValueWord value = str("found");
        VxHostResult dict = vorlax_host_make_dict(&tuple, &value, 1);
        ASSERT_EQ(dict.status, uint32_t{VORLAX_HOST_OK}) << dict.message;
        VxHostResult set = vorlax_host_make_set(&tuple, 1);
        ASSERT_EQ(set.status, uint32_t{VORLAX_HOST_OK}) << set.message;
        // The display stops at 200 levels; the dict's value shows that the lookup found the key.
        std::string nested = std::string(199, '(') + "[...]";
        // The dict or set counts as the first level, so 199 tuples are opened before the 200-level
        // limit puts [...] in place of the next.
        for (int i = 0; i < 199; ++i) nested += ",)";
        EXPECT_EQ(repr(dict.value), "{" + nested + ": 'found'}");
        EXPECT_EQ(repr(set.value), "{" + nested + "}");
        vorlax_host_release(dict.value);
        // Drops the last reference and frees the whole chain. 256 KiB over 100,000 levels is under
        // 3 bytes a level, so freeing by recursion would overflow the stack.
        vorlax_host_release(set.value);
    });
}

// make_str takes well-formed UTF-8 only; the checked form says why it refused, the lossy form
// replaces each maximal ill-formed subpart with one U+FFFD.
TEST_F(HostLibrary, StringsAreWellFormedUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        const char* message;  // of make_str_checked
        std::string lossy;    // str() of make_str_lossy
    };
    // A null message marks accepted input. In "ab\xE2\x82" the lead and its continuation byte form
    // one unfinished sequence, hence one U+FFFD; \xC0 can start nothing and \xA0 may not follow
    // \xED, so there each byte is replaced alone. The literal "a\xE2\x82" "b" is split because b
    // would otherwise join the hex escape. The explicit 12 counts 3 + 1 + 6 + 2 bytes and carries
    // the text past its NUL.
    const Case cases[] = {
        {"\xC3", "vorlax_host_make_str: ill-formed UTF-8 at byte 0 of 1", fffd},  // a split character
        {"ab\xE2\x82", "vorlax_host_make_str: ill-formed UTF-8 at byte 2 of 4", "ab" + fffd},
        {"a\xE2\x82" "b", "vorlax_host_make_str: ill-formed UTF-8 at byte 1 of 4", "a" + fffd + "b"},
        {"\xC0\xAF", "vorlax_host_make_str: ill-formed UTF-8 at byte 0 of 2", fffd + fffd},  // overlong
        {"x\xED\xA0\x80", "vorlax_host_make_str: ill-formed UTF-8 at byte 1 of 4", "x" + fffd + fffd + fffd},  // surrogate
        {"\xF4\x90\x80\x80", "vorlax_host_make_str: ill-formed UTF-8 at byte 0 of 4", fffd + fffd + fffd + fffd},
        {"ok\xFF", "vorlax_host_make_str: ill-formed UTF-8 at byte 2 of 3", "ok" + fffd},
        {std::string("nul\0inside\xC3\xA9", 12), nullptr, std::string("nul\0inside\xC3\xA9", 12)},
        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ValueWord plain = vorlax_host_make_str(c.bytes.data(), c.bytes.size());
        VxHostResult checked = vorlax_host_make_str_checked(c.bytes.data(), c.bytes.size());
        ValueWord lossy = vorlax_host_make_str_lossy(c.bytes.data(), c.bytes.size());
        size_t length = 0;
        const char* text = vorlax_host_to_str(lossy, &length);
        EXPECT_EQ(std::string(text, length), c.lossy);
        if (c.message != nullptr) {
            EXPECT_EQ(plain, VORLAX_NIL);
            EXPECT_EQ(checked.status, uint32_t{VORLAX_HOST_ERROR});
            EXPECT_EQ(checked.value, VORLAX_NIL);
            EXPECT_STREQ(checked.message, c.message);
        } else {
            ASSERT_EQ(checked.status, uint32_t{VORLAX_HOST_OK});
            // `text` is reused, and each str() text is copied into a string before the next
            // conversion can overwrite it.
            text = vorlax_host_to_str(plain, &length);
            EXPECT_EQ(std::string(text, length), c.bytes);
            text = vorlax_host_to_str(checked.value, &length);
            EXPECT_EQ(std::string(text, length), c.bytes);
        }
        // For refused input two of the three words are nil, which release accepts.
        for (ValueWord v : {plain, checked.value, lossy}) vorlax_host_release(v);
    }
    VxHostResult null_text = vorlax_host_make_str_checked(nullptr, 5);
    EXPECT_STREQ(null_text.message, "vorlax_host_make_str: utf8 is NULL but length is 5");
    EXPECT_EQ(vorlax_host_make_str_lossy(nullptr, 5), VORLAX_NIL);
}

// A message held from a result stays valid across the calls a host makes before its own output:
// io's write() that flushes io's buffer, a str()/repr(), a successful build, a failed load.
TEST_F(HostLibrary, HeldMessagesSurviveAFlushAndOtherKindsOfText) {
    VxHostResult unknown = vorlax_host_call(io, "prnt", nullptr, 0, nullptr, nullptr, 0);
    ASSERT_EQ(unknown.status, uint32_t{VORLAX_HOST_ERROR});
    // Keeps the bare pointer, not a copy, so the later comparisons read the host's own storage and
    // would notice an overwrite.
    const char* message = unknown.message;
    ValueWord shown = str("shown");
    const char* display = vorlax_host_to_repr(shown, nullptr);
    const char* load_error = nullptr;
    ASSERT_EQ(vorlax_host_load("/nonexistent/plugin.so", &load_error), nullptr);

    VxHostResult flushed = vorlax_host_call(io, "write", nullptr, 0, nullptr, nullptr, 0);
    EXPECT_EQ(flushed.status, uint32_t{VORLAX_HOST_OK});
    EXPECT_EQ(flushed.message, nullptr);
    // The set takes over `shown`, so the release of the set at the end frees the string too.
    VxHostResult set = vorlax_host_make_set(&shown, 1);
    ASSERT_EQ(set.status, uint32_t{VORLAX_HOST_OK});
    EXPECT_STREQ(message, "unknown function");
    EXPECT_STREQ(display, "'shown'");
    EXPECT_NE(std::string(load_error).find("/nonexistent/plugin.so"), std::string::npos) << load_error;

    // A text of each kind is replaced by the next text of its own kind only.
    EXPECT_STREQ(vorlax_host_to_str(set.value, nullptr), "{'shown'}");
    EXPECT_STREQ(message, "unknown function");
    const char* second = nullptr;
    // Replaces the text of the earlier load error, while the call message must stay as it was.
    vorlax_host_load("", &second);
    EXPECT_STREQ(message, "unknown function");
    EXPECT_STREQ(vorlax_host_call(io, "nope", nullptr, 0, nullptr, nullptr, 0).message, "unknown function");
    vorlax_host_release(set.value);
}

// A program that loads io and sys, uses them, releases everything and unloads them is back at 0
// live blocks; the attribute values kept for the process are counted apart, exactly.
TEST(HostLibraryBlocks, LiveBlocksReachZeroAfterUnloading) {
    std::string answer = test::answer_in_child([] {
        std::string notes;
        auto note = [&](const std::string& what, int64_t value) { notes += what + "=" + std::to_string(value) + " "; };
        note("start", vorlax_host_live_blocks());
        const char* error = nullptr;
        VxHostPlugin* sys = vorlax_host_load(VORLAX_SYS_LIBRARY, &error);
        VxHostPlugin* io = vorlax_host_load(VORLAX_IO_LIBRARY, &error);
        if (sys == nullptr || io == nullptr) return std::string("cannot load: ") + error;
        // Loading adds one library record each; the attribute values are counted apart.
        note("loaded", vorlax_host_live_blocks());
        int64_t attributes = vorlax_host_attribute_blocks();
        if (attributes <= 0) notes += "no-attribute-blocks ";

        ValueWord environ_dict = VORLAX_NIL, argv = VORLAX_NIL;
        vorlax_host_attribute(sys, "environ", &environ_dict);
        vorlax_host_attribute(sys, "argv", &argv);
        ValueWord args[] = {environ_dict, argv};
        std::fflush(stdout);
        int saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        VxHostResult printed = vorlax_host_call(io, "print", args, 2, nullptr, nullptr, 0);
        vorlax_host_call(io, "write", nullptr, 0, nullptr, nullptr, 0);
        dup2(saved, 1);
        close(null);
        close(saved);
        if (printed.status != VORLAX_HOST_OK) notes += "print failed ";
        char path[] = "/tmp/vorlax_host_blocks_XXXXXX";
        close(mkstemp(path));
        ValueWord open_args[] = {vorlax_host_make_str(path, std::strlen(path)), vorlax_host_make_str("w", 1)};
        VxHostResult file = vorlax_host_call(io, "open", open_args, 2, nullptr, nullptr, 0);
        for (ValueWord v : open_args) vorlax_host_release(v);
        vorlax_host_unload(io);  // the file object (a block) keeps io's library record alive, beside sys's
        note("io-unloaded-file-alive", vorlax_host_live_blocks());
        vorlax_host_release(file.value);
        unlink(path);
        vorlax_host_unload(sys);
        note("end", vorlax_host_live_blocks());
        // A library unloaded from the process builds its attribute values anew when it is loaded
        // again; those are counted apart as well.
        sys = vorlax_host_load(VORLAX_SYS_LIBRARY, &error);
        if (vorlax_host_attribute_blocks() < attributes) notes += "attribute-blocks-fell ";
        vorlax_host_unload(sys);
        note("after-reload", vorlax_host_live_blocks());
        return notes;
    });
    EXPECT_EQ(answer, "start=0 loaded=2 io-unloaded-file-alive=3 end=0 after-reload=0 ");
}

TEST(HostLibraryLoad, RefusesWhatIsNotAPlugin) {
    // Starts as null so that the check below proves the failed load set it.
    const char* error = nullptr;
    EXPECT_EQ(vorlax_host_load("/nonexistent/plugin.so", &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("/nonexistent/plugin.so"), std::string::npos) << error;
}

}  // namespace
}  // namespace vorlax
