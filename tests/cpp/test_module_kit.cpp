// The module kit's native face (vorlax/module/native.hpp) through a module written with it alone:
// the example module examples/module/greet.cpp, built from the public headers, loaded with dlopen
// and reached only through its two exports, as a VM reaches it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/lib/plugin_host.h"
#include "host/lib/values.h"
#include "runtime/operations/display.h"
#include "plugin_test_support.h"
#include "runtime/object/heap.h"
#include "runtime/object/owned.h"
#include "vorlax/signatures.h"

namespace vorlax {
namespace {

using testing::Library;

// One keyword argument as a test writes it. The name is a borrowed C string and the value a
// borrowed word, so whatever backs both must outlive the call they are passed to.
struct Keyword {
    const char* name;
    ValueWord value;
};

// One loaded instance of a kit module, with helpers that call it like a host and turn its answers
// into text: the value's display for strings and numbers, "error: <message>" otherwise.
class KitModule {
public:
    // Initialised by the host, which keeps the attribute values that init makes for the process,
    // as it does for every plug-in it loads.
    explicit KitModule(const char* path)
        : m_library(path), m_plugin(open_plugin(path)), m_descriptor(&m_plugin->descriptor()) {}

    const PluginDescriptor& descriptor() const { return *m_descriptor; }
    const Library& library() const { return m_library; }

    // Calls a module function through the descriptor, as a host would. The exports take keywords
    // as two parallel arrays with one count, so the list is split first. The words in args and
    // keywords stay owned by the caller, and only the answer goes through shown().
    std::string call(const char* name, std::vector<ValueWord> args, std::vector<Keyword> keywords = {}) const {
        std::vector<const char*> names;
        std::vector<ValueWord> values;
        // Both pushes happen for the same keyword, which keeps names[i] and values[i] a pair.
        for (const Keyword& k : keywords) names.push_back(k.name), values.push_back(k.value);
        // Without keywords the module gets two null pointers and a count of 0, so these tests also
        // cover a callee that must not read the arrays when the count is 0.
        return shown(m_descriptor->call(name, args.data(), args.size(), names.empty() ? nullptr : names.data(),
                                        values.empty() ? nullptr : values.data(), names.size()));
    }
    // The same path as call(), aimed at one object: the handle is the plain number that an earlier
    // answer showed as "handle N". Handles belong to a thread, so this must run on the thread that
    // made the object.
    std::string call_method(uint64_t handle, const char* name, std::vector<ValueWord> args,
                            std::vector<Keyword> keywords = {}) const {
        std::vector<const char*> names;
        std::vector<ValueWord> values;
        for (const Keyword& k : keywords) names.push_back(k.name), values.push_back(k.value);
        return shown(m_descriptor->call_method(handle, name, args.data(), args.size(),
                                               names.empty() ? nullptr : names.data(),
                                               values.empty() ? nullptr : values.data(), names.size()));
    }
    std::string get_attr(uint64_t handle, const char* name) const { return shown(m_descriptor->get_attr(handle, name)); }

    // Turns an answer into text that a test can compare in one line. The order of the checks
    // matters: value is read only after the status says OK, and it is taken as a value word only
    // once a handle is ruled out.
    static std::string shown(const CallResult& result) {
        // The message is copied into the string at once, because a composed message sits in the
        // thread's error text, where a later failure on the same thread may replace it.
        if (result.status == STATUS_ERROR) return std::string("error: ") + result.message;
        if (result.status != STATUS_OK) return "status " + std::to_string(result.status);
        // For a handle, value is a bare number and not a value word, so it has to be answered
        // before from_bits reads it as one.
        if (result.kind == KIND_HANDLE) return "handle " + std::to_string(result.value);
        Value v = Value::from_bits(result.value);
        if (result.kind == KIND_HOST_VALUE) {
            // A host value comes with a reference that now belongs to the caller. Adopting it
            // before the kind is tested releases it on both returns below, and the text is copied
            // out while the owner is still alive.
            OwnedValue owned = OwnedValue::adopt(v);
            if (!v.is(ValueKind::Str)) return "a host value that is not a string";
            const Text& text = v.body_as<StrBody>()->text;
            return "'" + std::string(text.data, text.length) + "'";
        }
        if (v.is(ValueKind::Int)) return std::to_string(v.as_int());
        if (v.is(ValueKind::Nil)) return "None";
        // Floats keep their decimal point in the text, so a result of 3.0 reads "3.0" and can't be
        // mistaken for the integer 3.
        if (v.is_float()) return to_repr(v);
        return "another immediate";
    }

private:
    // Opens the module or ends the process. It runs inside the constructor's initialiser list,
    // where the next member dereferences the plug-in straight away, so there is no way to go on
    // with a null one; the failure is recorded first so that its text is reported.
    static std::unique_ptr<host::Plugin> open_plugin(const char* path) {
        auto plugin = host::Plugin::open(path);
        if (!plugin) {
            ADD_FAILURE() << failure_text(plugin.error());
            std::abort();
        }
        return std::move(plugin).value();
    }

