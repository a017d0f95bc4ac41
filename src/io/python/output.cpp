// print, write, writeln and eprint of the CPython module vorlax_io. The whole text of a call is
// built in memory and handed to the destination stream in one write call, then flushed if asked;
// the destination (sys.stdout, sys.stderr or `file`) is looked up afresh on every call.
#include "io/python/io_functions.h"
#include "vorlax/module/python.hpp"
#include "python/module_support.h"
#include "runtime/support/float_text.h"
#include "runtime/support/utf8.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// Whether the exception being raised is one a value's text may fall back from: an Exception. A
// KeyboardInterrupt, SystemExit or other BaseException raised inside __str__ or __repr__ is the
// user's or the program's, and goes on as it is.
bool may_fall_back() { return PyErr_ExceptionMatches(PyExc_Exception) != 0; }

// The text of one value: its str(), else its repr(), else a placeholder naming its type (the
// repr() error goes to the unraisable hook). Null, with the exception set, when memory runs out or
// either conversion raises something that is not an Exception.
Ref value_text(PyObject* value) {
    Ref text = Ref::steal(PyObject_Str(value));
    if (!text) {
        if (!may_fall_back()) return {};
        PyErr_Clear();  // a failing __str__ falls back to repr()
        text = Ref::steal(PyObject_Repr(value));
    }
    if (text) return text;
    if (!may_fall_back()) return {};

    PyErr_WriteUnraisable(value);
    Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(value)));
    std::string_view name;
    if (!type_name || !python::text_argument(type_name.get(), name)) {
        PyErr_Clear();
        return python::new_str("<unprintable object>");
    }
    return python::new_str(std::string("<unprintable ").append(name).append(" object>"));
}

// The longest text a number gets from int_text or float_text: "-1.2345678901234567e-308" and
// "-9223372036854775808" are the longest of each.
constexpr size_t NUMBER_TEXT_SIZE = FLOAT_TEXT_SIZE;

// The decimal text of an exact int, as str() gives it, when its value fits 64 bits; false (and no
// exception) for a bigger one, which goes through str() and its limit on digits.
bool int_text(PyObject* value, char* out, size_t& length) {
    long long number;
    if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(value))) {
        number = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(value));
    } else {
        int overflow = 0;
        number = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow != 0) return false;
    }
    length = static_cast<size_t>(std::to_chars(out, out + NUMBER_TEXT_SIZE, number).ptr - out);
    return true;
}

// One part of a call's text: a str, or ASCII characters (a number's text, a default sep or end).
struct TextPiece {
    PyObject* str = nullptr;  // borrowed from the call, or held by `owned`
    Ref owned;                // a str made for this piece
    std::string_view ascii;   // the characters, when `str` is null
    char number[NUMBER_TEXT_SIZE];

    Py_ssize_t length() const { return str ? PyUnicode_GET_LENGTH(str) : static_cast<Py_ssize_t>(ascii.size()); }
};

// The text of one value, as value_text gives it. An exact str, int or float cannot have a __str__
// of its own, so their text is found without calling str(): a str is itself, and an int that fits
// 64 bits and every float are formatted here as str() formats them. False only when memory runs out.
bool value_piece(PyObject* value, TextPiece& piece) {
    if (PyUnicode_CheckExact(value)) {
        piece.str = value;
        return true;
    }
    if (PyFloat_CheckExact(value)) {
        piece.ascii = std::string_view(piece.number, float_text(PyFloat_AS_DOUBLE(value), piece.number));
        return true;
    }
    size_t length = 0;
    if (PyLong_CheckExact(value) && int_text(value, piece.number, length)) {
        piece.ascii = std::string_view(piece.number, length);
        return true;
    }
    piece.owned = value_text(value);
    piece.str = piece.owned.get();
    return piece.str != nullptr;
}

// The piece of a `sep` or `end` argument: the str passed, or the default text. The defaults are
// ASCII in every table; any other default is made a str here.
bool text_argument_piece(const Argument& argument, TextPiece& piece) {
    if (argument.object) {
        piece.str = argument.object;
        return true;
    }
    for (char c : argument.text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            piece.owned = python::new_str(argument.text);
            piece.str = piece.owned.get();
            return piece.str != nullptr;
        }
    }
    piece.ascii = argument.text;
    return true;
}

