// A module function or handle method, declared once for both faces of a library (part of the
// module kit: C++20, header-only, installed under include/vorlax/module/).
//
// A `Function` names the function, lists its parameters (name, kind, the type the CPython face
// converts to, the rule the native face applies, the default) and says how each face binds what it
// is given. Everything else is derived from it: the native binder (native.hpp) and the CPython
// binder (vorlax/module/python.hpp) read it, the descriptor's function names and the CPython method table
// list the declarations in order, and the CPython text signature is composed from it
// (text_signature), and so are the signatures table and the type stubs. A module lists its
// declarations in one header (io's src/io/functions.h, sys's src/sys/functions.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace vorlax {

// What a parameter accepts under CPython, and what its value is converted to there.
enum class ParameterType : uint8_t {
    Text,          // str or a subclass; its UTF-8 form
    OptionalText,  // str or None; None counts as not given
    Flag,          // exactly True or False, or a numpy boolean through its truth slot
    Int32,         // anything PyLong_AsLong accepts whose value fits a signed 32-bit integer
    Object,        // anything, unconverted
    Int64,         // anything PyLong_AsLongLong accepts (an int, a bool, an object with __index__)
    Float,         // anything PyFloat_AsDouble accepts (a float, an int, an object with __float__)
    List,          // a list (or a subclass), converted element by element
    Dict,          // a dict (or a subclass), converted entry by entry
};

enum class ParameterKind : uint8_t { PositionalOrKeyword, KeywordOnly };

// Which faces have the parameter.
enum class Faces : uint8_t {
    Both,
    NativeOnly,  // only the native face takes it (to refuse it with its own message); CPython never sees it
};

// What the native binder does with a value given for a parameter before the body sees it. Each
// rule but AsGiven and Refused goes with its ParameterType, so that both faces take the same values:
// Text with Text or OptionalText, Truth with Flag, Integer with Int32 or Int64, Number with Float,
// List with List, Dict with Dict.
enum class NativeRule : uint8_t {
    AsGiven,  // nothing: the body reads the word and checks it
    Text,     // must be a string, else "TypeError: {function}() {parameter} must be a string"
    Truth,    // taken as its truth value (the language's truth test)
    Refused,  // never accepted: "TypeError: {function}() {parameter}= {refusal}" (the parameter's refusal)
    // An integer (a small or big integer, or a boolean as 0 or 1, as CPython's int() takes a bool)
    // in the range of the type: "TypeError: {function}() {parameter} must be an integer", and
    // "OverflowError: {function}() {parameter} is out of the range of a signed 32-bit integer"
    // (or 64-bit) for one outside it.
    Integer,
    // A number (an integer of either size, a boolean or a float): "TypeError: {function}()
    // {parameter} must be a number".
    Number,
    List,  // a list: "TypeError: {function}() {parameter} must be a list"
    Dict,  // a dict: "TypeError: {function}() {parameter} must be a dict"
};

struct Parameter {
    std::string_view name;
    ParameterType type;
    ParameterKind kind = ParameterKind::PositionalOrKeyword;
    NativeRule native = NativeRule::AsGiven;
    Faces faces = Faces::Both;
    // The value an omitted parameter takes, in the field of its type (a Text default also serves the
    // native Text rule, a Flag default the native Truth rule).
    std::string_view default_text = {};
    bool default_flag = false;
    int64_t default_integer = 0;
    double default_number = 0.0;
    // A keyword-only parameter that must be given (it has no default). Positional-or-keyword
    // parameters are required by the function's `required` count instead.
    bool required = false;
    // The default's display text when it is not derived from the fields above (which give a
    // quoted text, True/False, the integer, or None for OptionalText and Object).
    std::string_view shown_default = {};
    // What CPython's text signature shows in place of the default, when that differs from its
    // display (open's `buffering=...`); the signatures table and the stubs show the default itself.
    std::string_view text_signature_default = {};
    // NativeRule::Refused: why the native face refuses the parameter, the module's own words
    // (io's "is not supported by the native io backend").
    std::string_view refusal = {};
    // One line on what the parameter is for: the signatures table, the stubs' docstrings and the
    // function reference show it.
    std::string_view doc = {};
    // The parameter's annotation in the type stubs, when it says more than its ParameterType
    // (which gives str, str | None, bool, int or object): `SupportsWrite[str] | None`.
    std::string_view python_type = {};
};

