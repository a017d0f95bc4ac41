// print, write, writeln and eprint of the CPython module vorlax_io. The whole text of a call is
// built in memory and handed to the destination stream in one write call, then flushed if asked;
// the destination (sys.stdout, sys.stderr or `file`) is looked up afresh on every call.
#include "io/python/io_functions.h"
#include "python/arguments.h"
#include "python/module_support.h"
#include "runtime/support/utf8.h"

#include <string>

namespace vorlax::io_python {

namespace {

using python::Argument;
using python::BoundArguments;
using python::Parameter;
using python::ParameterKind;
using python::ParameterType;
using python::Ref;
using python::Signature;

enum class Stream { Stdout, Stderr };

// The parameters after `*values`: sep, end, then file (absent from eprint), then flush.
constexpr size_t SEP = 0;
constexpr size_t END = 1;
constexpr size_t FILE_ARGUMENT = 2;
constexpr size_t FLUSH_AFTER_FILE = 3;
constexpr size_t FLUSH_WITHOUT_FILE = 2;

constexpr Parameter text_parameter(std::string_view name, std::string_view default_text) {
    return {.name = name, .type = ParameterType::Text, .kind = ParameterKind::KeywordOnly, .default_text = default_text};
}
constexpr Parameter FILE_PARAMETER = {.name = "file", .type = ParameterType::Object, .kind = ParameterKind::KeywordOnly};
constexpr Parameter flush_parameter(bool default_flag) {
    return {.name = "flush", .type = ParameterType::Flag, .kind = ParameterKind::KeywordOnly, .default_flag = default_flag};
}

constexpr Parameter PRINT_PARAMETERS[] = {text_parameter("sep", " "), text_parameter("end", "\n"), FILE_PARAMETER,
                                          flush_parameter(false)};
constexpr Parameter WRITE_PARAMETERS[] = {text_parameter("sep", ""), text_parameter("end", ""), FILE_PARAMETER,
                                          flush_parameter(true)};
constexpr Parameter WRITELN_PARAMETERS[] = {text_parameter("sep", ""), text_parameter("end", "\n"), FILE_PARAMETER,
                                            flush_parameter(true)};
constexpr Parameter EPRINT_PARAMETERS[] = {text_parameter("sep", " "), text_parameter("end", "\n"),
                                           flush_parameter(true)};

static_assert(PRINT_PARAMETERS[SEP].name == "sep" && PRINT_PARAMETERS[END].name == "end");
static_assert(PRINT_PARAMETERS[FILE_ARGUMENT].name == "file" && PRINT_PARAMETERS[FLUSH_AFTER_FILE].name == "flush");
static_assert(EPRINT_PARAMETERS[FLUSH_WITHOUT_FILE].name == "flush");

struct OutputFunction {
    Signature signature;
    Stream stream;    // the destination when no file is given
    bool takes_file;  // whether `file` sits between `end` and `flush`
};

constexpr OutputFunction PRINT = {{"print", PRINT_PARAMETERS, 0, true}, Stream::Stdout, true};
constexpr OutputFunction WRITE = {{"write", WRITE_PARAMETERS, 0, true}, Stream::Stdout, true};
constexpr OutputFunction WRITELN = {{"writeln", WRITELN_PARAMETERS, 0, true}, Stream::Stdout, true};
constexpr OutputFunction EPRINT = {{"eprint", EPRINT_PARAMETERS, 0, true}, Stream::Stderr, false};

// Appends the UTF-8 form of the str `text`. A string with lone surrogates has none: it is encoded
// with "surrogatepass" and the bytes decoded lossily, so each surrogate becomes three U+FFFD.
bool append_utf8(PyObject* text, std::string& out) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) {
        out.append(data, static_cast<size_t>(size));
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
    PyErr_Clear();
    Ref bytes = Ref::steal(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    if (!bytes) return false;
    append_utf8_lossy(std::string_view(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get()))),
                      out);
    return true;
}

// Appends the text of one value: its str(), else its repr(), else a placeholder naming its type
// (the repr() error goes to the unraisable hook). Fails only when memory runs out.
bool append_value(PyObject* value, std::string& out) {
    Ref text = Ref::steal(PyObject_Str(value));
    if (!text) {
        PyErr_Clear();  // a failing __str__ falls back to repr()
        text = Ref::steal(PyObject_Repr(value));
    }
    if (text) return append_utf8(text.get(), out);

    PyErr_WriteUnraisable(value);
    Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(value)));
    std::string_view name;
    if (!type_name || !python::text_argument(type_name.get(), name)) {
        PyErr_Clear();
        out += "<unprintable object>";
        return true;
    }
    out += "<unprintable ";
    out += name;
    out += " object>";
    return true;
}

// The stream to write to: `file` unless omitted or None, else sys.stdout or sys.stderr.
Ref destination(const Argument& file, Stream stream) {
    if (file.object && file.object != Py_None) return Ref::borrow(file.object);
    Ref sys = python::import_module(python::names::SYS);
    if (!sys) return {};
    return python::get_attr(sys.get(), stream == Stream::Stderr ? python::names::STDERR : python::names::STDOUT);
}

PyObject* output(const OutputFunction& function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    BoundArguments bound;
    if (!python::bind_arguments(function.signature, args, nargs, kwnames, bound)) return nullptr;
    const Argument no_file = {.object = nullptr, .text = {}, .flag = false, .integer = 0};
    const Argument& file = function.takes_file ? bound[FILE_ARGUMENT] : no_file;
    const bool flush = bound[function.takes_file ? FLUSH_AFTER_FILE : FLUSH_WITHOUT_FILE].flag;

    Ref stream = destination(file, function.stream);
    if (!stream) return nullptr;

    std::string text;
    for (size_t index = 0; index < bound.values.size(); ++index) {
        if (index > 0) text += bound[SEP].text;
        if (!append_value(bound.values[index], text)) return nullptr;
    }
    text += bound[END].text;

    Ref line = python::new_str(text);
    if (!line) return nullptr;
    if (!python::call_method(stream.get(), python::names::WRITE, line.get())) return nullptr;
    if (flush && !python::call_method(stream.get(), python::names::FLUSH)) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace

PyObject* print(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return output(PRINT, args, nargs, kwnames);
}

PyObject* write(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return output(WRITE, args, nargs, kwnames);
}

PyObject* writeln(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return output(WRITELN, args, nargs, kwnames);
}

PyObject* eprint(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return output(EPRINT, args, nargs, kwnames);
}

}  // namespace vorlax::io_python
