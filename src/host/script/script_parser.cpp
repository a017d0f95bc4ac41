#include "host/script/script_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <gmp.h>

#include "runtime/support/utf8.h"

namespace vorlax::host::script {
namespace {

// ---- tokens -------------------------------------------------------------------------------------

enum class TokenType : uint8_t { End, Name, Number, String, Punct };
enum class NumberKind : uint8_t { Int, Float, Imaginary };

struct Token {
    TokenType type = TokenType::End;
    Position where;
    std::string_view spelling;  // the source characters of the token
    // Number
    NumberKind number = NumberKind::Int;
    std::string digits;         // Int: digits without prefix and underscores
    int base = 10;
    double value = 0.0;         // Float and Imaginary
    // String
    std::string text;           // decoded contents
    bool is_bytes = false;
    // Punct
    char punct = 0;
};

// Unwinds the recursive descent from the point of an error to `parse_with`, the one place that
// catches it and hands the ParseError on as a value; nothing outside this file sees it.
struct ParseAbort {
    ParseError error;
};

[[noreturn]] void fail(Position where, std::string message) { throw ParseAbort{{where, std::move(message)}}; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int digit_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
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
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The byte length of the UTF-8 sequence that starts with `lead` (1 for anything malformed).
size_t sequence_length(unsigned char lead) {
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

    // The next token; after the end of the line, End again. The whole line is checked for UTF-8
    // before the first token.
    Token token() {
        if (!m_checked) {
            check_utf8();
            m_checked = true;
        }
        skip_blanks();
        return next();
    }

private:
    // The position of the byte at `offset`. Tokens come in order, so the column is counted on from
    // the last position asked for, which keeps lexing a line linear in its length; an offset before
    // that one (an error pointing back at a token's start) is counted again from the line's start.
    Position at(size_t offset) const {
        offset = std::min(offset, m_line.size());
        if (offset < m_column_offset) {
            m_column_offset = 0;
            m_column = 1;
        }
        for (; m_column_offset < offset; ++m_column_offset) {
            if (!is_continuation(m_line[m_column_offset])) ++m_column;
        }
        return {m_line_number, m_column};
    }

    char peek(size_t ahead = 0) const { return m_pos + ahead < m_line.size() ? m_line[m_pos + ahead] : '\0'; }
    bool at_end() const { return m_pos >= m_line.size(); }

    void check_utf8() const {
        size_t valid = valid_utf8_prefix(m_line);
        if (valid != m_line.size()) fail(at(valid), "the line is not valid UTF-8");
    }

    void skip_blanks() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\r')) ++m_pos;
        if (peek() == '#') m_pos = m_line.size();
    }

    Token make(TokenType type, size_t start) const {
        Token token;
        token.type = type;
        token.where = at(start);
        token.spelling = m_line.substr(start, m_pos - start);
        return token;
    }

    Token next() {
        size_t start = m_pos;
        if (at_end()) return make(TokenType::End, start);
        char c = peek();
        if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return number();
        if (c == '\'' || c == '"') return string(start, false, false);
        if (is_name_start(c)) {
            if (auto prefixed = string_prefix(); prefixed) return *prefixed;
            while (is_name_char(peek())) ++m_pos;
            return make(TokenType::Name, start);
        }
        static constexpr std::string_view punctuation = "()[]{},:.=+-!";
        if (punctuation.find(c) != std::string_view::npos) {
            ++m_pos;
            Token token = make(TokenType::Punct, start);
            token.punct = c;
            return token;
        }
        size_t length = sequence_length(static_cast<unsigned char>(c));
        fail(at(start), "unexpected character '" + shown_character(m_line.substr(start, length)) + "'");
    }

    // A string or bytes literal with a prefix (b, r, br, rb in either case), or nothing.
    std::optional<Token> string_prefix() {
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
        m_pos = i;
        return string(start, bytes, raw);
    }

    Token string(size_t start, bool bytes, bool raw) {
        char quote = peek();
        ++m_pos;
        std::string text;
        for (;;) {
            if (at_end()) {
                fail(at(start), std::string("unterminated ") + (bytes ? "bytes literal" : "string") +
                                    ": expected a closing " + quote + " before the end of the line");
            }
            char c = peek();
            if (c == quote) {
                ++m_pos;
                break;
            }
            if (bytes && static_cast<unsigned char>(c) >= 0x80) {
                fail(at(m_pos), "bytes literals can hold only ASCII characters; write other bytes as \\xhh");
            }
            if (c == '\\') {
                if (raw) {
                    text += c;
                    ++m_pos;
                    if (!at_end()) text += m_line[m_pos++];  // a raw backslash still keeps the quote after it
                    continue;
                }
                escape(text, bytes);
                continue;
            }
            text += c;
            ++m_pos;
        }
        Token token = make(TokenType::String, start);
        token.text = std::move(text);
        token.is_bytes = bytes;
        return token;
    }

    // Reads `count` hexadecimal digits after an escape letter.
    uint32_t hex_digits(size_t escape_start, int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            char c = peek();
            if (digit_value(c) >= 16) {
                fail(at(escape_start), "escape " + std::string(m_line.substr(escape_start, 2)) + " needs " +
                                           std::to_string(count) + " hexadecimal digits");
            }
            value = value * 16 + static_cast<uint32_t>(digit_value(c));
            ++m_pos;
        }
        return value;
    }

