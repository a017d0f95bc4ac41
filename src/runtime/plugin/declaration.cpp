/*
 * Renders function declarations as text. parameter_list_text walks the parameters and lets
 * append_default write each default, and text_signature wraps that list in the function's name and
 * parentheses. default_display shows one default by itself. The two routes quote a Text default
 * differently: signatures go through append_quoted, default_display through append_repr.
 */
#include "runtime/plugin/declaration.h"

namespace vorlax {

namespace {

// A text default as a double-quoted literal, with the escapes CPython's signatures use.
void append_quoted(std::string& out, std::string_view text) {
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

// A text as the language's repr shows it (Python's rule): single quotes unless the text holds a
// single quote and no double quote, backslash escapes for the quote, the backslash and controls.
void append_repr(std::string& out, std::string_view text) {
    // A text such as it's is put in double quotes and needs no escape; one holding both kinds of
    // quote stays in single quotes and has its single quotes escaped.
    char quote = text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos ? '"' : '\'';
    out += quote;
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test
        // below 0x20; as unsigned it is copied through unchanged.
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
            // High four bits first: byte 0x1b is written as \x1b.
            out += HEX[byte >> 4];
            out += HEX[byte & 15];
        } else {
            out += c;
        }
    }
    out += quote;
}

void append_default(std::string& out, const Parameter& parameter) {
    // The signature's own text wins, then the shown text, then one derived from the type. The
    // first two are copied as they stand, without quoting.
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
    case ParameterType::Int32: out += std::to_string(parameter.default_integer); break;
    case ParameterType::OptionalText:
    case ParameterType::Object: out += "None"; break;
    }
}

}  // namespace

std::string default_display(const Parameter& parameter) {
    if (!parameter.shown_default.empty()) return std::string(parameter.shown_default);
    std::string out;
    switch (parameter.type) {
    case ParameterType::Text: append_repr(out, parameter.default_text); break;
    case ParameterType::Flag: out = parameter.default_flag ? "True" : "False"; break;
    case ParameterType::Int32: out = std::to_string(parameter.default_integer); break;
    case ParameterType::OptionalText:
    case ParameterType::Object: out = "None"; break;
    }
    return out;
}

std::string parameter_list_text(const Function& function) {
    std::string out;
    auto separate = [&] {
        if (!out.empty()) out += ", ";
    };
    if (function.variadic) {
        out += '*';
        out += function.variadic;
    }
    // A variadic *name already makes what follows keyword-only, so it counts as the marker.
    bool keyword_only_marked = function.variadic != nullptr;
    for (size_t index = 0; index < function.parameters.size(); ++index) {
        const Parameter& parameter = function.parameters[index];
        // Skipping comes before the star test, so keyword-only parameters that are all native-only
        // leave no bare star behind.
        if (parameter.faces == Faces::NativeOnly) continue;
        if (parameter.kind == ParameterKind::KeywordOnly && !keyword_only_marked) {
            separate();
            out += '*';  // the bare star before keyword-only parameters of a function without *values
            keyword_only_marked = true;
        }
        separate();
        out += parameter.name;
        // The index also counts skipped parameters, because required refers to positions in the
        // full list. With required 1, a and an Int32 b defaulting to 5 give "a, b=5".
        if (index >= function.required) {
            out += '=';
            append_default(out, parameter);
        }
    }
    return out;
}

std::string text_signature(const Function& function) {
    return std::string(function.name) + "(" + parameter_list_text(function) + ")";
}

}  // namespace vorlax
