// The CPython extension module vorlax_sys.
#include <Python.h>

// Until the module is complete, importing it fails cleanly instead of offering half a module.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_vorlax_sys(void) {
    PyErr_SetString(PyExc_ImportError, "vorlax_sys: the CPython module is not built yet");
    return nullptr;
}
