// Display texts: to_str and to_repr of every kind and variant, floats, complex numbers, the depth
// limit, and the rule that displaying leaves every reference count as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host_results.h"
#include "struct_shapes.h"
#include "support/live_blocks.h"
#include "host/lib/values.h"
#include "runtime/collections/dict.h"
#include "runtime/collections/list.h"
#include "runtime/operations/display.h"
#include "runtime/object/heap.h"
#include "runtime/object/make.h"

using namespace vorlax;
using namespace vorlax::host;

namespace {

// One row of the table behind EveryKindAndVariant. The row stores a function and not a finished
// value, so a block comes into being only while the test runs and is freed before the fixture
// counts live blocks; a value kept in the static table would outlive that count.
struct DisplayCase {
    const char* what;
    std::function<Part()> make;  // an owner, or an immediate
    std::string str;
    // Most kinds read the same in both forms, so a row fills this in only where they differ:
    // strings, which gain quotes and escapes, and unions, which gain their angle brackets and type
    // parameters.
    std::string repr;  // the same as str when empty
};

Value f(double x) { return Value::from_float(x); }
// Built from the bit pattern directly, so the NaN rows do not depend on what from_float does with
// a NaN.
Value nan_value() { return Value::from_bits(Value::CANONICAL_NAN); }

using test::SHAPES;

// Every display test ends with every block it built freed.
class Display : public test::LiveBlocksTest<host::live_blocks> {};

// The table is built once, on the first call, and handed out by reference. Building it runs none
// of the `make` functions.
const std::vector<DisplayCase>& display_cases() {
    // Several float rows sit in pairs on either side of a change of notation: 1e15 prints
    // positionally and 1e16 as "1e+16", 0.0001 positionally and 0.00001 as "1e-05". In string
    // reprs a quote or a backslash gets a backslash before it, while newlines, UTF-8 bytes and
    // double quotes pass through. The bytes row gives its length, 9, because its first byte is
    // zero and would otherwise end the text, and splits the literal so that the A is not read as
    // another hex digit. The "?\?\?" spelling keeps the compiler from seeing a trigraph.
    static const std::vector<DisplayCase> cases = {
        {"int 0", [] { return Value::integer(0); }, "0", ""},
        {"int min", [] { return Value::integer(Value::SMALL_INT_MIN); }, "-70368744177664", ""},
        {"int max", [] { return Value::integer(Value::SMALL_INT_MAX); }, "70368744177663", ""},
        {"true", [] { return Value::boolean(true); }, "True", ""},
        {"false", [] { return Value::boolean(false); }, "False", ""},
        {"nil", [] { return Value::nil(); }, "None", ""},
        {"1.0", [] { return f(1.0); }, "1.0", ""},
        {"0.1", [] { return f(0.1); }, "0.1", ""},
        {"1e15", [] { return f(1e15); }, "1000000000000000.0", ""},
        {"1e16", [] { return f(1e16); }, "1e+16", ""},
        {"0.0001", [] { return f(0.0001); }, "0.0001", ""},
        {"1e-05", [] { return f(0.00001); }, "1e-05", ""},
        {"1.2345678901234568e17", [] { return f(1.2345678901234568e17); }, "1.2345678901234568e+17", ""},
        {"-0.0", [] { return f(-0.0); }, "-0.0", ""},
        {"canonical nan", [] { return Value::from_bits(Value::CANONICAL_NAN); }, "nan", ""},
        {"inf", [] { return f(std::numeric_limits<double>::infinity()); }, "inf", ""},
        {"-inf", [] { return f(-std::numeric_limits<double>::infinity()); }, "-inf", ""},
        {"1.5e-7", [] { return f(1.5e-7); }, "1.5e-07", ""},
        {"-2.5e-5", [] { return f(-2.5e-5); }, "-2.5e-05", ""},
        {"1e100", [] { return f(1e100); }, "1e+100", ""},
        {"0.00015", [] { return f(0.00015); }, "0.00015", ""},
        {"-123.0", [] { return f(-123.0); }, "-123.0", ""},
        {"123.456", [] { return f(123.456); }, "123.456", ""},
        {"9999999999999998.0", [] { return f(9999999999999998.0); }, "9999999999999998.0", ""},
        {"5e-324", [] { return f(5e-324); }, "5e-324", ""},
        {"max double", [] { return f(std::numeric_limits<double>::max()); }, "1.7976931348623157e+308", ""},
        {"closure", [] { return make_closure(make_code_object("f"), nullptr); }, "<function>", ""},
        {"struct", [] { return make_struct({Value::integer(1)}, 7); }, "<struct>", ""},
        {"bigint 2^64", [] { return make_bigint("18446744073709551616"); }, "18446744073709551616", ""},
        {"bigint -1", [] { return make_bigint("-1"); }, "-1", ""},
        {"bigint 5", [] { return make_bigint("5"); }, "5", ""},
        {"function ref", [] { return Value::function_ref(12); }, "<function #12>", ""},
        {"function ref max", [] { return Value::function_ref(0xFFFFFFFF); }, "<function #4294967295>", ""},
        {"type ref", [] { return Value::type_ref(3); }, "<type #3>", ""},
        {"symbol", [] { return Value::symbol(5); }, "?\?\?(0x7ff9800000000005)", ""},
        {"symbol, bit 63 set", [] { return Value::from_bits(0xFFF9800000000abcull); }, "?\?\?(0xfff9800000000abc)", ""},
        {"str with quote", [] { return make_str("it's"); }, "it's", "'it\\'s'"},
        {"str with backslash", [] { return make_str("a\\b"); }, "a\\b", "'a\\\\b'"},
        {"str, quote after backslash", [] { return make_str("\\'"); }, "\\'", "'\\\\\\''"},
        {"str with newline and UTF-8", [] { return make_str("a\n\xc3\xa9\""); }, "a\n\xc3\xa9\"", "'a\n\xc3\xa9\"'"},
        {"empty str", [] { return make_str(""); }, "", "''"},
        {"bytes", [] { return make_bytes(std::string("\x00" "A'\xff\\ ~\x7f\x1f", 9)); },
         "b'\\x00A'\\xff\\ ~\\x7f\\x1f'", ""},
        {"empty bytes", [] { return make_bytes(""); }, "b''", ""},
        {"tuple of one", [] { return make_tuple({Value::integer(5)}); }, "(5,)", ""},
        {"empty tuple", [] { return make_tuple({}); }, "()", ""},
        {"tuple of str and int", [] { return make_tuple({make_str("a"), Value::integer(2)}); }, "('a', 2)", ""},
        {"list", [] { return make_list({make_str("a"), Value::integer(1)}); }, "['a', 1]", ""},
        {"empty list", [] { return make_list({}); }, "[]", ""},
        {"nested containers",
         [] { return make_list({make_tuple({make_str("x")}), make_list({f(0.5), Value::nil()}), make_bytes("b")}); },
         "[('x',), [0.5, None], b'b']", ""},
        {"empty dict", [] { return make_dict({}); }, "{}", ""},
        {"dict", [] { return make_dict({{make_str("k"), f(1.0)}}); }, "{'k': 1.0}", ""},
        {"empty set", [] { return make_set({}); }, "set()", ""},
        {"set", [] { return make_set({Value::integer(1), Value::integer(2)}); }, "{1, 2}", ""},
        {"set in insertion order", [] { return make_set({Value::integer(2), make_str("b"), Value::integer(1)}); },
         "{2, 'b', 1}", ""},
        {"dict in insertion order",
         [] { return make_dict({{Value::integer(3), make_str("c")}, {Value::integer(1), make_str("a")}}); },
         "{3: 'c', 1: 'a'}", ""},
        {"dict with a NaN key", [] { return make_dict({{make_str("a"), Value::integer(1)}, {nan_value(), Value::integer(2)}}); },
         "{'a': 1, nan: None}", ""},
        {"dict with its only key NaN", [] { return make_dict({{nan_value(), Value::integer(2)}}); }, "{nan: None}", ""},
        {"dict keys of every kind",
         [] {
             // Eight keys of different kinds in one dict, with values that are themselves of
             // different kinds, so that key and value texts are both checked. SHAPES is passed
             // here because one key is a struct; the dicts and sets in these tests that hold no
             // struct as a key or element are built without it.
             return make_dict({{Value::nil(), make_str("n")},
                               {make_tuple({make_str("a"), Value::integer(1)}), make_list({})},
                               {make_complex(0.0, 1.0), make_set({})},
                               {make_bigint("-99999999999999999999"), Value::boolean(false)},
                               {Value::symbol(5), make_dict({})},
                               {make_struct({Value::integer(1)}, 7), f(-0.0)},
                               {Value::boolean(true), make_bytes("b")},
                               {make_tuple({}), make_str("it's")}},
                              &SHAPES);
         },
         "{None: 'n', ('a', 1): [], 1.0j: set(), -99999999999999999999: False, ?\?\?(0x7ff9800000000005): {}, "
         "<struct>: -0.0, True: b'b', (): 'it\\'s'}",
         ""},
        {"set of tuples and strings", [] { return make_set({make_tuple({Value::integer(1)}), make_str("x'y")}); },
         "{(1,), 'x\\'y'}", ""},
        {"containers in containers",
         [] { return make_list({make_dict({{make_str("x"), make_set({make_str("y")})}}), make_set({make_tuple({})})}); },
         "[{'x': {'y'}}, {()}]", ""},
        {"module", [] { return make_module("io", make_globals_table()); }, "<module 'io'>", ""},
        {"union", [] { return make_union("Option", {}, {{"Some", 1}, {"None", 0}}); }, "Option", "<union 'Option'>"},
        {"generic union", [] { return make_union("Result", {"T", "E"}); }, "Result", "<union 'Result[T, E]'>"},
        {"union in a list", [] { return make_list({make_union("Option", {"T"})}); }, "[<union 'Option[T]'>]", ""},
        {"meta", [] { return make_meta(); }, "<META>", ""},
        {"plugin object", [] { return make_plugin_object(255, nullptr, nullptr); }, "<plugin object 0xff>", ""},
        {"plugin object 0", [] { return make_plugin_object(0, nullptr, nullptr); }, "<plugin object 0x0>", ""},
        {"opaque", [] { return make_opaque(); }, "<extended>", ""},
        {"named value", [] { return make_named_value("n", Value::integer(1)); }, "<extended>", ""},
        {"unknown extended", [] { return make_extended(0x8000000000000099ull); }, "<extended>", ""},
        {"complex 0+1j", [] { return make_complex(0.0, 1.0); }, "1.0j", ""},
        {"complex 0-1j", [] { return make_complex(0.0, -1.0); }, "-1.0j", ""},
        {"complex 1+2j", [] { return make_complex(1.0, 2.0); }, "(1.0+2.0j)", ""},
        {"complex 1-0j", [] { return make_complex(1.0, -0.0); }, "(1.0-0.0j)", ""},
        {"complex -0+1j", [] { return make_complex(-0.0, 1.0); }, "(-0.0+1.0j)", ""},
        {"complex 0+0j", [] { return make_complex(0.0, 0.0); }, "0.0j", ""},
        {"complex 0-0j", [] { return make_complex(0.0, -0.0); }, "-0.0j", ""},
        {"complex nan imag", [] { return make_complex(1.0, -std::nan("")); }, "(1.0+nanj)", ""},
        {"complex inf", [] { return make_complex(-std::numeric_limits<double>::infinity(), -1e16); }, "(-inf-1e+16j)", ""},
        {"complex in a tuple", [] { return make_tuple({make_complex(0.0, 2.5)}); }, "(2.5j,)", ""},
    };
    return cases;
}

// Checks each row through both returning and both appending functions, then checks that the
// display left nothing behind: no extra reference and no open depth level.
TEST_F(Display, EveryKindAndVariant) {
    for (const auto& c : display_cases()) {
        SCOPED_TRACE(c.what);
        // `owned` is the sole owner of whatever the row builds, and frees it at the end of the
        // pass. `v` is only a view of it and must not be used beyond that.
        OwnedValue owned = c.make().take();
        Value v = owned.get();
        EXPECT_EQ(to_str(v), c.str);
        // An empty `repr` stands for "same as str". The "empty str" row shows why the test looks
        // at `repr` and not at `str`: its str is empty, yet its repr is two quote characters.
        EXPECT_EQ(to_repr(v), c.repr.empty() ? c.str : c.repr);
        // The append forms add to what is already there.
        std::string out = "<";
        // Both calls write to the same string, so either one clearing it would lose the leading
        // "<" or the first text. For the row "it's" the result is <it's'it\'s' in full.
        append_str(out, v);
        append_repr(out, v);
        EXPECT_EQ(out, "<" + c.str + (c.repr.empty() ? c.str : c.repr));
        // Immediates have no block and so no count to read. For a heap value the count must still
        // be 1, the reference held by `owned`.
        if (v.is_heap()) {
            EXPECT_EQ(strong_count(v), 1);
        }
        // The depth is kept outside any single call, so a level left open here would carry over
        // and make later displays reach the limit too early.
        EXPECT_EQ(display_depth(), 0u);
    }
}

// Calls the two formatters on plain doubles, without building a Value, and expects the same
// notation that the table expects of values.
TEST_F(Display, FloatAndComplexFormattersMatchTheValueTexts) {
    EXPECT_EQ(format_float(1e22), "1e+22");
    EXPECT_EQ(format_float(0.3), "0.3");
    EXPECT_EQ(format_float(2.0 / 3.0), "0.6666666666666666");
    // Seventeen significant digits, still written positionally because the magnitude is below
    // 1e16.
    EXPECT_EQ(format_float(1234567890123456.8), "1234567890123456.8");
    // Just under 0.0001 in magnitude, so it already takes the exponent form, with all sixteen
    // digits kept.
    EXPECT_EQ(format_float(-9.999999999999999e-05), "-9.999999999999999e-05");
    EXPECT_EQ(format_float(std::nan("")), "nan");
    // The sign of a NaN is not shown, unlike that of zero or infinity.
    EXPECT_EQ(format_float(-std::nan("")), "nan");
    // The sign of the imaginary part serves as the joiner: -3.5 follows 2.0 directly, with no "+"
    // in between.
    EXPECT_EQ(format_complex(2.0, -3.5), "(2.0-3.5j)");
    // Only a real part of positive zero is left out together with the parentheses, as in "1.0j".
    // NaN is not zero, so both parts appear here.
    EXPECT_EQ(format_complex(std::nan(""), 0.0), "(nan+0.0j)");
}

// The texts expected of a chain of `depth` containers, the innermost holding 0: 200 openers, then
// "[...]" where the 201st to_str call starts, then the closers.
std::string nested_text(int depth, const std::string& open, const std::string& close) {
    std::string text;
    // A depth of 250 is cut to 200 shown levels, which gives 200 openers, the marker and 200
    // closers. The other 50 levels leave no trace in the text.
    int shown = std::min(depth, 200);
    for (int i = 0; i < shown; ++i) text += open;
    // The marker is "[...]" whatever kind of container was cut off, so the tuple and dict chains
    // expect square brackets in the middle too.
    text += depth > 200 ? "[...]" : "0";
    for (int i = 0; i < shown; ++i) text += close;
    return text;
}

// Builds a tuple chain and a list chain, both 50 levels deeper than the limit, and displays each
// of them twice.
TEST_F(Display, DeepNestingStopsAtTwoHundredActiveCallsEveryTime) {
    OwnedValue tuple = OwnedValue::adopt(Value::integer(0));
    OwnedValue list = OwnedValue::adopt(Value::integer(0));
    for (int i = 0; i < 250; ++i) {
        // Moving the chain into its new container leaves that container as the only owner of the
        // level below, so freeing the outermost one frees the whole chain.
        tuple = make_tuple({std::move(tuple)});
        list = make_list({std::move(list)});
    }
    // The second round would come out shorter if stopping at the limit in the first had left any
    // level counted as active.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(to_str(tuple.get()), nested_text(250, "(", ",)"));
        EXPECT_EQ(to_str(list.get()), nested_text(250, "[", "]"));
        EXPECT_EQ(display_depth(), 0u);
    }
}

