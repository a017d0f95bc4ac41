// The host's statement runner: literals become values of the right kind, statements show what
// they should, handles are given back when their variables go, and nothing built stays alive.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host_results.h"
#include "host/lib/plugin_host.h"
#include "host/script/script_parser.h"
#include "host/script/script_runner.h"
#include "host/lib/values.h"
#include "plugin_test_support.h"
#include "runtime/operations/display.h"

using namespace vorlax;
using namespace vorlax::host;
using namespace vorlax::host::script;

namespace {

// Runs parsed statements through the Runner and checks the values, the shown text, the errors and
// that nothing stays allocated. statement() parses a line, and the result goes to evaluate() for a
// lone literal or to execute() through the fixture's run(). The fixture connects the runner to the
// fake plug-in, gathers shown text in m_shown and asks the plug-in which handles were released.
// Live blocks are compared with a count taken earlier, so results must be dropped and variables
// cleared before the last check. The suggestion of close names is tested on its own at the end.
Statement statement(std::string_view line) {
    ParsedLine parsed = parse_line(line, 1);
    // An ASSERT_ macro returns without a value and cannot be used in a function that returns one,
    // so a bad line marks the test as failed and the test goes on.
    EXPECT_FALSE(parsed.error) << line << ": " << (parsed.error ? describe(*parsed.error) : "");
    return std::move(parsed.statement);
}

TEST(ScriptRunner, LiteralsBecomeValuesOfTheirKindAndAreFreedAgain) {
    struct Case {
        const char* literal;
        const char* repr;
        const char* type;
        // Whether the value needs a block of its own or fits in the value word.
        bool heap;
    };
    // The small integers run from -2^46 to 2^46 - 1, so 70368744177664 (2^46) needs a block while
    // its negative does not. Both are still of type int.
    const Case cases[] = {
        {"None", "None", "NoneType", false},
        {"True", "True", "bool", false},
        {"70368744177663", "70368744177663", "int", false},
        {"-70368744177664", "-70368744177664", "int", false},
        {"70368744177664", "70368744177664", "int", true},    // one beyond the small range
        {"-70368744177665", "-70368744177665", "int", true},
        {"0x1_0000_0000_0000_0000", "18446744073709551616", "int", true},
        {"-0.0", "-0.0", "float", false},
        {"1e16", "1e+16", "float", false},
        {"-inf", "-inf", "float", false},
        {"nan", "nan", "float", false},
        {"2j", "2.0j", "complex", true},
        {"1-2j", "(1.0-2.0j)", "complex", true},
        {"'it\\'s'", "'it\\'s'", "str", true},
        {"b'\\x00A\\'\\xff'", "b'\\x00A'\\xff'", "bytes", true},
        {"(5,)", "(5,)", "tuple", true},
        {"('a', [1, (2.5, None)])", "('a', [1, (2.5, None)])", "tuple", true},
        {"[]", "[]", "list", true},
        {"{'k': [1], 'k': (2,)}", "{'k': (2,)}", "dict", true},  // a repeated key keeps the later value
        {"{2, 1, 2}", "{2, 1}", "set", true},
        {"set()", "set()", "set", true},
    };
    // Counted before the runner exists and compared while it is still alive, so the runner must
    // not keep anything from a finished evaluation. Each value is freed when its loop pass ends.
    int64_t before = live_blocks();
    Runner runner({}, [](std::string_view) {});
    for (const Case& c : cases) {
        Result<OwnedValue> value = runner.evaluate(statement(c.literal).value);
        ASSERT_TRUE(value.ok()) << c.literal << ": " << message_of(value);
        EXPECT_EQ(to_repr(value_of(value)), c.repr) << c.literal;
        EXPECT_EQ(type_name(value_of(value)), c.type) << c.literal;
        EXPECT_EQ(value_of(value).is_heap(), c.heap) << c.literal;
    }
    // Evaluation fails here after some parts may have been built. In the second row the tuple is
    // unhashable only because of the dict inside it, and the finished 'a' must be freed on the way
    // out.
    for (const char* unhashable : {"{[1]: 2}", "{'a', ('b', {})}", "[1, {b'x'}]"}) {
        Result<OwnedValue> value = runner.evaluate(statement(unhashable).value);
        EXPECT_TRUE(!value.ok() && !is_exit(value)) << unhashable;
        EXPECT_TRUE(message_of(value).starts_with("TypeError: unhashable type: ")) << message_of(value);
    }
    EXPECT_EQ(live_blocks(), before);
}

// Runs lines against the fake plug-in and collects what they show.
class RunnerWithFakePlugin : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Plugin::open(VORLAX_FAKE_PLUGIN);
        ASSERT_TRUE(opened.ok()) << opened.error();
        m_plugin = std::move(opened).value();
        m_controls = std::make_unique<vorlax::testing::Library>(VORLAX_FAKE_PLUGIN);
        // Taken after the plug-in is opened, so that blocks kept alive by the open plug-in do not
        // count as leaks.
        m_baseline = live_blocks();
        // The runner gets a plain pointer to the plug-in and does not own it, so the plug-in must
        // outlive the runner.
        m_runner = std::make_unique<Runner>(std::vector<const Plugin*>{m_plugin.get()},
                                            [this](std::string_view text) { m_shown += text; });
    }

    Result<> run(std::string_view line) { return m_runner->execute(statement(line)); }

    std::vector<uint64_t> released() const {
        auto* query = m_controls->symbol<size_t(uint64_t*, size_t)>("fake_plugin_released");
        std::vector<uint64_t> handles(64);
        // The query fills the buffer and returns a count, and the vector is cut to that. There is
        // room for 64 handles.
        handles.resize(query(handles.data(), handles.size()));
        return handles;
    }

    // Members are destroyed in reverse order, so the runner goes before the plug-in it points to.
    // Keep m_plugin declared above m_runner.
    std::unique_ptr<Plugin> m_plugin;
    std::unique_ptr<vorlax::testing::Library> m_controls;
    std::unique_ptr<Runner> m_runner;
    std::string m_shown;
    int64_t m_baseline = 0;
};