// Copies bytes, a few of them without a call: most pieces are a number or a one-character `sep`.
void copy_bytes(char* to, const char* from, size_t size) {
    if (size > 8) {
        std::memcpy(to, from, size);
        return;
    }
    for (size_t index = 0; index < size; ++index) to[index] = from[index];
}

bool append_piece(PyUnicodeWriter* out, const TextPiece& piece) {
    if (piece.str) return append_text(out, piece.str);
    return piece.ascii.empty() ||
           PyUnicodeWriter_WriteASCII(out, piece.ascii.data(), static_cast<Py_ssize_t>(piece.ascii.size())) == 0;
}

// The pieces in the order of the text: each value, `sep` between two, then `end`.
template <class Visit>
bool for_each_piece(std::span<const TextPiece> values, const TextPiece& sep, const TextPiece& end, Visit&& visit) {
    for (size_t index = 0; index < values.size(); ++index) {
        if ((index > 0 && !visit(sep)) || !visit(values[index])) return false;
    }
    return visit(end);
}

// The text of pieces of which one holds lone surrogates, through a writer that replaces them.
Ref written_text(std::span<const TextPiece> values, const TextPiece& sep, const TextPiece& end) {
    PyUnicodeWriter* out = PyUnicodeWriter_Create(0);
    if (!out) return {};
    if (!for_each_piece(values, sep, end, [out](const TextPiece& piece) { return append_piece(out, piece); })) {
        PyUnicodeWriter_Discard(out);
        return {};
    }
    return Ref::steal(PyUnicodeWriter_Finish(out));
}

// The whole text of the pieces as one str, made at its final size and kind and filled in place;
// a text that is all one exact str is that str.
Ref joined_pieces(std::span<const TextPiece> values, const TextPiece& sep, const TextPiece& end) {
    Py_ssize_t length = 0;
    Py_UCS4 max_char = 0x7F;
    bool surrogates = false;
    const TextPiece* only = nullptr;  // the one piece with characters, while there is one
    size_t nonempty = 0;
    for_each_piece(values, sep, end, [&](const TextPiece& piece) {
        const Py_ssize_t piece_length = piece.length();
        if (piece_length == 0) return true;
        ++nonempty;
        only = &piece;
        length = piece_length > PY_SSIZE_T_MAX - length ? PY_SSIZE_T_MAX : length + piece_length;
        if (piece.str) {
            max_char = std::max(max_char, PyUnicode_MAX_CHAR_VALUE(piece.str));
            surrogates = surrogates || has_surrogates(piece.str);
        }
        return true;
    });
    if (surrogates) return written_text(values, sep, end);
    if (nonempty == 1 && only->str && PyUnicode_CheckExact(only->str)) return Ref::borrow(only->str);
    if (length == PY_SSIZE_T_MAX) {
        PyErr_NoMemory();
        return {};
    }

    Ref line = Ref::steal(PyUnicode_New(length, max_char));
    if (!line) return {};
    const int kind = PyUnicode_KIND(line.get());
    char* const data = static_cast<char*>(PyUnicode_DATA(line.get()));
    Py_ssize_t at = 0;
    const bool filled = for_each_piece(values, sep, end, [&](const TextPiece& piece) {
        const Py_ssize_t piece_length = piece.length();
        if (piece.str && PyUnicode_KIND(piece.str) == kind) {
            copy_bytes(data + at * kind, static_cast<const char*>(PyUnicode_DATA(piece.str)), static_cast<size_t>(piece_length * kind));
        } else if (piece.str) {  // a narrower kind, widened
            if (PyUnicode_CopyCharacters(line.get(), at, piece.str, 0, piece_length) < 0) return false;
        } else if (kind == PyUnicode_1BYTE_KIND) {
            copy_bytes(data + at, piece.ascii.data(), piece.ascii.size());
        } else {
            for (size_t index = 0; index < piece.ascii.size(); ++index) {
                PyUnicode_WRITE(kind, data, at + static_cast<Py_ssize_t>(index), static_cast<Py_UCS4>(piece.ascii[index]));
            }
        }
        at += piece_length;
        return true;
    });
    if (!filled) return {};
    return line;
}

