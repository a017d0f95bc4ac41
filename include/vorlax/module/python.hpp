// The CPython face of a module, from its declarations (part of the module kit: C++20, header-only,
// installed under include/vorlax/module/). Include it where <Python.h> (CPython 3.14) is on the
// include path.
//
// The same declarations (vorlax/module/declaration.hpp) that drive the native face drive this one:
// the binder below matches a vectorcall's arguments to a declaration's parameters with CPython's
// own TypeError texts and converts each given one to its parameter's type; the method records
// carry the text signature composed from the declaration (so `inspect.signature` works and
// `__doc__` is None); the module is defined with multi-phase initialisation (an execution slot,
// and `Py_mod_gil` = `Py_MOD_GIL_NOT_USED`: the kit keeps no shared mutable state) and adds its
// attributes, then its functions, each also appended to `__all__`.
//
// A function's CPython body comes in one of two forms:
//   - a body of this face alone, on bound Python arguments: `PyObject* body(const BoundArguments&)`,
//     listed with `python::function<DECLARATION, body>()` in a `python::ModuleDefinition` and
//     exported with `VORLAX_PYTHON_MODULE(name, definition)` (io and sys do this: their CPython
//     faces work through Python's own streams);
//   - the native face's body on value words, `CallResult body(const native::Arguments&)`: with
//     vorlax/module/python_words.hpp, `VORLAX_PYTHON_FACE(name, native_definition)` makes the whole
//     CPython module from the native `ModuleDefinition`, converting arguments to value words and
//     results back, so one body serves both hosts.
//
// Every CPython symbol the module refers to must stay a weak reference, so that the library also
// loads into a process without libpython (a VM): vorlax_add_module(... PYTHON) builds the sources
// that way. Nothing here runs before the interpreter calls the module's PyInit function.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorlax/module/declaration.hpp"

namespace vorlax::python {

// ---- owned references -------------------------------------------------------------------------

// An owned reference to a Python object, released once when the Ref goes away. A null Ref stands
// for a failed call (with the exception set) or for "no object".
class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        Ref gone(std::move(*this));
        m_object = std::exchange(other.m_object, nullptr);
        return *this;
    }
    ~Ref() { Py_XDECREF(m_object); }

    // Takes over a new reference (or null, as returned by a failed call).
    static Ref steal(PyObject* object) noexcept { return Ref(object); }
    // Takes a new reference to a borrowed object.
    static Ref borrow(PyObject* object) noexcept { return Ref(Py_XNewRef(object)); }

    PyObject* get() const noexcept { return m_object; }
    // Hands the reference to the caller, who then owns it.
    PyObject* release() noexcept { return std::exchange(m_object, nullptr); }
    explicit operator bool() const noexcept { return m_object != nullptr; }

private:
    explicit Ref(PyObject* object) noexcept : m_object(object) {}
    PyObject* m_object = nullptr;
};

// A new str from UTF-8 text that is known to be well formed.
inline Ref new_str(std::string_view utf8) {
    return Ref::steal(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr));
}

// Runs `body`, a function's work that answers its result or `failed` with a Python exception set,
// and turns exhausted memory on the C++ side (std::bad_alloc from a string or vector) into a raised
// MemoryError answering `failed`: under CPython every failure is an exception, never an abort.
template <class Body, class Result>
Result raising_memory_errors(Body&& body, Result failed) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return failed;
    }
}

// The same for a function that answers a new reference, or null with an exception set.
template <class Body>
PyObject* raising_memory_errors(Body&& body) noexcept {
    return raising_memory_errors(body, static_cast<PyObject*>(nullptr));
}

// ---- the add operation ------------------------------------------------------------------------

namespace detail {

// The module's __all__ as a new reference, created as an empty list when the module has none.
inline Ref all_list(PyObject* module) {
    PyObject* found = nullptr;
    int status = PyObject_GetOptionalAttrString(module, "__all__", &found);
    Ref all = Ref::steal(found);
    if (status < 0) return {};
    if (status == 0) {  // no __all__ yet (the lookup raised AttributeError, which is cleared)
        all = Ref::steal(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return {};
        return all;
    }
    if (!PyList_Check(all.get())) {
        Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(all.get())));
        if (qualname) PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of 'list'", qualname.get());
        return {};
    }
    return all;
}

