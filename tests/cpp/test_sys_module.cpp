// The native sys module through its real entry points: the attribute values made through the host
// table (in-process and in a child process started with chosen arguments and environment), the
// one-time construction, and exit with its code conversion and argument errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_results.h"
#include "host/lib/plugin_host.h"
#include "host/lib/values.h"
#include "plugin_test_support.h"
#include "runtime/platform/process_info.h"
#include "runtime/operations/display.h"
#include "runtime/object/value.h"
#include "support/child_process.h"

extern char** environ;

namespace vorlax {
namespace {

using testing::FreshCopy;
using testing::Library;

// ---- a host table that records every call ----------------------------------------------------

// Each make_ call answers a distinct token word (a small integer) and is recorded with what it
// was given, so a test sees exactly which calls were made, in which order, with which arguments.
struct RecordingHost {
    struct Call {
        std::string function;               // "make_str", "make_list", "make_dict" or "make_bytes"
        std::string text;                   // make_str: the bytes
        std::vector<ValueWord> items;       // make_list: the items; make_dict: the keys
        std::vector<ValueWord> values;      // make_dict: the values
        ValueWord result = 0;
    };
    static inline std::vector<Call> calls;
    static inline int64_t next_token = 1000;

    static ValueWord record(std::string function, std::string text = {}, std::vector<ValueWord> items = {},
                            std::vector<ValueWord> values = {}) {
        const ValueWord token = Value::integer(next_token++).bits();
        calls.push_back({std::move(function), std::move(text), std::move(items), std::move(values), token});
        return token;
    }
    static ValueWord make_str(const char* utf8, size_t length) noexcept {
        return record("make_str", std::string(utf8, length));
    }
    static ValueWord make_bytes(const uint8_t*, size_t) noexcept { return record("make_bytes"); }
    static ValueWord make_list(const ValueWord* items, size_t count) noexcept {
        return record("make_list", {}, {items, items + count});
    }
    static ValueWord make_dict(const ValueWord* keys, const ValueWord* values, size_t count) noexcept {
        return record("make_dict", {}, {keys, keys + count}, {values, values + count});
    }
    static HostApi api() {
        HostApi table{};
        table.make_str = make_str;
        table.make_bytes = make_bytes;
        table.make_list = make_list;
        table.make_dict = make_dict;
        return table;
    }
    // The text that make_str was given for the token `word`.
    static std::string text_of(ValueWord word) {
        for (const Call& call : calls) {
            if (call.function == "make_str" && call.result == word) return call.text;
        }
        ADD_FAILURE() << "no make_str made " << word;
        return {};
    }
};

// ---- the probe: this test binary started again as a child process -----------------------------

constexpr const char* PROBE_VARIABLE = "VORLAX_SYS_PROBE";

// The probe loads the sys library, builds its descriptor through the recording host and prints
// argv and environ as the module saw them, one item per line with tab-separated fields.
int probe_attributes(const PluginDescriptor& descriptor) {
    auto attribute = [&](const char* name) {
        for (uint32_t i = 0; i < descriptor.attr_count; ++i) {
            if (std::string_view(descriptor.attrs[i].name) == name) return descriptor.attrs[i].value;
        }
        return ValueWord{0};
    };
    for (const auto& call : RecordingHost::calls) {
        if (call.function == "make_list" && call.result == attribute("argv")) {
            for (ValueWord item : call.items) std::printf("argv\t%s\n", RecordingHost::text_of(item).c_str());
        }
        if (call.function == "make_dict" && call.result == attribute("environ")) {
            for (size_t i = 0; i < call.items.size(); ++i) {
                std::printf("environ\t%s\t%s\n", RecordingHost::text_of(call.items[i]).c_str(),
                            RecordingHost::text_of(call.values[i]).c_str());
            }
        }
    }
    return 0;
}

// Calls exit with codes that are written to standard error, and one bad keyword (which writes
// nothing); prints each result's status, value and message.
int probe_exit(const PluginDescriptor& descriptor) {
    const OwnedValue bye = host::make_str("bye");
    const ValueWord codes[] = {bye.get().bits(), Value::from_float(1.5).bits()};
    for (ValueWord code : codes) {
        CallResult result = descriptor.call("exit", &code, 1, nullptr, nullptr, 0);
        std::printf("%x %lld %s\n", result.status, static_cast<long long>(result.value), result.message);
    }
    const char* names[] = {"status"};
    const ValueWord values[] = {bye.get().bits()};
    CallResult refused = descriptor.call("exit", nullptr, 0, names, values, 1);
    std::printf("%x %lld %s\n", refused.status, static_cast<long long>(refused.value), refused.message);
    return 0;
}

// Opens the library through this program's host, which builds real values, and prints the repr
// text of every attribute, one per line.
int probe_host() {
    auto sys = host::Plugin::open(VORLAX_SYS_LIBRARY);
    if (!sys) return 92;
    for (const char* name : {"PROTOCOL", "argv", "environ", "platform", "executable", "version", "cpu_count"})
        std::printf("%s\t%s\n", name, to_repr((*sys)->attribute(name).value_or(Value::nil())).c_str());
    return 0;
}

int run_probe(std::string_view mode) {
    if (mode == "host") {
        int status = probe_host();
        std::fflush(stdout);
        return status;
    }
    void* library = dlopen(VORLAX_SYS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 90;
    auto* init = reinterpret_cast<decltype(vorlax_plugin_init)*>(dlsym(library, "vorlax_plugin_init"));
    const HostApi table = RecordingHost::api();
    const PluginDescriptor* descriptor = init(&table);
    int status = mode == "attributes" ? probe_attributes(*descriptor) : mode == "exit" ? probe_exit(*descriptor) : 91;
    std::fflush(stdout);
    return status;
}

// Started as a probe, the binary does the probe's work and ends before any test runs.
[[maybe_unused]] const int g_probe_check = [] {
    if (const char* mode = std::getenv(PROBE_VARIABLE)) _exit(run_probe(mode));
    return 0;
}();

struct ChildOutput {
    std::string out;
    std::string err;
    int status = -1;
};

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs this binary as a probe with exactly `arguments` after argv[0] and exactly `environment`.
ChildOutput run_child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv_text = {self};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (std::string& s : argv_text) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = environment;
    for (std::string& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string directory = (std::filesystem::temp_directory_path() / "vorlax-sys-XXXXXX").string();
    EXPECT_NE(mkdtemp(directory.data()), nullptr);
    const std::string out_path = directory + "/out", err_path = directory + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    ChildOutput output;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = test::wait_for_exit(pid, test::CHILD_TIME_LIMIT, "the probe");
        output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    output.out = read_all(out_path);
    output.err = read_all(err_path);
    std::filesystem::remove_all(directory);
    return output;
}

std::vector<std::vector<std::string>> tab_lines(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        lines.push_back(fields);
    }
    return lines;
}

// ---- attributes ---------------------------------------------------------------------------------

const char* const ATTRIBUTE_NAMES[] = {"PROTOCOL", "argv", "environ", "platform", "executable", "version", "cpu_count"};

// The command line of this process, from the kernel's copy.
std::vector<std::string> command_line() {
    std::string text = read_all("/proc/self/cmdline");
    std::vector<std::string> arguments;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

TEST(SysAttributes, MadeOnceThroughTheFirstHostTableInDescriptorOrder) {
    RecordingHost::calls.clear();
    FreshCopy copy(VORLAX_SYS_LIBRARY);
    const HostApi first = RecordingHost::api();
    const PluginDescriptor* d = copy.library().init(&first);
    ASSERT_NE(d, nullptr);

    // The strings made before make_list are the arguments: the module reads the argument array
    // when the descriptor is built, after GoogleTest has taken its own flags out of it, so they are
    // the kernel's command line with some of its entries left out (the child test sees them all).
    const auto& calls = RecordingHost::calls;
    size_t list_at = 0;
    while (list_at < calls.size() && calls[list_at].function != "make_list") ++list_at;
    ASSERT_LT(list_at, calls.size());
    std::vector<std::string> arguments;
    for (size_t i = 1; i < list_at; ++i) arguments.push_back(calls[i].text);
    const std::vector<std::string> kernel_arguments = command_line();
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(arguments[0], kernel_arguments[0]);
    auto next = kernel_arguments.begin();
    for (const std::string& argument : arguments) {
        next = std::find(next, kernel_arguments.end(), argument);
        ASSERT_NE(next, kernel_arguments.end()) << argument;
        ++next;
    }

    // What the process is, read here independently of the module.
    std::vector<std::pair<std::string, std::string>> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        size_t eq = text.size() < 2 ? std::string_view::npos : text.find('=', 1);
        if (eq != std::string_view::npos) environment.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    }
    const std::string executable = std::filesystem::read_symlink("/proc/self/exe").string();

    // The transcript: every string made before the container that takes it over.
    std::vector<std::string> made;
    for (const auto& call : calls) made.push_back(call.function == "make_str" ? call.text : call.function);
    std::vector<std::string> expected = {"vxpt"};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    expected.push_back("make_list");
    for (const auto& [key, value] : environment) {
        expected.push_back(key);
        expected.push_back(value);
    }
    expected.push_back("make_dict");
    expected.insert(expected.end(), {"linux", executable, "0.1.3"});
    ASSERT_EQ(made, expected);

    // The list and the dict got exactly the words make_str answered, in order.
    size_t at = 1;
    const auto& argv_call = calls[list_at];
    ASSERT_EQ(argv_call.items.size(), arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(argv_call.items[i], calls[at + i].result);
    at += arguments.size() + 1;
    const auto& environ_call = calls[at + 2 * environment.size()];
    ASSERT_EQ(environ_call.items.size(), environment.size());
    for (size_t i = 0; i < environment.size(); ++i) {
        EXPECT_EQ(environ_call.items[i], calls[at + 2 * i].result);
        EXPECT_EQ(environ_call.values[i], calls[at + 2 * i + 1].result);
    }

    // The descriptor's entries: the host's values with kind 1, the processor count an immediate Int.
    ASSERT_EQ(d->attr_count, 7u);
    const ValueWord host_values[] = {calls[0].result, argv_call.result, environ_call.result, calls.end()[-3].result,
                                     calls.end()[-2].result, calls.end()[-1].result};
    for (uint32_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(ATTRIBUTE_NAMES[i]);
        EXPECT_STREQ(d->attrs[i].name, ATTRIBUTE_NAMES[i]);
        if (i < 6) {
            EXPECT_EQ(d->attrs[i].kind, uint32_t{ATTR_HOST_VALUE});
            EXPECT_EQ(d->attrs[i].value, host_values[i]);
        }
    }
    const Value cpu_count = Value::from_bits(d->attrs[6].value);
    EXPECT_EQ(d->attrs[6].kind, uint32_t{ATTR_IMMEDIATE});
    ASSERT_TRUE(cpu_count.is(ValueKind::Int));
    EXPECT_EQ(cpu_count.as_int(), static_cast<int64_t>(platform::available_cpu_count()));
    EXPECT_GE(cpu_count.as_int(), 1);

    // A second init with another table: the same descriptor and values, and no host call at all.
    const size_t calls_after_first = calls.size();
    const std::vector<AttrEntry> first_entries(d->attrs, d->attrs + d->attr_count);
    const HostApi second = RecordingHost::api();
    EXPECT_EQ(copy.library().init(&second), d);
    EXPECT_EQ(calls.size(), calls_after_first);
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(d->attrs[i].value, first_entries[i].value) << ATTRIBUTE_NAMES[i];
    EXPECT_EQ(copy.library().init(nullptr), d);  // later arguments are not even looked at
    RecordingHost::calls.clear();
}

TEST(SysAttributes, ArgumentsAndEnvironmentOfAChildAreDecodedLossilyAndSplitAfterTheFirstByte) {
    const std::vector<std::string> arguments = {"caf\xc3\xa9", "\xff" "ab\xe2\x82", "", "x y"};
    const std::vector<std::string> environment = {
        "=X=1", "A=", "B", "=", "C=x=y", "K\xff=v\xc3", "VORLAX_SYS_PROBE=attributes", "==",
    };
    ChildOutput child = run_child(arguments, environment);
    ASSERT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(child.err, "");

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::vector<std::vector<std::string>> expected = {
        {"argv", self},
        {"argv", "caf\xc3\xa9"},
        {"argv", "\xef\xbf\xbd" "ab\xef\xbf\xbd"},  // a lone byte and a cut sequence: one U+FFFD each
        {"argv", ""},
        {"argv", "x y"},
        {"environ", "=X", "1"},
        {"environ", "A", ""},
        {"environ", "C", "x=y"},
        {"environ", "K\xef\xbf\xbd", "v\xef\xbf\xbd"},
        {"environ", "VORLAX_SYS_PROBE", "attributes"},
        {"environ", "=", ""},
    };
    EXPECT_EQ(tab_lines(child.out), expected);
}

TEST(SysAttributes, ThroughARealHostTheyAreStringsAListAndADict) {
    const std::vector<std::string> environment = {"=X=1", "A=1", "VORLAX_SYS_PROBE=host", "A=2"};
    ChildOutput child = run_child({"\xff" "x", "it's"}, environment);
    ASSERT_EQ(child.status, 0) << child.err;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string cpu_count = std::to_string(platform::available_cpu_count());
    const std::vector<std::vector<std::string>> expected = {
        {"PROTOCOL", "'vxpt'"},
        {"argv", "['" + self + "', '\xef\xbf\xbdx', 'it\\'s']"},
        // The host keeps a repeated key at its first position with its last value.
        {"environ", "{'=X': '1', 'A': '2', 'VORLAX_SYS_PROBE': 'host'}"},
        {"platform", "'linux'"},
        {"executable", "'" + self + "'"},
        {"version", "'0.1.3'"},
        {"cpu_count", cpu_count},
    };
    EXPECT_EQ(tab_lines(child.out), expected);
}

// ---- exit -------------------------------------------------------------------------------------

class SysExit : public ::testing::Test {
protected:
    // A private copy: its descriptor is built through the recording host, whatever else the process
    // has loaded.
    static void SetUpTestSuite() {
        s_copy = new FreshCopy(VORLAX_SYS_LIBRARY);
        const HostApi table = RecordingHost::api();
        s_descriptor = s_copy->library().init(&table);
        RecordingHost::calls.clear();
    }
    static void TearDownTestSuite() {
        delete s_copy;
        s_copy = nullptr;
    }

    static CallResult call(const char* name, std::vector<Value> args, std::vector<const char*> kw_names = {},
                           std::vector<Value> kw_values = {}) {
        return s_descriptor->call(name, reinterpret_cast<const ValueWord*>(args.data()), args.size(),
                                  kw_names.empty() ? nullptr : kw_names.data(),
                                  reinterpret_cast<const ValueWord*>(kw_values.data()), kw_names.size());
    }

    static inline FreshCopy* s_copy = nullptr;
    static inline const PluginDescriptor* s_descriptor = nullptr;
};

void expect_exit(const CallResult& result, int32_t code) {
    EXPECT_EQ(result.status, uint32_t{STATUS_EXIT});
    EXPECT_EQ(result.kind, 0u);
    EXPECT_EQ(static_cast<int64_t>(result.value), int64_t{code});  // sign-extended, not a value word
    ASSERT_NE(result.message, nullptr);
    EXPECT_EQ(std::string(result.message), "exit(" + std::to_string(code) + ")");
}

TEST_F(SysExit, CodesByKind) {
    struct Case {
        const char* label;
        host::Part code;  // an owner, or an immediate
        int32_t expected;
    };
    const Case cases[] = {
        {"0", Value::integer(0), 0},
        {"None", Value::nil(), 0},
        {"True", Value::boolean(true), 1},
        {"False", Value::boolean(false), 0},
        {"4294967301", Value::integer(4294967301), 5},
        {"-1", Value::integer(-1), -1},
        {"2^31", Value::integer(int64_t{1} << 31), INT32_MIN},
        {"-2^31 - 1", Value::integer(-(int64_t{1} << 31) - 1), INT32_MAX},
        {"2^70", host::make_bigint("1180591620717411303424"), 255},
        {"-2^70", host::make_bigint("-1180591620717411303424"), 255},
        {"2^63", host::make_bigint("9223372036854775808"), 255},
        {"2^50 + 7", host::make_bigint("1125899906842631"), 7},
        {"-2^63", host::make_bigint("-9223372036854775808"), 0},
        {"2^63 - 1", host::make_bigint("9223372036854775807"), -1},
        {"-2^47 - 3", host::make_bigint("-140737488355331"), -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const OwnedValue code = c.code.take();
        const int64_t strong = code.get().is_heap() ? host::strong_count(code.get()) : 0;
        expect_exit(call("exit", {code.get()}), c.expected);
        if (code.get().is_heap()) {
            EXPECT_EQ(host::strong_count(code.get()), strong);  // lent, not taken
        }
    }
}

TEST_F(SysExit, ArgumentSelection) {
    expect_exit(call("exit", {}), 0);
    expect_exit(call("exit", {Value::integer(3), Value::integer(4)}), 3);  // the second is ignored
    expect_exit(call("exit", {}, {"code"}, {Value::integer(3)}), 3);
    // Keyword arrays that are not both given, or a zero count, mean no keywords.
    const char* names[] = {"status", "force"};
    const ValueWord values[] = {Value::integer(1).bits(), Value::integer(2).bits()};
    const ValueWord code = Value::integer(6).bits();
    expect_exit(s_descriptor->call("exit", &code, 1, nullptr, values, 2), 6);
    expect_exit(s_descriptor->call("exit", &code, 1, names, nullptr, 2), 6);
    expect_exit(s_descriptor->call("exit", &code, 1, names, values, 0), 6);
    expect_exit(s_descriptor->call("exit", nullptr, 0, names, nullptr, 2), 0);
}

TEST_F(SysExit, KeywordErrors) {
    const char* const MULTIPLE = "TypeError: exit() got multiple values for argument 'code'";
    auto unexpected = [](const std::string& name) {
        return "TypeError: exit() got an unexpected keyword argument '" + name + "'";
    };
    struct Case {
        std::vector<Value> positional;
        std::vector<const char*> names;
        std::string message;
    };
    const Value one = Value::integer(1);
    const Case cases[] = {
        {{one}, {"code"}, MULTIPLE},
        {{}, {"status"}, unexpected("status")},
        {{one}, {"status"}, unexpected("status")},  // the first keyword's name is checked first
        {{}, {"code", "force"}, unexpected("force")},
        {{}, {"code", "code"}, MULTIPLE},
        {{}, {"code", "force", "code"}, unexpected("force")},
        {{}, {"code", "code", "force"}, MULTIPLE},  // keywords after the second are not looked at
        {{}, {"Code"}, unexpected("Code")},
        {{}, {"\xff"}, unexpected("")},  // a name that is not UTF-8 is the empty name
        {{one, one}, {"code", "x"}, MULTIPLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CallResult result = call("exit", c.positional, c.names, std::vector<Value>(c.names.size(), one));
        EXPECT_EQ(result.status, uint32_t{STATUS_ERROR});
        EXPECT_EQ(result.value, 0u);
        EXPECT_EQ(result.kind, 0u);
        ASSERT_NE(result.message, nullptr);
        EXPECT_EQ(std::string(result.message), c.message);
    }
}

TEST_F(SysExit, OnlyExitIsAFunction) {
    ASSERT_EQ(s_descriptor->func_count, 1u);
    EXPECT_STREQ(s_descriptor->func_names[0], "exit");
    for (const char* name : {"Exit", "EXIT", "exit ", "exi", "", "argv", "exit\xff"}) {
        CallResult result = call(name, {Value::integer(1)});
        EXPECT_EQ(result.status, uint32_t{STATUS_ERROR}) << name;
        EXPECT_STREQ(result.message, "unknown function");
    }
}

// Makes every write(2) to descriptor 2 return 0 without writing: a descriptor that takes no bytes.
// False when the system has no seccomp filters.
bool standard_error_takes_nothing() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),  // an "error" of 0 is a result of 0
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A text code goes to standard error, and the exit goes ahead whatever the descriptor does with
// it: refuses it, is closed, or takes no bytes (which must not be retried forever).
TEST_F(SysExit, TextCodesExitWhateverStandardErrorDoes) {
    struct Case {
        const char* label;
        bool (*set_up)();
    };
    const Case cases[] = {
        {"full device", [] { return dup2(open("/dev/full", O_WRONLY), 2) == 2; }},
        {"closed", [] { return close(2) == 0; }},
        {"takes no bytes", standard_error_takes_nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EXIT(
            {
                if (!c.set_up()) std::_Exit(2);
                alarm(10);  // a write loop that never ends shows as SIGALRM
                OwnedValue text = host::make_str(std::string(100000, 'x'));
                CallResult result = call("exit", {text.get()});
                std::_Exit(result.status == STATUS_EXIT && result.value == 1 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(SysExitInAChild, CodesOfOtherKindsWriteTheirTextToStandardError) {
    ChildOutput child = run_child({}, {"VORLAX_SYS_PROBE=exit"});
    ASSERT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(child.out,
              "45584954 1 exit(1)\n"
              "45584954 1 exit(1)\n"
              "1 0 TypeError: exit() got an unexpected keyword argument 'status'\n");
    EXPECT_EQ(child.err, "bye\n1.5\n");  // the keyword error wrote nothing
}

}  // namespace
}  // namespace vorlax