// The same limit reached through dict values. Each of the 200 shown dicts still prints its key
// 'k', even the innermost, because a string is shown at the limit where a nested dict is not.
TEST_F(Display, ADictNestedTwoHundredAndFiftyDeepStopsAtTheLimitEveryTime) {
    OwnedValue dict = OwnedValue::adopt(Value::integer(0));
    for (int i = 0; i < 250; ++i) dict = make_dict({{make_str("k"), std::move(dict)}});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(to_str(dict.get()), nested_text(250, "{'k': ", "}"));
        EXPECT_EQ(display_depth(), 0u);
    }
}

TEST_F(Display, ADictThatHoldsItselfStopsAtTheLimit) {
    OwnedValue owned_dict = make_dict({{make_str("self"), Value::nil()}});
    Value dict = owned_dict.get();
    // The list takes a reference of its own to the dict, next to the one `owned_dict` holds. This
    // is where the count of 2 checked below comes from.
    OwnedValue list = make_list({OwnedValue::share(dict)});
    OwnedValue self_key = make_str("self");
    // Inserting under the existing key replaces the nil, so the dict still has one entry, and that
    // entry now leads back to the dict.
    dict_insert(*dict.body_as<DictBody>(), std::move(key_from_value(self_key.get()).key), std::move(list));  // dict -> list -> dict
    std::string text;
    // One turn around the cycle uses two active calls, one for the dict and one for the list. The
    // limit of 200 is therefore reached after 100 turns, and the marker stands where the dict
    // would open for the 101st time.
    for (int i = 0; i < 100; ++i) text += "{'self': [";
    text += "[...]";
    for (int i = 0; i < 100; ++i) text += "]}";
    EXPECT_EQ(to_str(dict), text);
    // The same dict was being displayed at 100 levels at once, so each of those levels has to give
    // back whatever borrow it took.
    EXPECT_EQ(dict.body_as<DictBody>()->borrow, 0);
    EXPECT_EQ(strong_count(dict), 2);
    // Replacing the list frees it, and with it the reference it held to the dict. Without this
    // step the two would keep each other alive after the test, and the fixture's check for live
    // blocks would fail.
    dict_insert(*dict.body_as<DictBody>(), std::move(key_from_value(self_key.get()).key), OwnedValue());  // breaks the cycle
    EXPECT_EQ(strong_count(dict), 1);
}

