// Lossy UTF-8 decoding against CPython's "replace" error handler, which follows the same rule.
#include <gtest/gtest.h>

#include "runtime/support/utf8.h"

using namespace vorlax;

namespace {

TEST(Utf8, LossyDecodingReplacesEachMaximalIllFormedSubpart) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"abc", "abc"},
        {"", ""},
        {"\xFF", "\uFFFD"},
        {"a\xFF" "b", "a\uFFFD" "b"},
        {"\xC3\xA9", "\u00E9"},
        {"\xC3", "\uFFFD"},                       // truncated two-byte sequence
        {"\xE2\x82", "\uFFFD"},                   // truncated three-byte: one subpart
        {"\xE2\x82\x41", "\uFFFD" "A"},
        {"\xF0\x9F\x98", "\uFFFD"},               // truncated four-byte: one subpart
        {"\xF0\x9F\x98\x80", "\U0001F600"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},             // overlong: each byte separately
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},   // a surrogate: three subparts
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\x80\x80", "\uFFFD\uFFFD"},             // lone continuation bytes
        {"\xF1\x80\x80\xE1\x80\xC2", "\uFFFD\uFFFD\uFFFD"},  // the Unicode Standard's example, in part
    };
    for (auto [in, out] : cases) {
        EXPECT_EQ(decode_utf8_lossy(in), out) << testing::PrintToString(std::string(in));
        EXPECT_EQ(is_valid_utf8(in), in == out);
    }
}

TEST(Utf8, CodePointsCountNonContinuationBytes) {
    EXPECT_EQ(count_code_points(""), 0u);
    EXPECT_EQ(count_code_points("abc"), 3u);
    EXPECT_EQ(count_code_points("\u00E9"), 1u);
    EXPECT_EQ(count_code_points("a\U0001F600b"), 3u);
}

}  // namespace