TEST_F(RunnerWithFakePlugin, StatementsShowResultsAndExpectedErrors) {
    EXPECT_TRUE(run("fake.greet()").ok());
    EXPECT_TRUE(run("x = fake.count(1, 2)").ok());
    EXPECT_TRUE(run("x").ok());
    EXPECT_TRUE(run("None").ok());  // None is not shown
    // With "!" a failure counts as success, and its message is shown after "error: ".
    EXPECT_TRUE(run("! fake.fail()").ok());
    EXPECT_EQ(m_shown, "'hello'\n2\nerror: fake failure\n");

    // Without "!" the same failure is returned to the caller.
    Result<> failed = run("fake.fail()");
    EXPECT_TRUE(!failed.ok() && !is_exit(failed));
    EXPECT_EQ(message_of(failed), "fake failure");

    Result<> unexpected_success = run("! fake.greet()");
    EXPECT_TRUE(!unexpected_success.ok() && !is_exit(unexpected_success));
    EXPECT_EQ(message_of(unexpected_success), "expected an error, but the statement gave 'hello'");

    // An exit is not a success, but not an ordinary error either: is_exit() tells it apart, and it
    // carries a signed code.
    Result<> exit = run("fake.exit()");
    ASSERT_TRUE(is_exit(exit));
    EXPECT_EQ(exit.error().exit_code(), -3);

    EXPECT_TRUE(run("! fake = 1").ok());
    // m_shown still holds the earlier output, so only the part from the last "error:" is compared.
    EXPECT_EQ(m_shown.substr(m_shown.rfind("error:")), "error: TypeError: cannot assign to 'fake': it names a module\n");
}

TEST_F(RunnerWithFakePlugin, HandlesAreGivenBackWhenTheirLastHolderGoes) {
    // Counts are compared with this starting value because the plug-in may already have released
    // handles in earlier tests.
    size_t released_before = released().size();
    EXPECT_TRUE(run("a = fake.handle()").ok());
    EXPECT_TRUE(run("b = [a, a]").ok());
    EXPECT_TRUE(run("a = 1").ok());  // the list still holds the handle
    EXPECT_EQ(released().size(), released_before);
    EXPECT_TRUE(run("del b").ok());
    // The list held the handle twice, yet it is released once, when the last reference goes.
    ASSERT_EQ(released().size(), released_before + 1);
    uint64_t first = released().back();

    EXPECT_TRUE(run("c = fake.handle()").ok());
    EXPECT_TRUE(run("c.handle_id()").ok());
    // The fake plug-in numbers its handles one after another. Assignments and del show nothing, so
    // this id is the only output so far.
    EXPECT_EQ(m_shown, std::to_string(first + 1) + "\n");
    EXPECT_TRUE(run("fake.handle()").ok());  // shown, then released at the end of the statement
    EXPECT_EQ(released().size(), released_before + 2);
    m_runner->clear();
    // The third release is c, which held its handle until the variables were cleared.
    EXPECT_EQ(released().size(), released_before + 3);
    EXPECT_EQ(live_blocks(), m_baseline);
}

