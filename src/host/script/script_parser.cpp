#include "host/script/script_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <gmp.h>

#include "runtime/support/result.h"
#include "runtime/support/utf8.h"

namespace vorlax::host::script {
namespace {

// ---- tokens -------------------------------------------------------------------------------------

enum class TokenType : uint8_t { End, Name, Number, String, Punct };
enum class NumberKind : uint8_t { Int, Float, Imaginary };

// One struct serves all token types: `type` says which fields mean anything, and the others keep
// their defaults. `digits` and `text` own their characters because they can differ from the
// source.
struct Token {
    TokenType type = TokenType::End;
    Position where;
    std::string_view spelling;  // the source characters of the token
    // Number
    NumberKind number = NumberKind::Int;
    // Kept as text because a literal may exceed any machine integer: 0xff_ff gives "ffff" with
    // base 16.
    std::string digits;         // Int: digits without prefix and underscores
    int base = 10;
    double value = 0.0;         // Float and Imaginary
    // String
    std::string text;           // decoded contents
    bool is_bytes = false;
    // Punct
    char punct = 0;
};

// What every step of the lexer and the parser answers: whether it worked, or the first error of the
// line. What a step makes goes where its caller says (a token of the parser's ring, an Expr in
// its place in the tree), so the result holds only the error, which goes back up the descent by
// return.
using ParseResult = Result<void, ParseError>;

// The error of a step: `return fail(where, "expected ...");`.
[[gnu::cold]] ParseResult fail(Position where, std::string message) {
    return Unexpected<ParseError>{{where, std::move(message)}};
}

// PARSE_TRY(step) takes a step and, when it fails, answers the same result from the enclosing one,
// handed on as it is. (VORLAX_TRY would rebuild it, through temporaries that some compilers keep
// apart in the frame: a deeply nested literal's frames would hold them once for every call.)
#define PARSE_TRY(...)                                                                             \
    do {                                                                                           \
        if (ParseResult parse_try_result_ = (__VA_ARGS__); !parse_try_result_) return parse_try_result_; \
    } while (0)

// These tests are written out because those of <cctype> depend on the locale and are undefined for
// negative char values, which bytes above 0x7F can be.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }
// Continuation bytes have the form 10xxxxxx: in "é" (C3 A9) the second byte matches and the first
// does not.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int digit_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Above any base in use, so one comparison with the base rejects other characters, including
    // the '\0' that peek gives at the end of the line. In hexadecimal, 'g' is rejected the same
    // way, with the value 16.
    return 99;
}

void append_code_point(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // The top 3 bits go into the lead byte and three groups of 6 follow: U+1F600 becomes F0 9F
        // 98 80.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The byte length of the UTF-8 sequence that starts with `lead` (1 for anything malformed).
size_t sequence_length(unsigned char lead) {
    // Judges by the lead byte alone, so the length is a claim that check_utf8 still has to test
    // against the bytes that follow.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// A character of the source as an error message shows it: printable characters as they stand,
// control characters (C0, DEL and C1) as \xhh of their code point, so that a NUL or an escape
// sequence never reaches the terminal raw.
std::string shown_character(std::string_view character) {
    unsigned code = static_cast<unsigned char>(character[0]);
    // Code points U+0080 to U+00BF are encoded as C2 and a byte equal to the code point, so C2 85
    // is U+0085 and is shown as \x85. Other multi-byte characters are returned unchanged by the
    // next branch.
    if (character.size() == 2 && code == 0xC2) code = static_cast<unsigned char>(character[1]);  // U+0080-U+00BF
    else if (character.size() != 1) return std::string(character);
    if (code >= 0x20 && code != 0x7F && !(code >= 0x80 && code <= 0x9F)) return std::string(character);
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", code);
    return escaped;
}

class Lexer {
public:
    Lexer(std::string_view line, uint32_t line_number) : m_line(line), m_line_number(line_number) {}

    // Reads the next token into `token` (the parser's place for it); after the end of the line, End
    // again. The whole line is checked for UTF-8 before the first token.
    ParseResult read(Token& token) {
        if (!m_checked) {
            PARSE_TRY(check_utf8());
            m_checked = true;
        }
        skip_blanks();
        Token made;  // default-initialised: value-initialising (Token()) would clear all of it first
        PARSE_TRY(next(made));
        token = std::move(made);
        return {};
    }

private:
    // The position of the byte at `offset`. Tokens come in order, so the column is counted on from
    // the last position asked for, which keeps lexing a line linear in its length; an offset before
    // that one (an error pointing back at a token's start) is counted again from the line's start.
    Position at(size_t offset) const {
        // An offset at or past the end gives the column just after the last character, which is
        // where errors about a missing rest point.
        offset = std::min(offset, m_line.size());
        if (offset < m_column_offset) {
            m_column_offset = 0;
            m_column = 1;
        }
        for (; m_column_offset < offset; ++m_column_offset) {
            // Columns count characters, not bytes: in "é=1" the '=' is at byte offset 2, yet its
            // column is 2, because the second byte of é is not counted.
            if (!is_continuation(m_line[m_column_offset])) ++m_column;
        }
        return {m_line_number, m_column};
    }

    // Gives '\0' past the end, which starts no token and is no digit, so most lookahead needs no
    // bounds test. A NUL in the line looks the same, hence at_end where the two must be told
    // apart.
    char peek(size_t ahead = 0) const { return m_pos + ahead < m_line.size() ? m_line[m_pos + ahead] : '\0'; }
    bool at_end() const { return m_pos >= m_line.size(); }

    ParseResult check_utf8() const {
        size_t valid = valid_utf8_prefix(m_line);
        if (valid != m_line.size()) return fail(at(valid), "the line is not valid UTF-8");
        return {};
    }

    void skip_blanks() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\r')) ++m_pos;
        // A comment is skipped by jumping to the end, so next() answers End. A '#' inside quotes
        // never gets here, since string() reads the whole literal at once.
        if (peek() == '#') m_pos = m_line.size();
    }

    // Gives `token` its type, position and spelling, which runs from `start` to here.
    void make(Token& token, TokenType type, size_t start) const {
        token.type = type;
        token.where = at(start);
        token.spelling = m_line.substr(start, m_pos - start);
    }

    ParseResult next(Token& token) {
        size_t start = m_pos;
        if (at_end()) {
            make(token, TokenType::End, start);
            return {};
        }
        char c = peek();
        if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return number(token);
        if (c == '\'' || c == '"') return string(token, start, false, false);
        if (is_name_start(c)) {
            if (std::optional<StringPrefix> prefix = string_prefix(); prefix) {
                m_pos += prefix->length;
                return string(token, start, prefix->bytes, prefix->raw);
            }
            while (is_name_char(peek())) ++m_pos;
            make(token, TokenType::Name, start);
            return {};
        }
        static constexpr std::string_view punctuation = "()[]{},:.=+-!";
        if (punctuation.find(c) != std::string_view::npos) {
            ++m_pos;
            make(token, TokenType::Punct, start);
            token.punct = c;
            return {};
        }
        size_t length = sequence_length(static_cast<unsigned char>(c));
        return fail(at(start), "unexpected character '" + shown_character(m_line.substr(start, length)) + "'");
    }

    struct StringPrefix {
        size_t length;
        bool bytes;
        bool raw;
    };

    // The prefix (b, r, br, rb in either case) of a string or bytes literal at hand, or nothing when
    // no quote follows the letters.
    std::optional<StringPrefix> string_prefix() const {
        size_t start = m_pos;
        size_t i = m_pos;
        bool bytes = false, raw = false;
        while (i < m_line.size() && i - start < 2) {
            char c = m_line[i];
            if ((c == 'b' || c == 'B') && !bytes) bytes = true;
            else if ((c == 'r' || c == 'R') && !raw) raw = true;
            else break;
            ++i;
        }
        if (i == start || i >= m_line.size() || (m_line[i] != '\'' && m_line[i] != '"')) return std::nullopt;
        return StringPrefix{i - start, bytes, raw};
    }

    ParseResult string(Token& token, size_t start, bool bytes, bool raw) {
        char quote = peek();
        ++m_pos;
        std::string& text = token.text;  // the decoded contents
        for (;;) {
            if (at_end()) {
                return fail(at(start), std::string("unterminated ") + (bytes ? "bytes literal" : "string") +
                                           ": expected a closing " + quote + " before the end of the line");
            }
            char c = peek();
            if (c == quote) {
                ++m_pos;
                break;
            }
            if (bytes && static_cast<unsigned char>(c) >= 0x80) {
                return fail(at(m_pos), "bytes literals can hold only ASCII characters; write other bytes as \\xhh");
            }
            if (c == '\\') {
                if (raw) {
                    text += c;
                    ++m_pos;
                    if (!at_end()) text += m_line[m_pos++];  // a raw backslash still keeps the quote after it
                    continue;
                }
                PARSE_TRY(escape(text, bytes));
                continue;
            }
            text += c;
            ++m_pos;
        }
        make(token, TokenType::String, start);
        token.is_bytes = bytes;
        return {};
    }

    // Reads `count` hexadecimal digits after an escape letter into `value`.
    ParseResult hex_digits(size_t escape_start, int count, uint32_t& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            char c = peek();
            if (digit_value(c) >= 16) {
                return fail(at(escape_start), "escape " + std::string(m_line.substr(escape_start, 2)) + " needs " +
                                                  std::to_string(count) + " hexadecimal digits");
            }
            value = value * 16 + static_cast<uint32_t>(digit_value(c));
            ++m_pos;
        }
        return {};
    }

    ParseResult escape(std::string& text, bool bytes) {
        size_t escape_start = m_pos;
        ++m_pos;  // the backslash
        if (at_end()) return fail(at(escape_start), "a backslash at the end of the line has nothing to escape");
        char c = peek();
        ++m_pos;
        switch (c) {
        case '\\': text += '\\'; return {};
        case '\'': text += '\''; return {};
        case '"': text += '"'; return {};
        case 'a': text += '\a'; return {};
        case 'b': text += '\b'; return {};
        case 'f': text += '\f'; return {};
        case 'n': text += '\n'; return {};
        case 'r': text += '\r'; return {};
        case 't': text += '\t'; return {};
        case 'v': text += '\v'; return {};
        case 'x': {
            uint32_t value;
            PARSE_TRY(hex_digits(escape_start, 2, value));
            if (bytes) text += static_cast<char>(value);
            else append_code_point(text, value);
            return {};
        }
        case 'u':
        case 'U': {
            if (bytes) return fail(at(escape_start), std::string("escape \\") + c + " is not allowed in bytes literals");
            uint32_t value;
            PARSE_TRY(hex_digits(escape_start, c == 'u' ? 4 : 8, value));
            if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
                return fail(at(escape_start), "escape " + std::string(m_line.substr(escape_start, m_pos - escape_start)) +
                                                  " is not a Unicode scalar value");
            }
            append_code_point(text, value);
            return {};
        }
        default: break;
        }
        if (c >= '0' && c <= '7') {
            uint32_t value = static_cast<uint32_t>(c - '0');
            for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; ++i, ++m_pos) value = value * 8 + (peek() - '0');
            if (!bytes) {
                append_code_point(text, value);
            } else if (value > 0xFF) {
                return fail(at(escape_start), "octal escape " +
                                                  std::string(m_line.substr(escape_start, m_pos - escape_start)) +
                                                  " is above \\377, the largest byte");
            } else {
                text += static_cast<char>(value);
            }
            return {};
        }
        size_t length = sequence_length(static_cast<unsigned char>(c));
        return fail(at(escape_start), "unknown escape \\" + std::string(m_line.substr(escape_start + 1, length)) +
                                          " (write \\\\ for a backslash)");
    }

    // Digits of `base` with single underscores between them, appended to `digits` without the
    // underscores.
    ParseResult digit_run(int base, const char* what, std::string& digits) {
        size_t first = digits.size();
        bool last_underscore = false;
        while (!at_end()) {
            char c = peek();
            if (c == '_') {
                if (last_underscore || digits.size() == first || digit_value(peek(1)) >= base) {
                    return fail(at(m_pos), std::string("an underscore in ") + what + " must stand between two digits");
                }
                last_underscore = true;
            } else if (digit_value(c) < base) {
                digits += c;
                last_underscore = false;
            } else {
                break;
            }
            ++m_pos;
        }
        return {};
    }

    ParseResult number(Token& token) {
        size_t start = m_pos;
        if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X' || peek(1) == 'o' || peek(1) == 'O' ||
                              peek(1) == 'b' || peek(1) == 'B')) {
            return prefixed_integer(token, start);
        }
        std::string digits;
        PARSE_TRY(digit_run(10, "a number", digits));
        std::string cleaned = digits;
        bool is_float = false;
        if (peek() == '.') {
            is_float = true;
            ++m_pos;
            cleaned += '.';
            if (is_digit(peek())) PARSE_TRY(digit_run(10, "a number", cleaned));
        }
        if ((peek() == 'e' || peek() == 'E') &&
            (is_digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && is_digit(peek(2))))) {
            is_float = true;
            cleaned += 'e';
            ++m_pos;
            if (peek() == '+' || peek() == '-') cleaned += m_line[m_pos++];
            PARSE_TRY(digit_run(10, "a number", cleaned));
        }
        bool imaginary = false;
        if (peek() == 'j' || peek() == 'J') {
            imaginary = true;
            ++m_pos;
        }
        PARSE_TRY(reject_glued_name(start));
        make(token, TokenType::Number, start);
        if (is_float || imaginary) {
            token.number = imaginary ? NumberKind::Imaginary : NumberKind::Float;
            token.value = std::strtod(cleaned.c_str(), nullptr);  // overflow gives inf, as Python does
            return {};
        }
        if (digits.size() > 1 && digits.find_first_not_of('0') != std::string::npos && digits[0] == '0') {
            return fail(token.where, "leading zeros are not allowed in a decimal integer (write 0o for octal)");
        }
        token.number = NumberKind::Int;
        token.digits = std::move(digits);
        return {};
    }

    ParseResult prefixed_integer(Token& token, size_t start) {
        char letter = static_cast<char>(peek(1) | 0x20);
        int base = letter == 'x' ? 16 : letter == 'o' ? 8 : 2;
        const char* what = base == 16 ? "a hexadecimal integer" : base == 8 ? "an octal integer" : "a binary integer";
        m_pos += 2;
        if (peek() == '_') ++m_pos;  // Python allows one underscore right after the prefix
        std::string digits;
        PARSE_TRY(digit_run(base, what, digits));
        if (digits.empty()) {
            return fail(at(start), std::string("expected the digits of ") + what + " after " +
                                       std::string(m_line.substr(start, 2)));
        }
        if (is_name_char(peek())) {
            return fail(at(m_pos), std::string("invalid digit '") + peek() + "' in " + what);
        }
        make(token, TokenType::Number, start);
        token.number = NumberKind::Int;
        token.digits = std::move(digits);
        token.base = base;
        return {};
    }

    ParseResult reject_glued_name(size_t start) const {
        if (is_name_char(peek()) || peek() == '.') {
            return fail(at(m_pos), "invalid number literal '" + std::string(m_line.substr(start, m_pos - start + 1)) + "'");
        }
        return {};
    }

    std::string_view m_line;
    uint32_t m_line_number;
    size_t m_pos = 0;
    bool m_checked = false;
    mutable size_t m_column_offset = 0;  // the byte offset whose column is m_column
    mutable uint32_t m_column = 1;
};

