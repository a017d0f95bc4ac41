// The type stubs (.pyi) of a CPython module (part of the module kit: C++20, header-only,
// installed under include/vorlax/module/), written from the declarations of its functions
// (vorlax/module/declaration.hpp) and a hand-kept part: the part brings what no declaration says
// (the module's docstring, imports, attributes, helper types), the declarations bring every function
// with its parameters, annotations, defaults, overloads and docstring.
#pragma once

#include <cctype>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorlax/module/declaration.hpp"

namespace vorlax::kit {

// The line of the hand-kept part that becomes the module's `__all__`: the public names the part
// annotates at its top level (its attributes, in order), then the functions' names.
inline constexpr std::string_view ALL_MARKER = "@ALL@";

// The stub text: `header` (comment lines), the hand-kept part with its marker line replaced, then
// one definition per function (or its @overload definitions), in order. Fails with a message in
// `error` when the hand-kept part has no marker line.
inline bool python_stub(std::string_view header, std::string_view hand_part,
                        std::span<const Function* const> functions, std::string& out, std::string& error);

// One function's definition (or @overload definitions) with its docstring.
inline std::string python_function_stub(const Function& function);


namespace stub_text {

inline constexpr size_t LINE_WIDTH = 100;

inline std::string_view base_type(const Parameter& parameter) {
    if (!parameter.python_type.empty()) return parameter.python_type;
    switch (parameter.type) {
    case ParameterType::Text: return "str";
    case ParameterType::OptionalText: return "str | None";
    case ParameterType::Flag: return "bool";
    case ParameterType::Int32:
    case ParameterType::Int64: return "int";
    case ParameterType::Float: return "float";
    case ParameterType::List: return "list[object]";
    case ParameterType::Dict: return "dict[object, object]";
    case ParameterType::Object: return "object";
    }
    return "object";
}

inline const ParameterVariant* changed_in(const PythonVariant* variant, std::string_view name) {
    if (variant == nullptr) return nullptr;
    for (const ParameterVariant& changed : variant->parameters) {
        if (changed.name == name) return &changed;
    }
    return nullptr;
}

// The parameters of one definition, each as `name: type` or `name: type = default`: the
// positional-or-keyword ones, `*values` (or the bare star before keyword-only ones), the
// keyword-only ones. Parameters that only the native face takes are not CPython's.
inline std::vector<std::string> parameter_texts(const Function& function, const PythonVariant* variant) {
    std::vector<std::string> out;
    bool star = false;
    auto variadic = [&] {
        if (star) return;
        out.push_back(function.variadic != nullptr
                          ? std::string("*") + function.variadic + ": " + std::string(function.variadic_python_type)
                          : std::string("*"));
        star = true;
    };
    for (size_t index = 0; index < function.parameters.size(); ++index) {
        const Parameter& parameter = function.parameters[index];
        if (parameter.faces == Faces::NativeOnly) continue;
        if (parameter.kind == ParameterKind::KeywordOnly) variadic();
        const ParameterVariant* changed = changed_in(variant, parameter.name);
        std::string text = std::string(parameter.name) + ": " +
                           std::string(changed != nullptr ? changed->python_type : base_type(parameter));
        if (!is_required(function, index) && (changed == nullptr || !changed->required)) {
            // The default as CPython's text signature gives it, which is what stubtest compares.
            text += " = ";
            text += parameter.text_signature_default.empty() ? default_display(parameter)
                                                             : std::string(parameter.text_signature_default);
        }
        out.push_back(std::move(text));
    }
    if (function.variadic != nullptr) variadic();
    return out;
}

inline std::string definition_line(const Function& function, const PythonVariant* variant) {
    std::vector<std::string> parameters = parameter_texts(function, variant);
    std::string returns(variant != nullptr ? variant->returns : function.python_returns);
    std::string joined;
    for (const std::string& parameter : parameters) {
        if (!joined.empty()) joined += ", ";
        joined += parameter;
    }
    std::string line = std::string("def ") + function.name + "(" + joined + ") -> " + returns + ":";
    if (line.size() <= LINE_WIDTH) return line;
    line = std::string("def ") + function.name + "(\n";
    for (const std::string& parameter : parameters) line += "    " + parameter + ",\n";
    return line + ") -> " + returns + ":";
}

// Text inside a triple-quoted docstring: a backslash stands for itself.
inline std::string docstring_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

// `text` wrapped at word boundaries to lines of LINE_WIDTH, the first line starting with `first`,
// the others with `rest`.
inline std::string wrapped(std::string_view text, const std::string& first, const std::string& rest) {
    std::string out, line = first;
    bool line_empty = true;
    size_t at = 0;
    while (at < text.size()) {
        size_t space = text.find(' ', at);
        // A code span (``write(1, 2)``) is not broken: its spaces stay inside one word.
        auto ticks = [&](size_t from, size_t to) {
            size_t count = 0;
            for (size_t tick = text.find("``", from); tick != std::string_view::npos && tick < to;
                 tick = text.find("``", tick + 2)) {
                ++count;
            }
            return count;
        };
        while (space != std::string_view::npos && ticks(at, space) % 2 == 1) space = text.find(' ', space + 1);
        std::string_view word = text.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
        at = space == std::string_view::npos ? text.size() : space + 1;
        if (word.empty()) continue;
        if (!line_empty && line.size() + 1 + word.size() > LINE_WIDTH) {
            out += line + "\n";
            line = rest;
            line_empty = true;
        }
        if (!line_empty) line += ' ';
        line += word;
        line_empty = false;
    }
    return out + line + "\n";
}

inline std::string docstring(const Function& function) {
    std::string summary = docstring_text(function.summary != nullptr ? function.summary : "");
    if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    if (!summary.ends_with('.')) summary += '.';
    std::string out = wrapped(summary, "    \"\"\"", "    ");
    if (function.python_notes != nullptr) {
        out += '\n';
        out += wrapped(docstring_text(function.python_notes), "    ", "    ");
    }
    std::string arguments;
    bool variadic_written = false;
    auto variadic = [&] {
        if (function.variadic == nullptr || variadic_written) return;
        arguments += wrapped(docstring_text(function.variadic_doc != nullptr ? function.variadic_doc : ""),
                             std::string("        *") + function.variadic + ": ", "            ");
        variadic_written = true;
    };
    for (const Parameter& parameter : function.parameters) {
        if (parameter.faces == Faces::NativeOnly) continue;
        if (parameter.kind == ParameterKind::KeywordOnly) variadic();
        arguments += wrapped(docstring_text(parameter.doc), "        " + std::string(parameter.name) + ": ",
                             "            ");
    }
    variadic();
    if (!arguments.empty()) out += "\n    Args:\n" + arguments;
    return out + "    \"\"\"\n";
}

// The public names the hand-kept part annotates at its top level (`name: type`), outside its
// docstrings, in order.
inline std::vector<std::string> annotated_names(std::string_view hand_part) {
    std::vector<std::string> names;
    bool in_string = false;
    size_t at = 0;
    while (at < hand_part.size()) {
        size_t end = hand_part.find('\n', at);
        if (end == std::string_view::npos) end = hand_part.size();
        std::string_view line = hand_part.substr(at, end - at);
        at = end + 1;
        bool starts_in_string = in_string;
        for (size_t quotes = line.find("\"\"\""); quotes != std::string_view::npos;
             quotes = line.find("\"\"\"", quotes + 3)) {
            in_string = !in_string;
        }
        if (starts_in_string || line.empty() || !(std::isalpha(static_cast<unsigned char>(line[0])))) continue;
        size_t name_end = 0;
        while (name_end < line.size() &&
               (std::isalnum(static_cast<unsigned char>(line[name_end])) || line[name_end] == '_')) {
            ++name_end;
        }
        size_t colon = name_end;
        while (colon < line.size() && line[colon] == ' ') ++colon;
        if (colon < line.size() && line[colon] == ':') names.emplace_back(line.substr(0, name_end));
    }
    return names;
}

}  // namespace stub_text

inline std::string python_function_stub(const Function& function) {
    using namespace stub_text;
    if (function.python_variants.empty()) return definition_line(function, nullptr) + "\n" + docstring(function);
    std::string out;
    bool first = true;
    for (const PythonVariant& variant : function.python_variants) {
        out += "@overload\n" + definition_line(function, &variant);
        if (first) {
            out += '\n';
            out += docstring(function);
        } else {
            out += " ...\n";
        }
        first = false;
    }
    return out;
}

inline bool python_stub(std::string_view header, std::string_view hand_part,
                        std::span<const Function* const> functions, std::string& out, std::string& error) {
    size_t marker = hand_part.find(ALL_MARKER);
    bool own_line = marker != std::string_view::npos && (marker == 0 || hand_part[marker - 1] == '\n') &&
                    (marker + ALL_MARKER.size() == hand_part.size() || hand_part[marker + ALL_MARKER.size()] == '\n');
    if (!own_line) {
        error = "the hand-kept part has no line " + std::string(ALL_MARKER) + " where __all__ goes";
        return false;
    }
    std::string all = "__all__ = [";
    bool first = true;
    auto add = [&](std::string_view name) {
        if (!first) all += ", ";
        first = false;
        all += '"';
        all += name;
        all += '"';
    };
    for (const std::string& name : stub_text::annotated_names(hand_part)) add(name);
    for (const Function* function : functions) add(function->name);
    all += "]";

    out = std::string(header);
    out += hand_part.substr(0, marker);
    out += all;
    std::string_view after = hand_part.substr(marker + ALL_MARKER.size());
    out += after;
    while (out.size() >= 2 && out.ends_with("\n\n")) out.pop_back();
    if (!out.ends_with('\n')) out += '\n';
    for (const Function* function : functions) {
        out += '\n';
        out += python_function_stub(*function);
    }
    return true;
}

}  // namespace vorlax::kit
