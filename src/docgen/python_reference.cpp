// Writes the function reference of the CPython modules (docs/python_functions.md) from the same
// declarations that build the modules' binders and text signatures (io/functions.h,
// sys/functions.h), so the page cannot drift from them. The build runs it into the build tree; a
// test compares that output with the checked-in page, which stays readable in the source tree.
// With a second path it also writes the declarations as JSON (each module's functions in order, with
// their CPython parameters), which the tests read instead of keeping lists of their own.
//   vorlax_python_reference OUTPUT [DECLARATIONS_JSON]
#include <cstdio>
#include <fstream>
#include <string>

#include "io/functions.h"
#include "sys/functions.h"

namespace {

using namespace vorlax;

// The CPython face's call form: its parameters only, defaults as the language's (and Python's)
// repr shows them.
std::string python_call_form(const char* module, const Function& function) {
    std::string out = std::string(module) + "." + function.name + "(";
    bool first = true, star = false;
    auto separate = [&] {
        if (!first) out += ", ";
        first = false;
    };
    auto variadic = [&] {
        if (function.variadic != nullptr && !star) {
            separate();
            out += std::string("*") + function.variadic;
            star = true;
        }
    };
    for (size_t index = 0; index < function.parameters.size(); ++index) {
        const Parameter& parameter = function.parameters[index];
        if (parameter.faces == Faces::NativeOnly) continue;
        if (parameter.kind == ParameterKind::KeywordOnly) {
            variadic();
            if (!star) {
                separate();
                out += "*";
                star = true;
            }
        }
        separate();
        out += parameter.name;
        if (!is_required(function, index)) {
            out += '=';
            out += default_display(parameter);
        }
    }
    variadic();
    return out + ")";
}

// Escapes `|`, which would end a Markdown table cell even inside backticks: `a|b` becomes `a\|b`.
std::string cell(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '|') out += "\\|";
        else out += c;
    }
    return out;
}

std::string describe(const char* module, const Function& function) {
    std::string out = "### `" + python_call_form(module, function) + "`\n\n";
    std::string summary = function.summary;
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    out += summary + ".\n\n";
    if (function.python_notes != nullptr) out += std::string(function.python_notes) + "\n\n";
    out += "| Parameter | Kind | Default | What it is for |\n|---|---|---|---|\n";
    bool variadic_written = false;
    auto variadic = [&] {
        if (function.variadic != nullptr && !variadic_written) {
            out += std::string("| `*") + function.variadic + "` | every positional argument | | " +
                   cell(function.variadic_doc) + " |\n";
            variadic_written = true;
        }
    };
    for (size_t index = 0; index < function.parameters.size(); ++index) {
        const Parameter& parameter = function.parameters[index];
        if (parameter.faces == Faces::NativeOnly) continue;
        bool keyword_only = parameter.kind == ParameterKind::KeywordOnly;
        if (keyword_only) variadic();
        out += "| `" + std::string(parameter.name) + "` | " +
               (keyword_only ? "keyword only" : "by position or keyword") + " | " +
               (!is_required(function, index) ? std::string("`").append(cell(default_display(parameter))).append("`")
                                           : std::string("required")) +
               " | " + cell(parameter.doc) + " |\n";
    }
    variadic();
    return out + "\n";
}

// A JSON string of plain text (names and parameter kinds: no character needs more than a backslash).
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// One function as {"name": ..., "parameters": [{"name": ..., "kind": ..., "required": ...}]}: the
// parameters the CPython face has, *values first as inspect lists it.
std::string json_function(const Function& function) {
    std::string out = "{\"name\": " + json_string(function.name) + ", \"parameters\": [";
    bool first = true;
    auto add = [&](std::string_view name, std::string_view kind, bool required) {
        if (!first) out += ", ";
        first = false;
        out += "{\"name\": " + json_string(name) + ", \"kind\": " + json_string(kind) +
               ", \"required\": " + (required ? "true" : "false") + "}";
    };
    if (function.variadic != nullptr) add(function.variadic, "var_positional", false);
    for (size_t index = 0; index < function.parameters.size(); ++index) {
        const Parameter& parameter = function.parameters[index];
        if (parameter.faces == Faces::NativeOnly) continue;
        add(parameter.name, parameter.kind == ParameterKind::KeywordOnly ? "keyword_only" : "positional_or_keyword",
            is_required(function, index));
    }
    return out + "]}";
}

bool write_declarations(const char* path) {
    std::string json = "{\n  \"vorlax_io\": [";
    const char* separator = "\n    ";
#define VORLAX_JSON_ENTRY(identifier, declaration) \
    json += separator + json_function(declaration);  \
    separator = ",\n    ";
    VORLAX_IO_FUNCTIONS(VORLAX_JSON_ENTRY)
    json += "\n  ],\n  \"vorlax_sys\": [";
    separator = "\n    ";
    VORLAX_SYS_FUNCTIONS(VORLAX_JSON_ENTRY)
#undef VORLAX_JSON_ENTRY
    json += "\n  ]\n}\n";
    std::ofstream out(path, std::ios::binary);
    out << json;
    return out.good();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT [DECLARATIONS_JSON]\n", argc > 0 ? argv[0] : "vorlax_python_reference");
        return 2;
    }
    if (argc == 3 && !write_declarations(argv[2])) return 1;
    std::string page =
        "# Function reference: vorlax_io and vorlax_sys\n\n"
        "<!-- Generated from src/io/functions.h and src/sys/functions.h by src/docgen/python_reference.cpp;\n"
        "     the test python_reference_doc fails when this page differs from what the build makes.\n"
        "     Refresh it with: cmake --build build --target python_reference_update -->\n\n"
        "The functions as CPython calls them. Each heading is the function's signature (what\n"
        "`inspect.signature` shows, with `buffering=-1` where the text signature writes `buffering=...`);\n"
        "see [the Python guide](python.md) for installing, types and the differences between the faces.\n\n"
        "## vorlax_io\n\n";
#define VORLAX_REFERENCE_ENTRY(identifier, declaration) page += describe("vorlax_io", declaration);
    VORLAX_IO_FUNCTIONS(VORLAX_REFERENCE_ENTRY)
#undef VORLAX_REFERENCE_ENTRY
    page += "## vorlax_sys\n\n";
#define VORLAX_REFERENCE_ENTRY(identifier, declaration) page += describe("vorlax_sys", declaration);
    VORLAX_SYS_FUNCTIONS(VORLAX_REFERENCE_ENTRY)
#undef VORLAX_REFERENCE_ENTRY
    page.pop_back();  // one line feed at the end
    std::ofstream out(argv[1], std::ios::binary);
    out << page;
    return out.good() ? 0 : 1;
}
