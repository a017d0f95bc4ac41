// The host's statement language: literals of every kind, names, members, calls, statements, and
// parse errors that name the line, the column and what was expected.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "host_results.h"
#include "host/script/script_parser.h"

using namespace vorlax::host::script;

namespace {

// Checks the parser by turning each result into one line of text and comparing it with an expected
// string. parse() yields either "error " and the described error, or the dump() of the statement,
// so most tests are tables of input and expected text. The two dump() overloads walk the tree, and
// number_text and quoted_bytes render its floats and bytes in a form that is plain ASCII. The last
// tests go past single lines, to whole scripts and command line arguments. The tests share no
// state and can run in any order.
std::string number_text(double d) {
    // NaN and the infinities are spelled here, so the expected texts do not depend on how the C
    // library prints them. A NaN loses its sign.
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buffer[64];
    // Seventeen significant digits tell any two different doubles apart, so a value that is off in
    // its last bit fails the comparison. %g drops trailing zeros, which keeps 0.25 and 0.01 short.
    std::snprintf(buffer, sizeof buffer, "%.17g", d);
    return buffer;
}

std::string quoted_bytes(const std::string& text) {
    std::string out = "'";
    // The loop variable must be unsigned: as a signed char, byte 0xC3 would reach %02x as a
    // negative int and print as ffffffc3, which does not even fit the buffer.
    for (unsigned char c : text) {
        // The backslash and the quote are escaped as well, so a decoded byte and an escape left
        // undecoded look different: '\x41' gives A, while the raw text r'\x41' would give \x5cx41.
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        }
    }
    return out + "'";
}

// A compact rendering of a tree, to compare against expected texts.
std::string dump(const Expr& e) {
    // Calls dump() for each item, and dump() calls it for each container, so nested displays
    // render to their full depth.
    auto list = [](const std::vector<Expr>& items) {
        std::string out;
        for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + dump(items[i]);
        return out;
    };
    switch (e.kind) {
    case ExprKind::None: return "None";
    case ExprKind::True: return "True";
    case ExprKind::False: return "False";
    // An integer is kept as its digits and a base, not as a number, so thirty digits compare
    // without overflow. The digits carry no prefix, underscore or sign: -0b101 has the text 101,
    // base 2 and the negative flag.
    case ExprKind::Int: return std::string("Int(") + (e.negative ? "-" : "") + e.text + "/" + std::to_string(e.base) + ")";
    // Negative zero equals 0, so only signbit tells it apart; -0.0 gives "Float(-0 neg)".
    case ExprKind::Float: return "Float(" + number_text(e.real) + (std::signbit(e.real) && e.real == 0 ? " neg" : "") + ")";
    case ExprKind::Complex: return "Complex(" + number_text(e.real) + ", " + number_text(e.imag) + ")";
    case ExprKind::Str: return "Str(" + quoted_bytes(e.text) + ")";
    case ExprKind::Bytes: return "Bytes(" + quoted_bytes(e.text) + ")";
    case ExprKind::Tuple: return "Tuple(" + list(e.items) + ")";
    case ExprKind::List: return "List(" + list(e.items) + ")";
    case ExprKind::Set: return "Set(" + list(e.items) + ")";
    // Keys and values alternate in items, so {'k': 1.0} renders as Dict(Str('k'), Float(1)).
    case ExprKind::Dict: return "Dict(" + list(e.items) + ")";
    case ExprKind::Name: return "Name(" + e.text + ")";
    case ExprKind::Attribute: return "Attr(" + dump(*e.object) + "." + e.text + ")";
    case ExprKind::Call: {
        // A call node holds the receiver and the member name itself, with no Attribute node
        // between them. The "; " after the name is written even without arguments, hence
        // "Call(Name(io).print; )".
        std::string out = "Call(" + dump(*e.object) + "." + e.text + "; " + list(e.items);
        // Keywords are listed in source order with duplicates kept: the parser accepts
        // sys.exit(code=1, code=2) and leaves both in the tree.
        for (const Keyword& k : e.keywords) out += "; " + k.name + "=" + dump(k.value);
        return out + ")";
    }
    }
    // Reached only by a kind without a case above; the "?" then fails the comparison.
    return "?";
}