// Replaces the exception being raised by RuntimeError(message), keeping the original as its cause.
inline void replace_exception(const char* message) {
    PyObject* cause = PyErr_GetRaisedException();
    PyErr_SetString(PyExc_RuntimeError, message);
    PyObject* replacement = PyErr_GetRaisedException();
    PyException_SetCause(replacement, cause);  // steals `cause`
    PyErr_SetRaisedException(replacement);
}

}  // namespace detail

// Appends `name` to the module's __all__ (made an empty list first when the module has none) and
// sets the attribute `name` to `value` (borrowed). Returns 0, or -1 with an exception set: a failed
// __all__ lookup other than AttributeError, an __all__ that is not a list, a failed append
// ("could not append __name__ to __all__") or a failed attribute store.
inline int add_to_module(PyObject* module, PyObject* name, PyObject* value) {
    Ref all = detail::all_list(module);
    if (!all) return -1;
    if (PyList_Append(all.get(), name) < 0) {
        detail::replace_exception("could not append __name__ to __all__");
        return -1;
    }
    return PyObject_SetAttr(module, name, value);
}

inline int add_to_module(PyObject* module, const char* name, PyObject* value) {
    Ref key = Ref::steal(PyUnicode_InternFromString(name));
    if (!key) return -1;
    return add_to_module(module, key.get(), value);
}

// ---- the binder -------------------------------------------------------------------------------

// One parameter after binding. `object` is the argument as passed (borrowed from the call), or
// null when it was omitted (or, for OptionalText, given as None); the converted value, or the
// default when omitted, is in the field of the parameter's type. A text view stays valid while
// the call's arguments do.
struct Argument {
    PyObject* object;
    std::string_view text;
    bool flag;
    int64_t integer;  // Int32 and Int64
    double number;    // Float
};

// Left uninitialised until bind_arguments() fills it: it lives on the stack of every call, and
// only the entries of the declaration's parameters are ever read. Aligned to a cache line: placed
// anywhere on the stack, a print call's time varied by a fifth from one build to the next.
struct alignas(64) BoundArguments {
    std::span<PyObject* const> values;  // the positional arguments of a variadic function
    std::array<Argument, MAX_PARAMETERS> arguments;

    const Argument& operator[](size_t index) const { return arguments[index]; }
};

// Raises TypeError "'<qualified type name>' object is not an instance of '<expected>'", or
// "'None' is not an instance of '<expected>'" for None. Always returns false.
inline bool raise_not_instance(PyObject* object, const char* expected) {
    if (object == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
        return false;
    }
    Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(object)));
    if (qualname) PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", qualname.get(), expected);
    return false;
}

// The UTF-8 form of a str (or subclass) into `out`; anything else raises the TypeError above, and a
// string with lone surrogates the UnicodeEncodeError of the conversion. Returns false on failure.
inline bool text_argument(PyObject* object, std::string_view& out) {
    if (!PyUnicode_Check(object)) return raise_not_instance(object, "str");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (!data) return false;
    out = std::string_view(data, static_cast<size_t>(size));
    return true;
}

// Adds `note` to the exception being raised through its add_note method; a failure of add_note
// itself is ignored and the original exception stays set.
inline void add_note_to_raised(PyObject* note) {
    PyObject* raised = PyErr_GetRaisedException();
    if (!raised) return;
    Ref method = Ref::steal(PyUnicode_InternFromString("add_note"));
    Ref result = method ? Ref::steal(PyObject_CallMethodOneArg(raised, method.get(), note)) : Ref();
    if (!result) PyErr_Clear();
    PyErr_SetRaisedException(raised);
}

