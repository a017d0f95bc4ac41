// The host's statement runner: literals become values of the right kind, statements show what
// they should, handles are given back when their variables go, and nothing built stays alive.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

Statement statement(std::string_view line) {
    ParsedLine parsed = parse_line(line, 1);
    EXPECT_FALSE(parsed.error) << line << ": " << (parsed.error ? describe(*parsed.error) : "");
    return std::move(parsed.statement);
}

TEST(ScriptRunner, LiteralsBecomeValuesOfTheirKindAndAreFreedAgain) {
    struct Case {
        const char* literal;
        const char* repr;
        const char* type;
        bool heap;
    };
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
    int64_t before = live_blocks();
    Runner runner({}, [](std::string_view) {});
    for (const Case& c : cases) {
        Evaluation value = runner.evaluate(statement(c.literal).value);
        ASSERT_TRUE(value.is_ok()) << c.literal << ": " << value.message;
        EXPECT_EQ(to_repr(value.value.get()), c.repr) << c.literal;
        EXPECT_EQ(type_name(value.value.get()), c.type) << c.literal;
        EXPECT_EQ(value.value.get().is_heap(), c.heap) << c.literal;
    }
    for (const char* unhashable : {"{[1]: 2}", "{'a', ('b', {})}", "[1, {b'x'}]"}) {
        Evaluation value = runner.evaluate(statement(unhashable).value);
        EXPECT_EQ(value.status, Evaluation::Status::Error) << unhashable;
        EXPECT_TRUE(value.message.starts_with("TypeError: unhashable type: ")) << value.message;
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
        m_baseline = live_blocks();
        m_runner = std::make_unique<Runner>(std::vector<const Plugin*>{m_plugin.get()},
                                            [this](std::string_view text) { m_shown += text; });
    }

    StepResult run(std::string_view line) { return m_runner->execute(statement(line)); }

    std::vector<uint64_t> released() const {
        auto* query = m_controls->symbol<size_t(uint64_t*, size_t)>("fake_plugin_released");
        std::vector<uint64_t> handles(64);
        handles.resize(query(handles.data(), handles.size()));
        return handles;
    }

    std::unique_ptr<Plugin> m_plugin;
    std::unique_ptr<vorlax::testing::Library> m_controls;
    std::unique_ptr<Runner> m_runner;
    std::string m_shown;
    int64_t m_baseline = 0;
};

TEST_F(RunnerWithFakePlugin, StatementsShowResultsAndExpectedErrors) {
    EXPECT_EQ(run("fake.greet()").kind, StepResult::Kind::Continue);
    EXPECT_EQ(run("x = fake.count(1, 2)").kind, StepResult::Kind::Continue);
    EXPECT_EQ(run("x").kind, StepResult::Kind::Continue);
    EXPECT_EQ(run("None").kind, StepResult::Kind::Continue);  // None is not shown
    EXPECT_EQ(run("! fake.fail()").kind, StepResult::Kind::Continue);
    EXPECT_EQ(m_shown, "'hello'\n2\nerror: fake failure\n");

    StepResult failed = run("fake.fail()");
    EXPECT_EQ(failed.kind, StepResult::Kind::Failed);
    EXPECT_EQ(failed.message, "fake failure");

    StepResult unexpected_success = run("! fake.greet()");
    EXPECT_EQ(unexpected_success.kind, StepResult::Kind::Failed);
    EXPECT_EQ(unexpected_success.message, "expected an error, but the statement gave 'hello'");

    StepResult exit = run("fake.exit()");
    EXPECT_EQ(exit.kind, StepResult::Kind::Exit);
    EXPECT_EQ(exit.exit_code, -3);

    EXPECT_EQ(run("! fake = 1").kind, StepResult::Kind::Continue);
    EXPECT_EQ(m_shown.substr(m_shown.rfind("error:")), "error: TypeError: cannot assign to 'fake': it names a module\n");
}

TEST_F(RunnerWithFakePlugin, HandlesAreGivenBackWhenTheirLastHolderGoes) {
    size_t released_before = released().size();
    run("a = fake.handle()");
    run("b = [a, a]");
    run("a = 1");  // the list still holds the handle
    EXPECT_EQ(released().size(), released_before);
    run("del b");
    ASSERT_EQ(released().size(), released_before + 1);
    uint64_t first = released().back();

    run("c = fake.handle()");
    run("c.handle_id()");
    EXPECT_EQ(m_shown, std::to_string(first + 1) + "\n");
    run("fake.handle()");  // shown, then released at the end of the statement
    EXPECT_EQ(released().size(), released_before + 2);
    m_runner->clear();
    EXPECT_EQ(released().size(), released_before + 3);
    EXPECT_EQ(live_blocks(), m_baseline);
}

TEST_F(RunnerWithFakePlugin, ArgumentsAndFailedStatementsLeaveNothingAlive) {
    run("fake.count('a', [1, 'b'], (2j,), 123456789012345678901234567890)");
    run("fake.keywords(x='one', y=[b'two'])");
    run("! fake.count('a', undefined)");
    run("! y = ['kept until the error', missing]");
    run("! fake.nothing('a')");
    run("! fake.GREETING.x");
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
        ParsedLine parsed = parse_line(c.line, 7);
        ASSERT_FALSE(parsed.error) << c.line;
        StepResult step = m_runner->execute(parsed.statement);
        if (c.message == nullptr) {
            EXPECT_EQ(step.kind, StepResult::Kind::Continue) << c.line;
            continue;
        }
        EXPECT_EQ(step.kind, StepResult::Kind::Failed) << c.line;
        EXPECT_EQ(step.message, c.message) << c.line;
        EXPECT_EQ(step.where.line, 7u) << c.line;
        EXPECT_EQ(step.where.column, c.column) << c.line;
    }
    m_runner->clear();
    EXPECT_EQ(live_blocks(), m_baseline);
}

TEST(ScriptRunner, ClosestNameAllowsAboutOneChangeInThreeLetters) {
    const std::vector<std::string_view> names = {"print", "write", "writeln", "eprint", "input", "open", "mode"};
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"prnt", "print"},   {"wrte", "write"},  {"mdoe", "mode"},     {"writeline", "writeln"},
        {"Print", "print"},  {"opne", "open"},   {"x", ""},            {"frobnicate", ""},
        {"", ""},            {"inptu", "input"}, {"eprnt", "eprint"},  {"oops", ""},
    };
    for (auto [name, closest] : cases) EXPECT_EQ(closest_name(name, names), closest) << name;
    EXPECT_EQ(closest_name("print", {}), "");
}

}  // namespace
