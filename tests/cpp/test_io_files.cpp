// io.open and file handles through the built io library: the descriptor's call, call_method,
// get_attr, has_attr and release, as the VM drives them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/lib/plugin_host.h"
#include "host/lib/values.h"
#include "plugin_test_support.h"
#include "runtime/object/heap.h"
#include "host_results.h"

using namespace vorlax;
using vorlax::testing::on_new_thread;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives "" just as
// an empty one does, so a check against "" does not prove that the file exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// when this returns. Opening truncates old contents. On a FIFO the open waits for a reader.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the body as a string without checking the value's kind, so the caller must pass a string.
// The text is copied by length: it keeps NUL bytes and outlives the value.
std::string text_of(Value v) {
    const auto* body = v.body_as<StrBody>();
    return {body->text.data, static_cast<size_t>(body->text.length)};
}

// A keyword argument built for one call: an owner, or an immediate.
struct Keyword {
    std::string name;
    // Args takes the reference out through a const reference, because the elements of an
    // initializer_list are const.
    host::Part value;
};

// Values built for one call, owned here, lent to the call and released after it.
class Args {
public:
    // Each part's reference moves into m_owned, and the plain Value from get() goes into the list
    // the call will see. Two positional values and one keyword thus give m_values 2 entries,
    // m_keywords 1 and m_owned 3. The spans below borrow from these vectors, so the Args must
    // outlive the call.
    Args(std::initializer_list<host::Part> values, std::initializer_list<Keyword> keywords = {}) {
        for (const host::Part& v : values) m_values.push_back(m_owned.emplace_back(v.take()).get());
        for (const Keyword& k : keywords) m_keywords.push_back({k.name, m_owned.emplace_back(k.value.take()).get()});
    }
    std::span<const Value> span() const { return m_values; }
    std::span<const host::KeywordArg> keywords() const { return m_keywords; }
    // Views the Value array as the words the raw callbacks take, which relies on a Value having
    // the size and layout of one ValueWord. The pointer is good while this Args lives.
    const ValueWord* words() const { return reinterpret_cast<const ValueWord*>(m_values.data()); }
    size_t size() const { return m_values.size(); }

private:
    std::vector<Value> m_values;  // lent to the call
    std::vector<host::KeywordArg> m_keywords;
    std::vector<OwnedValue> m_owned;  // the references of both
};

OwnedValue str(std::string_view text) { return host::make_str(text); }

// Fixture with two routes into io. open, method and host::get_attr go through the host, and a file
// comes back as an OwnedValue that releases its handle when dropped. raw_open and raw_method call
// the descriptor directly and give a bare handle number, which the test must release itself or
// deliberately leave to the thread's end.
class IoFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto opened = host::Plugin::open(VORLAX_IO_LIBRARY);
        ASSERT_TRUE(opened.ok()) << opened.error();
        // release() gives up the owner's hold, so nothing here destroys the plug-in between tests
        // or at the end of the suite.
        s_plugin = std::move(opened).value().release();
    }

    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs this writable string, and
        // the real directory name can be read from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "vorlax-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    // Runs after the test body's locals are gone, so handles held in OwnedValues there have been
    // released before their files are removed.
    void TearDown() override { fs::remove_all(m_dir); }

    // Builds a path and creates nothing; tests that need the file to exist call write_file first.
    fs::path file(const char* name) const { return m_dir / name; }
    static const PluginDescriptor& io() { return s_plugin->descriptor(); }

    // io.open(args..., keywords...) through the host: a handle comes back as a plug-in object.
    static Result<OwnedValue> open(std::initializer_list<host::Part> args, std::initializer_list<Keyword> keywords = {}) {
        // Keeps the arguments alive until the call has returned; they are released when this
        // function ends.
        Args owned(args, keywords);
        return s_plugin->call("open", owned.span(), owned.keywords());
    }
    // Opens and expects success; the plug-in object is the caller's, released where its holder goes
    // (or is emptied: releasing a file is what many tests below watch).
    static OwnedValue open_ok(const fs::path& path, const char* mode) {
        // A failure is recorded without ending the test, since ASSERT macros need a void function.
        // The caller then gets an empty holder.
        Result<OwnedValue> outcome = open({str(path.string()), str(mode)});
        EXPECT_TRUE(outcome.ok()) << message_of(outcome);
        return outcome ? std::move(outcome).value() : OwnedValue();
    }
    // The object must be a plug-in object, as its body is read unchecked. The number is a slot in
    // the calling thread's table, which is why tests can predict it.
    static uint64_t handle_of(Value object) { return object.body_as<PluginObjectBody>()->handle; }
    static uint64_t handle_of(const OwnedValue& object) { return handle_of(object.get()); }

    // A method call whose string, integer or None result is returned as text ("" for None).
    static Result<OwnedValue> method(Value object, const char* name, std::initializer_list<host::Part> args = {}) {
        Args owned(args);
        return host::call_method(object, name, owned.span());
    }
    static Result<OwnedValue> method(const OwnedValue& object, const char* name,
                                     std::initializer_list<host::Part> args = {}) {
        return method(object.get(), name, args);
    }
    static std::string method_text(const OwnedValue& object, const char* name, std::initializer_list<host::Part> args = {}) {
        return method_text(object.get(), name, args);
    }
    // The result goes to text_of unchecked, so this suits methods that return a string, such as
    // read and readline. A failed call gives "" but also records a failure, so it cannot pass for
    // the end of the file. The text is copied before the outcome releases its string.
    static std::string method_text(Value object, const char* name, std::initializer_list<host::Part> args = {}) {
        Result<OwnedValue> outcome = method(object, name, args);
        EXPECT_TRUE(outcome.ok()) << name << ": " << message_of(outcome);
        if (!outcome.ok()) return {};
        return text_of(value_of(outcome));
    }

    // The raw callbacks, for handles the host does not own.
    static CallResult raw_open(const std::string& path, const char* mode) {
        // Args owns the two strings until the callback returns. On success the result's value is
        // the handle number, and no holder here will release it.
        Args args{str(path), str(mode)};
        return io().call("open", args.words(), args.size(), nullptr, nullptr, 0);
    }
    // The handle is looked up in the calling thread's table, so use it on the thread that opened
    // it. A string result carries a reference the caller has to adopt; an error is found in
    // message.
    static CallResult raw_method(uint64_t handle, const char* name, std::initializer_list<host::Part> values = {}) {
        Args args(values);
        // The last three arguments are the keyword names, the keyword values and their count:
        // here, no keywords.
        return io().call_method(handle, name, args.words(), args.size(), nullptr, nullptr, 0);
    }

    static host::Plugin* s_plugin;  // kept loaded for the whole process
    // A fresh directory for each test, so names such as "f" can be used again from test to test.
    fs::path m_dir;
};

