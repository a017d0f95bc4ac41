// Writes what the reference pages say about the functions from the same declarations that build the
// modules' binders, text signatures and signatures tables (io/functions.h, sys/functions.h), so the
// pages cannot drift from them:
//
//   - docs/python_functions.md, the function reference of the CPython modules, whole;
//   - the generated regions of docs/io.md and docs/sys.md: each function's and file method's call
//     forms, summary, parameter table and binding rules, between the lines
//         <!-- generated from the declarations: io.print -->
//         <!-- end of generated text -->
//     (io.NAME for an io function, io.file.NAME for a file method, sys.NAME for a sys function). The
//     text around the regions is hand-written and copied unchanged. Every function and method has
//     exactly one region on its module's page; a region for anything else is an error.
//
// The build runs it into the build tree; a test compares each page it writes with the checked-in
// page, which stays readable in the source tree. It also writes the declarations as JSON (each
// module's functions in order, with their CPython parameters), which the tests read instead of
// keeping lists of their own.
//   vorlax_reference_pages OUTPUT_DIR DOCS_DIR
// writes OUTPUT_DIR/python_functions.md, OUTPUT_DIR/declarations.json, and OUTPUT_DIR/io.md and
// OUTPUT_DIR/sys.md from DOCS_DIR/io.md and DOCS_DIR/sys.md.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "io/functions.h"
#include "sys/functions.h"
#include "vorlax/module/signatures.hpp"

namespace {

using namespace vorlax;

std::string cell(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '|') out += "\\|";
        else out += c;
    }
    return out;
}

std::string sentence(const char* summary) {
    std::string out = summary;
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out + ".";
}

// ---- the CPython face ---------------------------------------------------------------------------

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

