// print, write, writeln and eprint of the CPython module vorlax_io. The whole text of a call is
// built in memory and handed to the destination stream in one write call, then flushed if asked;
// the destination (sys.stdout, sys.stderr or `file`) is looked up afresh on every call.
#include "io/python/io_functions.h"
#include "python/arguments.h"
#include "python/module_support.h"
#include "runtime/support/utf8.h"

#include <span>
#include <string>

namespace vorlax::io_python {

namespace {

using python::Argument;
using python::BoundArguments;
using python::Ref;

enum class Stream { Stdout, Stderr };

// The parameters after `*values`, at the same places in the four declarations (eprint's `file` is
// the native face's alone, so it is never given here).
constexpr size_t SEP = parameter_index(io::declared::PRINT, "sep");
constexpr size_t END = parameter_index(io::declared::PRINT, "end");
constexpr size_t FILE_ARGUMENT = parameter_index(io::declared::PRINT, "file");
constexpr size_t FLUSH = parameter_index(io::declared::PRINT, "flush");
static_assert(parameter_index(io::declared::WRITE, "flush") == FLUSH &&
              parameter_index(io::declared::WRITELN, "flush") == FLUSH &&
              parameter_index(io::declared::EPRINT, "flush") == FLUSH &&
              parameter_index(io::declared::EPRINT, "file") == FILE_ARGUMENT &&
              io::declared::EPRINT.parameters[FILE_ARGUMENT].faces == Faces::NativeOnly);

bool append_utf8(PyUnicodeWriter* out, std::string_view utf8);

// Whether the str holds a lone surrogate (a code point in U+D800..U+DFFF), which has no UTF-8
// form. A one-byte string never does.
bool has_surrogates(PyObject* text) {
    const int kind = PyUnicode_KIND(text);
    if (kind == PyUnicode_1BYTE_KIND) return false;
    const void* data = PyUnicode_DATA(text);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c >= 0xD800 && c <= 0xDFFF) return true;
    }
    return false;
}

// Appends the str `text` to the call's text. A string with lone surrogates has no UTF-8 form: it is
// encoded with "surrogatepass" and the bytes decoded lossily, so each surrogate becomes three U+FFFD.
// Any other string is copied as it is, without a round trip through UTF-8.
bool append_text(PyUnicodeWriter* out, PyObject* text) {
    if (!has_surrogates(text)) return PyUnicodeWriter_WriteSubstring(out, text, 0, PyUnicode_GET_LENGTH(text)) == 0;
    Ref bytes = Ref::steal(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    if (!bytes) return false;
    std::string replaced;
    append_utf8_lossy(std::string_view(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get()))),
                      replaced);
    return append_utf8(out, replaced);
}

bool append_utf8(PyUnicodeWriter* out, std::string_view utf8) {
    return utf8.empty() || PyUnicodeWriter_WriteUTF8(out, utf8.data(), static_cast<Py_ssize_t>(utf8.size())) == 0;
}

// The text of one value: its str(), else its repr(), else a placeholder naming its type (the
// repr() error goes to the unraisable hook). Null only when memory runs out.
Ref value_text(PyObject* value) {
    Ref text = Ref::steal(PyObject_Str(value));
    if (!text) {
        PyErr_Clear();  // a failing __str__ falls back to repr()
        text = Ref::steal(PyObject_Repr(value));
    }
    if (text) return text;

    PyErr_WriteUnraisable(value);
    Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(value)));
    std::string_view name;
    if (!type_name || !python::text_argument(type_name.get(), name)) {
        PyErr_Clear();
        return python::new_str("<unprintable object>");
    }
    return python::new_str(std::string("<unprintable ").append(name).append(" object>"));
}

bool append_value(PyObject* value, PyUnicodeWriter* out) {
    Ref text = value_text(value);
    return text && append_text(out, text.get());
}

// The str of a text argument: the object passed, or a new str of the default text.
Ref text_object(const Argument& argument) {
    if (argument.object) return Ref::borrow(argument.object);
    return python::new_str(argument.text);
}

// The whole text of a call with one value: its text and `end`, joined without a writer (most
// calls print one value). A text with lone surrogates goes through the writer, which replaces them.
Ref single_value_text(PyObject* value, const Argument& end) {
    Ref text = value_text(value);
    if (!text) return {};
    if (has_surrogates(text.get())) {
        PyUnicodeWriter* out = PyUnicodeWriter_Create(0);
        if (!out) return {};
        if (!append_text(out, text.get()) || !append_utf8(out, end.text)) {
            PyUnicodeWriter_Discard(out);
            return {};
        }
        return Ref::steal(PyUnicodeWriter_Finish(out));
    }
    Ref end_text = text_object(end);
    if (!end_text) return {};
    return Ref::steal(PyUnicode_Concat(text.get(), end_text.get()));
}

// The whole text of a call, as one new str: the values' texts joined by `sep`, then `end`.
Ref joined_text(std::span<PyObject* const> values, std::string_view sep, std::string_view end) {
    PyUnicodeWriter* out = PyUnicodeWriter_Create(0);
    if (!out) return {};
    for (size_t index = 0; index < values.size(); ++index) {
        if ((index > 0 && !append_utf8(out, sep)) || !append_value(values[index], out)) {
            PyUnicodeWriter_Discard(out);
            return {};
        }
    }
    if (!append_utf8(out, end)) {
        PyUnicodeWriter_Discard(out);
        return {};
    }
    return Ref::steal(PyUnicodeWriter_Finish(out));
}

// The stream to write to: `file` unless omitted or None, else sys.stdout or sys.stderr.
Ref destination(const Argument& file, Stream stream) {
    if (file.object && file.object != Py_None) return Ref::borrow(file.object);
    Ref sys = python::import_module(python::names::SYS);
    if (!sys) return {};
    return python::get_attr(sys.get(), stream == Stream::Stderr ? python::names::STDERR : python::names::STDOUT);
}

PyObject* output(const BoundArguments& bound, Stream default_stream) {
    const bool flush = bound[FLUSH].flag;

    Ref stream = destination(bound[FILE_ARGUMENT], default_stream);
    if (!stream) return nullptr;

    Ref line = bound.values.size() == 1 ? single_value_text(bound.values[0], bound[END])
                                        : joined_text(bound.values, bound[SEP].text, bound[END].text);
    if (!line) return nullptr;
    if (!python::call_method(stream.get(), python::names::WRITE, line.get())) return nullptr;
    if (flush && !python::call_method(stream.get(), python::names::FLUSH)) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace

PyObject* print(const BoundArguments& arguments) { return output(arguments, Stream::Stdout); }
PyObject* write(const BoundArguments& arguments) { return output(arguments, Stream::Stdout); }
PyObject* writeln(const BoundArguments& arguments) { return output(arguments, Stream::Stdout); }
PyObject* eprint(const BoundArguments& arguments) { return output(arguments, Stream::Stderr); }

}  // namespace vorlax::io_python
