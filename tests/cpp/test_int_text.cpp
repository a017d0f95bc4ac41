// write_int_text against std::to_chars: every power of ten and its neighbours, both signs, the
// ends of int64, and a random sweep.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "runtime/support/int_text.h"

using namespace vorlax;

namespace {

// Writes a number with write_int_text into a buffer filled with '#', and the test compares the
// text with what std::to_chars gives. The fill shows a write past the returned length: the byte
// just after the text must still be '#'.
std::string ours(int64_t n) {
    char text[INT_TEXT_MAX + 4];
    std::memset(text, '#', sizeof text);
    size_t length = write_int_text(text, n);
    EXPECT_EQ(text[length], '#') << "wrote past its length for " << n;
    return {text, length};
}

std::string theirs(int64_t n) {
    char text[32];
    return {text, static_cast<size_t>(std::to_chars(text, text + sizeof text, n).ptr - text)};
}

TEST(IntText, SameTextAsToChars) {
    std::vector<int64_t> cases = {0, 1, -1, 9, 10, 99, 100, 12345, -12345, (int64_t{1} << 46) - 1, -(int64_t{1} << 46),
                                  std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    uint64_t power = 1;
    // Covers 1 up to 10^18. The multiplication after the last round gives 10^19, which still fits
    // uint64_t and is never cast to int64_t.
    for (int digits = 1; digits <= 19; ++digits) {
        for (int64_t near : {int64_t(power) - 1, int64_t(power), int64_t(power) + 1}) {
            cases.push_back(near);
            cases.push_back(-near);
        }
        power *= 10;
    }
    std::mt19937_64 random(42);
    for (int i = 0; i < 100000; ++i) {
        int64_t n = static_cast<int64_t>(random());
        // A shift of 60 leaves -8 to 7, a shift of 0 the full width.
        cases.push_back(n >> (random() % 64));  // every magnitude
    }
    for (int64_t n : cases) ASSERT_EQ(ours(n), theirs(n)) << n;
}

}  // namespace