std::string dump(const Statement& s) {
    // The leading ! is a flag beside the kind, so it combines with an expression as well as an
    // assignment.
    std::string out = s.expect_error ? "! " : "";
    switch (s.kind) {
    case StatementKind::Empty: return out + "Empty";
    case StatementKind::Expression: return out + dump(s.value);
    case StatementKind::Assign: return out + s.target + " = " + dump(s.value);
    case StatementKind::Delete: {
        out += "del";
        for (const std::string& n : s.names) out += " " + n;
        return out;
    }
    }
    return "?";
}

std::string parse(std::string_view line) {
    // The line number passed is 1, which is why the expected errors in the tables begin with "1:".
    ParsedLine parsed = parse_line(line, 1);
    if (parsed.error) return "error " + describe(*parsed.error);
    return dump(parsed.statement);
}

// Rows that look alike differ on purpose. -0 is an integer and loses its sign, while -0.0 keeps
// it. '\xff' in a string is the code point U+00FF and becomes two UTF-8 bytes, but in a bytes
// literal it is one byte. In a raw string the backslash before a quote stops the quote from
// closing the literal and still stays in the text. (1) is only a grouped 1; the comma makes the
// tuple.
TEST(ScriptParser, LiteralsOfEveryKind) {
    const std::pair<const char*, const char*> cases[] = {
        {"None", "None"},
        {"True", "True"},
        {"False", "False"},
        {"0", "Int(0/10)"},
        {"-0", "Int(0/10)"},
        {"-70368744177664", "Int(-70368744177664/10)"},
        {"1_000_000", "Int(1000000/10)"},
        {"0xff", "Int(ff/16)"},
        {"0X_F_F", "Int(FF/16)"},
        {"0o17", "Int(17/8)"},
        {"-0b101", "Int(-101/2)"},
        {"000", "Int(000/10)"},
        {"123456789012345678901234567890", "Int(123456789012345678901234567890/10)"},
        {"1.5", "Float(1.5)"},
        {"1.", "Float(1)"},
        {".25", "Float(0.25)"},
        {"1e3", "Float(1000)"},
        {"1.e-2", "Float(0.01)"},
        {"-2.5E+2", "Float(-250)"},
        {"-0.0", "Float(-0 neg)"},
        {"1e400", "Float(inf)"},
        {"inf", "Float(inf)"},
        {"-inf", "Float(-inf)"},
        {"nan", "Float(nan)"},
        {"2j", "Complex(0, 2)"},
        {"-2j", "Complex(0, -2)"},
        {"1+2j", "Complex(1, 2)"},
        {"1 - 2.5J", "Complex(1, -2.5)"},
        {"-1.5-0j", "Complex(-1.5, -0)"},
        {"0x10+1j", "Complex(16, 1)"},
        {"'it\\'s'", "Str('it\\x27s')"},
        {"\"a\\\\b\"", "Str('a\\x5cb')"},
        {"'\\n\\t\\r\\0\\x41\\101'", "Str('\\x0a\\x09\\x0d\\x00AA')"},
        {"'\\u00e9\\U0001F600'", "Str('\\xc3\\xa9\\xf0\\x9f\\x98\\x80')"},
        {"'\\xff'", "Str('\\xc3\\xbf')"},
        {"'é'", "Str('\\xc3\\xa9')"},
        {"r'a\\n\\''", "Str('a\\x5cn\\x5c\\x27')"},
        {"b'A\\x00\\xff\\''", "Bytes('A\\x00\\xff\\x27')"},
        {"Rb'\\x'", "Bytes('\\x5cx')"},
        {"''", "Str('')"},
        {"()", "Tuple()"},
        {"(1,)", "Tuple(Int(1/10))"},
        {"(1)", "Int(1/10)"},
        {"('a', 2, )", "Tuple(Str('a'), Int(2/10))"},
        {"[]", "List()"},
        {"[1, [2, (3,)], ]", "List(Int(1/10), List(Int(2/10), Tuple(Int(3/10))))"},
        {"{}", "Dict()"},
        {"{'k': 1.0, 2: None,}", "Dict(Str('k'), Float(1), Int(2/10), None)"},
        {"{1, 2}", "Set(Int(1/10), Int(2/10))"},
        {"{1}", "Set(Int(1/10))"},
        {"set()", "Set()"},
        {"  # only a comment", "Empty"},
        {"", "Empty"},
    };
    for (auto [line, expected] : cases) EXPECT_EQ(parse(line), expected) << line;
}