host::Plugin* IoFiles::s_plugin = nullptr;

// ---- open: argument errors -------------------------------------------------------------------

TEST_F(IoFiles, OpenArgumentErrorsComeInBindingValuePathModeOrder) {
    // This names the function and does not call it; each none() below makes a nil value.
    auto none = Value::nil;
    struct Case {
        Args args;  // the call's positional and keyword arguments, released with the case
        std::string message;
    };
    // The cases follow the order of the checks: binding (argument count, unknown and repeated
    // keywords), then the values of the restricted parameters, then the path, then the mode.
    // Several cases carry two errors to show which one wins.
    std::vector<Case> cases;
    auto add = [&](std::initializer_list<host::Part> args, std::initializer_list<Keyword> keywords, std::string message) {
        cases.push_back({Args(args, keywords), std::move(message)});
    };
    const std::string unsupported = " is not supported by the native io backend ";
    // Nine values for eight parameters. The count alone decides, before any of the values is
    // judged.
    add({str("f"), str("r"), Value::integer(-1), str("utf-8"), str("strict"), none(), Value::boolean(true),
         none(), none()},
        {}, "TypeError: open() takes from 1 to 8 positional arguments but 9 were given");
    add({str("f")}, {{"bogus", Value::integer(1)}}, "TypeError: open() got an unexpected keyword argument 'bogus'");
    // The second positional argument has already bound mode, so the keyword is a duplicate
    // although both modes would be valid.
    add({str("f"), str("w")}, {{"mode", str("a")}}, "TypeError: open() got multiple values for argument 'mode'");
    add({}, {{"file", str("f")}, {"file", str("g")}}, "TypeError: open() got multiple values for argument 'file'");
    // Keywords are bound in the order given: 'bogus' is met before the second 'file', so the
    // unknown name is reported and not the repetition.
    add({}, {{"bogus", none()}, {"file", str("f")}, {"file", none()}},
        "TypeError: open() got an unexpected keyword argument 'bogus'");
    add({str("f")}, {{"buffering", Value::integer(0)}}, "TypeError: open() buffering=0" + unsupported + "(default only)");
    // The values are checked before the path is looked at.
    add({Value::integer(5)}, {{"buffering", Value::integer(0)}},
        "TypeError: open() buffering=0" + unsupported + "(default only)");
    // Equal to the default -1 as a number, but a float, so it is refused. The message shows it as
    // -1.0, which tells it apart from the integer.
    add({str("f")}, {{"buffering", Value::from_float(-1.0)}},
        "TypeError: open() buffering=-1.0" + unsupported + "(default only)");
    add({str("f")}, {{"encoding", str("latin-1")}}, "TypeError: open() encoding='latin-1'" + unsupported + "(utf-8 only)");
    // A name that merely begins with an accepted one must not match.
    add({str("f")}, {{"encoding", str("utf-88")}}, "TypeError: open() encoding='utf-88'" + unsupported + "(utf-8 only)");
    add({str("f")}, {{"encoding", Value::integer(8)}}, "TypeError: open() encoding=8" + unsupported + "(utf-8 only)");
    add({str("f")}, {{"errors", str("Strict")}}, "TypeError: open() errors='Strict'" + unsupported + "(default only)");
    // An empty string is not None, so it does not count as the default.
    add({str("f")}, {{"newline", str("")}}, "TypeError: open() newline=''" + unsupported + "(default only)");
    add({str("f")}, {{"closefd", Value::boolean(false)}}, "TypeError: open() closefd=False" + unsupported + "(default only)");
    // The integer 1 does not stand in for True: the default is matched by type as well as by
    // value.
    add({str("f")}, {{"closefd", Value::integer(1)}}, "TypeError: open() closefd=1" + unsupported + "(default only)");
    add({str("f")}, {{"opener", Value::integer(3)}}, "TypeError: open() opener=3" + unsupported + "(default only)");
    // Parameter order decides, not keyword order.
    add({str("f")}, {{"opener", Value::integer(3)}, {"errors", str("x")}},
        "TypeError: open() errors='x'" + unsupported + "(default only)");
    add({}, {}, "open() requires a string path");
    add({Value::integer(5)}, {}, "open() requires a string path");
    // Both the path and the mode are wrong here; the path is reported because it is checked first.
    add({none(), str("rb")}, {}, "open() requires a string path");
    add({str("f"), Value::integer(1)}, {}, "open() mode must be a string");
    // The mode must match as a whole and in case, so a trailing space, an extra letter or an empty
    // string is refused.
    for (const char* mode : {"rb", "r+", "", "R", "w ", "ra"}) add({str("f"), str(mode)}, {}, "open() mode must be 'r', 'w', or 'a'");

    for (const Case& c : cases) {
        // Calls the plug-in directly because the arguments already live in the case's Args. The
        // is_exit check below keeps an exit outcome from passing as an ordinary error.
        Result<OwnedValue> outcome = s_plugin->call("open", c.args.span(), c.args.keywords());
        EXPECT_TRUE(!outcome.ok() && !is_exit(outcome));
        EXPECT_EQ(message_of(outcome), c.message);
    }
}