namespace binding {

inline constexpr size_t NOT_FOUND = SIZE_MAX;

// The parameter a keyword names; parameters of the native face alone are not found.
inline size_t find_parameter(const Function& function, PyObject* keyword) {
    const std::span<const Parameter> parameters = function.parameters;
    if (PyUnicode_IS_COMPACT_ASCII(keyword)) {  // every keyword in practice: compare the bytes here
        std::string_view text(static_cast<const char*>(PyUnicode_DATA(keyword)),
                              static_cast<size_t>(PyUnicode_GET_LENGTH(keyword)));
        for (size_t index = 0; index < parameters.size(); ++index) {
            if (parameters[index].name == text && parameters[index].faces == Faces::Both) return index;
        }
        return NOT_FOUND;
    }
    for (size_t index = 0; index < parameters.size(); ++index) {
        std::string_view name = parameters[index].name;
        if (parameters[index].faces == Faces::Both &&
            PyUnicode_EqualToUTF8AndSize(keyword, name.data(), static_cast<Py_ssize_t>(name.size()))) {
            return index;
        }
    }
    return NOT_FOUND;
}

// ---- the five argument errors ----

inline bool raise_too_many_positional(const Function& function, size_t given) {
    const char* name = function.name;
    size_t count = positional_count(function);
    const char* verb = given == 1 ? "was" : "were";
    if (function.required < count) {
        PyErr_Format(PyExc_TypeError, "%s() takes from %zu to %zu positional arguments but %zu %s given",
                     name, function.required, count, given, verb);
    } else {
        PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zu %s given",
                     name, count, given, verb);
    }
    return false;
}

inline bool raise_unexpected_keyword(const Function& function, PyObject* keyword) {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function.name, keyword);
    return false;
}

inline bool raise_given_twice(const Function& function, const Parameter& parameter) {
    std::string parameter_name(parameter.name);
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function.name,
                 parameter_name.c_str());
    return false;
}

// Whether a required parameter of the kind asked for (positional-or-keyword, or keyword-only) is
// missing.
inline bool missing(const Function& function, const BoundArguments& bound, bool keyword_only) {
    for (size_t index = 0; index < function.parameters.size(); ++index) {
        const bool is_keyword_only = function.parameters[index].kind == ParameterKind::KeywordOnly;
        if (is_keyword_only == keyword_only && is_required(function, index) && !bound[index].object) return true;
    }
    return false;
}

// The missing names of one kind in quotes, joined as CPython joins them: 'a'; 'a' and 'b'; 'a', 'b',
// and 'c' ("required positional argument(s)" first, as CPython checks them first, then
// "required keyword-only argument(s)").
inline bool raise_missing(const Function& function, const BoundArguments& bound, bool keyword_only) {
    std::vector<std::string_view> absent;
    for (size_t index = 0; index < function.parameters.size(); ++index) {
        const bool is_keyword_only = function.parameters[index].kind == ParameterKind::KeywordOnly;
        if (is_keyword_only == keyword_only && is_required(function, index) && !bound[index].object) {
            absent.push_back(function.parameters[index].name);
        }
    }
    std::string names;
    for (size_t listed = 0; listed < absent.size(); ++listed) {
        if (listed > 0) names += absent.size() == 2 ? " and " : (listed + 1 == absent.size() ? ", and " : ", ");
        names += '\'';
        names += absent[listed];
        names += '\'';
    }
    const size_t count = absent.size();
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required %s %s: %s", function.name, count,
                 keyword_only ? "keyword-only" : "positional", count == 1 ? "argument" : "arguments", names.c_str());
    return false;
}

// ---- conversions ----

// A numpy boolean: an object whose type is `bool_` or `bool` of the module numpy.
inline bool is_numpy_boolean(PyTypeObject* type) {
    Ref module = Ref::steal(PyType_GetModuleName(type));
    if (!module) {
        PyErr_Clear();  // a type without a module name is simply not numpy's
        return false;
    }
    if (!PyUnicode_Check(module.get()) || !PyUnicode_EqualToUTF8(module.get(), "numpy")) return false;
    Ref name = Ref::steal(PyType_GetName(type));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_EqualToUTF8(name.get(), "bool_") || PyUnicode_EqualToUTF8(name.get(), "bool");
}