// ---- parser ---------------------------------------------------------------------------------------

bool is_reserved(std::string_view name) {
    // 'set' is not in the list because it is special only before '('; elsewhere it is an ordinary
    // variable name.
    return name == "None" || name == "True" || name == "False" || name == "inf" || name == "nan" || name == "del";
}

// The double nearest to an integer literal.
double integer_to_double(const std::string& digits, int base, bool negative) {
    // Other bases are converted to decimal text first, so that strtod does the rounding; GMP's own
    // conversion to double cuts off toward zero. The digits must be valid for `base`, as those
    // from the lexer are.
    std::string decimal = digits;
    if (base != 10) {
        mpz_t n;
        mpz_init_set_str(n, digits.c_str(), base);
        // mpz_sizeinbase counts neither a sign nor the closing NUL, hence two more bytes.
        std::string buffer(mpz_sizeinbase(n, 10) + 2, '\0');
        mpz_get_str(buffer.data(), 10, n);
        // Going through c_str drops the spare NULs at the end of the buffer: 0xff becomes "255".
        decimal = buffer.c_str();
        mpz_clear(n);
    }
    double value = std::strtod(decimal.c_str(), nullptr);
    return negative ? -value : value;
}

class Parser {
public:
    // Tokens are taken from `lexer` as the parser reaches them, with one token of lookahead, so a
    // long line never has all its tokens in memory at once.
    explicit Parser(Lexer& lexer) : m_lexer(lexer) {}