// The name set is not reserved: "set = 1" assigns to it, although set() is read as the empty set
// literal.
TEST(ScriptParser, NamesMembersCallsAndStatements) {
    const std::pair<const char*, const char*> cases[] = {
        {"x", "Name(x)"},
        {"sys.argv", "Attr(Name(sys).argv)"},
        {"io.print()", "Call(Name(io).print; )"},
        {"io.print(1, 'a', sep=', ', end='')", "Call(Name(io).print; Int(1/10), Str('a'); sep=Str(', '); end=Str(''))"},
        {"sys.exit(code=1, code=2)", "Call(Name(sys).exit; ; code=Int(1/10); code=Int(2/10))"},
        {"f = io.open('x', 'w')", "f = Call(Name(io).open; Str('x'), Str('w'))"},
        {"f.write(io.input())", "Call(Name(f).write; Call(Name(io).input; ))"},
        {"f.closed  # trailing comment", "Attr(Name(f).closed)"},
        {"io.open('x').read()", "Call(Call(Name(io).open; Str('x')).read; )"},
        {"! io.open('missing')", "! Call(Name(io).open; Str('missing'))"},
        {"!x = f.read()", "! x = Call(Name(f).read; )"},
        {"del f", "del f"},
        {"del f, g", "del f g"},
        {"x = [a, {b: c}]", "x = List(Name(a), Dict(Name(b), Name(c)))"},
        {"set = 1", "set = Int(1/10)"},
    };
    for (auto [line, expected] : cases) EXPECT_EQ(parse(line), expected) << line;
}

// Columns start at 1 and count characters, not bytes: in "'é' @" the é takes two bytes, yet the @
// is at column 5. A missing token at the end of the line is reported one past the last character,
// so the ten characters of "io.print(1" give column 11. An unterminated literal is reported where
// it starts, prefix included, and a bad escape at its backslash.
TEST(ScriptParser, ErrorsNameTheColumnAndWhatWasExpected) {
    const std::pair<const char*, const char*> cases[] = {
        {"io.print(1", "1:11: expected ')' after the arguments of print(), found end of line"},
        {"io.print(1 2)", "1:12: expected ')' after the arguments of print(), found number 2"},
        {"[1, 2", "1:6: expected ']' to close the list, found end of line"},
        {"(1 2)", "1:4: expected ',' or ')' after the element, found number 2"},
        {"{1: 2, 3}", "1:9: expected ':' between a key and its value, found '}'"},
        {"{1, 2: 3}", "1:6: expected '}' to close the set, found ':'"},
        {"'abc", "1:1: unterminated string: expected a closing ' before the end of the line"},
        {"x = b\"ab", "1:5: unterminated bytes literal: expected a closing \" before the end of the line"},
        {"'\\q'", "1:2: unknown escape \\q (write \\\\ for a backslash)"},
        {"'\\x4'", "1:2: escape \\x needs 2 hexadecimal digits"},
        {"'\\ud800'", "1:2: escape \\ud800 is not a Unicode scalar value"},
        {"b'\\u0041'", "1:3: escape \\u is not allowed in bytes literals"},
        {"b'\\400'", "1:3: octal escape \\400 is above \\377, the largest byte"},
        {"b'é'", "1:3: bytes literals can hold only ASCII characters; write other bytes as \\xhh"},
        {"'é' @", "1:5: unexpected character '@'"},
        {"x = é", "1:5: unexpected character 'é'"},
        {"012", "1:1: leading zeros are not allowed in a decimal integer (write 0o for octal)"},
        {"1__0", "1:2: an underscore in a number must stand between two digits"},
        {"1_", "1:2: an underscore in a number must stand between two digits"},
        {"0x", "1:1: expected the digits of a hexadecimal integer after 0x"},
        {"0b102", "1:5: invalid digit '2' in a binary integer"},
        {"12abc", "1:3: invalid number literal '12a'"},
        {"1.5.2", "1:4: invalid number literal '1.5.'"},
        {"1 + 2", "1:5: expected an imaginary number such as 2j after '+', found number 2"},
        {"x + 2j", "1:3: '+' only joins a real and an imaginary number, as in 1+2j"},
        {"-x", "1:2: expected a number after '-', found 'x'"},
        {"print(1)", "1:6: only a member can be called: write module.function(...) or handle.method(...)"},
        {"io.print(sep='', 1)", "1:18: a positional argument cannot follow a keyword argument"},
        {"io.", "1:4: expected a member name after '.', found end of line"},
        {"None = 1", "1:1: cannot assign to 'None'"},
        {"x = ", "1:5: expected an expression, found end of line"},
        {"x = 1 2", "1:7: expected end of line, found number 2"},
        {"!", "1:2: expected a statement after '!'"},
        {"del 1", "1:1: 'del' starts a statement of its own: del NAME"},
        {"del x, True", "1:8: 'True' is not a variable"},
        {"set(1)", "1:5: expected ')': set() is the empty set; write {1, 2} for others, found number 1"},
        {"x = 'a\xff'", "1:7: the line is not valid UTF-8"},
    };
    for (auto [line, expected] : cases) EXPECT_EQ(parse(line), std::string("error ") + expected) << line;
}