// One overload of a function in the type stubs: the parameters whose annotation (or default)
// differs from the declaration's, and the return type of calls that match it. The stubs list a
// function's variants in order as @overload definitions, in place of its one definition.
struct ParameterVariant {
    std::string_view name;         // a parameter of the function
    std::string_view python_type;  // its annotation in this overload
    bool required = false;         // true: no default in this overload (it must be given to match)
};
struct PythonVariant {
    std::span<const ParameterVariant> parameters;
    std::string_view returns;
};

// How the native face binds keyword arguments.
enum class NativeKeywords : uint8_t {
    Bound,     // each must name a parameter not yet given, else an unexpected or repeated keyword error
    Repeated,  // each must name a parameter; applied in order, so a repeated one's later value wins
    Ignored,   // not looked at
};

// How the native face treats positional arguments beyond the parameters (when not variadic).
enum class NativeExtra : uint8_t {
    Refused,  // "TypeError: {function}() takes ... positional arguments but {n} were given"
    Ignored,  // dropped unseen
};

// The most parameters a function declares: both binders keep one entry per parameter on the stack.
inline constexpr size_t MAX_PARAMETERS = 8;

struct Function {
    const char* name;                       // static text; also the name in every message
    std::span<const Parameter> parameters = {};  // positional-or-keyword ones first, then keyword-only
    size_t required = 0;                    // the leading parameters that must be given
    const char* variadic = nullptr;         // the name of *values, when all positional arguments go there
    const char* variadic_doc = nullptr;     // one line on what *values takes
    std::string_view variadic_python_type = "object";  // the annotation of *values in the type stubs
    NativeKeywords native_keywords = NativeKeywords::Bound;
    NativeExtra native_extra = NativeExtra::Refused;
    // The fixed error text of a native call that leaves a required parameter out, or null when the
    // native body decides what an omitted required parameter means.
    const char* native_missing = nullptr;
    // One line on what the function does (the signatures table, vxhost's help, the stubs and the
    // function reference show it), and an optional paragraph on how the CPython face behaves
    // (the stubs' docstrings and the reference show it after the line).
    const char* summary = nullptr;
    const char* python_notes = nullptr;
    // The type stubs: what a CPython call returns, and the overloads when the parameters' types
    // decide the result's (open's modes) or what else a parameter must accept (a stream that
    // flushes); with variants, each one's `returns` stands in for this one.
    std::string_view python_returns = "None";
    std::span<const PythonVariant> python_variants = {};
};

// Whether parameter `index` must be given: one of the leading `required` ones, or a required
// keyword-only one.
constexpr bool is_required(const Function& function, size_t index) {
    return index < function.required || function.parameters[index].required;
}

// Whether any parameter must be given: when none must, a binder need not look for one left out.
constexpr bool has_required(const Function& function) {
    for (size_t index = 0; index < function.parameters.size(); ++index) {
        if (is_required(function, index)) return true;
    }
    return false;
}

// The number of positional-or-keyword parameters.
constexpr size_t positional_count(const Function& function) {
    size_t count = 0;
    for (const Parameter& parameter : function.parameters) {
        if (parameter.kind == ParameterKind::PositionalOrKeyword) ++count;
    }
    return count;
}

// The index of the parameter `name`; evaluated at compile time, a wrong name does not build.
consteval size_t parameter_index(const Function& function, std::string_view name) {
    for (size_t index = 0; index < function.parameters.size(); ++index) {
        if (function.parameters[index].name == name) return index;
    }
    throw "no such parameter";
}