    // Reads the first two tokens: the current one and the one after it. Comes before any other step.
    ParseResult start() {
        PARSE_TRY(m_lexer.read(m_tokens[0]));
        return m_lexer.read(m_tokens[1]);
    }

    // A statement, into `statement` (a default one).
    ParseResult statement(Statement& statement) {
        if (is_punct('!')) {
            statement.expect_error = true;
            PARSE_TRY(advance());
            if (peek().type == TokenType::End) return fail(peek().where, "expected a statement after '!'");
        }
        statement.where = peek().where;
        if (peek().type == TokenType::End) return {};
        if (is_name("del") && peek(1).type == TokenType::Name) {
            statement.kind = StatementKind::Delete;
            PARSE_TRY(advance());
            for (;;) {
                PARSE_TRY(variable_name("after 'del'", statement.names.emplace_back()));
                if (!is_punct(',')) break;
                PARSE_TRY(advance());
            }
        } else if (peek().type == TokenType::Name && peek(1).type == TokenType::Punct && peek(1).punct == '=') {
            if (is_reserved(peek().spelling)) {
                return fail(peek().where, "cannot assign to '" + std::string(peek().spelling) + "'");
            }
            statement.kind = StatementKind::Assign;
            statement.target = std::string(peek().spelling);
            PARSE_TRY(advance());
            PARSE_TRY(advance());  // '='
            PARSE_TRY(expression(statement.value));
        } else {
            statement.kind = StatementKind::Expression;
            PARSE_TRY(expression(statement.value));
        }
        return expect_end();
    }