// The lexer reads one token past the current one: a bad token right after the one where the grammar
// fails is the error of the line, and one further on is never reached.
TEST(ScriptParser, TheLexerReadsOneTokenAheadOfTheGrammar) {
    // In "(1 2 @" the grammar fails at the 2 in column 4, but the @ has already been read, so its
    // error at column 6 wins. With a 3 between them, only the 3 has been read, and the grammar's
    // own error stands.
    const std::pair<const char*, const char*> cases[] = {
        {"(1 2 @", "1:6: unexpected character '@'"},
        {"(1 2 3 @", "1:4: expected ',' or ')' after the element, found number 2"},
        {"x = 1 2 'abc", "1:9: unterminated string: expected a closing ' before the end of the line"},
        {"x = 1 2 3 'abc", "1:7: expected end of line, found number 2"},
        {"[1,, 0b2]", "1:6: expected the digits of a binary integer after 0b"},
        {"[1,, 2, 0b2]", "1:4: expected an expression, found ','"},
    };
    for (auto [line, expected] : cases) EXPECT_EQ(parse(line), std::string("error ") + expected) << line;
}

// Every form of nesting counts toward the limit, before the level is parsed: 200 levels parse, and
// the opener (or the member) that would make the 201st is the error. A level ends with its closer,
// so siblings may each reach the limit.
TEST(ScriptParser, NestingStopsPastTwoHundredLevelsInEveryForm) {
    auto repeat = [](std::string_view text, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += text;
        return out;
    };
    auto mixed = [](int levels) {  // [([( ... )])]
        std::string open, close;
        for (int i = 0; i < levels; ++i) {
            open += i % 2 ? '(' : '[';
            // Closers go in at the front so that the last bracket opened is the first one closed:
            // three levels give "[([" and "])]".
            close.insert(close.begin(), i % 2 ? ')' : ']');
        }
        return open + close;
    };
    const struct {
        const char* form;
        std::function<std::string(int)> line;  // nested `levels` deep
        // For repeated openers this is 200 times the width of one, plus 1: "{1: " is four
        // characters, giving 801. A member or call level is reported at its dot instead: after x,
        // the 201st ".a" starts at 402, and the 201st "m.f(" starts at 801 with its dot at 802.
        int column;                            // where the 201st level starts
    } cases[] = {
        {"parentheses", [&](int n) { return repeat("(", n) + "1" + repeat(")", n); }, 201},
        {"lists", [&](int n) { return repeat("[", n) + repeat("]", n); }, 201},
        {"sets", [&](int n) { return repeat("{", n) + "1" + repeat("}", n); }, 201},
        {"dict values", [&](int n) { return repeat("{1: ", n) + "2" + repeat("}", n); }, 801},
        {"tuples", [&](int n) { return repeat("(1, ", n) + repeat(")", n); }, 801},
        {"member chain", [&](int n) { return std::string("x") + repeat(".a", n); }, 402},
        {"call arguments", [&](int n) { return repeat("m.f(", n) + repeat(")", n); }, 802},
        {"lists and parentheses", mixed, 201},
        {"siblings", [&](int n) {
             // The outer list is one level, so each sibling gets n - 1 more. At 200 both siblings
             // just fit, which fails if the levels of the first are not given back before the
             // second is parsed.
             return std::string("[") + repeat("(", n - 1) + "1" + repeat(")", n - 1) + ", " + repeat("{", n - 1) + "1" +
                    repeat("}", n - 1) + "]";
         }, 201},
    };
    for (const auto& c : cases) {
        // rfind with position 0 can match only at the start, so this asks whether the text begins
        // with "error".
        EXPECT_EQ(parse(c.line(200)).rfind("error", 0), std::string::npos) << c.form;
        EXPECT_EQ(parse(c.line(201)),
                  "error 1:" + std::to_string(c.column) + ": expression nested too deeply (more than 200 levels)")
            << c.form;
    }
}

