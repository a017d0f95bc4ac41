// Helpers shared by the CPython modules vorlax_io and vorlax_sys beyond the module kit's CPython
// face (vorlax/module/python.hpp: owned references, the add operation, the binder): interned names
// and short forms of the calls both modules make.
//
// Every function here follows CPython's convention: a null Ref (or -1, or false) means failure with
// a Python exception set. None of them may run before the interpreter is up, so nothing here is
// touched by static initialisation (the library also loads into processes without Python).
#pragma once

#include <Python.h>

#include "vorlax/module/python.hpp"

#include <atomic>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>

namespace vorlax::python {

// A name (of an attribute, a method or a module) as an interned str, for the calls made on every
// function call. Interning text afresh costs about as much as the call it names, so a name that
// CPython keeps as a static immortal string (which every interpreter shares for the whole life of
// the process) is remembered after its first use; any other name is interned again each time.
// Declare each one `constinit`: nothing here runs before the interpreter does.
class Name {
public:
    constexpr explicit Name(const char* text) noexcept : m_text(text) {}
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;

    // A new reference to the interned str, or null with an exception set.
    Ref get() const;
    // A str of the name to look a key up with, cheaper than `get` for a name that CPython does not
    // keep as a static string: such a name's interned str belongs to one interpreter and dies with
    // it, so it is remembered only for the main interpreter, until that is finalized; in another
    // interpreter this answers a new str that is not interned (interning afresh costs several
    // times what one lookup with an uninterned key does). Null with an exception set on failure.
    Ref lookup_key() const;
    const char* text() const noexcept { return m_text; }

private:
    const char* m_text;
    mutable std::atomic<PyObject*> m_static{nullptr};  // set once the str is known to be static
    mutable std::atomic<bool> m_checked{false};        // interned once: m_static says whether it is static
    mutable std::atomic<PyObject*> m_main{nullptr};    // the main interpreter's interned str, when not static

    friend void forget_main_interpreter_names() noexcept;
};

// The names the modules' functions use on every call.
namespace names {
inline constinit Name ADD_NOTE{"add_note"};
inline constinit Name BUILTINS{"builtins"};
inline constinit Name FLUSH{"flush"};
inline constinit Name NAME{"__name__"};
inline constinit Name OPEN{"open"};
inline constinit Name READLINE{"readline"};
inline constinit Name STDERR{"stderr"};
inline constinit Name STDIN{"stdin"};
inline constinit Name STDOUT{"stdout"};
inline constinit Name SYS{"sys"};
inline constinit Name WRITE{"write"};
}  // namespace names

// The module `name` through PyImport_Import, so the import machinery (and any replaced
// __import__) decides what it is; callers look it up again on every call.
Ref import_module(const Name& name);

// The module `module`, or its attribute `attribute`: what import_module(module), and then
// get_attr(that, attribute), answer, with the same effects, looked up afresh on every call. In the
// main interpreter the answer and what it was found with are remembered between calls while none
// of it changes (see module_support.cpp), so the common call costs about one lookup in a dict.
// Declare each one `constinit`.
class Imported {
public:
    constexpr explicit Imported(const Name& module) noexcept : m_module(module), m_attribute(nullptr) {}
    constexpr Imported(const Name& module, const Name& attribute) noexcept : m_module(module), m_attribute(&attribute) {}
    Imported(const Imported&) = delete;
    Imported& operator=(const Imported&) = delete;

    // A new reference to the module or the attribute, or null with an exception set.
    Ref get() const;

private:
    // What the last full lookup was made with, every pointer borrowed: each object is held by
    // one of the dicts watched for changes, or is one of them.
    struct Memo {
        uint64_t generation = 0;                   // the changes counter when it was made; 0: nothing
        PyObject* import_namespace = nullptr;      // the dict __import__ was found in (watched)
        PyObject* module = nullptr;                // sys.modules[module] (that dict watched)
        PyObject* module_spec = nullptr;           // module.__spec__ (the module's dict watched)
        PyTypeObject* module_spec_type = nullptr;  // its type, and that type's version tag
        unsigned int module_spec_type_version = 0;
        PyObject* module_spec_dict = nullptr;      // the module spec's own dict (watched)
        PyObject* value = nullptr;                 // the answer (the module, or held by its dict)
    };

    PyObject* remembered(PyObject* builtins_key) const;
    void remember(PyObject* module, PyObject* value) const;

    const Name& m_module;
    const Name* m_attribute;  // null: the module itself
    mutable Memo m_memo{};
};

// A function of a module built into the interpreter (__import__, io.open), known by its C function:
// the entry `function` of the method table of the module `module` whose definition is named
// `definition`, the same static table in every interpreter of the process. Python code cannot make
// such an object. Declare each one `constinit`.
class BuiltinFunction {
public:
    constexpr BuiltinFunction(const char* definition, const char* module, const char* function) noexcept
        : m_definition(definition), m_module(module), m_function(function) {}
    BuiltinFunction(const BuiltinFunction&) = delete;
    BuiltinFunction& operator=(const BuiltinFunction&) = delete;

    // Whether `object` is a builtin function made from that entry. Sets no exception.
    bool is(PyObject* object) const;

private:
    const char* m_definition;
    const char* m_module;
    const char* m_function;
    mutable std::atomic<PyCFunction> m_known{nullptr};  // the entry's C function, once seen
};

// The attribute `name` of `object`.
Ref get_attr(PyObject* object, const Name& name);

// Calls object.name() or object.name(argument) through the method-call protocol.
Ref call_method(PyObject* object, const Name& name);
Ref call_method(PyObject* object, const Name& name, PyObject* argument);

}  // namespace vorlax::python
