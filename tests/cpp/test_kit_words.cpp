// The value-word views of the module kit (vorlax/module/words.hpp) stand on the public C headers
// alone, so they are their own code beside the runtime's: the truth test that the kit's Truth rule
// applies and the UTF-8 checks behind keyword names and the names shown in messages must answer as
// the runtime's do, for every kind of word and every kind of ill-formed sequence.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/lib/values.h"
#include "runtime/object/owned.h"
#include "runtime/operations/truth.h"
#include "runtime/support/utf8.h"
#include "vorlax/module/words.hpp"

namespace vorlax {
namespace {

// The truth test of words.hpp (the kit's Truth rule) against the runtime's, over every kind.
TEST(KitWords, TruthAgreesWithTheRuntimeOnEveryKind) {
    std::vector<OwnedValue> values;
    auto add = [&](Value v) { values.push_back(OwnedValue::adopt(v)); };
    for (int64_t n : {0, 1, -1}) add(Value::integer(n));
    for (double d : {0.0, -0.0, 1.5, -2.0}) add(Value::from_bits(vorlax_make_float(d)));
    add(Value::from_bits(vorlax_make_float(__builtin_nan(""))));
    add(Value::nil());
    add(Value::from_bits(VORLAX_TRUE));
    add(Value::from_bits(VORLAX_FALSE));
    values.push_back(host::make_bigint("0"));
    values.push_back(host::make_bigint("123456789012345678901234567890"));
    values.push_back(host::make_str(""));
    values.push_back(host::make_str("x"));
    values.push_back(host::make_bytes(""));
    values.push_back(host::make_bytes("b"));
    values.push_back(host::make_tuple({}));
    values.push_back(host::make_tuple({Value::integer(0)}));
    values.push_back(host::make_list({}));
    values.push_back(host::make_list({Value::nil()}));
    values.push_back(host::make_dict({}));
    values.push_back(host::make_dict({{Value::integer(1), Value::integer(2)}}));
    values.push_back(host::make_set({}));
    values.push_back(host::make_set({Value::integer(0)}));
    values.push_back(host::make_complex(0.0, 0.0));
    values.push_back(host::make_complex(0.0, -1.0));
    values.push_back(host::make_complex(__builtin_nan(""), 0.0));
    add(Value::from_bits(vorlax_make_id(VORLAX_KIND_SYMBOL, 0)));
    add(Value::from_bits(vorlax_make_id(VORLAX_KIND_TYPE_REF, 0)));
    size_t truthy = 0;
    for (const OwnedValue& owned : values) {
        const Value v = owned.get();
        EXPECT_EQ(native::is_truthy(v.bits()), is_truthy(v)) << std::hex << v.bits();
        truthy += is_truthy(v);
    }
    EXPECT_EQ(truthy, 17u);  // the table holds both answers for each kind
}

// Each kind of ill-formed sequence (a stray continuation byte, a lead that can start nothing, an
// overlong, a surrogate, a code point above U+10FFFF, a sequence cut short at the end or by the next
// byte) alone, between text and in a row: the kit replaces the same maximal subparts.
TEST(KitWords, Utf8ChecksAndLossyDecodingAgreeWithTheRuntime) {
    const std::string_view cases[] = {
        "",
        "plain",
        "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // well-formed: 2, 3 and 4 bytes
        "\x80",
        "a\xbf" "b",
        "\xc0\xaf",
        "\xc1\xbf",
        "\xe0\x80\xaf",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "\xf5\x80",
        "\xff\xfe",
        "\xc3",
        "x\xe2\x82",
        "\xf0\x9f\x98",
        "\xe2\x82x\xf0\x9fy",
        "\xe2(\xa1",
        "re\xff" "ad",
        std::string_view("nul\0\xc3", 5),
    };
    for (std::string_view bytes : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(bytes)));
        EXPECT_EQ(native::is_valid_utf8(bytes), is_valid_utf8(bytes));
        EXPECT_EQ(native::decode_utf8_lossy(bytes), decode_utf8_lossy(bytes));
    }
    EXPECT_EQ(native::decode_utf8_lossy("\xe2\x82x\xf0\x9fy"), "\xef\xbf\xbdx\xef\xbf\xbdy");
    EXPECT_EQ(native::decode_utf8_lossy("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace vorlax