inline bool flag_argument(PyObject* object, bool& out) {
    if (object == Py_True || object == Py_False) {
        out = object == Py_True;
        return true;
    }
    PyTypeObject* type = Py_TYPE(object);
    if (object == Py_None || !is_numpy_boolean(type)) return raise_not_instance(object, "bool");
    auto truth = reinterpret_cast<inquiry>(PyType_GetSlot(type, Py_nb_bool));
    if (!truth) {
        Ref name = Ref::steal(PyType_GetName(type));
        if (name) {
            PyErr_Format(PyExc_TypeError, "object of type '%U' does not define a '__bool__' conversion", name.get());
        }
        return false;
    }
    int value = truth(object);
    if (value < 0) return false;
    out = value != 0;
    return true;
}

inline bool int32_argument(PyObject* object, int64_t& out) {
    long value = PyLong_AsLong(object);
    if (value == -1 && PyErr_Occurred()) return false;
    if (value < INT32_MIN || value > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = value;
    return true;
}

inline bool int64_argument(PyObject* object, int64_t& out) {
    long long value = PyLong_AsLongLong(object);
    if (value == -1 && PyErr_Occurred()) return false;
    out = value;
    return true;
}

inline bool float_argument(PyObject* object, double& out) {
    double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return false;
    out = value;
    return true;
}

// Converts one given argument to its parameter's type; false with an exception set.
inline bool convert(const Parameter& parameter, Argument& argument) {
    switch (parameter.type) {
    case ParameterType::Text:
        return text_argument(argument.object, argument.text);
    case ParameterType::OptionalText:
        if (argument.object == Py_None) {
            argument.object = nullptr;  // None stands for an omitted argument
            return true;
        }
        return text_argument(argument.object, argument.text);
    case ParameterType::Flag:
        return flag_argument(argument.object, argument.flag);
    case ParameterType::Int32:
        return int32_argument(argument.object, argument.integer);
    case ParameterType::Int64:
        return int64_argument(argument.object, argument.integer);
    case ParameterType::Float:
        return float_argument(argument.object, argument.number);
    case ParameterType::List:
        return PyList_Check(argument.object) || raise_not_instance(argument.object, "list");
    case ParameterType::Dict:
        return PyDict_Check(argument.object) || raise_not_instance(argument.object, "dict");
    case ParameterType::Object:
        return true;
    }
    return true;
}

}  // namespace binding

// Adds the note "while processing '<parameter>'" to the exception being raised.
inline void add_processing_note(std::string_view parameter) {
    std::string text = "while processing '";
    text += parameter;
    text += '\'';
    PyObject* raised = PyErr_GetRaisedException();
    Ref note = new_str(text);
    if (!note) PyErr_Clear();  // without a note the conversion error still goes out unchanged
    PyErr_SetRaisedException(raised);
    if (note) add_note_to_raised(note.get());
}

