// The CPython extension module vorlax_io: its definition, its execution step, and the entry point.
//
// The module keeps no state. Its execution step adds PROTOCOL, VERSION and the functions declared
// in io/functions.h, in this order, each also appended to __all__. The functions come from method
// records made from those declarations: each binds its arguments by its declaration and carries
// only the text signature composed from it as its doc, so inspect.signature() works and __doc__
// is None.
#include <array>
#include <string>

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

// The vectorcall function of one declaration: binds and converts the arguments, then runs the body.
template <const Function& declaration, PyObject* (*body)(const python::BoundArguments&)>
PyObject* vectorcall(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    static_assert(is_well_formed(declaration), "a declaration the binders cannot take");
    return python::raising_memory_errors([&]() -> PyObject* {
        python::BoundArguments arguments;
        if (!python::bind_arguments(declaration, args, nargs, kwnames, arguments)) return nullptr;
        return body(arguments);
    });
}

struct Method {
    const Function* declaration;
    PyObject* (*function)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) noexcept;
};

#define VORLAX_IO_PYTHON_METHOD(identifier, declaration) {&declaration, vectorcall<declaration, identifier>},
constexpr Method METHODS[] = {VORLAX_IO_FUNCTIONS(VORLAX_IO_PYTHON_METHOD)};
#undef VORLAX_IO_PYTHON_METHOD

// The method records, made once and never freed: PyCMethod_New keeps pointers to a record and to
// its doc for the life of the function. Each doc is a text signature only: the signature line,
// then "\n--\n\n" and nothing after it.
struct MethodRecords {
    std::array<std::string, std::size(METHODS)> docs;
    std::array<PyMethodDef, std::size(METHODS)> records;
};

MethodRecords& method_records() {
    static MethodRecords* made = [] {
        auto* table = new MethodRecords;
        for (size_t i = 0; i < std::size(METHODS); ++i) {
            table->docs[i] = text_signature(*METHODS[i].declaration) + "\n--\n\n";
            table->records[i] = {METHODS[i].declaration->name,
                                 reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(METHODS[i].function)),
                                 FUNCTION_FLAGS, table->docs[i].c_str()};
        }
        return table;
    }();
    return *made;
}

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
    for (PyMethodDef& record : method_records().records) {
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
