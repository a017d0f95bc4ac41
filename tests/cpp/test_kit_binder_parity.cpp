// The installed kit's binder (vorlax/module/native.hpp, on value words) and the runtime's binder
// that io and sys use (runtime/plugin/native_binder.h, on Value) are two copies of one set of
// rules: for every binding rule, the same calls must bind the same words or fail with the same
// message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/lib/plugin_host.h"
#include "host/lib/values.h"
#include "runtime/operations/truth.h"
#include "runtime/object/owned.h"
#include "runtime/plugin/native_binder.h"
#include "vorlax/module/native.hpp"

namespace vorlax {
namespace {

constexpr std::string_view REFUSAL = "is not taken here";

// Declarations that use every rule between them.
constexpr Parameter OUTPUT_PARAMETERS[] = {
    {.name = "sep", .type = ParameterType::Text, .kind = ParameterKind::KeywordOnly, .native = NativeRule::Text,
     .default_text = " ", .doc = "d"},
    {.name = "file", .type = ParameterType::Object, .kind = ParameterKind::KeywordOnly,
     .native = NativeRule::Refused, .faces = Faces::NativeOnly, .refusal = REFUSAL, .doc = "d"},
    {.name = "flush", .type = ParameterType::Flag, .kind = ParameterKind::KeywordOnly, .native = NativeRule::Truth,
     .doc = "d"},
};
constexpr Function OUTPUT = {.name = "out", .parameters = OUTPUT_PARAMETERS, .variadic = "values",
                             .variadic_doc = "d", .native_keywords = NativeKeywords::Repeated, .summary = "s"};

constexpr Parameter OPEN_PARAMETERS[] = {
    {.name = "path", .type = ParameterType::Text, .native = NativeRule::Text, .doc = "d"},
    {.name = "mode", .type = ParameterType::Text, .native = NativeRule::Text, .default_text = "r", .doc = "d"},
    {.name = "buffering", .type = ParameterType::Int32, .default_integer = -1, .doc = "d"},
    {.name = "encoding", .type = ParameterType::OptionalText, .kind = ParameterKind::KeywordOnly, .doc = "d"},
};
constexpr Function OPEN = {.name = "open", .parameters = OPEN_PARAMETERS, .required = 1,
                           .native_missing = "TypeError: open() missing required argument 'path'", .summary = "s"};

constexpr Parameter LOOSE_PARAMETERS[] = {
    {.name = "prompt", .type = ParameterType::Object, .doc = "d"},
};
constexpr Function LOOSE = {.name = "loose", .parameters = LOOSE_PARAMETERS,
                            .native_keywords = NativeKeywords::Ignored, .native_extra = NativeExtra::Ignored,
                            .summary = "s"};

// What one binder made of a call: the failure's message, or each parameter's word and the values.
std::string runtime_binding(const Function& function, const std::vector<ValueWord>& args,
                            const std::vector<const char*>& names, const std::vector<ValueWord>& values) {
    CallArgs call("f", args.data(), args.size(), names.data(), values.data(), names.size());
    NativeArguments bound(function);
    auto result = native_binding::bind(function, call, bound);
    if (!result) return std::string("error: ") + result.error().message;
    std::string out = "values " + std::to_string(bound.values().size());
    for (size_t i = 0; i < function.parameters.size(); ++i) {
        out += bound.given(i) ? " " + std::to_string(bound.value(i).bits()) : " -";
    }
    return out;
}
std::string kit_binding(const Function& function, const std::vector<ValueWord>& args,
                        const std::vector<const char*>& names, const std::vector<ValueWord>& values) {
    native::CallArgs call("f", args.data(), args.size(), names.data(), values.data(), names.size());
    native::Arguments bound(function);
    CallResult failure{};
    if (!native::binding::bind(function, call, bound, failure)) return std::string("error: ") + failure.message;
    std::string out = "values " + std::to_string(bound.values().size());
    for (size_t i = 0; i < function.parameters.size(); ++i) {
        out += bound.given(i) ? " " + std::to_string(bound.word(i)) : " -";
    }
    return out;
}

TEST(KitBinderParity, BothBindersAnswerEveryRuleAlike) {
    const HostApi& host = host::host_api();
    OwnedValue a = OwnedValue::adopt(Value::from_bits(host.make_str("a", 1)));
    OwnedValue b = OwnedValue::adopt(Value::from_bits(host.make_str("b", 1)));
    const ValueWord s = a.get().bits(), t = b.get().bits(), one = vorlax_make_int(1), nil = VORLAX_NIL;
    struct Case {
        const Function* function;
        std::vector<ValueWord> args;
        std::vector<const char*> names;
        std::vector<ValueWord> values;
    };
    const std::vector<Case> cases = {
        {&OUTPUT, {s, one, nil}, {}, {}},
        {&OUTPUT, {}, {"sep", "sep"}, {s, t}},          // repeated: the later value wins
        {&OUTPUT, {s}, {"sep"}, {one}},                 // not a string
        {&OUTPUT, {}, {"file"}, {nil}},                 // refused
        {&OUTPUT, {}, {"flush", "end"}, {one, s}},      // unknown keyword
        {&OUTPUT, {}, {"\xff\xfe"}, {s}},               // a name that is not UTF-8
        {&OPEN, {s}, {}, {}},
        {&OPEN, {s, t, one}, {"encoding"}, {nil}},
        {&OPEN, {s, t, one, nil}, {}, {}},              // too many
        {&OPEN, {s, t, one, nil, nil}, {}, {}},
        {&OPEN, {}, {}, {}},                            // missing
        {&OPEN, {}, {"mode"}, {t}},                     // missing beside a keyword
        {&OPEN, {s}, {"path"}, {t}},                    // given twice
        {&OPEN, {one}, {}, {}},                         // the first parameter's rule
        {&OPEN, {s}, {"mode", "mode"}, {t, t}},         // repeated keyword under Bound
        {&LOOSE, {s, t, one}, {"anything"}, {one}},     // extras and keywords dropped unseen
        {&LOOSE, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const std::string runtime = runtime_binding(*c.function, c.args, c.names, c.values);
        EXPECT_EQ(kit_binding(*c.function, c.args, c.names, c.values), runtime) << c.function->name;
        EXPECT_FALSE(runtime.empty());
    }
    // The table reaches every outcome: a few bindings and each kind of failure.
    EXPECT_EQ(kit_binding(OPEN, {s, one}, {}, {}), "error: TypeError: open() mode must be a string");
    EXPECT_EQ(kit_binding(OUTPUT, {}, {"file"}, {nil}), "error: TypeError: out() file= is not taken here");
}

// The truth test of words.hpp (the kit's Truth rule) against the runtime's, over every kind.
TEST(KitBinderParity, TruthAgreesWithTheRuntimeOnEveryKind) {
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

}  // namespace
}  // namespace vorlax