    void escape(std::string& text, bool bytes) {
        size_t escape_start = m_pos;
        ++m_pos;  // the backslash
        if (at_end()) fail(at(escape_start), "a backslash at the end of the line has nothing to escape");
        char c = peek();
        ++m_pos;
        switch (c) {
        case '\\': text += '\\'; return;
        case '\'': text += '\''; return;
        case '"': text += '"'; return;
        case 'a': text += '\a'; return;
        case 'b': text += '\b'; return;
        case 'f': text += '\f'; return;
        case 'n': text += '\n'; return;
        case 'r': text += '\r'; return;
        case 't': text += '\t'; return;
        case 'v': text += '\v'; return;
        case 'x': {
            uint32_t value = hex_digits(escape_start, 2);
            if (bytes) text += static_cast<char>(value);
            else append_code_point(text, value);
            return;
        }
        case 'u':
        case 'U': {
            if (bytes) fail(at(escape_start), std::string("escape \\") + c + " is not allowed in bytes literals");
            uint32_t value = hex_digits(escape_start, c == 'u' ? 4 : 8);
            if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
                fail(at(escape_start), "escape " + std::string(m_line.substr(escape_start, m_pos - escape_start)) +
                                           " is not a Unicode scalar value");
            }
            append_code_point(text, value);
            return;
        }
        default: break;
        }
        if (c >= '0' && c <= '7') {
            uint32_t value = static_cast<uint32_t>(c - '0');
            for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; ++i, ++m_pos) value = value * 8 + (peek() - '0');
            if (!bytes) {
                append_code_point(text, value);
            } else if (value > 0xFF) {
                fail(at(escape_start), "octal escape " + std::string(m_line.substr(escape_start, m_pos - escape_start)) +
                                           " is above \\377, the largest byte");
            } else {
                text += static_cast<char>(value);
            }
            return;
        }
        size_t length = sequence_length(static_cast<unsigned char>(c));
        fail(at(escape_start), "unknown escape \\" + std::string(m_line.substr(escape_start + 1, length)) +
                                   " (write \\\\ for a backslash)");
    }

    // Digits of `base` with single underscores between them; returns them without the underscores.
    std::string digit_run(int base, const char* what) {
        std::string digits;
        bool last_underscore = false;
        while (!at_end()) {
            char c = peek();
            if (c == '_') {
                if (last_underscore || digits.empty() || digit_value(peek(1)) >= base) {
                    fail(at(m_pos), std::string("an underscore in ") + what + " must stand between two digits");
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
        return digits;
    }

    Token number() {
        size_t start = m_pos;
        if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X' || peek(1) == 'o' || peek(1) == 'O' ||
                              peek(1) == 'b' || peek(1) == 'B')) {
            return prefixed_integer(start);
        }
        std::string digits = digit_run(10, "a number");
        std::string cleaned = digits;
        bool is_float = false;
        if (peek() == '.') {
            is_float = true;
            ++m_pos;
            cleaned += '.';
            if (is_digit(peek())) cleaned += digit_run(10, "a number");
        }
        if ((peek() == 'e' || peek() == 'E') &&
            (is_digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && is_digit(peek(2))))) {
            is_float = true;
            cleaned += 'e';
            ++m_pos;
            if (peek() == '+' || peek() == '-') cleaned += m_line[m_pos++];
            cleaned += digit_run(10, "a number");
        }
        bool imaginary = false;
        if (peek() == 'j' || peek() == 'J') {
            imaginary = true;
            ++m_pos;
        }
        reject_glued_name(start);
        Token token = make(TokenType::Number, start);
        if (is_float || imaginary) {
            token.number = imaginary ? NumberKind::Imaginary : NumberKind::Float;
            token.value = std::strtod(cleaned.c_str(), nullptr);  // overflow gives inf, as Python does
            return token;
        }
        if (digits.size() > 1 && digits.find_first_not_of('0') != std::string::npos && digits[0] == '0') {
            fail(token.where, "leading zeros are not allowed in a decimal integer (write 0o for octal)");
        }
        token.number = NumberKind::Int;
        token.digits = std::move(digits);
        return token;
    }

    Token prefixed_integer(size_t start) {
        char letter = static_cast<char>(peek(1) | 0x20);
        int base = letter == 'x' ? 16 : letter == 'o' ? 8 : 2;
        const char* what = base == 16 ? "a hexadecimal integer" : base == 8 ? "an octal integer" : "a binary integer";
        m_pos += 2;
        if (peek() == '_') ++m_pos;  // Python allows one underscore right after the prefix
        std::string digits = digit_run(base, what);
        if (digits.empty()) fail(at(start), std::string("expected the digits of ") + what + " after " +
                                                std::string(m_line.substr(start, 2)));
        if (is_name_char(peek())) {
            fail(at(m_pos), std::string("invalid digit '") + peek() + "' in " + what);
        }
        Token token = make(TokenType::Number, start);
        token.number = NumberKind::Int;
        token.digits = std::move(digits);
        token.base = base;
        return token;
    }

    void reject_glued_name(size_t start) const {
        if (is_name_char(peek()) || peek() == '.') {
            fail(at(m_pos), "invalid number literal '" + std::string(m_line.substr(start, m_pos - start + 1)) + "'");
        }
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
    return name == "None" || name == "True" || name == "False" || name == "inf" || name == "nan" || name == "del";
}

