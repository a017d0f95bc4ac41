// The type stubs (.pyi) of a CPython module, written from the declarations of its functions
// (runtime/plugin/declaration.h) and a hand-kept part: the part brings what no declaration says
// (the module's docstring, imports, attributes, helper types), the declarations bring every function
// with its parameters, annotations, defaults, overloads and docstring.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "runtime/plugin/declaration.h"

namespace vorlax::docgen {

// The line of the hand-kept part that becomes the module's `__all__`: the public names the part
// annotates at its top level (its attributes, in order), then the functions' names.
inline constexpr std::string_view ALL_MARKER = "@ALL@";

// The stub text: `header` (comment lines), the hand-kept part with its marker line replaced, then
// one definition per function (or its @overload definitions), in order. Fails with a message in
// `error` when the hand-kept part has no marker line.
bool python_stub(std::string_view header, std::string_view hand_part, std::span<const Function* const> functions,
                 std::string& out, std::string& error);

// One function's definition (or @overload definitions) with its docstring.
std::string python_function_stub(const Function& function);

}  // namespace vorlax::docgen
