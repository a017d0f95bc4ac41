// The io module's functions and file methods, each declared once: name, parameters, defaults, and
// how each face binds them (runtime/plugin/declaration.h). The native face (io/native) and the
// CPython face (io/python) build their tables, binders and text signatures from these; adding a
// function means declaring it here, listing it in IO_FUNCTIONS, and writing its body for each face.
#pragma once

#include "runtime/plugin/declaration.h"

namespace vorlax::io {

// Why the native face refuses a parameter or a value that only CPython's io takes.
inline constexpr std::string_view NATIVE_REFUSAL = "is not supported by the native io backend";

namespace declared {

// ---- print, write, writeln, eprint --------------------------------------------------------------
// Natively the keywords are applied in the order given (a repeated one's later value wins) and
// `file` is recognised only to be refused, eprint's too; under CPython eprint has no `file`.

constexpr Parameter text_parameter(std::string_view name, std::string_view default_text) {
    return {.name = name,
            .type = ParameterType::Text,
            .kind = ParameterKind::KeywordOnly,
            .native = NativeRule::Text,
            .default_text = default_text};
}
constexpr Parameter file_parameter(Faces faces) {
    return {.name = "file",
            .type = ParameterType::Object,
            .kind = ParameterKind::KeywordOnly,
            .native = NativeRule::Refused,
            .faces = faces,
            .refusal = NATIVE_REFUSAL};
}
constexpr Parameter flush_parameter(bool default_flag) {
    return {.name = "flush",
            .type = ParameterType::Flag,
            .kind = ParameterKind::KeywordOnly,
            .native = NativeRule::Truth,
            .default_flag = default_flag};
}
constexpr Function output_function(const char* name, std::span<const Parameter> parameters) {
    return {.name = name,
            .parameters = parameters,
            .variadic = "values",
            .native_keywords = NativeKeywords::Repeated};
}

inline constexpr Parameter PRINT_PARAMETERS[] = {text_parameter("sep", " "), text_parameter("end", "\n"),
                                                 file_parameter(Faces::Both), flush_parameter(false)};
inline constexpr Parameter WRITE_PARAMETERS[] = {text_parameter("sep", ""), text_parameter("end", ""),
                                                 file_parameter(Faces::Both), flush_parameter(true)};
inline constexpr Parameter WRITELN_PARAMETERS[] = {text_parameter("sep", ""), text_parameter("end", "\n"),
                                                   file_parameter(Faces::Both), flush_parameter(true)};
inline constexpr Parameter EPRINT_PARAMETERS[] = {text_parameter("sep", " "), text_parameter("end", "\n"),
                                                  file_parameter(Faces::NativeOnly), flush_parameter(true)};

inline constexpr Function PRINT = output_function("print", PRINT_PARAMETERS);
inline constexpr Function WRITE = output_function("write", WRITE_PARAMETERS);
inline constexpr Function WRITELN = output_function("writeln", WRITELN_PARAMETERS);
inline constexpr Function EPRINT = output_function("eprint", EPRINT_PARAMETERS);

// ---- input ----------------------------------------------------------------------------------------
// Natively the first positional argument is the prompt, any further ones and every keyword are
// ignored.

inline constexpr Parameter INPUT_PARAMETERS[] = {
    {.name = "prompt", .type = ParameterType::Text, .default_text = ""},
};
inline constexpr Function INPUT = {.name = "input",
                                   .parameters = INPUT_PARAMETERS,
                                   .native_keywords = NativeKeywords::Ignored,
                                   .native_extra = NativeExtra::Ignored};

// ---- open -----------------------------------------------------------------------------------------
// The native body checks the values itself (only the defaults are supported there); an omitted
// `file` is its business too.

inline constexpr Parameter OPEN_PARAMETERS[] = {
    {.name = "file", .type = ParameterType::Object},
    {.name = "mode", .type = ParameterType::Text, .default_text = "r"},
    {.name = "buffering", .type = ParameterType::Int32, .default_integer = -1, .shown_default = "..."},
    {.name = "encoding", .type = ParameterType::OptionalText},
    {.name = "errors", .type = ParameterType::OptionalText},
    {.name = "newline", .type = ParameterType::OptionalText},
    {.name = "closefd", .type = ParameterType::Flag, .default_flag = true},
    {.name = "opener", .type = ParameterType::Object},
};
inline constexpr Function OPEN = {.name = "open", .parameters = OPEN_PARAMETERS, .required = 1};

// ---- file methods (native only: under CPython, open returns the builtin file object) -------------
// The keywords of a method call are refused before its name is looked at; positional arguments
// beyond the parameters are ignored.

constexpr Function method(const char* name, std::span<const Parameter> parameters = {}, size_t required = 0,
                          const char* missing = nullptr) {
    return {.name = name,
            .parameters = parameters,
            .required = required,
            .native_extra = NativeExtra::Ignored,
            .native_missing = missing};
}

inline constexpr Parameter WRITE_METHOD_PARAMETERS[] = {{.name = "data", .type = ParameterType::Object}};

inline constexpr Function READ = method("read");
inline constexpr Function READLINE = method("readline");
inline constexpr Function WRITE_METHOD = method("write", WRITE_METHOD_PARAMETERS, 1, "write() requires 1 argument");
inline constexpr Function CLOSE = method("close");
inline constexpr Function ENTER = method("__enter__");
inline constexpr Function EXIT = method("__exit__");

}  // namespace declared

// The module functions in descriptor and __all__ order, as X(identifier, declaration): the native
// face's entry of each is `CallResult call_<identifier>(const CallArgs&) noexcept` (io_native.h),
// which binds the call (`bound_call<declaration, body>`) and passes the bound arguments to a body
// `CallResult <identifier>(const NativeArguments&)`; the CPython face's body is
// `PyObject* <identifier>(const python::BoundArguments&)` (io_functions.h).
#define VORLAX_IO_FUNCTIONS(X)       \
    X(print, ::vorlax::io::declared::PRINT)     \
    X(write, ::vorlax::io::declared::WRITE)     \
    X(writeln, ::vorlax::io::declared::WRITELN) \
    X(eprint, ::vorlax::io::declared::EPRINT)   \
    X(input, ::vorlax::io::declared::INPUT)     \
    X(open, ::vorlax::io::declared::OPEN)

}  // namespace vorlax::io