TEST_F(IoFiles, OpenAcceptsEveryParameterAtItsDefault) {
    write_file(file("f"), "x");
    std::string path = file("f").string();
    std::vector<Result<OwnedValue>> opened;
    // All eight parameters by position, each at its default value.
    opened.push_back(open({str(path), str("r"), Value::integer(-1), str("utf-8"), str("strict"), Value::nil(),
                           Value::boolean(true), Value::nil()}));
    // None for the mode is accepted like a mode left out.
    opened.push_back(open({str(path), Value::nil()}));
    // Case, hyphens and underscores do not matter in the encoding name, so even "U_T-F8" is
    // accepted as utf-8.
    for (const char* encoding : {"U_T-F8", "utf8", "UTF-8", "Utf_8"}) {
        opened.push_back(open({str(path)}, {{"encoding", str(encoding)}}));
    }
    // Keywords may come in any order, and the path itself may be one of them.
    opened.push_back(open({}, {{"opener", Value::nil()}, {"file", str(path)}, {"closefd", Value::boolean(true)},
                               {"buffering", Value::integer(-1)}, {"errors", Value::nil()}, {"mode", str("a")}}));
    for (Result<OwnedValue>& outcome : opened) EXPECT_TRUE(outcome.ok()) << message_of(outcome);
}

TEST_F(IoFiles, OpenSystemErrorsNameThePath) {
    fs::create_directory(file("dir"));
    write_file(file("plain"), "");
    const std::string missing = file("missing.txt").string(), dir = file("dir").string();
    // A plain file used as a directory, so the system answers "Not a directory" and not "No such
    // file".
    const std::string missing_parent = file("plain").string() + "/x";
    // The opens run while this array is built. For the directory, the system lets a read-only open
    // succeed, so that message carries no os error number; opening it to write or append fails in
    // the system itself with error 21. The NUL paths need an explicit length of 3, or the string
    // would stop at 'a', and the message shows the NUL as '?'.
    const std::pair<Result<OwnedValue>, std::string> cases[] = {
        {open({str(missing)}), "FileNotFoundError: No such file or directory (os error 2): '" + missing + "'"},
        {open({str(dir)}), "IsADirectoryError: Is a directory: '" + dir + "'"},
        // Any failure to open for reading takes the same prefix.
        {open({str(missing_parent)}), "FileNotFoundError: Not a directory (os error 20): '" + missing_parent + "'"},
        {open({str(dir), str("w")}), "IOError: Is a directory (os error 21): '" + dir + "'"},
        {open({str(dir), str("a")}), "IOError: Is a directory (os error 21): '" + dir + "'"},
        {open({str(missing + "/x"), str("w")}), "IOError: No such file or directory (os error 2): '" + missing + "/x'"},
        {open({str(std::string("a\0b", 3))}), "FileNotFoundError: file name contained an unexpected NUL byte: 'a?b'"},
        {open({str(std::string("a\0b", 3)), str("w")}), "IOError: file name contained an unexpected NUL byte: 'a?b'"},
    };
    for (const auto& [outcome, message] : cases) {
        EXPECT_TRUE(!outcome.ok() && !is_exit(outcome));
        EXPECT_EQ(message_of(outcome), message);
    }
}

TEST_F(IoFiles, OpenForReadingWithoutPermissionIsFileNotFound) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    write_file(file("secret"), "x");
    fs::permissions(file("secret"), fs::perms::none);
    Result<OwnedValue> outcome = open({str(file("secret").string())});
    EXPECT_EQ(message_of(outcome), "FileNotFoundError: Permission denied (os error 13): '" + file("secret").string() + "'");
}

TEST_F(IoFiles, NewFilesGetReadWriteBitsLessTheUmaskAndDescriptorsCloseOnExec) {
    // 0666 less 027 leaves 0640: read and write for the owner, read for the group, nothing for
    // others. The umask belongs to the whole process, so it is put back right after the open.
    mode_t previous = umask(027);
    OwnedValue handle = open_ok(file("new"), "w");
    umask(previous);
    EXPECT_EQ(fs::status(file("new")).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Find the descriptor by its target and read its flags.
    int found = -1;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // The error_code overload keeps an entry that cannot be read from throwing. The link
        // target is compared as text, so the temporary directory's path must be free of symbolic
        // links.
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == file("new")) found = std::stoi(entry.path().filename().string());
    }
    // Must stop the test when nothing was found: fcntl(-1) returns -1, whose bits include
    // FD_CLOEXEC, so the next check would pass without a descriptor.
    ASSERT_GE(found, 0);
    EXPECT_TRUE(fcntl(found, F_GETFD) & FD_CLOEXEC);
}

// ---- the table ---------------------------------------------------------------------------------

TEST_F(IoFiles, HandlesStartAtZeroAndTheLowestFreeSlotIsReused) {
    write_file(file("f"), "x");
    // A new thread begins without a table, so the slot numbers do not depend on what other tests
    // left open on the main thread.
    on_new_thread([&] {
        OwnedValue first = open_ok(file("f"), "r");
        EXPECT_EQ(handle_of(first), 0u);
        OwnedValue second = open_ok(file("f"), "r");
        OwnedValue third = open_ok(file("f"), "r");
        EXPECT_EQ(handle_of(third), 2u);
        // Slot 0 is freed first and slot 1 after it, while slot 2 stays taken. The next open gets
        // 0, which shows that the lowest free slot is chosen and not the one freed last.
        first = OwnedValue();
        second = OwnedValue();
        OwnedValue again = open_ok(file("f"), "r");
        EXPECT_EQ(handle_of(again), 0u);
        // A failed open leaves the table as it was.
        EXPECT_FALSE(open({str(file("missing").string())}).ok());
        // Slot 1 is the lowest one free. Had the failed open kept it, this handle would be 3.
        OwnedValue next = open_ok(file("f"), "r");
        EXPECT_EQ(handle_of(next), 1u);
    });
}

