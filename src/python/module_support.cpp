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

// The interpreter's own __import__. Its C function ignores the object it is bound to, so any
// function made from it behaves alike.
constinit BuiltinFunction BUILTIN_IMPORT{"builtins", "builtins", "__import__"};

bool is_builtin_import(PyObject* function) { return BUILTIN_IMPORT.is(function); }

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

void forget_main_interpreter_names() noexcept;

namespace {

void forget_imported() noexcept;

// Makes sure forget_main_interpreter_names runs at the next finalization; false when it cannot.
// The caller holds g_remembered_lock.
bool forget_at_finalization() {
    if (!g_forget_registered) g_forget_registered = Py_AtExit(forget_main_interpreter_names) == 0;
    return g_forget_registered;
}

}  // namespace

// Runs at the end of Py_FinalizeEx, after the last Python code: a later initialization starts
// with nothing remembered.
void forget_main_interpreter_names() noexcept {
    std::lock_guard lock(g_remembered_lock);
    for (size_t i = 0; i < g_remembered_count; ++i) g_remembered[i]->m_main.store(nullptr, std::memory_order_release);
    g_remembered_count = 0;
    g_forget_registered = false;
    forget_imported();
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
        if (forget_at_finalization()) {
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

// ---- Imported ------------------------------------------------------------------------------
//
// Imported::get answers what import_module (and then get_attr) answer: in full, a dozen
// lookups in dicts and objects (PyImport_GetModule alone looks up __spec__ and its _initializing).
// In the main interpreter, after each full lookup, the road the next call would take is walked
// again with plain lookups in exact dicts (no Python code runs, nothing that can be seen changes)
// and remembered when it is the fast road of import_module: the caller's builtins give the
// interpreter's own __import__, sys.modules holds the module (of the module type itself, so its
// attributes are its dict's items), its __spec__ is of a type whose attributes are found the
// generic way and says it is not initializing, and the attribute (when one is asked for) is in
// the module's dict. What that road depends on is then
//   - the caller's globals["__builtins__"]: looked up on every call, as PyImport_Import does; it
//     must be the dict __import__ was found in, or a module of the module type whose dict that is
//     (a module's dict cannot be replaced);
//   - that dict, sys.modules, the module's dict (its __spec__ and the attribute) and the module
//     spec's own dict (its _initializing): watched with PyDict_Watch, so any change to any of them
//     (or its end) counts as a change of everything remembered;
//   - the module spec's type: its version tag, which every change to the type or to a base
//     replaces;
//   - what can change without a dict seeing it: the module's type and the module spec's (either's
//     __class__ may be assigned) and the module spec's dict (its __dict__ may be assigned),
//     compared on every call.
// A call finding all of that as it was answers the remembered module or attribute (which
// sys.modules or the module's dict holds); any other call makes the full lookup. Another
// interpreter, and a free-threaded build, always make the full lookup. No memo is made while the
// interpreter is finalizing, and finalizing changes sys's dict and sys.modules before anything a
// memo points to goes.

namespace {

constinit Name MODULE_SPEC_KEY{"__spec__"};
constinit Name INITIALIZING_KEY{"_initializing"};

#ifndef Py_GIL_DISABLED
// The count of changes seen in the dicts being watched. A memo is good while it is the count the
// memo was made at; it starts at 1, so a memo never made (0) never is. The main interpreter's GIL
// orders every use.
std::atomic<uint64_t> g_changes{1};

// The watcher of the main interpreter (-1: none yet), and whether adding one was tried.
int g_dict_watcher = -1;
bool g_dict_watcher_tried = false;

int count_change(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) noexcept {
    g_changes.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// The main interpreter's dict watcher, added on first use (once): -1 when none could be added.
int dict_watcher() {
    if (g_dict_watcher_tried) return g_dict_watcher;
    g_dict_watcher_tried = true;
    {
        std::lock_guard lock(g_remembered_lock);
        if (!forget_at_finalization()) return -1;
    }
    g_dict_watcher = PyDict_AddWatcher(count_change);
    if (g_dict_watcher < 0) PyErr_Clear();  // every watcher id is taken: nothing is remembered
    return g_dict_watcher;
}

// Whether the call runs in the main interpreter while it is not finalizing.
bool remembering_here() { return PyInterpreterState_Get() == PyInterpreterState_Main() && !Py_IsFinalizing(); }
#endif

// forget_main_interpreter_names' part for the memos: the interpreter and its watchers are gone.
void forget_imported() noexcept {
#ifndef Py_GIL_DISABLED
    g_dict_watcher = -1;
    g_dict_watcher_tried = false;
    g_changes.fetch_add(1, std::memory_order_relaxed);
#endif
}

// The item `key` of the exact dict `dict`, borrowed, or null; a lookup that fails counts as not found.
PyObject* item_of(PyObject* dict, PyObject* key) {
    PyObject* found = PyDict_GetItemWithError(dict, key);
    if (found == nullptr && PyErr_Occurred()) PyErr_Clear();
    return found;
}

}  // namespace

Ref Imported::get() const {
#ifndef Py_GIL_DISABLED
    if (m_memo.generation == g_changes.load(std::memory_order_relaxed) &&
        PyInterpreterState_Get() == PyInterpreterState_Main()) {
        Ref builtins_key = BUILTINS_KEY.get();
        if (!builtins_key) return {};
        if (PyObject* value = remembered(builtins_key.get())) return Ref::borrow(value);
        if (PyErr_Occurred()) return {};
    }
#endif
    Ref module = import_module(m_module);
    if (!module) return {};
    Ref value = m_attribute ? get_attr(module.get(), *m_attribute) : std::move(module);
#ifndef Py_GIL_DISABLED
    if (value && remembering_here()) remember(m_attribute ? module.get() : value.get(), value.get());
#endif
    return value;
}

// The remembered answer (borrowed), when everything it depends on is as it was; else null, with an
// exception set when looking up the caller's builtins failed (as the same lookup in the full road
// would).
PyObject* Imported::remembered(PyObject* builtins_key) const {
    const Memo& memo = m_memo;
    PyObject* globals = PyEval_GetGlobals();  // borrowed; null without a Python frame
    if (globals == nullptr || !PyDict_CheckExact(globals)) return nullptr;
    PyObject* builtins = PyDict_GetItemWithError(globals, builtins_key);  // borrowed
    if (builtins == nullptr) return nullptr;
    if (builtins != memo.import_namespace &&
        (!PyModule_CheckExact(builtins) || PyModule_GetDict(builtins) != memo.import_namespace))
        return nullptr;
    if (!PyModule_CheckExact(memo.module) || Py_TYPE(memo.module_spec) != memo.module_spec_type ||
        memo.module_spec_type->tp_version_tag != memo.module_spec_type_version)
        return nullptr;
    PyObject* module_spec_dict = PyObject_GenericGetDict(memo.module_spec, nullptr);
    if (module_spec_dict == nullptr) {
        PyErr_Clear();  // the full road finds out what the module spec is now
        return nullptr;
    }
    Py_DECREF(module_spec_dict);  // the module spec holds it
    // A module spec whose dict had to be made again (its __dict__ was assigned, its class changed)
    // has a new one, unless the old one went first: that end was a change, and so may be what the
    // allocation let run.
    if (module_spec_dict != memo.module_spec_dict || memo.generation != g_changes.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    return memo.value;
}

// Remembers the road of this call, when it is the fast road (see above); `module` and `value` are
// what the full lookup answered. Runs no code but CPython's own, and leaves no exception set.
void Imported::remember(PyObject* module, PyObject* value) const {
#ifndef Py_GIL_DISABLED
    m_memo.generation = 0;
    const int watcher = dict_watcher();
    if (watcher < 0) return;
    Ref builtins_key = BUILTINS_KEY.get(), import_key = IMPORT_FUNCTION.get(), module_key = m_module.lookup_key(),
        attribute_key = m_attribute ? m_attribute->get() : Ref::borrow(Py_None),
        module_spec_key = MODULE_SPEC_KEY.get(), initializing_key = INITIALIZING_KEY.get();
    if (!builtins_key || !import_key || !module_key || !attribute_key || !module_spec_key || !initializing_key) {
        PyErr_Clear();
        return;
    }
    if (!PyModule_CheckExact(module)) return;
    PyObject* module_dict = PyModule_GetDict(module);
    if (module_dict == nullptr || !PyDict_CheckExact(module_dict)) return;

    // The module spec's own dict, made now if the module spec keeps its attributes without one:
    // the one step here that allocates, and so may let the garbage collector run code (a
    // __del__). Everything else is looked up after it, without allocating.
    PyObject* module_spec = item_of(module_dict, module_spec_key.get());
    if (module_spec == nullptr) return;
    Ref module_spec_dict = Ref::steal(PyObject_GenericGetDict(module_spec, nullptr));
    if (!module_spec_dict) {
        PyErr_Clear();
        return;
    }

    // The module type's own attributes come before a module's dict; it has none of these names.
    if ((m_attribute && _PyType_Lookup(&PyModule_Type, attribute_key.get())) ||
        _PyType_Lookup(&PyModule_Type, module_spec_key.get()) || _PyType_Lookup(&PyModule_Type, import_key.get()))
        return;

    PyObject* globals = PyEval_GetGlobals();
    if (globals == nullptr || !PyDict_CheckExact(globals)) return;
    PyObject* builtins = item_of(globals, builtins_key.get());
    if (builtins == nullptr) return;
    PyObject* import_namespace = PyDict_CheckExact(builtins)     ? builtins
                                 : PyModule_CheckExact(builtins) ? PyModule_GetDict(builtins)
                                                                 : nullptr;
    if (import_namespace == nullptr || !PyDict_CheckExact(import_namespace)) return;
    PyObject* function = item_of(import_namespace, import_key.get());
    if (function == nullptr || !is_builtin_import(function)) return;

    PyObject* modules = PyImport_GetModuleDict();
    if (modules == nullptr || !PyDict_CheckExact(modules) || item_of(modules, module_key.get()) != module ||
        !PyModule_CheckExact(module))
        return;
    if ((m_attribute ? item_of(module_dict, attribute_key.get()) : module) != value ||
        item_of(module_dict, module_spec_key.get()) != module_spec)
        return;

    PyTypeObject* module_spec_type = Py_TYPE(module_spec);
    if (module_spec_type->tp_getattro != PyObject_GenericGetAttr ||
        _PyType_Lookup(module_spec_type, initializing_key.get()) != nullptr)
        return;
    // Set by the lookup above, unless it cannot be.
    const unsigned int module_spec_type_version = module_spec_type->tp_version_tag;
    if (module_spec_type_version == 0) return;
    // Made above: nothing is allocated now.
    Ref module_spec_dict_now = Ref::steal(PyObject_GenericGetDict(module_spec, nullptr));
    if (module_spec_dict_now.get() != module_spec_dict.get() || !PyDict_CheckExact(module_spec_dict.get())) {
        if (!module_spec_dict_now) PyErr_Clear();
        return;
    }
    PyObject* initializing = item_of(module_spec_dict.get(), initializing_key.get());
    if (initializing != nullptr && initializing != Py_False) return;

    for (PyObject* dict : {import_namespace, modules, module_dict, module_spec_dict.get()}) {
        if (PyDict_Watch(watcher, dict) < 0) {
            PyErr_Clear();
            return;
        }
    }
    m_memo = Memo{.generation = g_changes.load(std::memory_order_relaxed),
                  .import_namespace = import_namespace,
                  .module = module,
                  .module_spec = module_spec,
                  .module_spec_type = module_spec_type,
                  .module_spec_type_version = module_spec_type_version,
                  .module_spec_dict = module_spec_dict.get(),
                  .value = value};
#else
    (void)module;
    (void)value;
#endif
}

bool BuiltinFunction::is(PyObject* object) const {
    if (!PyCFunction_Check(object)) return false;
    if (PyCFunction known = m_known.load(std::memory_order_acquire)) return PyCFunction_GET_FUNCTION(object) == known;
    PyObject* module = PyCFunction_GET_SELF(object);
    if (module == nullptr || !PyModule_Check(module)) return false;
    PyModuleDef* definition = PyModule_GetDef(module);
    if (definition == nullptr || definition->m_methods == nullptr || std::strcmp(definition->m_name, m_definition) != 0)
        return false;
    const char* module_name = PyModule_GetName(module);
    if (module_name == nullptr) {
        PyErr_Clear();
        return false;
    }
    if (std::strcmp(module_name, m_module) != 0) return false;
    for (PyMethodDef* method = definition->m_methods; method->ml_name != nullptr; ++method) {
        if (std::strcmp(method->ml_name, m_function) == 0) {
            if (method->ml_meth != PyCFunction_GET_FUNCTION(object)) return false;
            m_known.store(method->ml_meth, std::memory_order_release);
            return true;
        }
    }
    return false;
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
