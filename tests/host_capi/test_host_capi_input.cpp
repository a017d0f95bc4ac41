// The host library under bad input: null pointers, null arrays with a count, null names, plug-ins
// used after they were unloaded, text that is not a number. Each row runs in a child process of its
// own, so a row that crashes fails alone and says how it ended; every row answers a short text of
// what the call did, which is compared with what the header promises.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "support/child_process.h"
#include "vorlax/host.h"

namespace vorlax {
namespace {

// Takes over the result's value and releases it, so a row can pass a call straight in and owes
// nothing afterwards. An error with a nil value and message "m" gives "error: m"; a successful
// call that returns nil gives "ok None".
std::string describe(const VxHostResult& result) {
    std::string text;
    switch (result.status) {
    case VORLAX_HOST_OK: text = std::string("ok ") + vorlax_host_to_repr(result.value, nullptr); break;
    case VORLAX_HOST_ERROR: text = "error"; break;
    case VORLAX_HOST_EXIT: text = "exit"; break;
    // An unlisted status shows its number, so a mismatch in the test log says which one came back.
    default: text = "status " + std::to_string(result.status); break;
    }
    // A result that is not OK has to carry nil. The suffix appears only when it does not, and then
    // the row's exact comparison fails.
    if (result.status != VORLAX_HOST_OK) text += result.value == VORLAX_NIL ? "" : " (value not nil)";
    // The message is appended for OK results too, so a success that wrongly carries a message no
    // longer equals a text such as "ok None".
    if (result.message != nullptr) text += std::string(": ") + result.message;
    // Released last, because the repr above still reads the value, and for every status, because
    // run_in_child counts the blocks left over.
    vorlax_host_release(result.value);
    return text;
}

// For a bare value, as the builders return it. Nil is spelled "nil" here, while the overload above
// shows the same word as "ok None". The value is released, so the caller must not use it again.
std::string describe(ValueWord word) {
    if (word == VORLAX_NIL) return "nil";
    std::string text = vorlax_host_to_repr(word, nullptr);
    vorlax_host_release(word);
    return text;
}

// A failed load is reported on the child's stderr and handed on as nullptr; it does not stop the
// row by itself.
VxHostPlugin* load(const char* path) {
    const char* error = nullptr;
    VxHostPlugin* plugin = vorlax_host_load(path, &error);
    if (plugin == nullptr) std::fprintf(stderr, "cannot load %s: %s\n", path, error);
    return plugin;
}

// io and sys, loaded in each child before its row runs.
VxHostPlugin* g_io = nullptr;
// Both are assigned only inside the child in run_in_child and stay null in the test program
// itself, so a row may read them only from within its function.
VxHostPlugin* g_sys = nullptr;

// Returns the handle after unloading it. The rows use it to check that the library recognises a
// stale handle: descriptor answers NULL, attribute answers -1 and call answers an error.
VxHostPlugin* unloaded_io() {
    VxHostPlugin* io = load(VORLAX_IO_LIBRARY);
    vorlax_host_unload(io);
    return io;
}

// The length comes from strlen, so the text must not be null and ends at its first zero byte. The
// caller owns the new value.
ValueWord str(const char* text) { return vorlax_host_make_str(text, std::strlen(text)); }

// A file object of io, open for writing on a scratch file that is gone again.
ValueWord scratch_file(VxHostPlugin* io) {
    // A writable array, because mkstemp replaces the X's in place with the name it chose.
    char path[] = "/tmp/vorlax_host_input_XXXXXX";
    // Only the unique name is wanted. The descriptor is closed at once, since io opens the path
    // itself.
    close(mkstemp(path));
    ValueWord args[] = {str(path), str("w")};
    VxHostResult file = vorlax_host_call(io, "open", args, 2, nullptr, nullptr, 0);
    // vorlax_host_call leaves the arguments with its caller, unlike the dict and set builders, so
    // both strings are released here. Otherwise each row using a scratch file would end in
    // "[blocks left alive]".
    vorlax_host_release(args[0]);
    vorlax_host_release(args[1]);
    // This removes the name only. The file io has open stays usable until it is closed, and
    // nothing remains in /tmp even if the row crashes later.
    unlink(path);
    return file.value;
}

// `expected` is compared with the whole answer, including any suffix that run_in_child adds. `run`
// is a std::function so that a row may also capture, as the integer text rows do.
struct Row {
    const char* name;
    std::function<std::string()> run;
    const char* expected;
};

// Runs `row` in a child process with io and sys loaded and answers what it returned, or how the
// child ended.
std::string run_in_child(const Row& row) {
    return test::answer_in_child([&row] {
        g_io = load(VORLAX_IO_LIBRARY);
        g_sys = load(VORLAX_SYS_LIBRARY);
        // Counted after both loads, because each loaded library adds a block of its own. With 2
        // blocks before, a row that ends with 3 has leaked one.
        int64_t before = vorlax_host_live_blocks();
        std::string answer = row.run();
        // Every row is thereby a leak check as well. The comparison is for inequality, so a count
        // that fell, as after one release too many, is reported too.
        if (vorlax_host_live_blocks() != before) answer += " [blocks left alive]";
        return answer;
    });
}

void run_rows(const std::vector<Row>& rows) {
    // EXPECT_EQ does not stop the loop, so the rows after a failing one still run.
    for (const Row& row : rows) EXPECT_EQ(run_in_child(row), row.expected) << row.name;
}

TEST(HostLibraryInput, LoadingAndUnloading) {
    run_rows({
        {"load(NULL)",
         [] {
             const char* error = nullptr;
             VxHostPlugin* plugin = vorlax_host_load(nullptr, &error);
             return std::string(plugin == nullptr ? "NULL: " : "loaded: ") + (error ? error : "(no error)");
         },
         "NULL: vorlax_host_load: the plug-in path is NULL"},
        {"load(\"\")",
         [] {
             const char* error = nullptr;
             VxHostPlugin* plugin = vorlax_host_load("", &error);
             return std::string(plugin == nullptr ? "NULL: " : "loaded: ") + (error ? error : "(no error)");
         },
         "NULL: vorlax_host_load: the plug-in path is empty"},
        {"load(NULL) without an error pointer",
         [] { return std::string(vorlax_host_load(nullptr, nullptr) == nullptr ? "NULL" : "loaded"); }, "NULL"},
        {"unload(NULL)",
         [] {
             // The text is reached only if the call returns; after a crash the answer says how the
             // child ended instead.
             vorlax_host_unload(nullptr);
             return std::string("no-op");
         },
         "no-op"},
        {"unload twice",
         [] {
             // unloaded_io has already unloaded the handle once, so this is the second time.
             vorlax_host_unload(unloaded_io());
             return std::string("no-op");
         },
         "no-op"},
        {"descriptor(NULL)", [] { return std::string(vorlax_host_descriptor(nullptr) ? "descriptor" : "NULL"); },
         "NULL"},
        {"descriptor(unloaded)",
         [] { return std::string(vorlax_host_descriptor(unloaded_io()) ? "descriptor" : "NULL"); }, "NULL"},
        {"attribute(NULL, ...)",
         [] {
             // Starts as True so that "nil" in the answer proves the call overwrote it; an
             // untouched value would give "-1 True".
             ValueWord value = VORLAX_TRUE;
             // The answer -1 marks a bad call, as distinct from 0 for an attribute the plug-in
             // does not have. The call is a statement of its own because `value` must be written
             // before describe reads it.
             int found = vorlax_host_attribute(nullptr, "platform", &value);
             return std::to_string(found) + " " + describe(value);
         },
         "-1 nil"},
        {"attribute(sys, NULL, ...)",
         [] {
             ValueWord value = VORLAX_TRUE;
             int found = vorlax_host_attribute(g_sys, nullptr, &value);
             return std::to_string(found) + " " + describe(value);
         },
         "-1 nil"},
        {"attribute(unloaded, ...)",
         [] {
             ValueWord value = VORLAX_TRUE;
             int found = vorlax_host_attribute(unloaded_io(), "x", &value);
             return std::to_string(found) + " " + describe(value);
         },
         "-1 nil"},
    });
}

TEST(HostLibraryInput, ModuleCalls) {
    // Static, so the rows' lambdas can use these arrays without capturing them. Nil and True own
    // no block, so they serve as arguments and as keyword values with nothing to release.
    static const ValueWord two[] = {VORLAX_NIL, VORLAX_TRUE};
    static const char* const names[] = {"sep"};
    // A valid array whose one entry is null, which tests the check of each name and not the check
    // of the array pointer.
    static const char* const null_name[] = {nullptr};
    run_rows({
        {"call(NULL, ...)", [] { return describe(vorlax_host_call(nullptr, "print", nullptr, 0, nullptr, nullptr, 0)); },
         "error: vorlax_host_call: the plug-in is NULL"},
        {"call(unloaded, ...)",
         [] { return describe(vorlax_host_call(unloaded_io(), "print", nullptr, 0, nullptr, nullptr, 0)); },
         "error: vorlax_host_call: the plug-in was unloaded"},
        {"call with a NULL function name",
         [] { return describe(vorlax_host_call(g_io, nullptr, nullptr, 0, nullptr, nullptr, 0)); },
         "error: vorlax_host_call: the function name is NULL"},
        {"call with NULL args and argc 2",
         [] { return describe(vorlax_host_call(g_io, "print", nullptr, 2, nullptr, nullptr, 0)); },
         "error: vorlax_host_call: args is NULL but argc is 2"},
        {"call with NULL keyword names",
         [] { return describe(vorlax_host_call(g_io, "print", two, 2, nullptr, two, 1)); },
         "error: vorlax_host_call: kw_names is NULL but kw_count is 1"},
        {"call with NULL keyword values",
         [] { return describe(vorlax_host_call(g_io, "print", two, 2, names, nullptr, 1)); },
         "error: vorlax_host_call: kw_values is NULL but kw_count is 1"},
        {"call with a NULL keyword name",
         [] { return describe(vorlax_host_call(g_io, "print", two, 2, null_name, two, 1)); },
         "error: vorlax_host_call: keyword name 0 is NULL"},
        {"call with empty NULL arrays (allowed)",
         [] { return describe(vorlax_host_call(g_io, "write", nullptr, 0, nullptr, nullptr, 0)); },
         "ok None"},
    });
}

// What `use` answers for a file object of `io` (loaded in the child), released afterwards.
template <class Use>
std::string with_scratch_file(Use use, VxHostPlugin* io = g_io) {
    // The default argument g_io is evaluated at each call, so it gives the handle loaded in the
    // child. `use` only borrows the file and must return its answer as text, since the file is
    // released before that answer is returned.
    ValueWord file = scratch_file(io);
    std::string answer = use(file);
    vorlax_host_release(file);
    return answer;
}

TEST(HostLibraryInput, MethodsAndAttributesOfObjects) {
    run_rows({
        {"call_method with a NULL method name",
         [] {
             return with_scratch_file([](ValueWord file) {
                 return describe(vorlax_host_call_method(file, nullptr, nullptr, 0, nullptr, nullptr, 0));
             });
         },
         "error: vorlax_host_call_method: the method name is NULL"},
        {"call_method with NULL args and argc 1",
         [] {
             return with_scratch_file([](ValueWord file) {
                 return describe(vorlax_host_call_method(file, "write", nullptr, 1, nullptr, nullptr, 0));
             });
         },
         "error: vorlax_host_call_method: args is NULL but argc is 1"},
        {"call_method with NULL keyword names",
         [] {
             return with_scratch_file([](ValueWord file) {
                 // The values are present and only the names are missing, so the error must come
                 // from the check of kw_names.
                 ValueWord values[] = {VORLAX_NIL};
                 return describe(vorlax_host_call_method(file, "close", nullptr, 0, nullptr, values, 1));
             });
         },
         "error: vorlax_host_call_method: kw_names is NULL but kw_count is 1"},
        {"call_method on nil", [] { return describe(vorlax_host_call_method(VORLAX_NIL, "write", nullptr, 0, nullptr, nullptr, 0)); },
         "error: not a plug-in object"},
        {"call_method on an object of an unloaded plug-in (the object keeps its library)",
         [] {
             // A handle of the row's own, since the row unloads it while the file made through it
             // is still alive.
             VxHostPlugin* io = load(VORLAX_IO_LIBRARY);
             return with_scratch_file(
                 [io](ValueWord file) {
                     // The file was opened before this point, and it alone now keeps the library
                     // in use. The answer "ok False" shows that its code still runs and that the
                     // file is still open.
                     vorlax_host_unload(io);
                     return describe(vorlax_host_get_attr(file, "closed"));
                 },
                 io);
         },
         "ok False"},
        {"get_attr with a NULL name",
         [] { return with_scratch_file([](ValueWord file) { return describe(vorlax_host_get_attr(file, nullptr)); }); },
         "error: vorlax_host_get_attr: the attribute name is NULL"},
        {"has_attr with a NULL name",
         [] {
             // has_attr has no way to report an error, so a null name gives the same 0 as an
             // attribute that does not exist.
             return with_scratch_file([](ValueWord file) { return std::to_string(vorlax_host_has_attr(file, nullptr)); });
         },
         "0"},
    });
}

// Builders that return a bare value answer bad input with nil, while the dict and set builders
// return a result with a message. A null pointer with count 0 is valid and gives an empty value.
TEST(HostLibraryInput, ValueBuilders) {
    run_rows({
        {"make_str(NULL, 5)", [] { return describe(vorlax_host_make_str(nullptr, 5)); }, "nil"},
        {"make_str(NULL, 0)", [] { return describe(vorlax_host_make_str(nullptr, 0)); }, "''"},
        {"make_bytes(NULL, 3)", [] { return describe(vorlax_host_make_bytes(nullptr, 3)); }, "nil"},
        {"make_tuple(NULL, 2)", [] { return describe(vorlax_host_make_tuple(nullptr, 2)); }, "nil"},
        {"make_list(NULL, 2)", [] { return describe(vorlax_host_make_list(nullptr, 2)); }, "nil"},
        {"make_tuple(NULL, 0)", [] { return describe(vorlax_host_make_tuple(nullptr, 0)); }, "()"},
        {"make_dict(NULL, NULL, 3)", [] { return describe(vorlax_host_make_dict(nullptr, nullptr, 3)); },
         "error: vorlax_host_make_dict: keys is NULL but count is 3"},
        {"make_dict(keys, NULL, 1) releases the keys",
         [] {
             // The key is handed over even though the call fails. The row does not release it, so
             // a builder that kept it would add "[blocks left alive]" to the answer.
             ValueWord keys[] = {str("k")};
             return describe(vorlax_host_make_dict(keys, nullptr, 1));
         },
         "error: vorlax_host_make_dict: values is NULL but count is 1"},
        {"make_dict(NULL, values, 1) releases the values",
         [] {
             ValueWord values[] = {str("v")};
             return describe(vorlax_host_make_dict(nullptr, values, 1));
         },
         "error: vorlax_host_make_dict: keys is NULL but count is 1"},
        {"make_set(NULL, 2)", [] { return describe(vorlax_host_make_set(nullptr, 2)); },
         "error: vorlax_host_make_set: items is NULL but count is 2"},
        {"make_int_text(NULL, 10)", [] { return describe(vorlax_host_make_int_text(nullptr, 10)); }, "nil"},
        {"to_str with a NULL length", [] { return std::string(vorlax_host_to_str(VORLAX_TRUE, nullptr)); }, "True"},
        {"release(NIL) and release of an immediate",
         [] {
             // Immediates own no block, so the calls need not balance: the retain below has no
             // matching release, and the live count must still be unchanged.
             vorlax_host_release(VORLAX_NIL);
             vorlax_host_release(vorlax_make_int(5));
             vorlax_host_retain(VORLAX_NIL);
             return std::string("no-op");
         },
         "no-op"},
    });
}

// Text with blanks is not a number, wherever the blank stands.
TEST(HostLibraryInput, IntegerTextWithBlanksIsNotANumber) {
    // Besides blanks at the front, in the middle and at the end, this covers a sign without
    // digits, empty text and a 0x prefix, which base 10 does not accept.
    const char* const not_numbers[] = {"1 2", " 12", "12 ", " 12 ", "12\n", "\t7", "1\r", "-", "", "- 5", "0x1f"};
    // The row's own `expected` stays empty because run_in_child does not read it; the comparison
    // with "nil" is made here.
    for (const char* text : not_numbers)
        EXPECT_EQ(run_in_child({text, [text] { return describe(vorlax_host_make_int_text(text, 10)); }, ""}), "nil")
            << "'" << text << "'";
    // The counterpart: a sign directly followed by digits is a number, so the refusals above do
    // not come from rejecting every "-".
    EXPECT_EQ(run_in_child({"-12", [] { return describe(vorlax_host_make_int_text("-12", 10)); }, ""}), "-12");
}

}  // namespace
}  // namespace vorlax