TEST_F(IoFiles, ReleasingAFreeOrUnknownHandleIsIgnored) {
    write_file(file("f"), "x");
    on_new_thread([&] {
        // Raw calls, because a host object releases its handle by itself and would get in the way
        // of the repeated releases.
        CallResult opened = raw_open(file("f").string(), "r");
        ASSERT_EQ(opened.status, STATUS_OK);
        ASSERT_EQ(opened.kind, KIND_HANDLE);
        EXPECT_EQ(opened.value, 0u);
        io().release(0);
        // Slot 0 is already free here, 7 lies past the end of the table, and UINT64_MAX would
        // expose index arithmetic that wraps. The reopen then gets slot 0 again, so the table
        // still works.
        io().release(0);
        io().release(7);
        io().release(UINT64_MAX);
        CallResult reopened = raw_open(file("f").string(), "r");
        EXPECT_EQ(reopened.value, 0u);
        io().release(0);
    });
}

TEST_F(IoFiles, HandlesArePerThread) {
    write_file(file("main"), "main thread\n");
    write_file(file("other"), "other thread\n");
    on_new_thread([&] {
        CallResult mine = raw_open(file("main").string(), "r");
        ASSERT_EQ(mine.value, 0u);
        // The outer thread still holds its handle 0, so the same number names two different files
        // at once.
        on_new_thread([&] {
            // No table yet on this thread: handle 0 names nothing.
            EXPECT_STREQ(raw_method(0, "read").message, "invalid file handle");
            CallResult theirs = raw_open(file("other").string(), "r");
            ASSERT_EQ(theirs.value, 0u);
            CallResult line = raw_method(0, "readline");
            ASSERT_EQ(line.status, STATUS_OK);
            OwnedValue text = OwnedValue::adopt(Value::from_bits(line.value));  // handed out with its reference
            EXPECT_EQ(text_of(text.get()), "other thread\n");
            io().release(0);
        });
        // The other thread has released its own handle 0 by now; this file must still be open and
        // at its first line.
        CallResult line = raw_method(0, "readline");
        ASSERT_EQ(line.status, STATUS_OK);
        OwnedValue text = OwnedValue::adopt(Value::from_bits(line.value));
        EXPECT_EQ(text_of(text.get()), "main thread\n");
        io().release(0);
    });
}

TEST_F(IoFiles, ManyThreadsAtOnceWriteAndReadTheirOwnFiles) {
    constexpr int THREADS = 8, LINES = 200;
    auto line = [](int t, int i) { return "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n"; };
    // Holds all eight threads until the last has arrived, so that their opens and writes really
    // overlap.
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            const fs::path path = m_dir / (std::string("f").append(std::to_string(t)));
            start.arrive_and_wait();
            OwnedValue writer = open_ok(path, "w");
            for (int i = 0; i < LINES; ++i) {
                std::string text = line(t, i);
                // write returns a count of code points; these lines are ASCII, so it equals the
                // byte count.
                EXPECT_EQ(value_of(method(writer, "write", {str(text)})), Value::integer(static_cast<int64_t>(text.size())));
            }
            writer = OwnedValue();  // the last release writes out and closes
            OwnedValue reader = open_ok(path, "r");
            for (int i = 0; i < LINES; ++i) EXPECT_EQ(method_text(reader, "readline"), line(t, i));
            EXPECT_EQ(method_text(reader, "readline"), "");
            reader = OwnedValue();
            // Never released: the thread's end writes it out.
            CallResult appender = raw_open(path.string(), "a");
            ASSERT_EQ(appender.status, STATUS_OK);
            ASSERT_EQ(raw_method(appender.value, "write", {str("tail\n")}).status, STATUS_OK);
        });
    }
    // The joins must come before the check, because each "tail\n" reaches its file only when its
    // thread ends.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) {
        std::string expected;
        for (int i = 0; i < LINES; ++i) expected += line(t, i);
        EXPECT_EQ(read_file(m_dir / (std::string("f").append(std::to_string(t)))), expected + "tail\n") << "thread " << t;
    }
}

// ---- reading -------------------------------------------------------------------------------------

TEST_F(IoFiles, ReadlineReturnsEachLineThenTheEmptyString) {
    write_file(file("f"), "a\nb");
    OwnedValue handle = open_ok(file("f"), "r");
    // A line keeps its newline, and the last one comes back as it is without one. At the end of
    // the file "" is returned again and again, and read agrees.
    EXPECT_EQ(method_text(handle, "readline"), "a\n");
    EXPECT_EQ(method_text(handle, "readline"), "b");
    EXPECT_EQ(method_text(handle, "readline"), "");
    EXPECT_EQ(method_text(handle, "readline"), "");
    EXPECT_EQ(method_text(handle, "read"), "");
}

TEST_F(IoFiles, ReadIgnoresItsArgumentAndReturnsTheRestAfterBufferedLines) {
    write_file(file("f"), "first\nsecond\nthird é\n");
    OwnedValue handle = open_ok(file("f"), "r");
    EXPECT_EQ(method_text(handle, "readline", {Value::integer(2)}), "first\n");
    // The earlier readline may have buffered bytes beyond its own line; read has to return those
    // first and then the rest of the file. Neither the 2 nor the 10 limits the result.
    EXPECT_EQ(method_text(handle, "read", {Value::integer(10)}), "second\nthird é\n");
    EXPECT_EQ(method_text(handle, "read"), "");
}