// Showing a struct key turns it back into a struct value, which uses up one instance number. The
// test counts these numbers to see that each struct key is converted exactly once per display.
TEST_F(Display, EveryDisplayMakesOneStructInstancePerStructKey) {
    // Two of the three keys are structs. The struct in value position is already a value, so it
    // prints as <struct> without using a number.
    OwnedValue dict = make_dict({{make_struct({Value::integer(1)}, 3), Value::integer(1)},
                                 {make_struct({Value::integer(2)}, 3), make_struct({}, 4)},
                                 {make_str("s"), Value::integer(3)}},
                                &SHAPES);
    OwnedValue set = make_set({make_struct({make_str("f")}, 5)}, &SHAPES);
    OwnedValue both = make_list({std::move(dict), std::move(set)});
    for (int round = 0; round < 2; ++round) {
        // Reading the counter also advances it. If this call gives 10, the two dict keys and the
        // set element take 11, 12 and 13, and the call after the display gives 14. The second
        // round expects the same step, so nothing made in the first may be reused.
        uint64_t before = next_struct_instance_number();
        EXPECT_EQ(to_str(both.get()), "[{<struct>: 1, <struct>: <struct>, 's': 3}, {<struct>}]");
        EXPECT_EQ(next_struct_instance_number(), before + 4) << "three struct keys, then this call";
    }
}