std::string describe(const char* module, const Function& function) {
    std::string out = "### `" + python_call_form(module, function) + "`\n\n";
    out += sentence(function.summary) + "\n\n";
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

std::string python_reference() {
    std::string page =
        "# Function reference: vorlax_io and vorlax_sys\n\n"
        "<!-- Generated from src/io/functions.h and src/sys/functions.h by src/docgen/reference_pages.cpp;\n"
        "     the test reference_doc.python_functions fails when this page differs from what the build makes.\n"
        "     Refresh it with: cmake --build build --target reference_docs_update -->\n\n"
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
    return page;
}

// ---- the declarations as JSON -------------------------------------------------------------------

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

std::string declarations_json() {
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
    return json;
}

// ---- the regions of the module pages ------------------------------------------------------------

// The native face's call form, as the signatures table lists the parameters (a parameter only the
// native face takes included): `print(*values, sep=' ', end='\n', file=None, flush=False)`.
std::string native_call_form(std::string_view prefix, const Function& function) {
    std::string out = std::string(prefix) + function.name + "(";
    bool first = true, star = false;
    for (const ParameterView& parameter : native_parameters(function)) {
        if (!first) out += ", ";
        first = false;
        if (parameter.kind == PARAMETER_VAR_POSITIONAL) {
            out += "*";
            star = true;
        } else if (parameter.kind == PARAMETER_KEYWORD_ONLY && !star) {
            out += "*, ";
            star = true;
        }
        out += parameter.name;
        if (parameter.has_default) out += "=" + parameter.default_text;
    }
    return out + ")";
}

// What the native binder takes for a parameter, by its rule.
std::string native_takes(const Parameter& parameter) {
    switch (parameter.native) {
    case NativeRule::AsGiven: return "any value, read by the function (below)";
    case NativeRule::Text: return "a string";
    case NativeRule::Truth: return "any value, by its truth";
    case NativeRule::Refused: return "refused, whatever the value";
    case NativeRule::Integer:
        return std::string("an integer (or a bool) in the signed ") +
               (parameter.type == ParameterType::Int32 ? "32" : "64") + "-bit range";
    case NativeRule::Number: return "a number (an integer, a bool or a float)";
    case NativeRule::List: return "a list";
    case NativeRule::Dict: return "a dict";
    }
    return "";
}

// What the CPython face takes for a parameter, by its type.
std::string python_takes(const Parameter& parameter) {
    if (parameter.faces == Faces::NativeOnly) return "(no such parameter)";
    switch (parameter.type) {
    case ParameterType::Text: return "a str";
    case ParameterType::OptionalText: return "a str or None";
    case ParameterType::Flag: return "True or False";
    case ParameterType::Int32: return "an int in the signed 32-bit range";
    case ParameterType::Int64: return "an int in the signed 64-bit range";
    case ParameterType::Float: return "a float or an int";
    case ParameterType::Object: return "any object";
    case ParameterType::List: return "a list";
    case ParameterType::Dict: return "a dict";
    }
    return "";
}

// The parameter table of both faces, or of the native face alone for a file method (whose calls
// take positional arguments only: its handle type refuses keywords).
std::string parameter_table(const Function& function, bool both_faces) {
    if (function.parameters.empty() && function.variadic == nullptr) return "It takes no parameters.\n\n";
    std::string out = both_faces ? "| Parameter | Kind | Default | Native face takes | CPython face takes | What it is for |\n"
                                   "|---|---|---|---|---|---|\n"
                                 : "| Parameter | Default | Takes | What it is for |\n|---|---|---|---|\n";
    bool variadic_written = false;
    auto variadic = [&] {
        if (function.variadic == nullptr || variadic_written) return;
        out += std::string("| `*") + function.variadic + "` | " + (both_faces ? "every positional argument | " : "") +
               "| any values | " + (both_faces ? "any objects | " : "") + cell(function.variadic_doc) + " |\n";
        variadic_written = true;
    };
    for (size_t index = 0; index < function.parameters.size(); ++index) {
        const Parameter& parameter = function.parameters[index];
        bool keyword_only = parameter.kind == ParameterKind::KeywordOnly;
        if (keyword_only) variadic();
        out += "| `" + std::string(parameter.name) + "` | ";
        if (both_faces) out += std::string(keyword_only ? "keyword only" : "by position or keyword") + " | ";
        out += (!is_required(function, index) ? "`" + cell(default_display(parameter)) + "`" : std::string("required")) +
               " | " + native_takes(parameter) + " | " + (both_faces ? python_takes(parameter) + " | " : "") +
               cell(parameter.doc) + " |\n";
    }
    variadic();
    return out + "\n";
}

// How the native binder treats positional and keyword arguments beyond the parameters. A method's
// keywords are its handle type's business (io's refuses them all), so only a function's are told.
std::string native_binding(const Function& function, bool is_method) {
    std::string out;
    const size_t count = positional_count(function);
    if (function.variadic != nullptr) {
        out += "Every positional argument is one of the values.";
    } else if (function.native_extra == NativeExtra::Ignored) {
        out += count == 0   ? std::string("Positional arguments are ignored.")
               : count == 1 ? std::string("Positional arguments after the first are ignored.")
                            : "Positional arguments after the first " + std::to_string(count) + " are ignored.";
    } else {
        out += "It takes at most " + std::to_string(count) + " positional argument" + (count == 1 ? "." : "s.");
    }
    if (!is_method) {
        switch (function.native_keywords) {
        case NativeKeywords::Bound: out += " Each keyword must name a parameter that is not given yet."; break;
        case NativeKeywords::Repeated:
            out += " Each keyword must name a parameter; they are applied in the order given, so a repeated one's "
                   "later value wins.";
            break;
        case NativeKeywords::Ignored: out += " Keywords are ignored, unseen."; break;
        }
    }
    return "**Native binding.** " + out + "\n\n";
}

std::string python_result(const Function& function) {
    if (function.python_variants.empty()) return "`" + std::string(function.python_returns) + "`";
    std::vector<std::string_view> kinds;
    for (const PythonVariant& variant : function.python_variants) {
        bool seen = false;
        for (std::string_view kind : kinds) seen = seen || kind == variant.returns;
        if (!seen) kinds.push_back(variant.returns);
    }
    std::string out;
    for (size_t i = 0; i < kinds.size(); ++i) out += (i == 0 ? "`" : ", `") + std::string(kinds[i]) + "`";
    return kinds.size() == 1 ? out : out + " (by the arguments, as the overloads of the type stubs say)";
}

std::string function_region(const char* native_module, const char* python_module, const Function& function) {
    std::string out = sentence(function.summary) + "\n\n";
    out += "| Face | Call |\n|---|---|\n";
    out += "| native (`" + std::string(native_module) + "`) | `" + cell(native_call_form("", function)) + "` |\n";
    out += "| CPython (`" + std::string(python_module) + "`) | `" + cell(python_call_form(python_module, function)) + "` |\n\n";
    out += parameter_table(function, true);
    out += native_binding(function, false);
    if (function.python_notes != nullptr) out += "**Under CPython.** " + std::string(function.python_notes) + "\n\n";
    out += "**CPython result type:** " + python_result(function) + ".\n";
    return out;
}

std::string method_region(const Function& method) {
    std::string out = sentence(method.summary) + "\n\n";
    out += "Native call form: `" + cell(native_call_form("file.", method)) + "`.\n\n";
    out += parameter_table(method, false);
    out += native_binding(method, true);
    out.pop_back();  // one line feed before the region's end
    return out;
}

constexpr std::string_view REGION_START = "<!-- generated from the declarations: ";
constexpr std::string_view REGION_END = "<!-- end of generated text -->";

// `source` with the text of each region replaced by what `regions` has for its name; false with a
// message for a region of no known name, a region twice, an unclosed one or one left out.
bool fill_regions(const std::string& page, const std::string& source, const std::map<std::string, std::string>& regions,
                  std::string& out) {
    std::istringstream lines(source);
    std::string line;
    std::map<std::string, int> seen;
    bool inside = false;
    int number = 0, opened_at = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (inside) {
            if (line == REGION_END) {
                inside = false;
                out += line + "\n";
            } else if (line.starts_with(REGION_START)) {
                std::fprintf(stderr, "%s:%d: a region starts inside the region of line %d\n", page.c_str(), number, opened_at);
                return false;
            }
            continue;  // the old text of the region
        }
        out += line + "\n";
        if (!line.starts_with(REGION_START)) continue;
        if (!line.ends_with(" -->")) {
            std::fprintf(stderr, "%s:%d: a region's first line ends with \" -->\"\n", page.c_str(), number);
            return false;
        }
        std::string name = line.substr(REGION_START.size(), line.size() - REGION_START.size() - 4);
        auto found = regions.find(name);
        if (found == regions.end()) {
            std::fprintf(stderr, "%s:%d: no function or method is declared as %s\n", page.c_str(), number, name.c_str());
            return false;
        }
        if (seen[name]++ > 0) {
            std::fprintf(stderr, "%s:%d: a second region for %s\n", page.c_str(), number, name.c_str());
            return false;
        }
        out += found->second;
        inside = true;
        opened_at = number;
    }
    if (inside) {
        std::fprintf(stderr, "%s:%d: the region is not closed by %s\n", page.c_str(), opened_at, REGION_END.data());
        return false;
    }
    bool complete = true;
    for (const auto& [name, text] : regions) {
        if (seen.count(name) == 0) {
            std::fprintf(stderr, "%s: no region for %s (a line %s%s -->)\n", page.c_str(), name.c_str(), REGION_START.data(),
                         name.c_str());
            complete = false;
        }
    }
    return complete;
}

