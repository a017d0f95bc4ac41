// Result and Failure: the outcome type of the libraries' fallible operations, and the one place
// where a failure becomes its text.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/support/result.h"

using namespace vorlax;

namespace {

// What the print path returns is two words, as small as its failure.
static_assert(sizeof(Result<>) == 2 * sizeof(void*) && sizeof(Failure) == 2 * sizeof(void*));

TEST(Failure, TextOfEachForm) {
    struct Case {
        Failure failure;
        std::string text;
    };
    const Case cases[] = {
        {Failure::os(ENOSPC), "No space left on device (os error 28)"},
        {Failure::os(EIO), "Input/output error (os error 5)"},
        // A number the system has no words for still gets its text and its number.
        {Failure::os(4242), "Unknown error 4242 (os error 4242)"},
        {Failure::described("stream did not contain valid UTF-8"), "stream did not contain valid UTF-8"},
        {Failure::described("I/O operation on closed file"), "I/O operation on closed file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_text(c.failure), c.text);
        // A described failure has no error number; a system failure no description.
        EXPECT_EQ(c.failure.description() == nullptr, c.failure.os_error() != 0) << c.text;
    }
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_description(ENOENT), "No such file or directory");
    EXPECT_EQ(os_error_description(EISDIR), "Is a directory");
}

TEST(Failure, ComposedExitAndPlacedFormsShareTheirRecord) {
    std::string name = "cannot load plug-in /x/y.so: no such file";
    Failure composed = Failure::composed(name);
    name.assign(name.size(), '?');  // the failure keeps its own copy
    {
        Failure copy = composed;  // copies share the record; the sanitizer build sees it freed once
        Failure moved = std::move(copy);
        EXPECT_STREQ(moved.description(), "cannot load plug-in /x/y.so: no such file");
        EXPECT_EQ(moved.os_error(), 0);
        EXPECT_FALSE(moved.is_exit());
    }
    EXPECT_EQ(failure_text(composed), "cannot load plug-in /x/y.so: no such file");

    Failure exit = Failure::exit(3, "bye");
    EXPECT_TRUE(exit.is_exit());
    EXPECT_EQ(exit.exit_code(), 3);
    EXPECT_STREQ(exit.description(), "bye");
    EXPECT_FALSE(Failure::os(EIO).is_exit());

    // Placing a failure keeps its text (a system failure's in words) and what else it says.
    struct Case {
        Failure failure;
        std::string text;
        bool exit;
    };
    const Case cases[] = {
        {Failure::os(ENOENT), "No such file or directory (os error 2)", false},
        {Failure::described("x"), "x", false},
        {composed, "cannot load plug-in /x/y.so: no such file", false},
        {exit, "bye", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.failure.line(), 0u);
        Failure placed = c.failure.placed(4, 9);
        EXPECT_EQ(failure_text(placed), c.text);
        EXPECT_EQ(placed.is_exit(), c.exit);
        EXPECT_EQ(placed.line(), 4u);
        EXPECT_EQ(placed.column(), 9u);
    }

    // A composed failure travels through Result and VORLAX_TRY like any other.
    auto inner = []() -> Result<int> { return fail(Failure::composed("NameError: name 'x' is not defined")); };
    auto outer = [&]() -> Result<> {
        VORLAX_TRY(inner());
        return {};
    };
    Result<> failed = outer();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failure_text(failed.error()), "NameError: name 'x' is not defined");
}

TEST(Result, VoidResultIsOkUntilAFailureIsGiven) {
    Result<> worked;
    EXPECT_TRUE(worked.ok());
    EXPECT_TRUE(static_cast<bool>(worked));

    // Every form of failure reads as failed, a system one and a described one.
    for (Failure failure : {Failure::os(EPIPE), Failure::described("x")}) {
        Result<> failed = fail(failure);
        EXPECT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().os_error(), failure.os_error());
        EXPECT_EQ(failure_text(failed.error()), failure_text(failure));
        failed = Result<>();  // assigned over: ok again
        EXPECT_TRUE(failed.ok());
    }
}

TEST(Result, ValueOrFailureWithOwningValues) {
    // A move-only value is moved out whole.
    Result<std::unique_ptr<int>, std::string> made = std::make_unique<int>(7);
    ASSERT_TRUE(made.ok());
    std::unique_ptr<int> taken = std::move(made).value();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 7);

    Result<std::unique_ptr<int>, std::string> refused = fail(std::string("cannot load plug-in x"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(std::move(refused).error(), "cannot load plug-in x");

    // Copies and assignments between the two states keep each side's own value (the sanitizer
    // build sees a string that is not destroyed or destroyed twice).
    Result<std::string> text = std::string(100, 'a');
    Result<std::string> failed = fail(Failure::os(EACCES));
    Result<std::string> copy = text;
    EXPECT_EQ(*copy, std::string(100, 'a'));
    copy = failed;
    ASSERT_FALSE(copy.ok());
    EXPECT_EQ(copy.error().os_error(), EACCES);
    failed = text;
    ASSERT_TRUE(failed.ok());
    EXPECT_EQ(failed.value(), std::string(100, 'a'));
    EXPECT_EQ(text.value(), std::string(100, 'a'));  // the source of a copy is unchanged
}

TEST(Result, VoidResultWithAComposedError) {
    Result<void, std::string> checked;
    EXPECT_TRUE(checked.ok());
    Result<void, std::string> refused = fail(std::string("libm.so.6 is not a vorlax plug-in"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "libm.so.6 is not a vorlax plug-in");
    checked = refused;
    EXPECT_FALSE(checked.ok());
    EXPECT_EQ(std::move(checked).error(), "libm.so.6 is not a vorlax plug-in");
}

// VORLAX_TRY: a failed call returns its error at once, into a result of another value type; a
// successful one goes on to the next line.
Result<int> step(Result<> first, Result<std::string> second, int& reached) {
    VORLAX_TRY(first);
    reached = 1;
    VORLAX_TRY(second);
    reached = 2;
    return 42;
}

Result<void, std::string> load_step(Result<int, std::string> loaded) {
    VORLAX_TRY(loaded);
    return {};
}

TEST(Result, TryReturnsTheFirstFailure) {
    int reached = 0;
    Result<int> all = step({}, std::string("x"), reached);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all.value(), 42);
    EXPECT_EQ(reached, 2);

    reached = 0;
    Result<int> first = step(fail(Failure::os(EPIPE)), std::string("x"), reached);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().os_error(), EPIPE);
    EXPECT_EQ(reached, 0);

    Result<int> second = step({}, fail(Failure::described("no text")), reached);
    ASSERT_FALSE(second.ok());
    EXPECT_STREQ(second.error().description(), "no text");
    EXPECT_EQ(reached, 1);

    Result<void, std::string> refused = load_step(fail(std::string("not a plug-in")));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "not a plug-in");
    EXPECT_TRUE(load_step(7).ok());
}

}  // namespace