// Control characters in an error come back escaped (a NUL or an escape sequence never reaches the
// terminal raw); printable ones, ASCII or not, as they stand.
TEST(ScriptParser, ControlCharactersInErrorsAreEscaped) {
    // The inputs are std::string because a NUL would end a C string; the explicit length 5 keeps
    // it as the last character. A C1 control is shown by its code point, \x85, not by its two
    // UTF-8 bytes.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("x = \0", 5), "1:5: unexpected character '\\x00'"},
        {"x = \x01", "1:5: unexpected character '\\x01'"},
        {"x = \x1b[31m", "1:5: unexpected character '\\x1b'"},
        {"x = \x7f", "1:5: unexpected character '\\x7f'"},
        {"x = \xc2\x85", "1:5: unexpected character '\\x85'"},   // U+0085, a C1 control
        {"x = \xc2\xa0", "1:5: unexpected character '\xc2\xa0'"},  // U+00A0, printable
        {"x = \\", "1:5: unexpected character '\\'"},
        {"x = ?", "1:5: unexpected character '?'"},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(parse(line), "error " + expected) << line;
}

TEST(ScriptParser, ScriptsKeepLineNumbersAndReportEveryBadLine) {
    // Five lines give five statements: blank, comment and bad lines each keep their entry, so
    // index i belongs to line i + 1, and the final newline adds none. The \r is not taken as part
    // of the first line's text, and the indent of the third counts toward its column.
    ParsedScript script = parse_script("x = 1\r\n\n  io.print(x\n# fine\ny = [\n");
    // An ASSERT, because the lines below index into the vector.
    ASSERT_EQ(script.statements.size(), 5u);
    EXPECT_EQ(script.statements[0].kind, StatementKind::Assign);
    EXPECT_EQ(script.statements[1].kind, StatementKind::Empty);
    ASSERT_EQ(script.errors.size(), 2u);
    EXPECT_EQ(describe(script.errors[0]), "3:13: expected ')' after the arguments of print(), found end of line");
    EXPECT_EQ(describe(script.errors[1]), "5:6: expected an expression, found end of line");
    EXPECT_EQ(script.statements[0].where.line, 1u);
}

// An argument is either a bare literal, which leaves keyword unset, or name=literal, which fills
// keyword and value separately.
TEST(ScriptParser, CommandLineArgumentsAreLiteralsOrKeywords) {
    ParsedArgument plain = parse_argument("[1, 'a']");
    ASSERT_FALSE(plain.error);
    EXPECT_FALSE(plain.keyword);
    EXPECT_EQ(dump(plain.value), "List(Int(1/10), Str('a'))");

    ParsedArgument keyword = parse_argument("sep='-'");
    ASSERT_FALSE(keyword.error);
    EXPECT_EQ(keyword.keyword, "sep");
    EXPECT_EQ(dump(keyword.value), "Str('-')");

    ParsedArgument word = parse_argument("hello");
    // Ends the test here if there is no error, since the next line dereferences it.
    ASSERT_TRUE(word.error);
    EXPECT_EQ(describe(*word.error), "1:1: expected a literal, found 'hello' (write strings in quotes: '\"hello\"')");

    // The parenthesized 1 is accepted as a literal; the member after it is refused, so the error
    // is at the dot in column 4.
    ParsedArgument member = parse_argument("(1).x");
    ASSERT_TRUE(member.error);
    EXPECT_EQ(describe(*member.error), "1:4: only literals are allowed here");
}

}  // namespace
