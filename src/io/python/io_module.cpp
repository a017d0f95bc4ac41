// The CPython extension module vorlax_io.
#include <Python.h>

// Until the module is complete, importing it fails cleanly instead of offering half a module.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_vorlax_io(void) {
    PyErr_SetString(PyExc_ImportError, "vorlax_io: the CPython module is not built yet");
    return nullptr;
}