    // The order of these members counts: m_descriptor is initialised from m_plugin and so must
    // come after it, and m_library, declared first, is destroyed last. The descriptor is borrowed
    // from the plug-in and isn't freed here.
    Library m_library;
    std::unique_ptr<host::Plugin> m_plugin;
    const PluginDescriptor* m_descriptor;
};

struct Greet : KitModule {
    Greet() : KitModule(VORLAX_EXAMPLE_GREET) {}
};

// A string made by the host, lent to the module's calls and released at the end of the test.
class Str {
public:
    explicit Str(std::string_view text)
        : m_owned(OwnedValue::adopt(Value::from_bits(host::host_api().make_str(text.data(), text.size()))))
    {}
    // Lends the held word without giving up ownership, so the word is good only while this object
    // lives. A temporary such as Str("x") in an argument list lasts until the whole expression
    // ends, which is after the call has returned.
    operator ValueWord() const { return m_owned.get().bits(); }

private:
    OwnedValue m_owned;
};

// An integer argument as a bare word; no owner is kept for it, unlike the strings and containers
// in these tests.
ValueWord integer(int64_t n) { return Value::integer(n).bits(); }

TEST(ModuleKit, DescriptorListsTheDeclaredFunctionsAttributesAndCallbacks) {
    Greet greet;
    const PluginDescriptor& d = greet.descriptor();
    EXPECT_EQ(d.magic, static_cast<uint32_t>(PLUGIN_MAGIC));
    EXPECT_EQ(d.abi_version, static_cast<uint32_t>(PLUGIN_ABI_VERSION));
    EXPECT_STREQ(d.name, "greet");
    EXPECT_STREQ(d.version, "1.0.0");
    // The counts are asserted, not just expected, because the lines after them index the arrays.
    ASSERT_EQ(d.func_count, 2u);
    EXPECT_STREQ(d.func_names[0], "greet");
    EXPECT_STREQ(d.func_names[1], "counter");
    ASSERT_EQ(d.attr_count, 1u);
    EXPECT_STREQ(d.attrs[0].name, "GREETING");
    EXPECT_EQ(d.attrs[0].kind, static_cast<uint32_t>(ATTR_HOST_VALUE));
    // Only looked at, not adopted: the attribute's value is kept for the process, so releasing it
    // here would take away a reference this test doesn't own.
    const Value greeting = Value::from_bits(d.attrs[0].value);
    ASSERT_TRUE(greeting.is(ValueKind::Str));
    EXPECT_EQ(std::string(greeting.body_as<StrBody>()->text.data, greeting.body_as<StrBody>()->text.length), "hello");
    EXPECT_NE(d.call_method, nullptr);
    EXPECT_NE(d.get_attr, nullptr);
    EXPECT_NE(d.release, nullptr);
    EXPECT_NE(d.has_attr, nullptr);
    EXPECT_EQ(greet.library().init(&host::host_api()), &d);  // every init answers the same descriptor
}

TEST(ModuleKit, BindsArgumentsAndAnswersWithTheContractsMessages) {
    Greet greet;
    const Str ada("Ada"), hi("hi");
    // One call to greet and the exact text that shown() must give for it; what names the row when
    // a comparison fails.
    struct Case {
        std::string what;
        std::vector<ValueWord> args;
        std::vector<Keyword> keywords;
        std::string expected;
    };
    // Keyword-only parameters don't count as positions, so greet takes 1 even though it has two
    // parameters. The last row breaks two rules at once, a wrong type and an unknown keyword, and
    // pins that the positional argument is reported first.
    const std::vector<Case> cases = {
        {"positional", {ada}, {}, "'hello, Ada!'"},
        {"keyword-only default replaced", {ada}, {{"greeting", hi}}, "'hi, Ada!'"},
        {"all by keyword", {}, {{"greeting", hi}, {"name", ada}}, "'hi, Ada!'"},
        {"too many", {ada, hi}, {}, "error: TypeError: greet() takes 1 positional arguments but 2 were given"},
        {"keyword-only by position", {ada, hi, hi}, {},
         "error: TypeError: greet() takes 1 positional arguments but 3 were given"},
        {"unknown keyword", {ada}, {{"colour", hi}},
         "error: TypeError: greet() got an unexpected keyword argument 'colour'"},
        {"invalid UTF-8 keyword name counts as empty", {ada}, {{"\xff", hi}},
         "error: TypeError: greet() got an unexpected keyword argument ''"},
        {"repeated", {ada}, {{"name", hi}}, "error: TypeError: greet() got multiple values for argument 'name'"},
        {"not a string", {integer(3)}, {}, "error: TypeError: greet() name must be a string"},
        {"keyword not a string", {ada}, {{"greeting", integer(1)}},
         "error: TypeError: greet() greeting must be a string"},
        {"missing", {}, {}, "error: TypeError: greet() missing required argument 'name'"},
        {"missing beside a keyword", {}, {{"greeting", hi}}, "error: TypeError: greet() missing required argument 'name'"},
        {"first failure wins", {integer(3)}, {{"colour", hi}}, "error: TypeError: greet() name must be a string"},
    };
    for (const Case& c : cases) EXPECT_EQ(greet.call("greet", c.args, c.keywords), c.expected) << c.what;

    // A name must match in full: one letter short, one letter long and empty all miss. This answer
    // carries no exception type, unlike the binding errors.
    EXPECT_EQ(greet.call("gree", {ada}), "error: unknown function");
    EXPECT_EQ(greet.call("greets", {ada}), "error: unknown function");
    EXPECT_EQ(greet.call("", {}), "error: unknown function");
    EXPECT_EQ(greet.call("counter", {Str("x")}), "error: TypeError: counter() start must be an integer");
}

// Follows counters through their whole life on one thread. The steps depend on each other: every
// expected number comes from the calls before it, so a step added or moved changes what follows.
TEST(ModuleKit, HandlesTakeMethodsAttributesAndRelease) {
    Greet greet;
    const PluginDescriptor& d = greet.descriptor();
    const std::string made = greet.call("counter", {integer(40)});
    ASSERT_EQ(made, "handle 0");
    // Started at 40, the default step of 1 gives 41, and the step of -11 on the next line gives
    // 30, which the attribute must then show too.
    EXPECT_EQ(greet.call_method(0, "add", {}), "41");
    EXPECT_EQ(greet.call_method(0, "add", {}, {{"step", integer(-11)}}), "30");
    EXPECT_EQ(greet.get_attr(0, "value"), "30");
    EXPECT_EQ(greet.call_method(0, "add", {integer(1), integer(2)}),
              "error: TypeError: add() takes from 0 to 1 positional arguments but 2 were given");
    EXPECT_EQ(greet.call_method(0, "reset", {}), "None");
    EXPECT_EQ(greet.get_attr(0, "value"), "0");
    EXPECT_EQ(greet.call_method(0, "subtract", {}), "error: unknown method");
    EXPECT_EQ(greet.get_attr(0, "total"), "error: unknown attribute");
    // has_attr answers for methods and attributes alike, and needs the full name: "valu" gives 0.
    EXPECT_EQ(d.has_attr(0, "add"), 1);
    EXPECT_EQ(d.has_attr(0, "reset"), 1);
    EXPECT_EQ(d.has_attr(0, "value"), 1);
    EXPECT_EQ(d.has_attr(0, "valu"), 0);

    // A second counter is a separate object (the handle table numbers from 0); the released one's
    // slot is reused.
    ASSERT_EQ(greet.call("counter", {}), "handle 1");
    EXPECT_EQ(greet.get_attr(1, "value"), "0");
    // From here number 0 has no object, and the module answers its own ValueError, while counter 1
    // must stay untouched.
    d.release(0);
    EXPECT_EQ(greet.get_attr(0, "value"), "error: ValueError: the counter was released");
    d.release(0);   // already free: ignored
    d.release(99);  // never made: ignored
    EXPECT_EQ(greet.get_attr(1, "value"), "0");
    // The new counter takes the freed number 0 instead of 2, and starts from its own argument,
    // with nothing left of the old object.
    EXPECT_EQ(greet.call("counter", {integer(7)}), "handle 0");
    EXPECT_EQ(greet.get_attr(0, "value"), "7");
    d.release(0);
    d.release(1);

    // Handles are per thread: a new thread sees none of this thread's counters.
    testing::on_new_thread([&] { EXPECT_EQ(greet.get_attr(1, "value"), "error: ValueError: the counter was released"); });
}

// Uses the descriptor directly, without shown(), because the point is the message pointer itself:
// first.message must still read the same after another thread has failed with a different text.
TEST(ModuleKit, ComposedMessagesLiveInTheCallingThreadsErrorText) {
    Greet greet;
    const char* names[] = {"colour"};
    const ValueWord values[] = {integer(1)};
    const ValueWord args[] = {integer(1)};
    const CallResult first = greet.descriptor().call("greet", args, 1, nullptr, nullptr, 0);
    ASSERT_EQ(first.status, static_cast<uint32_t>(STATUS_ERROR));
    EXPECT_STREQ(first.message, "TypeError: greet() name must be a string");
    std::string other_thread;
    testing::on_new_thread([&] {
        const CallResult there = greet.descriptor().call("greet", nullptr, 0, names, values, 1);
        // Copied into a string while that thread is still running, since the text belongs to it
        // and may not outlast it.
        other_thread = there.message;
    });
    EXPECT_EQ(other_thread, "TypeError: greet() got an unexpected keyword argument 'colour'");
    EXPECT_STREQ(first.message, "TypeError: greet() name must be a string");  // not overwritten by the other thread
}

TEST(ModuleKit, SignaturesComeFromTheDeclarations) {
    Greet greet;
    auto* signatures_of = greet.library().symbol<decltype(vorlax_plugin_signatures)>(VORLAX_PLUGIN_SIGNATURES_SYMBOL);
    ASSERT_NE(signatures_of, nullptr);
    const PluginSignatures* table = signatures_of();
    ASSERT_NE(table, nullptr);
    // Asking twice must give the same table, not a new one for each call.
    EXPECT_EQ(table, signatures_of());
    EXPECT_EQ(table->magic, SIGNATURES_MAGIC);
    EXPECT_STREQ(table->module, "greet");
    ASSERT_EQ(table->function_count, 2u);

    // Writes a signature as one line, for example "greet(name, *kw greeting='hello')". A null
    // default_text means no default, and the quotes around hello are part of default_text. A
    // parameter with no doc adds " (no doc)", so a missing doc fails the same comparison.
    auto parameters = [](const FunctionSignature& f) {
        std::string out = std::string(f.name) + "(";
        for (uint32_t i = 0; i < f.param_count; ++i) {
            const ParameterSignature& p = f.params[i];
            if (i > 0) out += ", ";
            if (p.kind == PARAMETER_KEYWORD_ONLY) out += "*kw ";
            out += p.name;
            if (p.default_text != nullptr) out += std::string("=") + p.default_text;
            if (p.doc == nullptr || p.doc[0] == '\0') out += " (no doc)";
        }
        return out + ")";
    };
    EXPECT_EQ(parameters(table->functions[0]), "greet(name, *kw greeting='hello')");
    EXPECT_STREQ(table->functions[0].summary, "Return '<greeting>, <name>!'.");
    EXPECT_EQ(parameters(table->functions[1]), "counter(start=0)");
    ASSERT_EQ(table->handle_count, 1u);
    const HandleSignature& handle = table->handles[0];
    EXPECT_STREQ(handle.name, "counter");
    ASSERT_EQ(handle.method_count, 2u);
    EXPECT_EQ(parameters(handle.methods[0]), "add(step=1)");
    EXPECT_EQ(parameters(handle.methods[1]), "reset()");
    ASSERT_EQ(handle.attr_count, 1u);
    EXPECT_STREQ(handle.attr_names[0], "value");
}

// Opens the module without KitModule, so that a refusal by the host is an ordinary test failure
// with its reason and doesn't abort the run.
TEST(ModuleKit, TheHostOpensTheModule) {
    auto plugin = host::Plugin::open(VORLAX_EXAMPLE_GREET);
    ASSERT_TRUE(plugin.ok()) << failure_text(plugin.error());
}

}  // namespace
}  // namespace vorlax