TEST_F(IoFiles, InvalidUtf8IsConsumedAndReported) {
    write_file(file("f"), "ok\nbad \xFF line\nnext\n");
    OwnedValue handle = open_ok(file("f"), "r");
    EXPECT_EQ(method_text(handle, "readline"), "ok\n");
    EXPECT_EQ(message_of(method(handle, "readline")), "readline error: stream did not contain valid UTF-8");
    // The failed call consumed the bad line up to its newline, so reading goes on with the line
    // after it.
    EXPECT_EQ(method_text(handle, "readline"), "next\n");
    handle = OwnedValue();

    write_file(file("g"), "fine\xE2\x82");  // ends inside a sequence
    handle = open_ok(file("g"), "r");
    EXPECT_EQ(message_of(method(handle, "read")), "read error: stream did not contain valid UTF-8");
    // The failed read consumed the whole file, so the valid "fine" before the broken sequence is
    // not returned later either.
    EXPECT_EQ(method_text(handle, "read"), "");
}

TEST_F(IoFiles, FilesLargerThanTheBufferReadBackWhole) {
    // Lines of growing length, some longer than the 8192-byte buffer, with multi-byte text.
    std::string contents;
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) {
        std::string line = std::to_string(i) + ":" + std::string(static_cast<size_t>(i * 53 % 20000), 'x') + "é\n";
        lines.push_back(line);
        contents += line;
    }
    write_file(file("big"), contents);
    OwnedValue handle = open_ok(file("big"), "r");
    for (size_t i = 0; i < lines.size(); ++i) {
        // Compares inside ASSERT_TRUE so that a failure prints the line number and not thousands
        // of characters.
        ASSERT_TRUE(method_text(handle, "readline") == lines[i]) << "line " << i;
    }
    EXPECT_EQ(method_text(handle, "readline"), "");
    handle = OwnedValue();

    handle = open_ok(file("big"), "r");
    // Taking one short line first leaves read to join what is already buffered with the rest of
    // the file.
    EXPECT_EQ(method_text(handle, "readline"), lines[0]);
    EXPECT_TRUE(method_text(handle, "read") == contents.substr(lines[0].size()));
}

// A line that spans a refill of the 8192-byte buffer is checked whole: an invalid byte in the first
// part is found also when the second part is all ASCII, and the reverse.
TEST_F(IoFiles, ALineAcrossTheBufferBoundaryIsCheckedWhole) {
    // Both lines are 9002 bytes long, so 810 bytes lie past the first 8192. The invalid byte is at
    // offset 8000 in one line, before the boundary, and at 9000 in the other, after it.
    const std::string ascii_a(8000, 'a'), ascii_b(1000, 'b');
    for (const std::string& line : {ascii_a + "\xFF" + ascii_b + "\n", ascii_a + ascii_b + "\xFF\n"}) {
        SCOPED_TRACE(line.find('\xFF'));
        write_file(file("f"), line + "next\n");
        OwnedValue handle = open_ok(file("f"), "r");
        EXPECT_EQ(message_of(method(handle, "readline")), "readline error: stream did not contain valid UTF-8");
        // The parts of the bad line on both sides of the boundary must be consumed for this line
        // to come next.
        EXPECT_EQ(method_text(handle, "readline"), "next\n");
    }
}

TEST_F(IoFiles, ReadFailuresAreReportedWithTheSystemsText) {
    // Reading /proc/self/mem at offset 0 fails: nothing is mapped there.
    OwnedValue handle = open_ok("/proc/self/mem", "r");
    EXPECT_EQ(message_of(method(handle, "read")), "read error: Input/output error (os error 5)");
    // The failed read is not remembered as the end of the file: the next call tries again and
    // reports the error, and does not return "".
    EXPECT_EQ(message_of(method(handle, "readline")), "readline error: Input/output error (os error 5)");
}

