// The six functions of the CPython module vorlax_io, in the vectorcall form of METH_FASTCALL |
// METH_KEYWORDS: `self` is the module, `args` holds `nargs` positional values followed by the
// values of the keywords named in `kwnames`. Each returns a new reference, or null with an
// exception set.
#pragma once

#include <Python.h>

namespace vorlax::io_python {

PyObject* print(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* write(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* writeln(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* eprint(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* input(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* open(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;

}  // namespace vorlax::io_python