// Whether a declaration is one the binders can take: at most MAX_PARAMETERS parameters, the
// positional-or-keyword ones first, every name non-empty, each parameter fitting its type
// (fits_its_type), parameters of the native face alone keyword-only, a refused parameter with its
// refusal, no more required than positional ones, only keyword-only parameters beside *values, and
// stub overloads that name parameters CPython has.
// Whether a parameter's rule, default and required mark go with its type: the native rule is one
// for the type (NativeRule), a default is given only in the field of the type (Text: default_text,
// Flag: default_flag, Int32 and Int64: default_integer, Float: default_number) and fits it, and only
// a keyword-only parameter is marked required.
consteval bool fits_its_type(const Parameter& parameter) {
    const ParameterType type = parameter.type;
    switch (parameter.native) {
    case NativeRule::AsGiven:
    case NativeRule::Refused: break;
    case NativeRule::Text:
        if (type != ParameterType::Text && type != ParameterType::OptionalText) return false;
        break;
    case NativeRule::Truth:
        if (type != ParameterType::Flag) return false;
        break;
    case NativeRule::Integer:
        if (type != ParameterType::Int32 && type != ParameterType::Int64) return false;
        break;
    case NativeRule::Number:
        if (type != ParameterType::Float) return false;
        break;
    case NativeRule::List:
        if (type != ParameterType::List) return false;
        break;
    case NativeRule::Dict:
        if (type != ParameterType::Dict) return false;
        break;
    }
    if (!parameter.default_text.empty() && type != ParameterType::Text) return false;
    if (parameter.default_flag && type != ParameterType::Flag) return false;
    if (parameter.default_integer != 0 && type != ParameterType::Int32 && type != ParameterType::Int64) return false;
    if (type == ParameterType::Int32 && (parameter.default_integer < INT32_MIN || parameter.default_integer > INT32_MAX)) {
        return false;
    }
    if (parameter.default_number != 0.0 && type != ParameterType::Float) return false;
    return !parameter.required || parameter.kind == ParameterKind::KeywordOnly;
}

consteval bool is_well_formed(const Function& function) {
    if (function.parameters.size() > MAX_PARAMETERS) return false;
    bool keyword_only_seen = false;
    for (const Parameter& parameter : function.parameters) {
        if (parameter.name.empty()) return false;
        if (!fits_its_type(parameter)) return false;
        if (parameter.faces == Faces::NativeOnly && parameter.kind != ParameterKind::KeywordOnly) return false;
        if (parameter.native == NativeRule::Refused && parameter.refusal.empty()) return false;
        if (parameter.kind == ParameterKind::KeywordOnly) {
            keyword_only_seen = true;
        } else if (keyword_only_seen) {
            return false;
        }
    }
    for (const PythonVariant& variant : function.python_variants) {
        for (const ParameterVariant& changed : variant.parameters) {
            bool found = false;
            for (const Parameter& parameter : function.parameters) {
                found = found || (parameter.name == changed.name && parameter.faces == Faces::Both);
            }
            if (!found || changed.python_type.empty()) return false;
        }
    }
    // A variadic function's positional arguments all go to *values: its parameters are keyword-only.
    if (function.variadic != nullptr && positional_count(function) > 0) return false;
    return function.required <= positional_count(function);
}

// Whether a declaration says what it does: a summary line and a line for every parameter. The
// signatures table and the generated stubs take only such declarations.
constexpr bool is_documented(const Function& function) {
    if (function.summary == nullptr || function.summary[0] == '\0') return false;
    if (function.variadic != nullptr && (function.variadic_doc == nullptr || function.variadic_doc[0] == '\0')) {
        return false;
    }
    for (const Parameter& parameter : function.parameters) {
        if (parameter.doc.empty()) return false;
    }
    return true;
}

// The display text of an omitted parameter's value, as Python's repr shows it: `' '`, `'\n'`,
// `None`, `True`, `-1`.
inline std::string default_display(const Parameter& parameter);