    // name=literal or a literal, as one command-line argument, into `parsed` (a default one).
    ParseResult argument(ParsedArgument& parsed) {
        if (peek().type == TokenType::Name && peek(1).type == TokenType::Punct && peek(1).punct == '=') {
            parsed.keyword = std::string(peek().spelling);
            PARSE_TRY(advance());
            PARSE_TRY(advance());  // '='
        }
        m_literals_only = true;
        PARSE_TRY(expression(parsed.value));
        return expect_end();
    }

private:
    const Token& peek(size_t ahead = 0) const { return m_tokens[(m_index + ahead) % 3]; }
    // Moves to the next token, reading the one after it. The token left stays valid (as a reference
    // from peek()) until the next call.
    ParseResult advance() {
        if (peek().type == TokenType::End) return {};
        m_index = (m_index + 1) % 3;
        Token& after = m_tokens[(m_index + 1) % 3];
        if (peek().type != TokenType::End) return m_lexer.read(after);
        after = peek();
        return {};
    }
    bool is_punct(char c) const { return peek().type == TokenType::Punct && peek().punct == c; }
    bool is_name(std::string_view name) const { return peek().type == TokenType::Name && peek().spelling == name; }
    // Enters one more level of nesting for the expression at `where`; past MAX_DEPTH levels, the
    // error, before anything of that level is parsed. A Nesting guard (or the end of the member
    // chain) leaves the level.
    ParseResult deeper(Position where) {
        if (m_depth == MAX_DEPTH) {
            return fail(where, "expression nested too deeply (more than " + std::to_string(MAX_DEPTH) + " levels)");
        }
        ++m_depth;
        return {};
    }