// Binds and converts the arguments of one vectorcall (`nargs` without the offset flag): positional
// arguments fill the positional-or-keyword parameters in order (or all go to *values), keywords are
// matched by name, required parameters must be given, and each given parameter is converted in
// declaration order (a conversion error of any kind carries the note "while processing '<name>'").
// Returns true with `out` filled, or false with a Python exception set. A declaration of more than
// MAX_PARAMETERS parameters raises SystemError rather than write past `out`. `any_required` may be
// given as has_required(function), a constant where the declaration is known at compile time: most
// functions have no required parameter, and the search for one left out is then skipped.
inline bool bind_arguments(const Function& function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                           BoundArguments& out, bool any_required = true) {
    using namespace binding;
    const auto count = static_cast<size_t>(nargs);
    const std::span<const Parameter> parameters = function.parameters;
    if (parameters.size() > MAX_PARAMETERS) {
        PyErr_Format(PyExc_SystemError, "%s() declares more parameters than the binder holds", function.name);
        return false;
    }

    // Positional arguments: all of them are the values of a variadic function, else they fill the
    // positional-or-keyword parameters in order.
    size_t filled = 0;
    if (function.variadic) {
        out.values = std::span<PyObject* const>(args, count);
    } else {
        out.values = {};
        if (count > positional_count(function)) return raise_too_many_positional(function, count);
        filled = count;
    }
    for (size_t index = 0; index < parameters.size(); ++index) {
        out.arguments[index].object = index < filled ? args[index] : nullptr;
    }

    // Keyword arguments, matched by name.
    Py_ssize_t keyword_count = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        size_t index = find_parameter(function, keyword);
        if (index == NOT_FOUND) return raise_unexpected_keyword(function, keyword);
        if (out.arguments[index].object) return raise_given_twice(function, parameters[index]);
        out.arguments[index].object = args[nargs + k];
    }

    if (any_required) {
        if (missing(function, out, false)) return raise_missing(function, out, false);
        if (missing(function, out, true)) return raise_missing(function, out, true);
    }

    // Conversions in parameter order; omitted parameters take their defaults.
    for (size_t index = 0; index < parameters.size(); ++index) {
        const Parameter& parameter = parameters[index];
        Argument& argument = out.arguments[index];
        argument.text = parameter.default_text;
        argument.flag = parameter.default_flag;
        argument.integer = parameter.default_integer;
        argument.number = parameter.default_number;
        if (argument.object && !convert(parameter, argument)) {
            add_processing_note(parameter.name);
            return false;
        }
    }
    return true;
}

// ---- functions and the module -----------------------------------------------------------------

// The C function of a module function: vectorcall with keyword names; `self` is the module.
using FunctionPointer = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames) noexcept;

// Vectorcall with keyword names; `self` is the module given to PyCMethod_New, which is also the
// function's __self__. METH_STATIC is left out on purpose: CPython hides `self` of a METH_STATIC
// function (its __self__ reads None and the call receives null), and the flag is meant for type
// methods, not module functions.
inline constexpr int FUNCTION_FLAGS = METH_FASTCALL | METH_KEYWORDS;
static_assert(FUNCTION_FLAGS == 130);

// The vectorcall function of one declaration whose body works on bound Python arguments: binds
// and converts the arguments, then runs the body (a new reference, or null with an exception set).
template <const Function& declaration, PyObject* (*body)(const BoundArguments&)>
PyObject* vectorcall(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    static_assert(is_well_formed(declaration), "a declaration the binders cannot take");
    return raising_memory_errors([&]() -> PyObject* {
        BoundArguments arguments;
        constexpr bool ANY_REQUIRED = has_required(declaration);
        if (!bind_arguments(declaration, args, nargs, kwnames, arguments, ANY_REQUIRED)) return nullptr;
        return body(arguments);
    });
}

struct FunctionEntry {
    const Function* declaration;
    FunctionPointer function;
};

// The table entry of a function whose CPython body is this face's own.
template <const Function& declaration, PyObject* (*body)(const BoundArguments&)>
constexpr FunctionEntry function() {
    return {&declaration, vectorcall<declaration, body>};
}

// A module attribute: its value, made while the module executes (a new reference, or null with an
// exception set), in table order before the functions.
struct ModuleAttribute {
    const char* name;
    Ref (*make)(PyObject* module);
};

struct ModuleDefinition {
    const char* name;  // the module's name, as PyInit_<name> is
    std::span<const ModuleAttribute> attributes;
    std::span<const FunctionEntry> functions;
    // Runs after the attributes and functions are added (a handle type, say); 0, or -1 with an
    // exception set.
    int (*finish)(PyObject* module) = nullptr;
    // Per-module state (0: none) and the functions that visit, clear and free it.
    Py_ssize_t state_size = 0;
    traverseproc traverse = nullptr;
    inquiry clear = nullptr;
    freefunc free = nullptr;
    // The module's __doc__ ("" for io and sys, whose help lives in the stubs), and whether each
    // function's __doc__ is its summary (else None; __text_signature__ comes from the declaration
    // either way).
    const char* doc = "";
    bool function_docs = false;
};

