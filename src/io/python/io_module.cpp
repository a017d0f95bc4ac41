// The CPython extension module vorlax_io: its definition, its execution step, and the entry point.
//
// The module keeps no state. Its execution step adds PROTOCOL, VERSION and the six functions, in
// this order, each also appended to __all__. The functions come from method records that carry
// only a text signature as their doc, so inspect.signature() works and __doc__ is None.
#include "io/python/io_functions.h"
#include "python/module_support.h"
#include "runtime/plugin/protocol.h"

namespace vorlax::io_python {

namespace {

using python::Ref;

// Vectorcall with keyword names; `self` is the module given to PyCMethod_New, which is also the
// function's __self__. METH_STATIC is left out on purpose: CPython hides `self` of a METH_STATIC
// function (its __self__ reads None and the call receives null), and the flag is meant for type
// methods, not module functions.
constexpr int FUNCTION_FLAGS = METH_FASTCALL | METH_KEYWORDS;
static_assert(FUNCTION_FLAGS == 130);

using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) noexcept;

PyMethodDef method(const char* name, FastFunction function, const char* signature) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)), FUNCTION_FLAGS, signature};
}

// Each doc is a text signature only: the signature line, then "\n--\n\n" and nothing after it.
// PyCMethod_New keeps pointers to these records for the life of the functions, so they are static.
PyMethodDef g_functions[] = {
    method("print", print, "print(*values, sep=\" \", end=\"\\n\", file=None, flush=False)\n--\n\n"),
    method("write", write, "write(*values, sep=\"\", end=\"\", file=None, flush=True)\n--\n\n"),
    method("writeln", writeln, "writeln(*values, sep=\"\", end=\"\\n\", file=None, flush=True)\n--\n\n"),
    method("eprint", eprint, "eprint(*values, sep=\" \", end=\"\\n\", flush=True)\n--\n\n"),
    method("input", input, "input(prompt=\"\")\n--\n\n"),
    method("open", open,
           "open(file, mode=\"r\", buffering=..., encoding=None, errors=None, newline=None, closefd=True, "
           "opener=None)\n--\n\n"),
};

int add_text(PyObject* module, const char* name, std::string_view text) {
    Ref value = python::new_str(text);
    return value ? python::add_to_module(module, name, value.get()) : -1;
}

// Makes the function of one method record, bound to the module, and adds it under its __name__.
int add_function(PyObject* module, PyObject* module_name, PyMethodDef& record) {
    Ref function = Ref::steal(PyCMethod_New(&record, module, module_name, nullptr));
    if (!function) return -1;
    Ref name = python::get_attr(function.get(), python::names::NAME);
    if (!name) return -1;
    return python::add_to_module(module, name.get(), function.get());
}

int add_attributes(PyObject* module) {
    if (!PyModule_Check(module)) {
        PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'module'", Py_TYPE(module)->tp_name);
        return -1;
    }
    if (add_text(module, "PROTOCOL", NATIVE_PROTOCOL) < 0 || add_text(module, "VERSION", MODULE_VERSION) < 0) {
        return -1;
    }
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    for (PyMethodDef& record : g_functions) {
        if (add_function(module, module_name.get(), record) < 0) return -1;
    }
    return 0;
}

int exec_module(PyObject* module) noexcept {
    return python::raising_memory_errors([&] { return add_attributes(module); }, -1);
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef g_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "vorlax_io",
    .m_doc = "",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = g_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

}  // namespace vorlax::io_python

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_vorlax_io(void) {
    return PyModuleDef_Init(&vorlax::io_python::g_module);
}