// The double nearest to an integer literal.
double integer_to_double(const std::string& digits, int base, bool negative) {
    std::string decimal = digits;
    if (base != 10) {
        mpz_t n;
        mpz_init_set_str(n, digits.c_str(), base);
        std::string buffer(mpz_sizeinbase(n, 10) + 2, '\0');
        mpz_get_str(buffer.data(), 10, n);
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
    explicit Parser(Lexer& lexer) : m_lexer(lexer) {
        m_tokens[0] = m_lexer.token();
        m_tokens[1] = m_lexer.token();
    }

    Statement statement() {
        Statement statement;
        if (is_punct('!')) {
            statement.expect_error = true;
            advance();
            if (peek().type == TokenType::End) fail(peek().where, "expected a statement after '!'");
        }
        statement.where = peek().where;
        if (peek().type == TokenType::End) return statement;
        if (is_name("del") && peek(1).type == TokenType::Name) {
            statement.kind = StatementKind::Delete;
            advance();
            do {
                statement.names.push_back(expect_variable_name("after 'del'"));
            } while (accept(','));
        } else if (peek().type == TokenType::Name && peek(1).type == TokenType::Punct && peek(1).punct == '=') {
            if (is_reserved(peek().spelling)) fail(peek().where, "cannot assign to '" + std::string(peek().spelling) + "'");
            statement.kind = StatementKind::Assign;
            statement.target = std::string(advance().spelling);
            advance();  // '='
            statement.value = expression();
        } else {
            statement.kind = StatementKind::Expression;
            statement.value = expression();
        }
        expect_end();
        return statement;
    }

    // name=literal or a literal, as one command-line argument.
    ParsedArgument argument() {
        ParsedArgument parsed;
        if (peek().type == TokenType::Name && peek(1).type == TokenType::Punct && peek(1).punct == '=') {
            parsed.keyword = std::string(advance().spelling);
            advance();
        }
        m_literals_only = true;
        parsed.value = expression();
        expect_end();
        return parsed;
    }

private:
    const Token& peek(size_t ahead = 0) const { return m_tokens[(m_index + ahead) % 3]; }
    // Moves to the next token and answers the current one, which stays valid until the next call.
    const Token& advance() {
        const Token& token = peek();
        if (token.type != TokenType::End) {
            m_index = (m_index + 1) % 3;
            m_tokens[(m_index + 1) % 3] = peek().type == TokenType::End ? peek() : m_lexer.token();
        }
        return token;
    }
    bool is_punct(char c) const { return peek().type == TokenType::Punct && peek().punct == c; }
    bool is_name(std::string_view name) const { return peek().type == TokenType::Name && peek().spelling == name; }
    bool accept(char c) {
        if (!is_punct(c)) return false;
        advance();
        return true;
    }

    void deeper(Position where) {
        if (++m_depth > MAX_DEPTH) {
            fail(where, "expression nested too deeply (more than " + std::to_string(MAX_DEPTH) + " levels)");
        }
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

    [[noreturn]] void expected(const std::string& what) const {
        fail(peek().where, "expected " + what + ", found " + describe_token(peek()));
    }

    void expect(char c, const std::string& context) {
        if (!accept(c)) expected(std::string{'\'', c, '\'', ' '} + context);
    }

    void expect_end() const {
        if (peek().type != TokenType::End) expected("end of line");
    }

    std::string expect_variable_name(const std::string& context) {
        if (peek().type != TokenType::Name) expected("a variable name " + context);
        if (is_reserved(peek().spelling)) fail(peek().where, "'" + std::string(peek().spelling) + "' is not a variable");
        return std::string(advance().spelling);
    }

    Expr expression() {
        Expr left = postfix();
        if (!is_punct('+') && !is_punct('-')) return left;
        const Token& op = peek();
        if (left.kind != ExprKind::Int && left.kind != ExprKind::Float) {
            fail(op.where, std::string("'") + op.punct + "' only joins a real and an imaginary number, as in 1+2j");
        }
        bool minus = advance().punct == '-';
        const Token& right = peek();
        if (right.type != TokenType::Number || right.number != NumberKind::Imaginary) {
            expected(std::string("an imaginary number such as 2j after '") + (minus ? '-' : '+') + "'");
        }
        advance();
        Expr complex;
        complex.kind = ExprKind::Complex;
        complex.where = left.where;
        complex.real = left.kind == ExprKind::Float ? left.real : integer_to_double(left.text, left.base, left.negative);
        complex.imag = minus ? -right.value : right.value;
        return complex;
    }

    Expr postfix() {
        Expr expr = primary();
        int entered = m_depth;  // each member of a chain nests the expression before it one level deeper
        for (;;) {
            if (is_punct('.')) {
                if (m_literals_only) fail(peek().where, "only literals are allowed here");
                deeper(peek().where);
                advance();
                if (peek().type != TokenType::Name) expected("a member name after '.'");
                Expr member;
                member.kind = ExprKind::Attribute;
                member.where = peek().where;
                member.text = std::string(advance().spelling);
                member.object = std::make_unique<Expr>(std::move(expr));
                expr = std::move(member);
            } else if (is_punct('(')) {
                if (expr.kind != ExprKind::Attribute) {
                    fail(peek().where, "only a member can be called: write module.function(...) or handle.method(...)");
                }
                advance();
                expr.kind = ExprKind::Call;
                call_arguments(expr);
            } else {
                m_depth = entered;
                return expr;
            }
        }
    }

    void call_arguments(Expr& call) {
        while (!is_punct(')')) {
            if (peek().type == TokenType::Name && peek(1).type == TokenType::Punct && peek(1).punct == '=') {
                Keyword keyword;
                keyword.where = peek().where;
                keyword.name = std::string(advance().spelling);
                advance();
                keyword.value = expression();
                call.keywords.push_back(std::move(keyword));
            } else {
                if (!call.keywords.empty()) fail(peek().where, "a positional argument cannot follow a keyword argument");
                call.items.push_back(expression());
            }
            if (!accept(',')) break;
        }
        expect(')', "after the arguments of " + call.text + "()");
    }

    Expr primary() {
        const Token& token = peek();
        Expr expr;
        expr.where = token.where;
        switch (token.type) {
        case TokenType::End: expected("an expression");
        case TokenType::Number: return number(false);
        case TokenType::String:
            expr.kind = token.is_bytes ? ExprKind::Bytes : ExprKind::Str;
            expr.text = advance().text;
            return expr;
        case TokenType::Name: return name();
        case TokenType::Punct: break;
        }
        switch (token.punct) {
        case '-':
        case '+': {
            bool negative = advance().punct == '-';
            if (peek().type != TokenType::Number && !is_name("inf") && !is_name("nan")) {
                expected(std::string("a number after '") + (negative ? '-' : '+') + "'");
            }
            Expr signed_number;
            if (peek().type == TokenType::Number) {
                signed_number = number(negative);
            } else {
                signed_number = name();  // inf or nan
                if (negative) signed_number.real = -signed_number.real;
            }
            signed_number.where = expr.where;
            return signed_number;
        }
        case '(': {
            Nesting nesting(*this, token.where);
            return parenthesised();
        }
        case '[': {
            Nesting nesting(*this, token.where);
            advance();
            expr.kind = ExprKind::List;
            expr.items = sequence(']', "to close the list");
            return expr;
        }
        case '{': {
            Nesting nesting(*this, token.where);
            return braces();
        }
        default: expected("an expression");
        }
    }

    // A number token, negated when a '-' came before it.
    Expr number(bool negative) {
        const Token& token = advance();
        Expr expr;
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
        return expr;
    }

    Expr name() {
        const Token& token = advance();
        Expr expr;
        expr.where = token.where;
        std::string_view spelling = token.spelling;
        if (spelling == "None") expr.kind = ExprKind::None;
        else if (spelling == "True") expr.kind = ExprKind::True;
        else if (spelling == "False") expr.kind = ExprKind::False;
        else if (spelling == "inf" || spelling == "nan") {
            expr.kind = ExprKind::Float;
            expr.real = std::strtod(std::string(spelling).c_str(), nullptr);
        } else if (spelling == "set" && is_punct('(')) {
            advance();
            if (!is_punct(')')) expected("')': set() is the empty set; write {1, 2} for others");
            advance();
            expr.kind = ExprKind::Set;
        } else if (spelling == "del") {
            fail(token.where, "'del' starts a statement of its own: del NAME");
        } else {
            if (m_literals_only) {
                fail(token.where, "expected a literal, found '" + std::string(spelling) +
                                      "' (write strings in quotes: '\"" + std::string(spelling) + "\"')");
            }
            expr.kind = ExprKind::Name;
            expr.text = std::string(spelling);
        }
        return expr;
    }

    // Elements up to `close`, with an optional trailing comma.
    std::vector<Expr> sequence(char close, const std::string& context) {
        std::vector<Expr> items;
        while (!is_punct(close)) {
            items.push_back(expression());
            if (!accept(',')) break;
        }
        expect(close, context);
        return items;
    }

    Expr parenthesised() {
        Expr expr;
        expr.where = advance().where;
        expr.kind = ExprKind::Tuple;
        if (accept(')')) return expr;
        Expr first = expression();
        if (accept(')')) return first;  // grouping, not a tuple
        if (!is_punct(',')) expected("',' or ')' after the element");
        advance();
        expr.items.push_back(std::move(first));
        for (Expr& item : sequence(')', "to close the tuple")) expr.items.push_back(std::move(item));
        return expr;
    }

    Expr braces() {
        Expr expr;
        expr.where = advance().where;
        expr.kind = ExprKind::Dict;
        if (accept('}')) return expr;
        Expr first = expression();
        if (!is_punct(':')) {
            expr.kind = ExprKind::Set;
            expr.items.push_back(std::move(first));
            if (accept(',')) {
                for (Expr& item : sequence('}', "to close the set")) expr.items.push_back(std::move(item));
            } else {
                expect('}', "to close the set");
            }
            return expr;
        }
        advance();
        expr.items.push_back(std::move(first));
        expr.items.push_back(expression());
        while (accept(',')) {
            if (is_punct('}')) break;
            expr.items.push_back(expression());
            expect(':', "between a key and its value");
            expr.items.push_back(expression());
        }
        expect('}', "to close the dict");
        return expr;
    }

    // Literals and member chains nested deeper than this are refused: the parser, the runner and the
    // values they build all recurse once per level.
    static constexpr int MAX_DEPTH = 200;

    // Counts one level of nesting for the life of the guard.
    class Nesting {
    public:
        Nesting(Parser& parser, Position where) : m_parser(parser) { m_parser.deeper(where); }
        ~Nesting() { --m_parser.m_depth; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        Parser& m_parser;
    };

    Lexer& m_lexer;
    Token m_tokens[3];  // a ring: the current token, the one after it, and the one just left
    size_t m_index = 0;
    int m_depth = 0;
    bool m_literals_only = false;
};

}  // namespace

// Runs `parse` (which keeps what it makes) over a parser of `text` at line `line_number`; returns
// the error that stopped it, if any.
template <class Parse>
std::optional<ParseError> parse_with(std::string_view text, uint32_t line_number, Parse parse) {
    try {
        Lexer lexer(text, line_number);
        Parser parser(lexer);
        parse(parser);
        return std::nullopt;
    } catch (ParseAbort& abort) {
        return std::move(abort.error);
    }
}

ParsedLine parse_line(std::string_view line, uint32_t line_number) {
    ParsedLine parsed;
    parsed.error = parse_with(line, line_number, [&](Parser& parser) { parsed.statement = parser.statement(); });
    return parsed;
}

ParsedScript parse_script(std::string_view source) {
    ParsedScript script;
    uint32_t line_number = 0;
    while (!source.empty()) {
        size_t end = source.find('\n');
        std::string_view line = source.substr(0, end);
        source = end == std::string_view::npos ? std::string_view{} : source.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ParsedLine parsed = parse_line(line, ++line_number);
        if (parsed.error) script.errors.push_back(std::move(*parsed.error));
        script.statements.push_back(std::move(parsed.statement));
    }
    return script;
}

ParsedArgument parse_argument(std::string_view text) {
    ParsedArgument parsed;
    std::optional<ParseError> error = parse_with(text, 1, [&](Parser& parser) { parsed = parser.argument(); });
    if (error) {
        parsed = ParsedArgument();
        parsed.error = std::move(error);
    }
    return parsed;
}

std::string describe(const ParseError& error) {
    return std::to_string(error.where.line) + ":" + std::to_string(error.where.column) + ": " + error.message;
}

}  // namespace vorlax::host::script