// The method record of a function, made once and never freed: PyCMethod_New keeps pointers to the
// record and to its doc for the life of the function. The doc is a text signature (the signature
// line, then "\n--\n\n"), followed by the summary when `with_summary`.
inline PyMethodDef* method_record(const Function& declaration, FunctionPointer function, bool with_summary = false) {
    struct Record {
        std::string doc;
        PyMethodDef method;
    };
    std::string doc = text_signature(declaration) + "\n--\n\n";
    if (with_summary && declaration.summary != nullptr) doc += declaration.summary;
    auto* record = new Record{std::move(doc), {}};
    record->method = {declaration.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)),
                      FUNCTION_FLAGS, record->doc.c_str()};
    return &record->method;
}

// Raises TypeError unless `module` is a module object (the module type or a subtype).
inline bool check_module(PyObject* module) {
    if (PyModule_Check(module)) return true;
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'module'", Py_TYPE(module)->tp_name);
    return false;
}

// Makes the function of one method record, bound to the module, and adds it under its __name__.
inline int add_function(PyObject* module, PyObject* module_name, PyMethodDef* record) {
    Ref function = Ref::steal(PyCMethod_New(record, module, module_name, nullptr));
    if (!function) return -1;
    Ref name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) return -1;
    return add_to_module(module, name.get(), function.get());
}

// The module `definition`: its PyModuleDef (the definition's per-module state and doc, no method
// table, the execution slot and Py_mod_gil) and the execution step.
template <const ModuleDefinition& definition>
class Module {
public:
    static PyObject* init() noexcept { return PyModuleDef_Init(&s_module); }

private:
    static std::span<PyMethodDef* const> records() {
        static const auto* made = [] {
            auto* table = new std::array<PyMethodDef*, definition.functions.size()>;
            for (size_t i = 0; i < definition.functions.size(); ++i) {
                (*table)[i] = method_record(*definition.functions[i].declaration, definition.functions[i].function,
                                            definition.function_docs);
            }
            return table;
        }();
        return *made;
    }

    static int add_everything(PyObject* module) {
        if (!check_module(module)) return -1;
        // Each value is made right before it is added, so the first failure stops the step.
        for (const ModuleAttribute& attribute : definition.attributes) {
            Ref value = attribute.make(module);
            if (!value || add_to_module(module, attribute.name, value.get()) < 0) return -1;
        }
        if (!definition.functions.empty()) {
            Ref module_name = Ref::steal(PyModule_GetNameObject(module));
            if (!module_name) return -1;
            for (PyMethodDef* record : records()) {
                if (add_function(module, module_name.get(), record) < 0) return -1;
            }
        }
        return definition.finish != nullptr ? definition.finish(module) : 0;
    }

    static int exec(PyObject* module) noexcept {
        return raising_memory_errors([&] { return add_everything(module); }, -1);
    }

    static inline PyModuleDef_Slot s_slots[] = {
        {Py_mod_exec, reinterpret_cast<void*>(exec)},
        {Py_mod_gil, Py_MOD_GIL_NOT_USED},
        {0, nullptr},
    };

    static inline PyModuleDef s_module = {
        .m_base = PyModuleDef_HEAD_INIT,
        .m_name = definition.name,
        .m_doc = definition.doc,
        .m_size = definition.state_size,
        .m_methods = nullptr,
        .m_slots = s_slots,
        .m_traverse = definition.traverse,
        .m_clear = definition.clear,
        .m_free = definition.free,
    };
};

}  // namespace vorlax::python

// Defines the CPython entry point PyInit_<name> of the python::ModuleDefinition `definition`
// (a constant at namespace scope, named with its namespace), whose name must be `name`.
#define VORLAX_PYTHON_MODULE(module_name, definition)                                                   \
    extern "C" __attribute__((visibility("default"))) PyObject* PyInit_##module_name(void) {            \
        static_assert(std::string_view(#module_name) == std::string_view((definition).name),            \
                      "PyInit_" #module_name " must define the module " #module_name);                  \
        return ::vorlax::python::Module<definition>::init();                                            \
    }                                                                                                   \
    static_assert(true, "")