TEST_F(RunnerWithFakePlugin, ArgumentsAndFailedStatementsLeaveNothingAlive) {
    EXPECT_TRUE(run("fake.count('a', [1, 'b'], (2j,), 123456789012345678901234567890)").ok());
    EXPECT_TRUE(run("fake.keywords(x='one', y=[b'two'])").ok());
    EXPECT_TRUE(run("! fake.count('a', undefined)").ok());
    // The list fails at its second item, so its first string must be freed and y must not be set.
    EXPECT_TRUE(run("! y = ['kept until the error', missing]").ok());
    EXPECT_TRUE(run("! fake.nothing('a')").ok());
    EXPECT_TRUE(run("! fake.GREETING.x").ok());
    EXPECT_EQ(m_shown,
              "4\n2\nerror: NameError: name 'undefined' is not defined\n"
              "error: NameError: name 'missing' is not defined\n"
              "error: unknown function: fake.nothing (functions of fake: handle, greet, count, keywords, fail, exit)\n"
              "error: AttributeError: str has no attribute 'x'\n");
    m_runner->clear();
    EXPECT_EQ(live_blocks(), m_baseline);
}

TEST_F(RunnerWithFakePlugin, FailuresNameTheColumnOfTheCallOrExpressionThatFailed) {
    struct Case {
        const char* line;
        uint32_t column;
        const char* message;
    };
    // The rows share one runner and their order matters: h is made in the fifth row and used by
    // the two after it. A null message marks a row that must succeed. The column is that of the
    // failing part, not of the statement: in the second row fake.fail() starts at column 23. For
    // an expected error that does not come, it is the expression after "!".
    const Case cases[] = {
        {"x = fake.fail()", 5, "fake failure"},
        {"x = [1, fake.count(), fake.fail()]", 23, "fake failure"},
        {"fake.count(1, missing)", 15, "NameError: name 'missing' is not defined"},
        {"  fake.greet(fake.fail())", 14, "fake failure"},
        {"h = fake.handle()", 0, nullptr},
        // The fake plug-in's handles have none of the members a file handle has.
        {"x = h.handle_idd()", 5, "unknown method: h.handle_idd"},
        {"x = h.knd", 5, "unknown attribute: h.knd"},
        {"x = fake.greeet()", 5, "unknown function: fake.greeet (did you mean 'greet'?)"},
        {"! fake.count()", 3, "expected an error, but the statement gave 0"},
        {"del nobody", 1, "NameError: name 'nobody' is not defined"},
    };
    for (const Case& c : cases) {
        // The number 7 differs from the row's place in the table, so the check below shows that
        // the error carries the line given to the parser.
        ParsedLine parsed = parse_line(c.line, 7);
        ASSERT_FALSE(parsed.error) << c.line;
        Result<> step = m_runner->execute(parsed.statement);
        if (c.message == nullptr) {
            EXPECT_TRUE(step.ok()) << c.line;
            continue;
        }
        ASSERT_TRUE(!step.ok() && !is_exit(step)) << c.line;
        EXPECT_EQ(message_of(step), c.message) << c.line;
        EXPECT_EQ(step.error().line(), 7u) << c.line;
        EXPECT_EQ(step.error().column(), c.column) << c.line;
    }
    // h still holds a handle, so the count matches only after clearing.
    m_runner->clear();
    EXPECT_EQ(live_blocks(), m_baseline);
}

TEST(ScriptRunner, ClosestNameAllowsAboutOneChangeInThreeLetters) {
    const std::vector<std::string_view> names = {"print", "write", "writeln", "eprint", "input", "open", "mode"};
    // An empty result means no suggestion. When several names are near, the nearest is expected:
    // prnt is one letter from print but two from eprint. A difference in case is a change like any
    // other, as in Print.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"prnt", "print"},   {"wrte", "write"},  {"mdoe", "mode"},     {"writeline", "writeln"},
        {"Print", "print"},  {"opne", "open"},   {"x", ""},            {"frobnicate", ""},
        {"", ""},            {"inptu", "input"}, {"eprnt", "eprint"},  {"oops", ""},
    };
    for (auto [name, closest] : cases) EXPECT_EQ(closest_name(name, names), closest) << name;
    EXPECT_EQ(closest_name("print", {}), "");
}

}  // namespace
