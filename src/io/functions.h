// The io module's functions and file methods, each declared once: name, parameters, defaults, and
// how each face binds them (vorlax/module/declaration.hpp). The native face (io/native) and the
// CPython face (io/python) build their tables, binders and text signatures from these; adding a
// function means declaring it here, listing it in VORLAX_IO_FUNCTIONS, and writing its body for each
// face (the README names every file such a change touches).
#pragma once

#include <array>

#include "vorlax/module/declaration.hpp"

namespace vorlax::io {

// Why the native face refuses a parameter or a value that only CPython's io takes.
inline constexpr std::string_view NATIVE_REFUSAL = "is not supported by the native io backend";

namespace declared {

// ---- print, write, writeln, eprint --------------------------------------------------------------
// Natively the keywords are applied in the order given (a repeated one's later value wins) and
// `file` is recognised only to be refused, eprint's too; under CPython eprint has no `file`.

constexpr Parameter text_parameter(std::string_view name, std::string_view default_text, std::string_view doc) {
    return {.name = name,
            .type = ParameterType::Text,
            .kind = ParameterKind::KeywordOnly,
            .native = NativeRule::Text,
            .default_text = default_text,
            .doc = doc};
}
constexpr Parameter sep_parameter(std::string_view default_text) {
    return text_parameter("sep", default_text, "the text written between two values; must be a str");
}
constexpr Parameter end_parameter(std::string_view default_text) {
    return text_parameter("end", default_text, "the text written after the last value; must be a str");
}
constexpr Parameter file_parameter(Faces faces) {
    return {.name = "file",
            .type = ParameterType::Object,
            .kind = ParameterKind::KeywordOnly,
            .native = NativeRule::Refused,
            .faces = faces,
            .refusal = NATIVE_REFUSAL,
            .doc = faces == Faces::NativeOnly
                       ? "refused by the native face, which writes to standard error only"
                       : "the stream written to, standard output when None; refused by the native face",
            .python_type = "SupportsWrite[str] | None"};
}
constexpr Parameter flush_parameter(bool default_flag) {
    return {.name = "flush",
            .type = ParameterType::Flag,
            .kind = ParameterKind::KeywordOnly,
            .native = NativeRule::Truth,
            .default_flag = default_flag,
            .doc = "whether the stream is flushed after the write; a bool under CPython, any value's truth natively"};
}

// The stubs' overloads: a call that flushes needs a destination with both write() and flush(); print
// flushes only when asked (flush=True given), write and writeln unless told not to (flush=False).
inline constexpr ParameterVariant UNFLUSHED_BY_DEFAULT[] = {
    {.name = "file", .python_type = "SupportsWrite[str] | None"},
    {.name = "flush", .python_type = "Literal[False]"}};
inline constexpr ParameterVariant UNFLUSHED_WHEN_ASKED[] = {
    {.name = "file", .python_type = "SupportsWrite[str] | None"},
    {.name = "flush", .python_type = "Literal[False]", .required = true}};
inline constexpr ParameterVariant FLUSHED_BY_DEFAULT[] = {
    {.name = "file", .python_type = "_SupportsWriteAndFlush[str] | None"},
    {.name = "flush", .python_type = "bool"}};
inline constexpr ParameterVariant FLUSHED_WHEN_ASKED[] = {
    {.name = "file", .python_type = "_SupportsWriteAndFlush[str] | None"},
    {.name = "flush", .python_type = "bool", .required = true}};
inline constexpr PythonVariant PRINT_VARIANTS[] = {{UNFLUSHED_BY_DEFAULT, "None"}, {FLUSHED_WHEN_ASKED, "None"}};
inline constexpr PythonVariant FLUSHING_VARIANTS[] = {{UNFLUSHED_WHEN_ASKED, "None"}, {FLUSHED_BY_DEFAULT, "None"}};

constexpr Function output_function(const char* name, std::span<const Parameter> parameters, const char* summary,
                                   const char* python_notes, std::span<const PythonVariant> variants = {}) {
    return {.name = name,
            .parameters = parameters,
            .variadic = "values",
            .variadic_doc = "the values to write, each as its str text",
            .native_keywords = NativeKeywords::Repeated,
            .summary = summary,
            .python_notes = python_notes,
            .python_variants = variants};
}

inline constexpr Parameter PRINT_PARAMETERS[] = {sep_parameter(" "), end_parameter("\n"), file_parameter(Faces::Both),
                                                 flush_parameter(false)};
inline constexpr Parameter WRITE_PARAMETERS[] = {sep_parameter(""), end_parameter(""), file_parameter(Faces::Both),
                                                 flush_parameter(true)};
inline constexpr Parameter WRITELN_PARAMETERS[] = {sep_parameter(""), end_parameter("\n"), file_parameter(Faces::Both),
                                                   flush_parameter(true)};
inline constexpr Parameter EPRINT_PARAMETERS[] = {sep_parameter(" "), end_parameter("\n"),
                                                  file_parameter(Faces::NativeOnly), flush_parameter(true)};

inline constexpr Function PRINT = output_function(
    "print", PRINT_PARAMETERS, "write the values' texts, separated by sep and followed by end",
    "Like the builtin ``print``: each value is shown by ``str()`` (by ``repr()`` if ``str()`` raises) and the "
    "whole text goes to ``file`` (``sys.stdout`` when None) in one ``write`` call, followed by ``flush()`` when "
    "``flush`` is true. ``sep`` and ``end`` must be str (None is refused, unlike the builtin) and ``flush`` must be "
    "a bool.",
    PRINT_VARIANTS);
inline constexpr Function WRITE = output_function(
    "write", WRITE_PARAMETERS, "write the values' texts with nothing between or after them, then flush",
    "The same as ``print`` with ``sep=''``, ``end=''`` and ``flush=True`` as defaults: ``write(1, 2)`` writes "
    "\"12\" to ``sys.stdout`` (or ``file``) in one ``write`` call, then calls its ``flush()``.",
    FLUSHING_VARIANTS);
inline constexpr Function WRITELN = output_function(
    "writeln", WRITELN_PARAMETERS, "write the values' texts and a line feed, then flush",
    "The same as ``print`` with ``sep=''``, ``end='\\n'`` and ``flush=True`` as defaults: ``writeln(1, 2)`` "
    "writes \"12\" and a line feed.",
    FLUSHING_VARIANTS);
inline constexpr Function EPRINT = output_function(
    "eprint", EPRINT_PARAMETERS, "write the values' texts to standard error, then flush",
    "Writes to the current ``sys.stderr`` like ``print``. There is no ``file`` parameter: the destination is "
    "always ``sys.stderr``.");

// ---- input ----------------------------------------------------------------------------------------
// Natively the first positional argument is the prompt, any further ones and every keyword are
// ignored.

inline constexpr Parameter INPUT_PARAMETERS[] = {
    {.name = "prompt",
     .type = ParameterType::Text,
     .default_text = "",
     .doc = "written to standard output (and flushed) before the line is read, unless empty; must be a str"},
};
inline constexpr Function INPUT = {
    .name = "input",
    .parameters = INPUT_PARAMETERS,
    .native_keywords = NativeKeywords::Ignored,
    .native_extra = NativeExtra::Ignored,
    .summary = "read one line of standard input, without its line ending",
    .python_notes = "Reads from ``sys.stdin``. One trailing \"\\n\" and then one trailing \"\\r\" are removed. At end "
                    "of input the call raises EOFError(\"end of input\"). ``prompt`` must be a str; None is refused.",
    .python_returns = "str"};

// ---- open -----------------------------------------------------------------------------------------
// The native body checks the values itself (only the defaults are supported there); an omitted
// `file` is its business too.

inline constexpr Parameter OPEN_PARAMETERS[] = {
    {.name = "file", .type = ParameterType::Object, .doc = "the path of the file", .python_type = "FileDescriptorOrPath"},
    {.name = "mode",
     .type = ParameterType::Text,
     .default_text = "r",
     .doc = "'r' to read, 'w' to write anew, 'a' to append (CPython: any mode of the builtin)"},
    {.name = "buffering",
     .type = ParameterType::Int32,
     .default_integer = -1,
     .text_signature_default = "...",
     .doc = "the builtin's buffering, a signed 32-bit integer (only the default natively)"},
    {.name = "encoding",
     .type = ParameterType::OptionalText,
     .doc = "the text encoding, a str or None (natively UTF-8 only)"},
    {.name = "errors",
     .type = ParameterType::OptionalText,
     .doc = "how encoding errors are handled, a str or None (only the default natively)"},
    {.name = "newline",
     .type = ParameterType::OptionalText,
     .doc = "how line endings are translated, a str or None (only the default natively)"},
    {.name = "closefd",
     .type = ParameterType::Flag,
     .default_flag = true,
     .doc = "whether closing the file object closes a descriptor given as file (only the default natively)"},
    {.name = "opener",
     .type = ParameterType::Object,
     .doc = "a callable that opens the file descriptor, or None (only the default natively)",
     .python_type = "_Opener | None"},
};
// The stubs' overloads follow builtins.open, whose file object is returned unchanged: the mode (and
// an unbuffered binary mode) decides the class of the file object.
constexpr std::array<ParameterVariant, 5> binary_open(std::string_view mode, std::string_view buffering,
                                                     bool buffering_required) {
    return {{{.name = "mode", .python_type = mode, .required = true},
             {.name = "buffering", .python_type = buffering, .required = buffering_required},
             {.name = "encoding", .python_type = "None"},
             {.name = "errors", .python_type = "None"},
             {.name = "newline", .python_type = "None"}}};
}
inline constexpr ParameterVariant OPEN_TEXT[] = {{.name = "mode", .python_type = "OpenTextMode"}};
inline constexpr auto OPEN_UNBUFFERED = binary_open("OpenBinaryMode", "Literal[0]", true);
inline constexpr auto OPEN_UPDATING = binary_open("OpenBinaryModeUpdating", "Literal[-1, 1]", false);
inline constexpr auto OPEN_WRITING = binary_open("OpenBinaryModeWriting", "Literal[-1, 1]", false);
inline constexpr auto OPEN_READING = binary_open("OpenBinaryModeReading", "Literal[-1, 1]", false);
inline constexpr auto OPEN_BINARY = binary_open("OpenBinaryMode", "int", false);
inline constexpr ParameterVariant OPEN_ANY[] = {{.name = "mode", .python_type = "str", .required = true}};
inline constexpr PythonVariant OPEN_VARIANTS[] = {
    {OPEN_TEXT, "TextIOWrapper"},      {OPEN_UNBUFFERED, "FileIO"},       {OPEN_UPDATING, "BufferedRandom"},
    {OPEN_WRITING, "BufferedWriter"}, {OPEN_READING, "BufferedReader"}, {OPEN_BINARY, "BinaryIO"},
    {OPEN_ANY, "IO[Any]"}};

inline constexpr Function OPEN = {
    .name = "open",
    .parameters = OPEN_PARAMETERS,
    .required = 1,
    .summary = "open a text file and answer a file handle",
    .python_notes = "Opens the file through ``builtins.open`` and returns its file object unchanged. The parameters "
                    "are those of the builtin. They are checked first: ``mode`` must be a str, ``buffering`` an integer "
                    "in the signed 32-bit range (-1, the builtin's default, when omitted), ``encoding``, ``errors`` and "
                    "``newline`` a str or None, ``closefd`` exactly True or False; the first bad one raises with a note "
                    "naming it, and nothing is opened. Everything else (modes, encodings, missing files) is the "
                    "builtin's business, so binary and update modes work too.",
    .python_variants = OPEN_VARIANTS};

// ---- file methods (native only: under CPython, open returns the builtin file object) -------------
// The keywords of a method call are refused before its name is looked at; positional arguments
// beyond the parameters are ignored.

constexpr Function method(const char* name, const char* summary, std::span<const Parameter> parameters = {},
                          size_t required = 0, const char* missing = nullptr) {
    return {.name = name,
            .parameters = parameters,
            .required = required,
            .native_extra = NativeExtra::Ignored,
            .native_missing = missing,
            .summary = summary};
}

inline constexpr Parameter WRITE_METHOD_PARAMETERS[] = {
    {.name = "data", .type = ParameterType::Object, .doc = "the text to write, a string"}};

inline constexpr Function READ = method("read", "the rest of the file");
inline constexpr Function READLINE = method("readline", "the next line with its line feed; '' at the end of the file");
inline constexpr Function WRITE_METHOD = method("write", "buffer the text; answers its length in characters",
                                                WRITE_METHOD_PARAMETERS, 1, "write() requires 1 argument");
inline constexpr Function CLOSE = method("close", "write out the buffer and close the file");
inline constexpr Function ENTER = method("__enter__", "the context manager's entry: answers the handle itself");
inline constexpr Function EXIT = method("__exit__", "the context manager's exit: closes the file and answers False");

}  // namespace declared

// The module functions in descriptor and __all__ order, as X(identifier, declaration): the native
// face's entry of each is `CallResult call_<identifier>(const native::CallArgs&) noexcept`
// (io_native.h), which binds the call (`native::bound_call<declaration, body>`) and passes the bound
// arguments to a body `CallResult <identifier>(const native::Arguments&)`; the CPython face's body is
// `PyObject* <identifier>(const python::BoundArguments&)` (io_functions.h).
#define VORLAX_IO_FUNCTIONS(X)       \
    X(print, ::vorlax::io::declared::PRINT)     \
    X(write, ::vorlax::io::declared::WRITE)     \
    X(writeln, ::vorlax::io::declared::WRITELN) \
    X(eprint, ::vorlax::io::declared::EPRINT)   \
    X(input, ::vorlax::io::declared::INPUT)     \
    X(open, ::vorlax::io::declared::OPEN)

// The methods of a file handle in the order the signatures table lists them, as X(identifier,
// declaration): the body of each is `CallResult file_<identifier>(HandleRef, const native::Arguments&)`
// (io_native.h).
#define VORLAX_IO_FILE_METHODS(X)                \
    X(read, ::vorlax::io::declared::READ)         \
    X(readline, ::vorlax::io::declared::READLINE) \
    X(write, ::vorlax::io::declared::WRITE_METHOD) \
    X(close, ::vorlax::io::declared::CLOSE)       \
    X(enter, ::vorlax::io::declared::ENTER)       \
    X(exit, ::vorlax::io::declared::EXIT)

}  // namespace vorlax::io