    static std::string describe_token(const Token& token) {
        switch (token.type) {
        case TokenType::End: return "end of line";
        case TokenType::Name: return "'" + std::string(token.spelling) + "'";
        case TokenType::Number: return "number " + std::string(token.spelling);
        case TokenType::String: return token.is_bytes ? "a bytes literal" : "a string";
        case TokenType::Punct: return "'" + std::string(1, token.punct) + "'";
        }
        return "?";
    }

    // The error at the current token: what was expected there, and what was found.
    ParseResult expected(std::string_view what) const {
        std::string message = "expected ";
        message += what;
        message += ", found ";
        message += describe_token(peek());
        return fail(peek().where, std::move(message));
    }

    ParseResult expect(char c, std::string_view context) {
        if (!is_punct(c)) return expected(std::string{'\'', c, '\'', ' '} + std::string(context));
        return advance();
    }

    ParseResult expect_end() const {
        if (peek().type != TokenType::End) return expected("end of line");
        return {};
    }

    // The variable name at hand, into `name`.
    ParseResult variable_name(const char* context, std::string& name) {
        if (peek().type != TokenType::Name) return expected(std::string("a variable name ") + context);
        if (is_reserved(peek().spelling)) return fail(peek().where, "'" + std::string(peek().spelling) + "' is not a variable");
        name = std::string(peek().spelling);
        return advance();
    }

