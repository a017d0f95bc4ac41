// The host's small statement language: one statement per line, literals of every value kind,
// variables, module functions and attributes, handle methods and attributes.
//
//   statement   := ['!'] (NAME '=' expression | expression) | 'del' NAME (',' NAME)*
//   expression  := real-number ('+' | '-') imaginary-number     (a complex literal: 1+2j, -1.5-2j)
//                | postfix
//   postfix     := primary ('.' NAME | '(' arguments ')')*       (a call needs a '.' member before it)
//   arguments   := [argument (',' argument)* [',']]   with argument := expression | NAME '=' expression
//   primary     := None | True | False | inf | nan | ['-' | '+'] number | string | bytes | NAME
//                | '(' ')' | '(' expression ')' | '(' expression ',' [expression (',' expression)* [',']] ')'
//                | '[' items ']' | '{' '}' | '{' key ':' value, ... '}' | '{' items '}' | 'set' '(' ')'
//
// A leading '!' marks a statement that is expected to fail. '#' starts a comment. Numbers follow
// Python's spelling (0x / 0o / 0b prefixes, underscores between digits, 1e-3, .5, 2j); a sign
// applies to the number right after it, and on an imaginary number to its imaginary part only, so
// -2j is the complex number 0-2j. Strings and bytes take Python's escapes (\n, \t, \xhh, \ooo,
// \uXXXX and \UXXXXXXXX for strings) and the r prefix; a statement cannot continue on the next line.
//
// The parser only builds the tree; it knows nothing about modules or values. Every error names
// the 1-based line and column (counted in characters) and what was expected there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlax::host::script {

struct Position {
    uint32_t line = 0;    // 1-based
    uint32_t column = 0;  // 1-based, in characters (code points) of the line
};

struct ParseError {
    Position where;
    std::string message;  // "expected ')' after the arguments, found end of line"
};

enum class ExprKind : uint8_t {
    None,
    True,
    False,
    Int,        // digits in `text` (no sign, no underscores, no prefix), `base`, `negative`
    Float,      // `real`
    Complex,    // `real`, `imag`
    Str,        // UTF-8 text in `text`
    Bytes,      // raw bytes in `text`
    Tuple,      // `items`
    List,       // `items`
    Set,        // `items`
    Dict,       // `items` as key, value, key, value, ...
    Name,       // the name in `text`
    Attribute,  // `object`.`text`
    Call,       // `object`.`text`(`items`, `keywords`)
};

struct Keyword;

struct Expr {
    ExprKind kind = ExprKind::None;
    Position where;                 // where the expression starts (for Attribute and Call: the member name)
    std::string text;
    int base = 10;
    bool negative = false;
    double real = 0.0;
    double imag = 0.0;
    std::vector<Expr> items;
    std::unique_ptr<Expr> object;   // Attribute and Call: what the member is looked up on
    std::vector<Keyword> keywords;  // Call only, in the order written (a repeated name is kept)
};

struct Keyword {
    std::string name;
    Position where;
    Expr value;
};

enum class StatementKind : uint8_t {
    Empty,       // a blank or comment-only line
    Expression,  // `value`
    Assign,      // `target` = `value`
    Delete,      // del `names`
};

struct Statement {
    StatementKind kind = StatementKind::Empty;
    Position where;              // the first character of the statement (after any '!')
    bool expect_error = false;   // the line began with '!'
    std::string target;
    std::vector<std::string> names;
    Expr value;
};

struct ParsedLine {
    Statement statement;              // meaningful when `error` is empty
    std::optional<ParseError> error;
};

// Parses one line of a script (without its line ending); `line_number` goes into positions.
ParsedLine parse_line(std::string_view line, uint32_t line_number);

struct ParsedScript {
    std::vector<Statement> statements;  // one per line, Empty ones included, in line order
    std::vector<ParseError> errors;     // the first error of each bad line
};

// Parses a whole script; lines end with "\n" (a "\r" before it is dropped).
ParsedScript parse_script(std::string_view source);

struct ParsedArgument {
    std::optional<std::string> keyword;  // set for name=literal
    Expr value;
    std::optional<ParseError> error;     // line 1; columns count in `text`
};

// Parses one command-line argument: a literal, or name=literal. Literals are expressions without
// names, attributes or calls.
ParsedArgument parse_argument(std::string_view text);

// The error as one line: "LINE:COLUMN: MESSAGE".
std::string describe(const ParseError& error);

}  // namespace vorlax::host::script