// Values joined without a heap array of pieces: most calls print a few.
constexpr size_t FEW_VALUES = 8;

// The text of the most common call, print(line): one exact str of one-byte characters and an `end`
// of ASCII or one-byte characters, joined as joined_pieces joins them, without making pieces. False
// (nothing made, no exception) for a call of any other form; else `line` is the text, or null with
// an exception set.
bool one_narrow_str_then_end(std::span<PyObject* const> values, const Argument& end_argument, Ref& line) {
    if (values.size() != 1) return false;
    PyObject* const value = values[0];
    if (!PyUnicode_CheckExact(value) || PyUnicode_KIND(value) != PyUnicode_1BYTE_KIND) return false;
    PyObject* const end = end_argument.object;
    const char* end_data = end_argument.text.data();
    Py_ssize_t end_length = static_cast<Py_ssize_t>(end_argument.text.size());
    Py_UCS4 max_char = std::max<Py_UCS4>(0x7F, PyUnicode_MAX_CHAR_VALUE(value));
    if (end) {
        if (PyUnicode_KIND(end) != PyUnicode_1BYTE_KIND) return false;
        end_data = static_cast<const char*>(PyUnicode_DATA(end));
        end_length = PyUnicode_GET_LENGTH(end);
        max_char = std::max(max_char, PyUnicode_MAX_CHAR_VALUE(end));
    } else {
        for (char c : end_argument.text) {
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        }
    }
    const Py_ssize_t value_length = PyUnicode_GET_LENGTH(value);
    if (value_length == 0 && end_length == 0) return false;  // the empty text, as joined_pieces makes it
    if (end_length == 0) {
        line = Ref::borrow(value);
        return true;
    }
    if (value_length == 0 && end && PyUnicode_CheckExact(end)) {
        line = Ref::borrow(end);
        return true;
    }
    if (value_length > PY_SSIZE_T_MAX - end_length) return false;
    line = Ref::steal(PyUnicode_New(value_length + end_length, max_char));
    if (!line) return true;
    char* const data = static_cast<char*>(PyUnicode_DATA(line.get()));
    copy_bytes(data, static_cast<const char*>(PyUnicode_DATA(value)), static_cast<size_t>(value_length));
    copy_bytes(data + value_length, end_data, static_cast<size_t>(end_length));
    return true;
}

// The whole text of a call, as one str: the values' texts joined by `sep`, then `end`. Each value's
// text is found once, in order, before anything is joined.
Ref joined_text(std::span<PyObject* const> values, const Argument& sep_argument, const Argument& end_argument) {
    if (Ref line; one_narrow_str_then_end(values, end_argument, line)) return line;
    TextPiece few[FEW_VALUES];
    std::unique_ptr<TextPiece[]> many;
    TextPiece* pieces = few;
    if (values.size() > FEW_VALUES) {
        many = std::make_unique<TextPiece[]>(values.size());
        pieces = many.get();
    }
    for (size_t index = 0; index < values.size(); ++index) {
        if (!value_piece(values[index], pieces[index])) return {};
    }
    TextPiece sep, end;
    if ((values.size() > 1 && !text_argument_piece(sep_argument, sep)) || !text_argument_piece(end_argument, end)) return {};
    return joined_pieces(std::span<const TextPiece>(pieces, values.size()), sep, end);
}

constinit python::Imported SYS_STDOUT{python::names::SYS, python::names::STDOUT};
constinit python::Imported SYS_STDERR{python::names::SYS, python::names::STDERR};

// The stream to write to: `file` unless omitted or None, else sys.stdout or sys.stderr (the
// attribute of what importing sys answers).
Ref destination(const Argument& file, Stream stream) {
    if (file.object && file.object != Py_None) return Ref::borrow(file.object);
    return (stream == Stream::Stderr ? SYS_STDERR : SYS_STDOUT).get();
}

PyObject* output(const BoundArguments& bound, Stream default_stream) {
    const bool flush = bound[FLUSH].flag;

    Ref stream = destination(bound[FILE_ARGUMENT], default_stream);
    if (!stream) return nullptr;

    Ref line = joined_text(bound.values, bound[SEP], bound[END]);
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
