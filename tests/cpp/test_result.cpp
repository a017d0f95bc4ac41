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

// What the print path and readline return: both come back in registers or as plain structs.
static_assert(std::is_trivially_copyable_v<Result<>> && sizeof(Result<>) == 2 * sizeof(void*));
static_assert(std::is_trivially_copyable_v<Result<std::string_view>>);
static_assert(std::is_trivially_copyable_v<Result<int>>);
static_assert(!std::is_trivially_copyable_v<Result<std::string>>);
static_assert(!std::is_trivially_copyable_v<Result<void, std::string>>);

TEST(Failure, KindAndTextOfEachForm) {
    struct Case {
        Failure failure;
        FailureKind kind;
        std::string text;
    };
    const Case cases[] = {
        {Failure::os(ENOSPC), FailureKind::Environment, "No space left on device (os error 28)"},
        {Failure::os(EIO), FailureKind::Environment, "Input/output error (os error 5)"},
        // A number the system has no words for still gets its text and its number.
        {Failure::os(4242), FailureKind::Environment, "Unknown error 4242 (os error 4242)"},
        {Failure::environment("stream did not contain valid UTF-8"), FailureKind::Environment,
         "stream did not contain valid UTF-8"},
        {Failure::misuse("I/O operation on closed file"), FailureKind::Misuse, "I/O operation on closed file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.failure.kind(), c.kind) << c.text;
        EXPECT_EQ(failure_text(c.failure), c.text);
        // A described failure has no error number; a system failure no description.
        EXPECT_EQ(c.failure.description() == nullptr, c.failure.os_error() != 0) << c.text;
    }
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_description(ENOENT), "No such file or directory");
    EXPECT_EQ(os_error_description(EISDIR), "Is a directory");
}

TEST(Result, VoidResultIsOkUntilAFailureIsGiven) {
    Result<> worked;
    EXPECT_TRUE(worked.ok());
    EXPECT_TRUE(static_cast<bool>(worked));

    // Every form of failure reads as failed, including a described one of either kind.
    for (Failure failure : {Failure::os(EPIPE), Failure::environment("x"), Failure::misuse("y")}) {
        Result<> failed = fail(failure);
        EXPECT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().kind(), failure.kind());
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

}  // namespace
