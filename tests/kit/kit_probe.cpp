// A module author's use of the installed module kit, compiled against an install prefix alone:
// functions declared once, their CPython text signatures, the signatures table a host reads
// (vorlax/signatures.h) and their type stubs derived from that.
#include <cstdio>
#include <string>

#include "vorlax/module/declaration.hpp"
#include "vorlax/module/python_stubs.hpp"
#include "vorlax/module/signatures.hpp"

namespace {

using namespace vorlax;

// The two positional parameters come first and the keyword-only ones after them. Only `name` has
// to be given: GREET's `.required = 1` covers the first entry, while `greeting` and `times` carry
// their defaults here.
inline constexpr Parameter GREET_PARAMETERS[] = {
    {.name = "name", .type = ParameterType::Text, .doc = "who is greeted"},
    {.name = "greeting", .type = ParameterType::Text, .default_text = "hello", .doc = "the word before the name"},
    {.name = "times",
     .type = ParameterType::Int32,
     .kind = ParameterKind::KeywordOnly,
     .default_integer = 1,
     .doc = "how often the greeting is repeated"},
    {.name = "shout", .type = ParameterType::Flag, .kind = ParameterKind::KeywordOnly, .doc = "upper case"},
};
// For the overload where `shout=True` is written out. Marking it required keeps a call that leaves
// `shout` out from matching, so such a call falls through to PLAIN.
inline constexpr ParameterVariant SHOUTED[] = {{.name = "shout", .python_type = "Literal[True]", .required = true}};
inline constexpr ParameterVariant PLAIN[] = {{.name = "shout", .python_type = "bool"}};
// The narrow overload stands first because type checkers try overloads in order. PLAIN's `bool`
// also accepts True, so with PLAIN first a `shout=True` call would get `str | None` instead of
// `str`.
inline constexpr PythonVariant GREET_VARIANTS[] = {{SHOUTED, "str"}, {PLAIN, "str | None"}};
inline constexpr Function GREET = {.name = "greet",
                                   .parameters = GREET_PARAMETERS,
                                   .required = 1,
                                   .summary = "greet someone",
                                   .python_variants = GREET_VARIANTS};
// Checked while compiling, so a broken declaration stops the build before anything is printed.
static_assert(is_well_formed(GREET) && is_documented(GREET));

inline constexpr Parameter NOTE_PARAMETERS[] = {
    {.name = "text", .type = ParameterType::OptionalText, .kind = ParameterKind::KeywordOnly, .doc = "a note"}};
inline constexpr Function NOTE = {.name = "note", .parameters = NOTE_PARAMETERS, .variadic = "rest",
                                  .variadic_doc = "more notes", .summary = "take notes"};
static_assert(is_well_formed(NOTE));
// Beside *values every positional argument is a value, so a parameter there must be keyword-only.
inline constexpr Parameter POSITIONAL_NOTE[] = {{.name = "text", .type = ParameterType::OptionalText, .doc = "a note"}};
// Asserts the refusal: the parameter differs from the one in NOTE_PARAMETERS only in lacking the
// keyword-only kind.
static_assert(!is_well_formed({.name = "note", .parameters = POSITIONAL_NOTE, .variadic = "rest"}));
// An overload may only name a parameter the function has.
inline constexpr ParameterVariant UNKNOWN[] = {{.name = "loud", .python_type = "bool"}};
inline constexpr PythonVariant UNKNOWN_VARIANTS[] = {{UNKNOWN, "str"}};
static_assert(!is_well_formed({.name = "greet", .parameters = GREET_PARAMETERS, .python_variants = UNKNOWN_VARIANTS}));

}  // namespace

// The exit code is 0 even when a stub cannot be written; success or failure shows only in the
// printed text, so changing a format string or the order of the prints changes the result.
int main() {
    std::printf("%s\n%s\n", text_signature(GREET).c_str(), text_signature(NOTE).c_str());
    // The same array feeds the signatures table and the stub writer, so both describe the same
    // functions.
    const Function* functions[] = {&GREET, &NOTE};
    // NOTE serves here as a method of the handle as well as a module function: one declaration can
    // fill both roles.
    HandleSignatures pen{.name = "pen", .summary = "a pen", .methods = {&NOTE}, .attributes = {"colour"}};
    const PluginSignatures* table = build_signatures("probe", functions, std::span(&pen, 1));
    std::printf("%s: %u functions, %u handle\n", table->module, table->function_count, table->handle_count);
    // Prints one signature as `name: parameter/kind=default ...`, for functions and handle methods
    // alike.
    auto show = [](const FunctionSignature& function) {
        std::printf("  %s:", function.name);
        for (uint32_t i = 0; i < function.param_count; ++i) {
            const ParameterSignature& parameter = function.params[i];
            // A null `default_text` means the parameter has no default. Both conditionals then
            // print an empty string, since passing a null pointer to `%s` is undefined.
            std::printf(" %s/%u%s%s", parameter.name, parameter.kind, parameter.default_text ? "=" : "",
                        parameter.default_text ? parameter.default_text : "");
        }
        std::printf("\n");
    };
    for (uint32_t i = 0; i < table->function_count; ++i) show(table->functions[i]);
    // Index 0 needs no count check: one handle was passed in, with exactly one attribute and one
    // method.
    std::printf("%s: %s; %s\n", table->handles[0].name, table->handles[0].attr_names[0], table->handles[0].summary);
    show(table->handles[0].methods[0]);
    std::string stub, error;
    // The writer puts the generated part where the `@ALL@` line stands. The template itself must
    // import Literal and overload, because GREET's variants use them. Only the functions are
    // passed, not the pen handle.
    if (kit::python_stub("# probe\n", "from typing import Literal, overload\n\n@ALL@\n\nAUTHOR: str\n", functions,
                         stub, error)) {
        std::fputs(stub.c_str(), stdout);
    } else {
        std::printf("error: %s\n", error.c_str());
    }
    // Without the marker line the writer refuses.
    if (!kit::python_stub("", "AUTHOR: str\n", functions, stub, error)) std::printf("error: %s\n", error.c_str());
    return 0;
}
