// The sys module's functions, each declared once: name, parameters, defaults, and how each face
// binds them (vorlax/module/declaration.hpp). The native face (sys/native) dispatches and binds from
// these; the CPython face (sys/python) builds `exit` from its parameter list.
#pragma once

#include "vorlax/module/declaration.hpp"

namespace vorlax::sys {

namespace declared {

// exit(code=0): natively, positional arguments after the code are ignored.
inline constexpr Parameter EXIT_PARAMETERS[] = {
    {.name = "code",
     .type = ParameterType::Object,
     .shown_default = "0",
     .doc = "the exit status: natively an integer (its low 32 bits), a bool, or None for 0; another value is printed and gives 1"},
};
inline constexpr Function EXIT = {
    .name = "exit",
    .parameters = EXIT_PARAMETERS,
    .native_extra = NativeExtra::Ignored,
    .summary = "end the process with the code as its exit status",
    .python_notes = "Raises SystemExit(code). The code is not examined: CPython ends the process with it as it does "
                    "for ``sys.exit`` (None and 0 mean success, another int is the exit status, anything else is "
                    "printed to standard error and gives status 1).",
    .python_returns = "NoReturn"};

}  // namespace declared

// The module functions in descriptor order, as X(identifier, declaration): the native face's entry
// of each is `CallResult call_<identifier>(const native::CallArgs&) noexcept` (sys_native.h), which
// binds the call (`native::bound_call<declaration, body>`) and passes the bound arguments to a body
// `CallResult <identifier>(const native::Arguments&)`.
#define VORLAX_SYS_FUNCTIONS(X) X(exit, ::vorlax::sys::declared::EXIT)

}  // namespace vorlax::sys