    // The expression steps build what they parse into `expr`, a default Expr that the caller has
    // placed where the tree keeps it (a statement's value, a new element of a list), so the frames of a
    // deeply nested literal hold no copies of its subtrees. The steps that do not nest further are
    // kept out of line (gnu::noinline), so that their locals are not in those frames either.

    ParseResult expression(Expr& expr) {
        PARSE_TRY(postfix(expr));
        if (is_punct('+') || is_punct('-')) return complex(expr);
        return {};
    }

    // Joins `expr`, a real number, to the imaginary number after the '+' or '-' at hand: 1+2j.
    [[gnu::noinline]] ParseResult complex(Expr& expr) {
        const Token& op = peek();
        if (expr.kind != ExprKind::Int && expr.kind != ExprKind::Float) {
            return fail(op.where, std::string("'") + op.punct + "' only joins a real and an imaginary number, as in 1+2j");
        }
        bool minus = op.punct == '-';
        PARSE_TRY(advance());
        const Token& imaginary = peek();
        if (imaginary.type != TokenType::Number || imaginary.number != NumberKind::Imaginary) {
            return expected(std::string("an imaginary number such as 2j after '") + (minus ? '-' : '+') + "'");
        }
        PARSE_TRY(advance());
        Expr joined;
        joined.kind = ExprKind::Complex;
        joined.where = expr.where;
        joined.real = expr.kind == ExprKind::Float ? expr.real : integer_to_double(expr.text, expr.base, expr.negative);
        joined.imag = minus ? -imaginary.value : imaginary.value;
        expr = std::move(joined);
        return {};
    }

    ParseResult postfix(Expr& expr) {
        PARSE_TRY(primary(expr));
        int entered = m_depth;  // each member of a chain nests the expression before it one level deeper
        for (;;) {
            if (is_punct('.')) {
                PARSE_TRY(attribute(expr));
            } else if (is_punct('(')) {
                if (expr.kind != ExprKind::Attribute) {
                    return fail(peek().where, "only a member can be called: write module.function(...) or handle.method(...)");
                }
                PARSE_TRY(advance());
                expr.kind = ExprKind::Call;
                PARSE_TRY(call_arguments(expr));
            } else {
                m_depth = entered;
                return {};
            }
        }
    }

    // The member named after the '.' at hand, looked up on `expr`, which it replaces.
    [[gnu::noinline]] ParseResult attribute(Expr& expr) {
        if (m_literals_only) return fail(peek().where, "only literals are allowed here");
        PARSE_TRY(deeper(peek().where));
        PARSE_TRY(advance());
        if (peek().type != TokenType::Name) return expected("a member name after '.'");
        Expr member;
        member.kind = ExprKind::Attribute;
        member.where = peek().where;
        member.text = std::string(peek().spelling);
        PARSE_TRY(advance());
        member.object = std::make_unique<Expr>(std::move(expr));
        expr = std::move(member);
        return {};
    }

    ParseResult call_arguments(Expr& call) {
        while (!is_punct(')')) {
            if (peek().type == TokenType::Name && peek(1).type == TokenType::Punct && peek(1).punct == '=') {
                Keyword& keyword = call.keywords.emplace_back();
                keyword.where = peek().where;
                keyword.name = std::string(peek().spelling);
                PARSE_TRY(advance());
                PARSE_TRY(advance());  // '='
                PARSE_TRY(expression(keyword.value));
            } else {
                if (!call.keywords.empty()) return fail(peek().where, "a positional argument cannot follow a keyword argument");
                PARSE_TRY(element(call.items));
            }
            if (!is_punct(',')) break;
            PARSE_TRY(advance());
        }
        return expect(')', "after the arguments of " + call.text + "()");
    }