// The parameter list as CPython's text signatures write it, without the parentheses:
// `*values, sep=" ", end="\n", file=None, flush=False`.
std::string parameter_list_text(const Function& function);
// The function's text signature line: `print(*values, sep=" ", end="\n", file=None, flush=False)`.
std::string text_signature(const Function& function);


// ---- the texts, defined here so that a module needs no library for them ----

namespace declaration_text {

// A text default as a double-quoted literal, with the escapes CPython's signatures use.
inline void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    out += '"';
}

// A text as Python's repr shows it, which is how CPython's signatures and the stubs show a default:
// single quotes unless the text holds a single quote and no double quote, backslash escapes for
// the quote, the backslash and controls. (The language's own display of a string is the runtime's
// to_repr.)
inline void append_python_repr(std::string& out, std::string_view text) {
    char quote = text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos ? '"' : '\'';
    out += quote;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == quote || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            static constexpr char HEX[] = "0123456789abcdef";
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 15];
        } else {
            out += c;
        }
    }
    out += quote;
}

// A float default as Python's repr shows it, for the defaults a declaration can hold: an integral
// value with ".0", else the shortest text that reads back the same (up to 17 digits).
inline void append_number(std::string& out, double value) {
    if (value == static_cast<double>(static_cast<int64_t>(value)) && value > -1e15 && value < 1e15) {
        out += std::to_string(static_cast<int64_t>(value));
        out += ".0";
        return;
    }
    char text[32];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    out += text;
}

inline void append_default(std::string& out, const Parameter& parameter) {
    if (!parameter.text_signature_default.empty()) {
        out += parameter.text_signature_default;
        return;
    }
    if (!parameter.shown_default.empty()) {
        out += parameter.shown_default;
        return;
    }
    switch (parameter.type) {
    case ParameterType::Text: append_quoted(out, parameter.default_text); break;
    case ParameterType::Flag: out += parameter.default_flag ? "True" : "False"; break;
    case ParameterType::Int32:
    case ParameterType::Int64: out += std::to_string(parameter.default_integer); break;
    case ParameterType::Float: append_number(out, parameter.default_number); break;
    case ParameterType::OptionalText:
    case ParameterType::Object:
    case ParameterType::List:
    case ParameterType::Dict: out += "None"; break;
    }
}

}  // namespace declaration_text

inline std::string default_display(const Parameter& parameter) {
    if (!parameter.shown_default.empty()) return std::string(parameter.shown_default);
    std::string out;
    switch (parameter.type) {
    case ParameterType::Text: declaration_text::append_python_repr(out, parameter.default_text); break;
    case ParameterType::Flag: out = parameter.default_flag ? "True" : "False"; break;
    case ParameterType::Int32:
    case ParameterType::Int64: out = std::to_string(parameter.default_integer); break;
    case ParameterType::Float: declaration_text::append_number(out, parameter.default_number); break;
    case ParameterType::OptionalText:
    case ParameterType::Object:
    case ParameterType::List:
    case ParameterType::Dict: out = "None"; break;
    }
    return out;
}

inline std::string parameter_list_text(const Function& function) {
    std::string out;
    auto separate = [&] {
        if (!out.empty()) out += ", ";
    };
    if (function.variadic) {
        out += '*';
        out += function.variadic;
    }
    bool keyword_only_marked = function.variadic != nullptr;
    for (size_t index = 0; index < function.parameters.size(); ++index) {
        const Parameter& parameter = function.parameters[index];
        if (parameter.faces == Faces::NativeOnly) continue;
        if (parameter.kind == ParameterKind::KeywordOnly && !keyword_only_marked) {
            separate();
            out += '*';  // the bare star before keyword-only parameters of a function without *values
            keyword_only_marked = true;
        }
        separate();
        out += parameter.name;
        if (!is_required(function, index)) {
            out += '=';
            declaration_text::append_default(out, parameter);
        }
    }
    return out;
}

inline std::string text_signature(const Function& function) {
    return std::string(function.name) + "(" + parameter_list_text(function) + ")";
}

}  // namespace vorlax