// A dict's text as looking each key up again gives it: a copy of every key, in insertion order,
// looked up with dict_get, None where the lookup misses.
std::string text_by_lookups(Value dict) {
    DictBody& body = *dict.body_as<DictBody>();
    std::string text = "{";
    // The keys are owned copies, so they stay valid while the loop looks them up in the same dict.
    std::vector<OwnedKey> keys = dict_keys(body);
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i != 0) text += ", ";
        // The value made from the key is a temporary that lives until the end of this statement,
        // long enough for to_repr to read it. The repr form is used for keys and values alike
        // because that is how a container shows what it holds.
        text += to_repr(key_to_value(keys[i].get()).get());
        text += ": ";
        text += to_repr(dict_get(body, keys[i].get()).value().get());
    }
    return text + "}";
}

// The display shows each entry's own value without looking its key up, and None exactly where the
// lookup would miss: keys that cannot find themselves (NaN, alone or inside a tuple), and keys whose
// cached hash is not the key's hash (as when a host placed them by another hash), except in a dict
// of one entry, whose lookup compares without hashing.
TEST_F(Display, ADictShowsWhatALookupOfEachOfItsKeysFinds) {
    struct Case {
        const char* what;
        // Builds a new dict for every case, since the test then alters the cached hashes in place.
        std::function<OwnedValue()> make;
        std::vector<size_t> wrong_hash;  // entries whose cached hash is changed
        std::string text;                // empty: only compared with the lookups
    };
    // The order fixes the indices that `wrong_hash` uses: 0 is 'a', 1 the NaN, 2 the tuple holding
    // a NaN, 3 the complex number, 4 the bigint, 5 the struct, 6 negative zero and 7 the integer
    // 9. The complex key finds itself although its real part is NaN. Entry 7 holds nil, so it
    // reads None whether its lookup hits or misses.
    auto kinds = [] {
        return make_dict({{make_str("a"), Value::integer(1)},
                          {nan_value(), Value::integer(2)},
                          {make_tuple({make_str("t"), nan_value()}), Value::integer(3)},
                          {make_complex(std::nan(""), 1.0), Value::integer(4)},
                          {make_bigint("123456789012345678901234567890"), make_str("big")},
                          {make_struct({Value::integer(1)}, 7), Value::integer(6)},
                          {f(-0.0), make_list({make_str("zero")})},
                          {Value::integer(9), Value::nil()}},
                         &SHAPES);
    };
    // Maps "key0" to 0 and so on up to "key99" to 99, so an entry's index, key and value all carry
    // the same number, which makes a shifted or swapped entry visible in the text.
    auto numbered = [] {
        std::vector<OwnedValue> keys, values;
        for (int i = 0; i < 100; ++i) {
            keys.push_back(make_str("key" + std::to_string(i)));
            values.push_back(OwnedValue::adopt(Value::integer(i)));
        }
        return std::move(try_make_dict(std::move(keys), std::move(values))).value();
    };
    const Case cases[] = {
        {"keys of every kind", kinds, {},
         "{'a': 1, nan: None, ('t', nan): None, (nan+1.0j): 4, 123456789012345678901234567890: 'big', "
         "<struct>: 6, -0.0: ['zero'], 9: None}"},
        {"keys of every kind, some under other hashes", kinds, {0, 3, 4, 7},
         "{'a': None, nan: None, ('t', nan): None, (nan+1.0j): None, 123456789012345678901234567890: None, "
         "<struct>: 6, -0.0: ['zero'], 9: None}"},
        {"one entry under another hash", [] { return make_dict({{make_str("a"), Value::integer(1)}}); }, {0}, "{'a': 1}"},
        {"one NaN entry", [] { return make_dict({{nan_value(), Value::integer(1)}}); }, {}, "{nan: None}"},
        {"a hundred entries", numbered, {}, ""},
        {"a hundred entries, three under other hashes", numbered, {0, 50, 99}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnedValue dict = c.make();
        // A reference into the dict's own map, not a copy, so the changed hashes are the ones that
        // the display and the lookups both read.
        DictMap& map = dict.get().body_as<DictBody>()->map;
        // XOR with a nonzero constant is certain to give a different hash. Only the cached hash
        // changes; the entry's key, value and place in insertion order stay as they were.
        for (size_t i : c.wrong_hash) map.entries[i].hash ^= 0x5a5a;
        std::string shown = to_str(dict.get());
        // Holds for every case, including those with altered hashes: the display has to agree with
        // what lookups find in the dict as it now stands.
        EXPECT_EQ(shown, text_by_lookups(dict.get()));
        if (!c.text.empty()) {
            EXPECT_EQ(shown, c.text);
        }
        // Only the last case changes three hashes, so this picks out that case. The entries after
        // key0 and key50 must still show their own values, which proves that a miss affects just
        // its own entry, and key99 checks the end of the dict.
        if (c.wrong_hash.size() == 3) {
            EXPECT_NE(shown.find("'key0': None, 'key1': 1,"), std::string::npos) << shown;
            EXPECT_NE(shown.find("'key50': None, 'key51': 51,"), std::string::npos) << shown;
            EXPECT_NE(shown.find("'key99': None}"), std::string::npos) << shown;
        }
        EXPECT_EQ(dict.get().body_as<DictBody>()->borrow, 0);
    }
}

// Puts the same blocks in several places of a dict and a set, so that a reference taken and not
// returned, or returned twice, would show in a count.
TEST_F(Display, ADictOrSetDisplayLeavesEveryCountAndBorrowAsItWas) {
    OwnedValue key_owner = make_str("key");
    OwnedValue value_owner = make_bigint("123456789012345678901234567890");
    OwnedValue element_owner = make_str("element");
    Value key = key_owner.get(), value = value_owner.get(), element = element_owner.get();
    // Each use below takes a reference of its own.
    auto share = [](Value v) { return OwnedValue::share(v); };
    OwnedValue dict_owner = make_dict({{share(key), share(value)}, {make_tuple({share(key)}), make_list({share(value)})}});
    OwnedValue set_owner = make_set({share(element), make_tuple({share(element), share(key)})});
    Value dict = dict_owner.get(), set = set_owner.get();
    const Value watched[] = {key, value, element, dict, set};
    std::vector<int64_t> before;
    // The counts are recorded once both containers exist and compared after both displays, so the
    // test does not rely on how many references a container takes for its keys.
    for (Value v : watched) before.push_back(strong_count(v));
    EXPECT_EQ(to_str(dict), "{'key': 123456789012345678901234567890, ('key',): [123456789012345678901234567890]}");
    EXPECT_EQ(to_str(set), "{'element', ('element', 'key')}");
    for (size_t i = 0; i < std::size(watched); ++i) EXPECT_EQ(strong_count(watched[i]), before[i]) << i;
    EXPECT_EQ(dict.body_as<DictBody>()->borrow, 0);
    EXPECT_EQ(set.body_as<SetBody>()->borrow, 0);
}

// Both values sit inside exactly 200 lists, so the lists alone use up the limit. The string
// appears all the same, and the float is replaced by the marker.
TEST_F(Display, AStringIsStillShownAtTheDepthLimitButAFloatIsNot) {
    OwnedValue with_str = make_str("s");
    OwnedValue with_float = OwnedValue::adopt(Value::from_float(0.5));
    for (int i = 0; i < 200; ++i) {
        with_str = make_list({std::move(with_str)});
        with_float = make_list({std::move(with_float)});
    }
    // Parentheses select the constructor that repeats a character 200 times; braces would be read
    // as a list of characters.
    std::string open(200, '['), close(200, ']');
    EXPECT_EQ(to_str(with_str.get()), open + "'s'" + close);
    EXPECT_EQ(to_str(with_float.get()), open + "[...]" + close);
}

TEST_F(Display, LeavesEveryStrongCountAsItWas) {
    OwnedValue str_owner = make_str("s");
    OwnedValue big_owner = make_bigint("-99999999999999999999");
    // These plain values hold no reference. They remain usable after their owners are moved away
    // because every block ends up reachable from `outer_owner`, which lives to the end of the
    // test.
    Value shared_str = str_owner.get(), shared_big = big_owner.get();
    // The string is shared and the bigint moved. `inner` is later shared into the tuple and then
    // moved into the outer list, so the string and `inner` have two references each, and the
    // bigint has one.
    OwnedValue inner_owner = make_list({OwnedValue::share(shared_str), std::move(big_owner)});
    Value inner = inner_owner.get();
    OwnedValue tuple_owner = make_tuple({std::move(str_owner), OwnedValue::share(inner)});
    Value tuple = tuple_owner.get();
    OwnedValue outer_owner =
        make_list({std::move(tuple_owner), std::move(inner_owner), make_complex(1.0, 1.0), make_module("m", nullptr)});
    Value outer = outer_owner.get();
    const Value watched[] = {shared_str, shared_big, inner, tuple, outer};
    std::vector<int64_t> before;
    for (Value v : watched) before.push_back(strong_count(v));

    // `inner` is displayed twice in one call, first inside the tuple and then directly, so its
    // count and its borrow state are both exercised more than once.
    EXPECT_EQ(to_str(outer), "[('s', ['s', -99999999999999999999]), ['s', -99999999999999999999], (1.0+1.0j), "
                             "<module 'm'>]");
    for (size_t i = 0; i < std::size(watched); ++i) EXPECT_EQ(strong_count(watched[i]), before[i]) << i;
    EXPECT_EQ(inner.body_as<ListBody>()->borrow, 0);
}

// Checks list_items, which returns the items as owned values.
TEST_F(Display, ListItemsTakeOneReferencePerWordAndLeaveTheBorrowStateAsItWas) {
    OwnedValue shared_owner = make_str("twice");
    Value shared = shared_owner.get();
    // The same string fills two slots, each with its own reference, so its count is 2 once the
    // list is built.
    OwnedValue list = make_list({OwnedValue::share(shared), std::move(shared_owner), Value::integer(3)});
    auto& body = *list.get().body_as<ListBody>();
    std::vector<OwnedValue> items = list_items(body);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].get(), shared);
    EXPECT_EQ(items[2].get(), Value::integer(3));
    // Two references from the list and one more for each of the two copied slots. Repeated items
    // are counted per slot, not per distinct block.
    EXPECT_EQ(strong_count(shared), 4);
    EXPECT_EQ(body.borrow, 0);
    // Clearing the vector gives back only the copies' references; the list keeps its own two.
    items.clear();
    EXPECT_EQ(strong_count(shared), 2);

    OwnedValue empty = make_list({});
    EXPECT_TRUE(list_items(*empty.get().body_as<ListBody>()).empty());
}

TEST(ListDeathTest, ReadingAListThatIsBeingModifiedIsFatal) {
    OwnedValue list = make_list({Value::integer(1)});
    // A borrow of -1 marks the list as being modified. EXPECT_DEATH runs the display in a child
    // process, so this process survives and still has the mark set.
    list.get().body_as<ListBody>()->borrow = -1;
    EXPECT_DEATH(to_str(list.get()), "being modified");
    // Puts the list back in its unborrowed state before its owner frees it.
    list.get().body_as<ListBody>()->borrow = 0;
}

}  // namespace
