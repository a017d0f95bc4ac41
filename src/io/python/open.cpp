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

bool set_item(PyObject* dict, const python::Name& name, Ref value) {
    if (!value) return false;
    Ref key = name.get();
    return key && PyDict_SetItem(dict, key.get(), value.get()) == 0;
}

bool set_text_if_given(PyObject* dict, const python::Name& name, const python::Argument& argument) {
    return !argument.object || set_item(dict, name, python::new_str(argument.text));
}

// The keyword arguments for builtins.open, in this order: mode, buffering, closefd, then encoding,
// errors, newline and opener for those that were given (and not None).
Ref open_keywords(const python::BoundArguments& bound) {
    Ref keywords = Ref::steal(PyDict_New());
    if (!keywords) return {};
    PyObject* dict = keywords.get();
    PyObject* opener = bound[OPENER].object;
    bool built = set_item(dict, MODE_KEY, python::new_str(bound[MODE].text)) &&
                 set_item(dict, BUFFERING_KEY, Ref::steal(PyLong_FromLong(bound[BUFFERING].integer))) &&
                 set_item(dict, CLOSEFD_KEY, Ref::borrow(bound[CLOSEFD].flag ? Py_True : Py_False)) &&
                 set_text_if_given(dict, ENCODING_KEY, bound[ENCODING]) &&
                 set_text_if_given(dict, ERRORS_KEY, bound[ERRORS]) &&
                 set_text_if_given(dict, NEWLINE_KEY, bound[NEWLINE]) &&
                 (!opener || opener == Py_None || set_item(dict, OPENER_KEY, Ref::borrow(opener)));
    if (!built) return {};
    return keywords;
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
constinit python::ImportedAttribute BUILTINS_OPEN{python::names::BUILTINS, python::names::OPEN};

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
    Ref keywords = open_keywords(bound);
    if (!keywords) return nullptr;
    Ref opener = file_opener();
    if (!opener) return nullptr;
    PyObject* file = bound[FILE_ARGUMENT].object;
    return PyObject_VectorcallDict(opener.get(), &file, 1, keywords.get());
}

}  // namespace vorlax::io_python
