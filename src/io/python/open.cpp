// open of the CPython module vorlax_io: checks and normalises the arguments, then hands the call
// to builtins.open, whose file object (or exception) is passed back unchanged.
#include "io/python/io_functions.h"
#include "vorlax/module/python.hpp"
#include "python/module_support.h"


namespace vorlax::io_python {

namespace {

using python::Ref;

enum OpenParameter : size_t { FILE_ARGUMENT, MODE, BUFFERING, ENCODING, ERRORS, NEWLINE, CLOSEFD, OPENER };

static_assert(parameter_index(io::declared::OPEN, "buffering") == BUFFERING &&
              parameter_index(io::declared::OPEN, "closefd") == CLOSEFD &&
              parameter_index(io::declared::OPEN, "opener") == OPENER);

// The keyword names passed to builtins.open.
constinit python::Name MODE_KEY{"mode"};
constinit python::Name BUFFERING_KEY{"buffering"};
constinit python::Name CLOSEFD_KEY{"closefd"};
constinit python::Name ENCODING_KEY{"encoding"};
constinit python::Name ERRORS_KEY{"errors"};
constinit python::Name NEWLINE_KEY{"newline"};
constinit python::Name OPENER_KEY{"opener"};

// The keyword arguments for builtins.open, in this order: mode, buffering, closefd, then encoding,
// errors, newline and opener for those that were given (and not None).
struct OpenKeywords {
    Ref names[7];
    Ref values[7];
    Py_ssize_t count = 0;

    bool add(const python::Name& name, Ref value) {
        if (!value || !(names[count] = name.get())) return false;
        values[count++] = std::move(value);
        return true;
    }
    bool add_text_if_given(const python::Name& name, const python::Argument& argument) {
        return !argument.object || add(name, python::new_str(argument.text));
    }
    // False with an exception set when memory runs out.
    bool build(const python::BoundArguments& bound) {
        PyObject* opener = bound[OPENER].object;
        return add(MODE_KEY, python::new_str(bound[MODE].text)) &&
               add(BUFFERING_KEY, Ref::steal(PyLong_FromLongLong(bound[BUFFERING].integer))) &&
               add(CLOSEFD_KEY, Ref::borrow(bound[CLOSEFD].flag ? Py_True : Py_False)) &&
               add_text_if_given(ENCODING_KEY, bound[ENCODING]) && add_text_if_given(ERRORS_KEY, bound[ERRORS]) &&
               add_text_if_given(NEWLINE_KEY, bound[NEWLINE]) &&
               (!opener || opener == Py_None || add(OPENER_KEY, Ref::borrow(opener)));
    }
};

// Calls `function` with the file by position and the rest as keywords (OpenKeywords).
PyObject* call_with_keywords(PyObject* function, const python::BoundArguments& bound) {
    OpenKeywords keywords;
    if (!keywords.build(bound)) return nullptr;
    Ref keyword_names = Ref::steal(PyTuple_New(keywords.count));
    if (!keyword_names) return nullptr;
    PyObject* stack[1 + 1 + 7];  // a free slot in front, the file, the keywords' values
    stack[1] = bound[FILE_ARGUMENT].object;
    for (Py_ssize_t i = 0; i < keywords.count; ++i) {
        PyTuple_SET_ITEM(keyword_names.get(), i, Py_NewRef(keywords.names[i].get()));
        stack[2 + i] = keywords.values[i].get();
    }
    return PyObject_Vectorcall(function, stack + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, keyword_names.get());
}

// The interpreter's own io.open: the function "open" of the built-in module _io, whose definition
// is named "io". It takes its parameters by position as it takes them by name: file, mode,
// buffering, encoding, errors, newline, closefd, opener, None standing for each of the last four
// left out.
constinit python::BuiltinFunction IO_OPEN{"io", "_io", "open"};

// Calls io.open itself with every argument by position: what the call by keywords does, without
// matching the names. A text argument not given is None; one given as an exact str is passed as
// it is (io.open reads only its characters).
PyObject* call_io_open(PyObject* function, const python::BoundArguments& bound) {
    auto text = [](const python::Argument& argument) {
        return argument.object && PyUnicode_CheckExact(argument.object) ? Ref::borrow(argument.object)
                                                                         : python::new_str(argument.text);
    };
    auto text_if_given = [&](const python::Argument& argument) {
        return argument.object ? text(argument) : Ref::borrow(Py_None);
    };
    Ref mode = text(bound[MODE]);
    if (!mode) return nullptr;
    Ref buffering = Ref::steal(PyLong_FromLongLong(bound[BUFFERING].integer));
    if (!buffering) return nullptr;
    Ref encoding = text_if_given(bound[ENCODING]);
    if (!encoding) return nullptr;
    Ref errors = text_if_given(bound[ERRORS]);
    if (!errors) return nullptr;
    Ref newline = text_if_given(bound[NEWLINE]);
    if (!newline) return nullptr;
    PyObject* opener = bound[OPENER].object ? bound[OPENER].object : Py_None;
    PyObject* stack[] = {nullptr,       bound[FILE_ARGUMENT].object, mode.get(),    buffering.get(),
                         encoding.get(), errors.get(),               newline.get(), bound[CLOSEFD].flag ? Py_True : Py_False,
                         opener};
    return PyObject_Vectorcall(function, stack + 1, 8 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

constinit python::Name IO_MODULE{"io"};

// Whether `function` is this very function (of any vorlax_io module object): what builtins.open is
// after `builtins.open = vorlax_io.open`.
bool is_this_open(PyObject* function) {
    return PyCFunction_Check(function) &&
           PyCFunction_GetFunction(function) ==
               reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(python::vectorcall<io::declared::OPEN, open>));
}

// The opener the call is handed to: builtins.open, looked up on every call; when that is this
// function itself (put in place of the builtin), io.open, which is what builtins.open was.
constinit python::Imported BUILTINS_OPEN{python::names::BUILTINS, python::names::OPEN};

Ref file_opener() {
    Ref opener = BUILTINS_OPEN.get();
    if (!opener || !is_this_open(opener.get())) return opener;
    Ref io_module = python::import_module(IO_MODULE);
    if (!io_module) return {};
    opener = python::get_attr(io_module.get(), python::names::OPEN);
    if (opener && is_this_open(opener.get())) {
        PyErr_SetString(PyExc_RuntimeError,
                        "vorlax_io.open hands the call to builtins.open, or to io.open when that is vorlax_io.open "
                        "itself, but both are vorlax_io.open: nothing is left to open the file with");
        return {};
    }
    return opener;
}

}  // namespace

PyObject* open(const python::BoundArguments& bound) {
    Ref opener = file_opener();
    if (!opener) return nullptr;
    if (IO_OPEN.is(opener.get())) return call_io_open(opener.get(), bound);
    return call_with_keywords(opener.get(), bound);
}

}  // namespace vorlax::io_python