TEST_F(IoFiles, FilesWithoutASizeReadWhole) {
    // A pipe has no size to go by: the result grows as the data comes.
    ASSERT_EQ(mkfifo(file("pipe").c_str(), 0600), 0);
    const std::string data = std::string(50000, 'q') + "\nend";
    // Needs its own thread: opening a FIFO to write waits for a reader and opening it to read
    // waits for a writer, so one thread doing both in turn would hang.
    std::thread writer([&] { write_file(file("pipe"), data); });
    OwnedValue handle = open_ok(file("pipe"), "r");
    // read ends when the writer closes its end of the pipe, after 50004 bytes.
    std::string text = method_text(handle, "read");
    // The writer's open waits for a reader: one of the test's own lets it go on (and write what
    // the pipe holds) also when io did not open the pipe, so the join cannot wait for ever.
    int reader = ::open(file("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    close(reader);
    EXPECT_TRUE(text == data) << text.size();
}

// ---- writing -------------------------------------------------------------------------------------

TEST_F(IoFiles, WriteCountsCodePointsAndWritesUtf8) {
    OwnedValue handle = open_ok(file("f"), "w");
    Result<OwnedValue> written = method(handle, "write", {str("é")});
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(value_of(written), Value::integer(1));
    // A value that is not a string is written as its text, here "5", and the count is that text's
    // length. Further arguments are ignored.
    written = method(handle, "write", {Value::integer(5), str("ignored")});
    EXPECT_EQ(value_of(written), Value::integer(1));
    // Four code points (a, the emoji, b and the newline) but seven bytes in UTF-8.
    written = method(handle, "write", {str("a\U0001F600b\n")});
    EXPECT_EQ(value_of(written), Value::integer(4));
    written = method(handle, "write", {str("")});
    EXPECT_EQ(value_of(written), Value::integer(0));
    EXPECT_EQ(value_of(method(handle, "close")), Value::nil());
    // The literal is split because a hex escape takes as many hex digits as follow, and "5a" would
    // become part of \xA9.
    EXPECT_EQ(read_file(file("f")), "\xC3\xA9" "5a\U0001F600b\n");
}

TEST_F(IoFiles, WrittenDataReachesTheFileOnCloseAndOnRelease) {
    OwnedValue closed = open_ok(file("closed"), "w");
    EXPECT_TRUE(method(closed, "write", {str("kept")}).ok());
    EXPECT_EQ(read_file(file("closed")), "");  // still buffered
    EXPECT_TRUE(method(closed, "close").ok());
    EXPECT_EQ(read_file(file("closed")), "kept");

    OwnedValue released = open_ok(file("released"), "w");
    EXPECT_TRUE(method(released, "write", {str("also kept")}).ok());
    // Dropping the holder releases the handle, which writes the buffer out without a close call.
    released = OwnedValue();
    EXPECT_EQ(read_file(file("released")), "also kept");
}

TEST_F(IoFiles, EveryReleaseWritesOutEvenWhenReferencesRemain) {
    OwnedValue handle = open_ok(file("f"), "w");
    // __enter__ returns the same handle with one more reference, so two host objects now stand for
    // one open file.
    Result<OwnedValue> entered = method(handle, "__enter__");
    ASSERT_TRUE(entered.ok());
    EXPECT_EQ(handle_of(value_of(entered)), handle_of(handle));
    EXPECT_TRUE(method(handle, "write", {str("early")}).ok());
    // Releases one of the two references. The buffered text is written out, yet the file stays
    // open for the other, as the next two checks show.
    entered = OwnedValue();
    EXPECT_EQ(read_file(file("f")), "early");
    EXPECT_EQ(value_of(host::get_attr(handle.get(), "closed")), Value::boolean(false));
}

TEST_F(IoFiles, WritesAroundTheBufferSizeKeepTheirOrder) {
    // Small writes, writes that fill the buffer exactly, and writes larger than the buffer.
    std::string expected;
    OwnedValue handle = open_ok(file("f"), "w");
    // With an 8192-byte buffer, 1 and 8190 leave one byte free, and the next 1 forces a write-out.
    // Each text of 8192 or more goes straight to the file, so whatever is buffered must go out
    // before it or the chunks would change places.
    const size_t sizes[] = {1, 8190, 1, 1, 8192, 8191, 20000, 3, 8192, 100000, 5};
    char fill = 'a';
    for (size_t size : sizes) {
        // Each chunk has its own letter, a to k, so chunks in the wrong order show up even when
        // the total size is right.
        std::string chunk(size, fill++);
        expected += chunk;
        Result<OwnedValue> written = method(handle, "write", {str(chunk)});
        EXPECT_EQ(value_of(written), Value::integer(static_cast<int64_t>(size)));
    }
    handle = OwnedValue();
    std::string written = read_file(file("f"));
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
}

TEST_F(IoFiles, TheBufferIsWrittenOutExactlyWhenATextDoesNotFitItsFreeSpace) {
    OwnedValue handle = open_ok(file("f"), "w");
    // Returns the size on disk after the write, which leaves out what is still buffered.
    auto write_then_size = [&](size_t length) {
        EXPECT_TRUE(method(handle, "write", {str(std::string(length, 'w'))}).ok());
        return fs::file_size(file("f"));
    };
    // A text stays in the buffer only if it is shorter than the free space, so one that would fill
    // the buffer exactly causes a write-out.
    EXPECT_EQ(write_then_size(1), 0u);
    EXPECT_EQ(write_then_size(8190), 0u);     // 8191 bytes buffered, 1 free
    EXPECT_EQ(write_then_size(1), 8191u);     // as long as the free space: out first, then buffered
    // The one buffered byte brings the file to 8192, and the 8192 new bytes follow directly, which
    // makes 16384.
    EXPECT_EQ(write_then_size(8192), 16384u); // out, then straight to the file
    EXPECT_EQ(write_then_size(8191), 16384u); // fits the emptied buffer
    EXPECT_TRUE(method(handle, "close").ok());
    // close adds the last 8191 buffered bytes: 16384 + 8191 = 24575.
    EXPECT_EQ(fs::file_size(file("f")), 24575u);
}

TEST_F(IoFiles, AppendAddsAndWriteTruncates) {
    write_file(file("f"), "old\n");
    OwnedValue appending = open_ok(file("f"), "a");
    EXPECT_TRUE(method(appending, "write", {str("more\n")}).ok());
    appending = OwnedValue();
    EXPECT_EQ(read_file(file("f")), "old\nmore\n");
    // Opening with "w" empties the file by itself; nothing is written through this handle.
    OwnedValue truncating = open_ok(file("f"), "w");
    truncating = OwnedValue();
    EXPECT_EQ(read_file(file("f")), "");
}

TEST_F(IoFiles, TheOwningThreadsEndWritesOutHandlesNeverReleased) {
    const std::string a = file("a").string(), b = file("b").string();
    on_new_thread([&] {
        ASSERT_EQ(raw_open(a, "w").value, 0u);
        ASSERT_EQ(raw_open(b, "a").value, 1u);
        ASSERT_EQ(raw_method(0, "write", {str("left open")}).status, STATUS_OK);
        // Longer than the buffer, so it goes straight to the file, while "tail" and the text of
        // handle 0 remain buffered until the thread's end writes them out.
        ASSERT_EQ(raw_method(1, "write", {str(std::string(10000, 'z'))}).status, STATUS_OK);
        ASSERT_EQ(raw_method(1, "write", {str("tail")}).status, STATUS_OK);
    });
    EXPECT_EQ(read_file(a), "left open");
    EXPECT_EQ(read_file(b), std::string(10000, 'z') + "tail");
}

TEST_F(IoFiles, WriteFailuresOnAFullDevice) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    OwnedValue handle = open_ok("/dev/full", "w");
    // The device refuses each write with "no space", but these 15 characters stay in the buffer,
    // so the error appears only at close.
    EXPECT_EQ(value_of(method(handle, "write", {str("fits the buffer")})), Value::integer(15));
    EXPECT_EQ(message_of(method(handle, "close")), "IOError: close failed: No space left on device (os error 28)");
    // A close that fails still closes the file, so the second close has nothing to write and
    // succeeds.
    EXPECT_EQ(value_of(host::get_attr(handle.get(), "closed")), Value::boolean(true));
    EXPECT_TRUE(method(handle, "close").ok());
    handle = OwnedValue();

    handle = open_ok("/dev/full", "w");
    // 9000 bytes do not fit the buffer, so the device is reached during write itself. The short
    // text after it is buffered, and __exit__ then fails just as close does.
    EXPECT_EQ(message_of(method(handle, "write", {str(std::string(9000, 'x'))})),
              "write error: No space left on device (os error 28)");
    EXPECT_TRUE(method(handle, "write", {str("x")}).ok());
    EXPECT_EQ(message_of(method(handle, "__exit__")), "IOError: close failed: No space left on device (os error 28)");
}

// A write-out that the system stops partway (here at the file size limit) gives the written bytes
// to the file and keeps the rest for the next write-out, in order; the refused text is not taken.
TEST_F(IoFiles, AWriteOutThatFailsPartwayKeepsTheUnwrittenRest) {
    const std::string path = file("limited").string();
    // Runs in a child process, so the file size limit and the ignored signal do not affect other
    // tests. 8000 A's are buffered with 192 bytes free, so the 1000 B's force a write-out, which
    // stops at 4096. The other 3904 A's are kept and the B's refused. With the limit restored,
    // close writes those 3904, and the file holds 8000 A's and no B.
    EXPECT_EXIT(
        {
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
            rlimit original;
            getrlimit(RLIMIT_FSIZE, &original);
            rlimit limited = original;
            limited.rlim_cur = 4096;
            setrlimit(RLIMIT_FSIZE, &limited);
            uint64_t handle = raw_open(path, "w").value;
            CallResult buffered = raw_method(handle, "write", {str(std::string(8000, 'A'))});
            CallResult refused = raw_method(handle, "write", {str(std::string(1000, 'B'))});
            std::string after_failure = read_file(path);
            setrlimit(RLIMIT_FSIZE, &original);
            CallResult closed = raw_method(handle, "close");
            std::string outcome = std::to_string(buffered.value) + "|" + refused.message + "|" +
                                  std::to_string(after_failure.size()) + "|" + std::to_string(closed.status) + "|" +
                                  (read_file(path) == std::string(8000, 'A') ? "whole" : "wrong");
            std::fprintf(stderr, "%s\n", outcome.c_str());
            std::_Exit(outcome == std::to_string(Value::integer(8000).bits()) +
                                      "|write error: File too large (os error 27)|4096|0|whole"
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// What a host's thread-exit action that runs after io's table went can do: a release is of a
// handle that no longer exists (its file was written out and closed with the table) and is
// ignored; any other use is a fatal error.
struct LateAction {
    enum class Kind { None, Release, Close };
    // None by default, so a thread that does not arm the action does nothing when it ends.
    Kind kind = Kind::None;
    const PluginDescriptor* io = nullptr;
    uint64_t handle = 0;
    // Runs as the thread exits and calls the descriptor directly with the stored handle, without
    // any host object.
    ~LateAction() {
        if (kind == Kind::Release) io->release(handle);
        if (kind == Kind::Close) io->call_method(handle, "close", nullptr, 0, nullptr, nullptr, 0);
    }
};
thread_local LateAction t_late_action;

TEST_F(IoFiles, AReleaseAfterTheThreadsTableWentIsIgnored) {
    const std::string path = file("late").string();
    // Made before io's table on the thread, so destroyed after it.
    auto open_then_leave = [&](LateAction::Kind kind) {
        on_new_thread([&] {
            // The first use on this thread, which constructs t_late_action. It must stay ahead of
            // raw_open, because thread-local objects are destroyed in reverse order of
            // construction.
            t_late_action.io = &io();
            CallResult opened = raw_open(path, "w");
            raw_method(opened.value, "write", {str("written")});
            t_late_action.handle = opened.value;
            // Armed last, once the handle is known.
            t_late_action.kind = kind;
        });
    };
    // The child exits with 0 only if the text is in the file, so the table's end must have written
    // it out before the late release came.
    EXPECT_EXIT(
        {
            open_then_leave(LateAction::Kind::Release);
            std::_Exit(read_file(path) == "written" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The expected text is matched against what the child process prints to stderr before it dies.
    EXPECT_DEATH(open_then_leave(LateAction::Kind::Close), "a module's handle table used after its thread's exit actions ran");
}

// ---- closing, context management, attributes --------------------------------------------------------

TEST_F(IoFiles, ClosedHandlesKeepTheirNameAndRefuseIo) {
    write_file(file("f"), "data\n");
    const std::string path = file("f").string();
    OwnedValue reader = open_ok(file("f"), "r");
    EXPECT_EQ(value_of(host::get_attr(reader.get(), "closed")), Value::boolean(false));
    EXPECT_EQ(value_of(method(reader, "close")), Value::nil());
    // Closing again is allowed and returns None like the first time.
    EXPECT_EQ(value_of(method(reader, "close")), Value::nil());
    EXPECT_EQ(message_of(method(reader, "read")), "read error: I/O operation on closed file");
    EXPECT_EQ(message_of(method(reader, "readline")), "readline error: I/O operation on closed file");
    // This handle is closed and was also opened for reading; "closed" is reported, so that check
    // comes before the one for the mode.
    EXPECT_EQ(message_of(method(reader, "write", {str("x")})), "write error: I/O operation on closed file");
    EXPECT_EQ(value_of(host::get_attr(reader.get(), "closed")), Value::boolean(true));
    // The name is the path as it was given to open, and both it and the mode can still be read
    // after close.
    EXPECT_EQ(text_of(value_of(host::get_attr(reader.get(), "name"))), path);
    EXPECT_EQ(text_of(value_of(host::get_attr(reader.get(), "mode"))), "r");

    OwnedValue writer = open_ok(file("g"), "a");
    EXPECT_EQ(message_of(method(writer, "read")), "read error: file not opened for reading");
    EXPECT_EQ(message_of(method(writer, "readline")), "readline error: file not opened for reading");
    // False tells a with statement not to suppress an exception. It is returned for a file that is
    // already closed, too.
    EXPECT_EQ(value_of(method(reader, "__exit__")), Value::boolean(false));
    OwnedValue reader2 = open_ok(file("f"), "r");
    EXPECT_EQ(message_of(method(reader2, "write", {str("x")})), "write error: file not opened for writing");
    EXPECT_EQ(value_of(method(writer, "__exit__")), Value::boolean(false));
}

TEST_F(IoFiles, EnterOnAClosedHandleNeedsTwoReleases) {
    write_file(file("f"), "x");
    on_new_thread([&] {
        ASSERT_EQ(raw_open(file("f").string(), "r").value, 0u);
        EXPECT_EQ(raw_method(0, "close").status, STATUS_OK);
        // open gave one reference, close took none away, and __enter__ adds a second, so the slot
        // is free only after two releases.
        CallResult entered = raw_method(0, "__enter__");
        EXPECT_EQ(entered.status, STATUS_OK);
        EXPECT_EQ(entered.kind, KIND_HANDLE);
        EXPECT_EQ(entered.value, 0u);
        io().release(0);
        EXPECT_EQ(raw_open(file("f").string(), "r").value, 1u);  // slot 0 still taken
        io().release(0);
        EXPECT_EQ(raw_open(file("f").string(), "r").value, 0u);  // now free
        // Slots 0 and 1 were both opened again above, one reference each.
        io().release(0);
        io().release(1);
    });
}

TEST_F(IoFiles, MethodAndAttributeErrors) {
    write_file(file("f"), "x");
    on_new_thread([&] {
        ASSERT_EQ(raw_open(file("f").string(), "r").value, 0u);
        // Begins with the closing quote, since the tests put the opening quote and the method's
        // name in front of it.
        const std::string method_value =
            "' is a method of a file, and the pure engine cannot take it as a value (call it directly, with "
            "positional arguments)";
        // Unknown handles: 1 was never opened, 99 is beyond the table.
        for (uint64_t handle : {uint64_t{1}, uint64_t{99}}) {
            for (const char* name : {"read", "readline", "close", "__enter__", "__exit__"})
                EXPECT_STREQ(raw_method(handle, name).message, "invalid file handle") << name;
            EXPECT_STREQ(raw_method(handle, "write", {str("x")}).message, "invalid file handle");
            // The missing argument is reported even for an unknown handle, so the count is checked
            // before the handle is looked up.
            EXPECT_STREQ(raw_method(handle, "write").message, "write() requires 1 argument");
            for (const char* name : {"mode", "name", "closed"})
                EXPECT_STREQ(io().get_attr(handle, name).message, "invalid file handle") << name;
            for (const char* name : {"read", "write", "close", "readline", "__enter__", "__exit__"})
                EXPECT_EQ(io().get_attr(handle, name).message, "TypeError: '" + std::string(name) + method_value);
        }
        EXPECT_STREQ(raw_method(0, "write").message, "write() requires 1 argument");
        EXPECT_STREQ(raw_method(0, "readlines").message, "unknown method");
        // mode is an attribute, and calling it as a method finds nothing.
        EXPECT_STREQ(raw_method(0, "mode").message, "unknown method");
        EXPECT_STREQ(io().get_attr(0, "readlines").message, "unknown attribute");
        // A name that is only the beginning of a known one does not match.
        EXPECT_STREQ(io().get_attr(0, "__enter").message, "unknown attribute");

        // Keywords are refused before the name is looked at, and before the handle.
        const char* names[] = {"end"};
        Args values{str("")};
        Args data{str("x")};
        for (const char* method : {"write", "readlines"}) {
            // Handle 5 is unknown and so is the method "readlines", yet all four combinations give
            // the keyword error.
            for (uint64_t handle : {uint64_t{0}, uint64_t{5}}) {
                CallResult result = io().call_method(handle, method, data.words(), 1, names, values.words(), 1);
                EXPECT_EQ(result.message, "TypeError: " + std::string(method) + "() got an unexpected keyword argument 'end'");
            }
        }

        for (const char* name : {"mode", "name", "closed", "read", "write", "close", "readline", "__enter__", "__exit__"}) {
            EXPECT_EQ(io().has_attr(0, name), 1) << name;
            // Handle 42 was never opened: has_attr answers from the name alone, unlike get_attr,
            // which reports an invalid handle for mode, name and closed.
            EXPECT_EQ(io().has_attr(42, name), 1) << name;
        }
        for (const char* name : {"readlines", "flush", "", "MODE", "__init__"}) EXPECT_EQ(io().has_attr(0, name), 0) << name;
        io().release(0);
    });
}

}  // namespace