// ---- kit_words: every part of the kit, natively (the CPython face: test_module_kit_python.py) --------

namespace vorlax {
namespace {

struct KitWords : KitModule {
    KitWords() : KitModule(VORLAX_KIT_WORDS) {}
};

// A host value lent to the calls of a test, released at its end.
class Lent {
public:
    // Takes over a value of any kind that is already owned, where Str makes its own string from
    // text.
    explicit Lent(OwnedValue value) : m_owned(std::move(value)) {}
    operator ValueWord() const { return m_owned.get().bits(); }

private:
    OwnedValue m_owned;
};

// Keeps a whole number a float: real(1.0) must reach add() as a float for the refusal to be
// tested.
ValueWord real(double d) { return Value::from_float(d).bits(); }

TEST(ModuleKitRules, TypedErrorsComposeTheirMessages) {
    KitWords kit;
    // none is an empty string, not nil: as a path it makes fail_os leave out the quoted name at
    // the end of the message.
    Str bad_value("bad value"), value_error("ValueError"), missing("missing.txt"), none(""), named("FileNotFoundError");
    // The kind and the text are joined as "kind: text". fail_os builds its text from the error
    // number, with OSError as the kind unless the keyword names another, and fail_text puts no
    // kind in front.
    EXPECT_EQ(kit.call("fail", {value_error, bad_value}), "error: ValueError: bad value");
    EXPECT_EQ(kit.call("fail_os", {integer(2), missing}),
              "error: OSError: No such file or directory (os error 2): 'missing.txt'");
    EXPECT_EQ(kit.call("fail_os", {integer(5), none}), "error: OSError: Input/output error (os error 5)");
    EXPECT_EQ(kit.call("fail_os", {integer(13), missing}, {{"kind", named}}),
              "error: FileNotFoundError: Permission denied (os error 13): 'missing.txt'");
    EXPECT_EQ(kit.call("fail_text", {bad_value}), "error: bad value");
}

TEST(ModuleKitRules, ArgumentRulesTakeWhatTheCPythonFaceTakes) {
    KitWords kit;
    Str text("1");
    Lent big(host::make_bigint("1180591620717411303424"));  // 2**70
    Lent in_range(host::make_bigint("1099511627776"));     // 2**40, a big integer that fits 64 bits
    // The sum over this list is 1 + 2.5 + 1 = 4.5, with the bool counted as 1. The next list has a
    // string as its second item, so it passes as a list and fails only at that item.
    Lent numbers(host::make_list({Value::integer(1), Value::from_float(2.5), Value::boolean(true)}));
    Lent not_numbers(host::make_list({Value::integer(1), host::make_str("x")}));
    Lent mapping(host::make_dict({{Value::integer(1), Value::integer(2)}, {host::make_str("a"), Value::nil()}}));
    // The rows borrow the words of the values above, which must stay alive until the loop is done.
    // The two integer parameters of add differ in width: 2**40 fits a, while 2**31 is one more
    // than the largest signed 32-bit number and is refused for b.
    const struct {
        const char* what;
        const char* function;
        std::vector<ValueWord> args;
        std::vector<Keyword> keywords;
        std::string expected;
    } cases[] = {
        {"a bool is 0 or 1", "add", {Value::boolean(true).bits(), Value::boolean(true).bits()}, {}, "2"},
        {"a big integer in range", "add", {in_range, integer(1)}, {}, "1099511627777"},
        {"not an integer", "add", {text}, {}, "error: TypeError: add() a must be an integer"},
        {"a float is not an integer", "add", {real(1.0)}, {}, "error: TypeError: add() a must be an integer"},
        {"beyond 64 bits", "add", {big}, {}, "error: OverflowError: add() a is out of the range of a signed 64-bit integer"},
        {"beyond 32 bits", "add", {integer(1), integer(int64_t{1} << 31)}, {},
         "error: OverflowError: add() b is out of the range of a signed 32-bit integer"},
        {"numbers", "scale", {integer(2)}, {{"factor", real(1.5)}}, "3.0"},
        {"a required keyword-only parameter", "scale", {integer(2)}, {},
         "error: TypeError: scale() missing required keyword-only argument 'factor'"},
        {"not a number", "scale", {integer(2)}, {{"factor", text}}, "error: TypeError: scale() factor must be a number"},
        {"a list read under a reader mark", "total", {numbers}, {}, "4.5"},
        {"an item that is no number", "total", {not_numbers}, {}, "error: TypeError: total() got a str"},
        {"not a list", "total", {mapping}, {}, "error: TypeError: total() numbers must be a list"},
        {"a dict", "size_of", {mapping}, {}, "2"},
        {"not a dict", "size_of", {numbers}, {}, "error: TypeError: size_of() mapping must be a dict"},
    };
    for (const auto& c : cases) EXPECT_EQ(kit.call(c.function, c.args, c.keywords), c.expected) << c.what;
}

TEST(ModuleKitRules, TwoKindsOfHandleEachWithItsMembers) {
    KitWords kit;
    const PluginDescriptor& d = kit.descriptor();
    // A new thread starts with no handles, so the numbers below can be written out from 0 whatever
    // earlier tests did. An ASSERT that fails here leaves only the lambda.
    testing::on_new_thread([&] {
        Str hello("hello"), more("!");
        // Both kinds draw from one run of numbers: the reader gets 0 and the writer 1, so the
        // number alone has to lead to the right kind.
        ASSERT_EQ(kit.call("reader", {hello}), "handle 0");
        ASSERT_EQ(kit.call("writer", {}), "handle 1");
        EXPECT_EQ(kit.call_method(0, "read", {}), "'hello'");
        EXPECT_EQ(kit.get_attr(0, "length"), "5");
        EXPECT_EQ(kit.call_method(1, "write", {more}), "1");
        EXPECT_EQ(kit.get_attr(1, "text"), "'!'");
        // Each handle answers its own kind's members only.
        EXPECT_EQ(kit.call_method(0, "write", {more}), "error: unknown method");
        EXPECT_EQ(kit.get_attr(1, "length"), "error: unknown attribute");
        EXPECT_EQ(d.has_attr(0, "read"), 1);
        EXPECT_EQ(d.has_attr(0, "write"), 0);
        EXPECT_EQ(d.has_attr(1, "text"), 1);
        // A number no object has: the module's text, whatever the member.
        EXPECT_EQ(kit.call_method(7, "read", {}), "error: ValueError: the handle was given back");
        // For a number with no object has_attr just answers 0, as it has no message to give.
        EXPECT_EQ(d.has_attr(7, "read"), 0);
        // A handle of a kind the module does not list is given back and refused.
        EXPECT_EQ(kit.call("stray", {}), "error: RuntimeError: stray() answered a handle of a kind its module does not list");
        // If the refused object had kept its number, this writer would be handle 3.
        EXPECT_EQ(kit.call("writer", {}), "handle 2");  // the refused one's number was free again
        d.release(0);
        d.release(1);
        d.release(2);
        // A number that was released gets the same text as 7, which was never made.
        EXPECT_EQ(kit.get_attr(1, "text"), "error: ValueError: the handle was given back");
    });
}

}  // namespace
}  // namespace vorlax