    ParseResult primary(Expr& expr) {
        const Token& token = peek();
        expr.where = token.where;
        switch (token.type) {
        case TokenType::End: return expected("an expression");
        case TokenType::Number: return number(expr, false);
        case TokenType::String:
            expr.kind = token.is_bytes ? ExprKind::Bytes : ExprKind::Str;
            expr.text = token.text;
            return advance();
        case TokenType::Name: return name(expr);
        case TokenType::Punct: break;
        }
        switch (token.punct) {
        case '-':
        case '+': {
            Position where = token.where;
            bool negative = token.punct == '-';
            PARSE_TRY(advance());
            if (peek().type == TokenType::Number) {
                PARSE_TRY(number(expr, negative));
            } else if (is_name("inf") || is_name("nan")) {
                PARSE_TRY(name(expr));
                if (negative) expr.real = -expr.real;
            } else {
                return expected(std::string("a number after '") + (negative ? '-' : '+') + "'");
            }
            expr.where = where;  // the sign's, not the number's
            return {};
        }
        case '(': {
            PARSE_TRY(deeper(token.where));
            Nesting nesting(*this);
            return parenthesised(expr);
        }
        case '[': {
            PARSE_TRY(deeper(token.where));
            Nesting nesting(*this);
            PARSE_TRY(advance());
            expr.kind = ExprKind::List;
            return sequence(']', "to close the list", expr.items);
        }
        case '{': {
            PARSE_TRY(deeper(token.where));
            Nesting nesting(*this);
            return braces(expr);
        }
        default: return expected("an expression");
        }
    }

    // The number token at hand, negated when a '-' came before it.
    ParseResult number(Expr& expr, bool negative) {
        const Token& token = peek();
        expr.where = token.where;
        switch (token.number) {
        case NumberKind::Int:
            expr.kind = ExprKind::Int;
            expr.text = token.digits;
            expr.base = token.base;
            expr.negative = negative && token.digits.find_first_not_of('0') != std::string::npos;
            break;
        case NumberKind::Float:
            expr.kind = ExprKind::Float;
            expr.real = negative ? -token.value : token.value;
            break;
        case NumberKind::Imaginary:  // the sign belongs to the imaginary part: -2j is 0-2j
            expr.kind = ExprKind::Complex;
            expr.imag = negative ? -token.value : token.value;
            break;
        }
        return advance();
    }

    ParseResult name(Expr& expr) {
        const Token& token = peek();
        expr.where = token.where;
        std::string_view spelling = token.spelling;
        PARSE_TRY(advance());
        if (spelling == "None") expr.kind = ExprKind::None;
        else if (spelling == "True") expr.kind = ExprKind::True;
        else if (spelling == "False") expr.kind = ExprKind::False;
        else if (spelling == "inf" || spelling == "nan") {
            expr.kind = ExprKind::Float;
            expr.real = std::strtod(std::string(spelling).c_str(), nullptr);
        } else if (spelling == "set" && is_punct('(')) {
            PARSE_TRY(advance());
            if (!is_punct(')')) return expected("')': set() is the empty set; write {1, 2} for others");
            PARSE_TRY(advance());
            expr.kind = ExprKind::Set;
        } else if (spelling == "del") {
            return fail(expr.where, "'del' starts a statement of its own: del NAME");
        } else {
            if (m_literals_only) {
                return fail(expr.where, "expected a literal, found '" + std::string(spelling) +
                                            "' (write strings in quotes: '\"" + std::string(spelling) + "\"')");
            }
            expr.kind = ExprKind::Name;
            expr.text = std::string(spelling);
        }
        return {};
    }

    // An expression, appended to `items`.
    ParseResult element(std::vector<Expr>& items) { return expression(append(items)); }

    // A default Expr at the end of `items`. Moved there from a default-initialised one: emplace_back()
    // would value-initialise it, clearing all of it first.
    [[gnu::noinline]] static Expr& append(std::vector<Expr>& items) {
        Expr fresh;
        items.push_back(std::move(fresh));
        return items.back();
    }

    // Elements up to `close`, with an optional trailing comma, appended to `items`.
    ParseResult sequence(char close, const char* context, std::vector<Expr>& items) {
        while (!is_punct(close)) {
            PARSE_TRY(element(items));
            if (!is_punct(',')) break;
            PARSE_TRY(advance());
        }
        return expect(close, context);
    }

