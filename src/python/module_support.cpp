// Helpers shared by the CPython modules vorlax_io and vorlax_sys.
#include "python/module_support.h"

#include <array>
#include <cstring>
#include <mutex>

namespace vorlax::python {

Ref Name::get() const {
    if (PyObject* known = m_static.load(std::memory_order_acquire)) return Ref::borrow(known);
    Ref name = Ref::steal(PyUnicode_InternFromString(m_text));
    if (name && PyUnicode_CHECK_INTERNED(name.get()) == SSTATE_INTERNED_IMMORTAL_STATIC) {
        m_static.store(name.get(), std::memory_order_release);  // lives as long as the process
    }
    return name;
}

// ---- import_module ----------------------------------------------------------------------------
//
// PyImport_Import(name) does, in this order: take the calling frame's globals; look up
// globals["__builtins__"]; look up "__import__" in it (an item of a dict, else an attribute); call
// that function with (name, globals, globals, [], 0) and drop its result; answer sys.modules[name]
// (the interpreter's own modules dict, whatever `sys.modules` is bound to). When the function is
// the interpreter's own __import__ and the module is in sys.modules (and not None), that call
// does nothing but what PyImport_GetModule does: find the module and, if its
// __spec__._initializing is true, wait until whoever imports it is done. The fast path below
// makes the same lookups, checks that case, and then does exactly that; in every other case
// (another __import__, a module missing or None, no Python frame, globals or builtins of other
// types) it calls PyImport_Import itself. The checks before it have no effects of their own (plain
// lookups in exact dicts), so running PyImport_Import after them changes nothing that can be seen.

namespace {

constinit Name BUILTINS_KEY{"__builtins__"};
constinit Name IMPORT_FUNCTION{"__import__"};

// The C function behind the interpreter's own __import__, found in the builtins module's method
// table (the same static table in every interpreter of the process) and kept once seen.
std::atomic<PyCFunction> g_builtin_import{nullptr};

// Whether `function` is the interpreter's own __import__: a builtin function whose C function is
// the "__import__" entry of the builtins module's method table. Python code cannot make such an
// object; that C function ignores the object it is bound to, so any function made from it
// behaves alike.
bool is_builtin_import(PyObject* function) {
    if (!PyCFunction_Check(function)) return false;
    PyCFunction known = g_builtin_import.load(std::memory_order_acquire);
    if (known != nullptr) return PyCFunction_GET_FUNCTION(function) == known;
    PyObject* module = PyCFunction_GET_SELF(function);
    if (module == nullptr || !PyModule_Check(module)) return false;
    PyModuleDef* definition = PyModule_GetDef(module);
    if (definition == nullptr || definition->m_methods == nullptr || std::strcmp(definition->m_name, "builtins") != 0)
        return false;
    for (PyMethodDef* method = definition->m_methods; method->ml_name != nullptr; ++method) {
        if (std::strcmp(method->ml_name, "__import__") == 0) {
            if (method->ml_meth != PyCFunction_GET_FUNCTION(function)) return false;
            g_builtin_import.store(method->ml_meth, std::memory_order_release);
            return true;
        }
    }
    return false;
}

// The __import__ function that PyImport_Import would call, borrowed; null when finding it is not
// a plain lookup in exact dicts or finds nothing, and null with an exception set when a lookup
// fails (as the same lookup in PyImport_Import would).
PyObject* import_function_in_place(PyObject* builtins_key, PyObject* import_key) {
    PyObject* globals = PyEval_GetGlobals();  // borrowed; null without a Python frame
    if (globals == nullptr || !PyDict_CheckExact(globals)) return nullptr;
    PyObject* builtins = PyDict_GetItemWithError(globals, builtins_key);  // borrowed
    if (builtins == nullptr) return nullptr;
    PyObject* namespace_dict = nullptr;
    if (PyDict_CheckExact(builtins)) {
        namespace_dict = builtins;
    } else if (PyModule_CheckExact(builtins)) {
        namespace_dict = PyModule_GetDict(builtins);  // a module type without attributes of that name
    }
    if (namespace_dict == nullptr || !PyDict_CheckExact(namespace_dict)) return nullptr;
    return PyDict_GetItemWithError(namespace_dict, import_key);
}

// The module `key` when the fast path applies: a new reference, or null with an exception set
// when finding it failed, or null without one when the full import must run.
Ref already_imported(PyObject* key) {
    Ref builtins_key = BUILTINS_KEY.get(), import_key = IMPORT_FUNCTION.get();
    if (!builtins_key || !import_key) return {};
    PyObject* function = import_function_in_place(builtins_key.get(), import_key.get());
    if (function == nullptr || !is_builtin_import(function)) return {};
    Ref module = Ref::steal(PyImport_GetModule(key));  // the lookup and the wait __import__ would make
    if (!module || module.get() == Py_None) return {};  // not imported (or an error): nothing happened
    // PyImport_Import answers what sys.modules holds after the call, which a module's own
    // initialisation, waited for above, may have changed.
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    PyObject* found = nullptr;
    if (PyMapping_GetOptionalItem(modules, key, &found) < 0) return {};
    if (found == nullptr) PyErr_SetObject(PyExc_KeyError, key);
    return Ref::steal(found);
}

}  // namespace

namespace {

// The names whose m_main is set, cleared by forget_main_interpreter_names when the main
// interpreter is finalized (the interned strings go with it). Few names are ever remembered.
std::mutex g_remembered_lock;
std::array<const Name*, 8> g_remembered{};
size_t g_remembered_count = 0;
bool g_forget_registered = false;  // forget_main_interpreter_names runs at the next finalization

}  // namespace

// Runs at the end of Py_FinalizeEx, after the last Python code: a later initialization starts
// with nothing remembered.
void forget_main_interpreter_names() noexcept {
    std::lock_guard lock(g_remembered_lock);
    for (size_t i = 0; i < g_remembered_count; ++i) g_remembered[i]->m_main.store(nullptr, std::memory_order_release);
    g_remembered_count = 0;
    g_forget_registered = false;
}

Ref Name::lookup_key() const {
    if (PyObject* known = m_static.load(std::memory_order_acquire)) return Ref::borrow(known);
    if (!m_checked.load(std::memory_order_acquire)) {
        Ref name = get();  // remembers the str if it is static
        if (name) m_checked.store(true, std::memory_order_release);
        return name;
    }
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) return Ref::steal(PyUnicode_FromString(m_text));
    if (PyObject* known = m_main.load(std::memory_order_acquire)) return Ref::borrow(known);
    Ref name = get();
    if (!name) return {};
    std::lock_guard lock(g_remembered_lock);
    if (m_main.load(std::memory_order_relaxed) == nullptr && g_remembered_count < g_remembered.size()) {
        if (!g_forget_registered) g_forget_registered = Py_AtExit(forget_main_interpreter_names) == 0;
        if (g_forget_registered) {
            g_remembered[g_remembered_count++] = this;
            m_main.store(name.get(), std::memory_order_release);  // interned: lives until finalization
        }
    }
    return name;
}

Ref import_module(const Name& name) {
    Ref key = name.lookup_key();
    if (!key) return {};
    if (Ref module = already_imported(key.get())) return module;
    if (PyErr_Occurred()) return {};
    return Ref::steal(PyImport_Import(key.get()));
}

Ref get_attr(PyObject* object, const Name& name) {
    Ref key = name.get();
    if (!key) return {};
    return Ref::steal(PyObject_GetAttr(object, key.get()));
}

Ref call_method(PyObject* object, const Name& name) {
    Ref method = name.get();
    if (!method) return {};
    PyObject* stack[] = {nullptr, object};  // the free slot in front lets the call prepend `self`
    return Ref::steal(PyObject_VectorcallMethod(method.get(), stack + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

Ref call_method(PyObject* object, const Name& name, PyObject* argument) {
    Ref method = name.get();
    if (!method) return {};
    PyObject* stack[] = {nullptr, object, argument};
    return Ref::steal(PyObject_VectorcallMethod(method.get(), stack + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

}  // namespace vorlax::python
