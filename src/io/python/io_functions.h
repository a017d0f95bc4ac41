// The bodies of the CPython module vorlax_io's functions, one per declaration of io/functions.h.
// Each receives its arguments already bound and converted (vorlax/module/python.hpp) and returns a new
// reference, or null with an exception set; io_module.cpp wraps each in a vectorcall function.
#pragma once

#include <Python.h>

#include "io/functions.h"
#include "vorlax/module/python.hpp"

namespace vorlax::io_python {

#define VORLAX_IO_PYTHON_BODY(identifier, declaration) PyObject* identifier(const python::BoundArguments& arguments);
VORLAX_IO_FUNCTIONS(VORLAX_IO_PYTHON_BODY)
#undef VORLAX_IO_PYTHON_BODY

}  // namespace vorlax::io_python