std::map<std::string, std::string> io_regions() {
    std::map<std::string, std::string> regions;
#define VORLAX_REGION(identifier, declaration) \
    regions[std::string("io.") + declaration.name] = function_region("io", "vorlax_io", declaration);
    VORLAX_IO_FUNCTIONS(VORLAX_REGION)
#undef VORLAX_REGION
#define VORLAX_REGION(identifier, declaration) regions[std::string("io.file.") + declaration.name] = method_region(declaration);
    VORLAX_IO_FILE_METHODS(VORLAX_REGION)
#undef VORLAX_REGION
    return regions;
}

std::map<std::string, std::string> sys_regions() {
    std::map<std::string, std::string> regions;
#define VORLAX_REGION(identifier, declaration) \
    regions[std::string("sys.") + declaration.name] = function_region("sys", "vorlax_sys", declaration);
    VORLAX_SYS_FUNCTIONS(VORLAX_REGION)
#undef VORLAX_REGION
    return regions;
}

bool read_file(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return out.good();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR DOCS_DIR\n", argc > 0 ? argv[0] : "vorlax_reference_pages");
        return 2;
    }
    const std::string output = argv[1], docs = argv[2];
    if (!write_file(output + "/python_functions.md", python_reference()) ||
        !write_file(output + "/declarations.json", declarations_json())) {
        std::fprintf(stderr, "cannot write into %s\n", output.c_str());
        return 1;
    }
    const std::pair<const char*, std::map<std::string, std::string>> pages[] = {{"io.md", io_regions()},
                                                                                {"sys.md", sys_regions()}};
    for (const auto& [page, regions] : pages) {
        std::string source, filled;
        if (!read_file(docs + "/" + page, source)) {
            std::fprintf(stderr, "cannot read %s/%s\n", docs.c_str(), page);
            return 1;
        }
        if (!fill_regions(page, source, regions, filled)) return 1;
        if (!source.ends_with("\n")) filled.pop_back();
        if (!write_file(output + "/" + page, filled)) {
            std::fprintf(stderr, "cannot write %s/%s\n", output.c_str(), page);
            return 1;
        }
    }
    return 0;
}