    // A tuple, or the expression that the parentheses group.
    ParseResult parenthesised(Expr& expr) {
        Position where = peek().where;
        PARSE_TRY(advance());
        if (is_punct(')')) {
            expr.kind = ExprKind::Tuple;
            expr.where = where;
            return advance();
        }
        PARSE_TRY(expression(expr));
        if (is_punct(')')) return advance();  // grouping, not a tuple
        if (!is_punct(',')) return expected("',' or ')' after the element");
        PARSE_TRY(advance());
        make_first_of_tuple(expr, where);
        return sequence(')', "to close the tuple", expr.items);
    }

    // Makes `expr` the first element of a tuple that starts at `where`.
    [[gnu::noinline]] static void make_first_of_tuple(Expr& expr, Position where) {
        Expr tuple;
        tuple.kind = ExprKind::Tuple;
        tuple.where = where;
        tuple.items.push_back(std::move(expr));
        expr = std::move(tuple);
    }

    ParseResult braces(Expr& expr) {
        expr.where = peek().where;
        expr.kind = ExprKind::Dict;
        PARSE_TRY(advance());
        if (is_punct('}')) return advance();
        PARSE_TRY(element(expr.items));
        if (!is_punct(':')) {
            expr.kind = ExprKind::Set;
            if (!is_punct(',')) return expect('}', "to close the set");
            PARSE_TRY(advance());
            return sequence('}', "to close the set", expr.items);
        }
        PARSE_TRY(advance());
        PARSE_TRY(element(expr.items));
        while (is_punct(',')) {
            PARSE_TRY(advance());
            if (is_punct('}')) break;
            PARSE_TRY(element(expr.items));
            PARSE_TRY(expect(':', "between a key and its value"));
            PARSE_TRY(element(expr.items));
        }
        return expect('}', "to close the dict");
    }

    // Literals and member chains nested deeper than this are refused: the parser, the runner and the
    // values they build all recurse once per level.
    static constexpr int MAX_DEPTH = 200;

    // Leaves, at the end of its scope, the level of nesting that deeper() entered.
    class Nesting {
    public:
        explicit Nesting(Parser& parser) : m_parser(parser) {}
        ~Nesting() { --m_parser.m_depth; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        Parser& m_parser;
    };

    // Only a reference, so the lexer must outlive the parser; parse_with declares it first for
    // that reason.
    Lexer& m_lexer;
    Token m_tokens[3];  // a ring: the current token, the one after it, and the one just left
    size_t m_index = 0;
    int m_depth = 0;
    bool m_literals_only = false;
};

}  // namespace

// Runs `parse`, which keeps what it makes, over a parser of `text` at line `line_number`.
template <class Parse>
ParseResult parse_with(std::string_view text, uint32_t line_number, Parse parse) {
    Lexer lexer(text, line_number);
    Parser parser(lexer);
    PARSE_TRY(parser.start());
    return parse(parser);
}

ParsedLine parse_line(std::string_view line, uint32_t line_number) {
    ParsedLine parsed;
    ParseResult result = parse_with(line, line_number, [&](Parser& parser) { return parser.statement(parsed.statement); });
    if (!result) {
        parsed.statement = Statement();  // a line with an error has no statement
        parsed.error = std::move(result).error();
    }
    return parsed;
}

ParsedScript parse_script(std::string_view source) {
    ParsedScript script;
    uint32_t line_number = 0;
    while (!source.empty()) {
        size_t end = source.find('\n');
        std::string_view line = source.substr(0, end);
        // Ending on an empty rest means a final newline adds no line: "a\n" is one line, while
        // "a\n\nb" is three.
        source = end == std::string_view::npos ? std::string_view{} : source.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ParsedLine parsed = parse_line(line, ++line_number);
        if (parsed.error) script.errors.push_back(std::move(*parsed.error));
        // Failed and blank lines add a statement too, so statements[i] belongs to line i + 1.
        // Parsing goes on after an error, so one pass reports each bad line.
        script.statements.push_back(std::move(parsed.statement));
    }
    return script;
}

ParsedArgument parse_argument(std::string_view text) {
    ParsedArgument parsed;
    ParseResult result = parse_with(text, 1, [&](Parser& parser) { return parser.argument(parsed); });
    if (!result) {
        parsed = ParsedArgument();
        parsed.error = std::move(result).error();
    }
    return parsed;
}

// Gives line:column: message, for example "3:7: expected end of line, found ')'".
std::string describe(const ParseError& error) {
    return std::to_string(error.where.line) + ":" + std::to_string(error.where.column) + ": " + error.message;
}

}  // namespace vorlax::host::script
