// The builtin-call shim through the export of both libraries.
#include <gtest/gtest.h>

#include <bit>

#include "plugin_test_support.h"
#include "runtime/object/value.h"

namespace vorlax {
namespace {

using testing::Library;

// Calls the shim through the symbol exported by the loaded libraries, passing a selector byte and
// the bits of a boxed value and getting back the bits of a double. This test checks a fixed table
// against both libraries, including refusals, which return all ones. The second sweeps the small
// integer range through one library and decodes each result as a Value.
TEST(BuiltinShim, ConvertsSmallIntegersAndRefusesOtherSelectors) {
    struct Case {
        uint8_t selector;
        uint64_t argument;
        uint64_t result;
    };
    // The payload is a 47-bit two's complement number: 0x400000000000 has only its sign bit set
    // and gives -2^46, while 0x3FFFFFFFFFFF gives 2^46 - 1.
    const Case cases[] = {
        {0, Value::integer(5).bits(), 0x4014000000000000},                // 5.0
        {0, Value::integer(-1).bits(), 0xBFF0000000000000},               // -1.0
        {0, 0x7FF8400000000000, 0xC2D0000000000000},                      // -2^46
        {0, 0x7FF83FFFFFFFFFFF, 0x42CFFFFFFFFFFF80},                      // 2^46 - 1
        {0, 0x7FF8000000000000, 0},                                       // +0.0
        // Bits 47-63 (the tag) are ignored: only the 47-bit payload counts.
        {0, 0x0000000000000005, 0x4014000000000000},
        {0, 0xFFFFFFFFFFFFFFFF, 0xBFF0000000000000},
        {0, 0x8000400000000000, 0xC2D0000000000000},
        // Other selectors fail, whatever the argument.
        {1, Value::integer(5).bits(), ~uint64_t{0}},
        {2, 0, ~uint64_t{0}},
        {255, 0x7FF8000000000000, ~uint64_t{0}},
        {128, 0x4014000000000000, ~uint64_t{0}},
    };
    for (const char* path : {VORLAX_IO_LIBRARY, VORLAX_SYS_LIBRARY}) {
        Library library(path);
        auto* shim = library.symbol<decltype(vorlax_call_builtin)>("vorlax_call_builtin");
        // Leaves the test before a null pointer is called. The pointer is valid only while this
        // iteration's library stays loaded.
        ASSERT_NE(shim, nullptr);
        for (const Case& c : cases) {
            // Compares bits, not doubles: all ones is a NaN pattern, which never equals itself as
            // a double, and +0.0 would equal -0.0.
            EXPECT_EQ(shim(c.selector, c.argument), c.result)
                << path << ": selector " << int{c.selector} << ", argument " << std::hex << c.argument;
        }
    }
}

TEST(BuiltinShim, EverySmallIntegerComesBackAsTheSameNumber) {
    Library library(VORLAX_IO_LIBRARY);
    auto* shim = library.symbol<decltype(vorlax_call_builtin)>("vorlax_call_builtin");
    ASSERT_NE(shim, nullptr);
    // Walk the range in uneven steps, across zero and both ends.
    for (int64_t n = Value::SMALL_INT_MIN; n <= Value::SMALL_INT_MAX - 982451653; n += 982451653) {
        // -n - 1 mirrors the range without leaving it: the lowest value, -2^46, gives 2^46 - 1,
        // where plain negation would overshoot by one. n / 1000 adds values nearer zero.
        for (int64_t m : {n, -n - 1, n / 1000}) {
            Value result = Value::from_bits(shim(0, Value::integer(m).bits()));
            ASSERT_TRUE(result.is_float()) << m;
            // Exact equality holds because a double represents every integer of this size exactly.
            ASSERT_EQ(result.as_float(), static_cast<double>(m)) << m;
        }
    }
}

}  // namespace
}  // namespace vorlax
