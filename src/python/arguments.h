// The argument binder of the CPython modules' functions.
//
// Each function is declared once for both faces (vorlax/module/declaration.hpp): its name and a
// table of parameters, each with a name, a type and a default. bind_arguments() takes the
// arguments of a vectorcall (positional values followed by the keyword values named in
// `kwnames`), matches them to the declaration's parameters with CPython's TypeError texts, and
// converts every given parameter, in declaration order, to its type. A conversion error of any kind
// carries the note "while processing '<name>'". Parameters that only the native face has are
// unknown here.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vorlax/module/declaration.hpp"

namespace vorlax::python {

// One parameter after binding. `object` is the argument as passed (borrowed from the call), or
// null when it was omitted (or, for OptionalText, given as None); the converted value, or the
// default when omitted, is in the field of the parameter's type. A text view stays valid while
// the call's arguments do.
struct Argument {
    PyObject* object;
    std::string_view text;
    bool flag;
    int32_t integer;
};

// Left uninitialised until bind_arguments() fills it: it lives on the stack of every call, and
// only the entries of the declaration's parameters are ever read. Aligned to a cache line: placed
// anywhere on the stack, a print call's time varied by a fifth from one build to the next.
struct alignas(64) BoundArguments {
    std::span<PyObject* const> values;  // the positional arguments of a variadic function
    std::array<Argument, MAX_PARAMETERS> arguments;

    const Argument& operator[](size_t index) const { return arguments[index]; }
};

// Binds and converts the arguments of one vectorcall (`nargs` without the offset flag). Returns
// true with `out` filled, or false with a Python exception set. A declaration of more than
// MAX_PARAMETERS parameters does not build where it is declared; this checks again and raises
// SystemError rather than write past `out`.
bool bind_arguments(const Function& function, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, BoundArguments& out);

// Raises TypeError "'<qualified type name>' object is not an instance of '<expected>'", or
// "'None' is not an instance of '<expected>'" for None. Always returns false.
bool raise_not_instance(PyObject* object, const char* expected);

// The UTF-8 form of a str (or subclass) into `out`; anything else raises the TypeError above, and a
// string with lone surrogates the UnicodeEncodeError of the conversion. Returns false on failure.
bool text_argument(PyObject* object, std::string_view& out);

// Adds `note` to the exception being raised through its add_note method; a failure of add_note
// itself is ignored and the original exception stays set.
void add_note_to_raised(PyObject* note);

}  // namespace vorlax::python
