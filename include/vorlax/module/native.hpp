// The native face of a module, from its declarations (part of the module kit: C++20, installed
// under include/vorlax/module/; the module links the runtime, vorlax/module/runtime.hpp).
//
// A module author declares each function once (vorlax/module/declaration.hpp), writes its body on
// bound arguments, and lists both in a `ModuleDefinition`; `VORLAX_NATIVE_MODULE(definition)` then
// defines the plug-in's exports: `vorlax_plugin_init` (the descriptor with its attributes, function
// names and the call/call_method/get_attr/has_attr/release callbacks) and `vorlax_plugin_signatures`
// (the signatures table built from the same declarations). Arguments are bound with the messages of
// the plug-in contract:
//
//   TypeError: {f}() takes {n} positional arguments but {m} were given   (or "from {r} to {n}")
//   TypeError: {f}() got an unexpected keyword argument '{k}'
//   TypeError: {f}() got multiple values for argument '{p}'
//   TypeError: {f}() missing required keyword-only argument '{p}'
//   TypeError: {f}() {p} must be a string                                 (NativeRule::Text)
//   TypeError: {f}() {p} must be an integer / a number / a list / a dict  (Integer, Number, List, Dict)
//   OverflowError: {f}() {p} is out of the range of a signed 32-bit integer (or 64-bit)
//   TypeError: {f}() {p}= {refusal}                                       (NativeRule::Refused)
//   unknown function / unknown method / unknown attribute
//
// Handles. A module's objects live in the runtime's per-thread handle table (add_handle): the kit
// keeps each object with its kind of handle (a HandleType) and its count of references, gives a
// method or attribute the object of the handle it is called with, destroys the object with its
// type's `destroy` when the host gives the last reference back (or the thread ends), and answers a
// handle that is not live on the calling thread with the module's `invalid_handle` text. A module
// keeps no table of its own. A module may have several kinds of handle.
//
// The name searches of `call`, `call_method`, `get_attr` and `has_attr` are unrolled at compile time
// over the registration tables: a few byte compares per entry, each stopping at the first byte
// that differs, and no call.
//
// Everything here is inline; build the module with hidden visibility (vorlax_add_module does), so
// that each library has its own error texts, host table and handles.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vorlax/module/declaration.hpp"
#include "vorlax/module/runtime.hpp"
#include "vorlax/module/signatures.hpp"
#include "vorlax/module/words.hpp"
#include "vorlax/plugin.h"
#include "vorlax/signatures.h"

namespace vorlax::native {

// ---- results ----------------------------------------------------------------------------------

// An immediate value word: None, a boolean, a small integer or a float, which owns nothing. A value
// made through the host table is no immediate (answer it with result_host_value), so there is no
// way to make one from such a value: `of` takes a word only when it is an immediate.
class Immediate {
public:
    static constexpr Immediate none() { return Immediate(VORLAX_NIL); }
    static constexpr Immediate boolean(bool b) { return Immediate(b ? VORLAX_TRUE : VORLAX_FALSE); }
    // A small integer (VORLAX_SMALL_INT_MIN .. VORLAX_SMALL_INT_MAX; anything else is a fault).
    static Immediate integer(int64_t n) noexcept {
        if (n < VORLAX_SMALL_INT_MIN || n > VORLAX_SMALL_INT_MAX) fatal("Immediate::integer(%lld) is no small integer", static_cast<long long>(n));
        return Immediate(vorlax_make_int(n));
    }
    static Immediate number(double d) noexcept { return Immediate(vorlax_make_float(d)); }
    // A word that is an immediate (a lent argument, say); a heap word here is a fault of the module.
    static Immediate of(ValueWord word) noexcept {
        if (vorlax_is_heap(word)) fatal("Immediate::of was given a heap value: answer it with result_host_value");
        return Immediate(word);
    }
    constexpr ValueWord word() const { return m_word; }

private:
    constexpr explicit Immediate(ValueWord word) : m_word(word) {}
    ValueWord m_word;
};

inline CallResult result_value(Immediate value) noexcept { return {value.word(), STATUS_OK, KIND_VALUE, nullptr}; }
inline CallResult result_none() noexcept { return result_value(Immediate::none()); }
inline CallResult result_bool(bool b) noexcept { return result_value(Immediate::boolean(b)); }
// A small integer (VORLAX_SMALL_INT_MIN .. VORLAX_SMALL_INT_MAX).
inline CallResult result_int(int64_t n) noexcept { return result_value(Immediate::integer(n)); }
// A value made through the HostApi during this call; it passes to the host.
inline CallResult result_host_value(ValueWord w) noexcept { return {w, STATUS_OK, KIND_HOST_VALUE, nullptr}; }
// A handle carrying one reference, which the host gives back through `release` (add_handle makes one).
inline CallResult result_handle(uint64_t handle) noexcept { return {handle, STATUS_OK, KIND_HANDLE, nullptr}; }
// An error with a fixed text: a literal that lives as long as the library. Under CPython it raises
// RuntimeError with the text; name the exception with a typed Error to raise another.
inline CallResult result_error(const char* fixed_text) noexcept { return {0, STATUS_ERROR, 0, fixed_text}; }
// An error with a composed text, kept in the calling thread's error text; under CPython a
// RuntimeError, as result_error's.
inline CallResult result_error_text(std::string_view text) noexcept {
    return {0, STATUS_ERROR, 0, store_error_text(text)};
}
// The exit request: status STATUS_EXIT, the code sign-extended, the message "exit(<code>)".
inline CallResult result_exit(int32_t code) noexcept {
    const std::string text = "exit(" + std::to_string(code) + ")";
    return {static_cast<uint64_t>(int64_t{code}), STATUS_EXIT, 0, store_error_text(text)};
}

inline constexpr const char* UNKNOWN_FUNCTION = "unknown function";
inline constexpr const char* UNKNOWN_METHOD = "unknown method";
inline constexpr const char* UNKNOWN_ATTRIBUTE = "unknown attribute";

// Concatenates the parts into one text.
inline std::string compose(std::initializer_list<std::string_view> parts) {
    size_t length = 0;
    for (std::string_view part : parts) length += part.size();
    std::string text;
    text.reserve(length);
    for (std::string_view part : parts) text += part;
    return text;
}

// ---- typed errors -----------------------------------------------------------------------------

// The exception an error is: the first word of its message natively, its class under CPython.
// IOError is CPython's OSError (natively its message says "IOError").
enum class ErrorKind : uint8_t {
    RuntimeError,
    TypeError,
    ValueError,
    OverflowError,
    KeyError,
    IndexError,
    EOFError,
    NotImplementedError,
    OSError,
    IOError,
    FileNotFoundError,
    FileExistsError,
    IsADirectoryError,
    NotADirectoryError,
    PermissionError,
};

constexpr std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::RuntimeError: return "RuntimeError";
    case ErrorKind::TypeError: return "TypeError";
    case ErrorKind::ValueError: return "ValueError";
    case ErrorKind::OverflowError: return "OverflowError";
    case ErrorKind::KeyError: return "KeyError";
    case ErrorKind::IndexError: return "IndexError";
    case ErrorKind::EOFError: return "EOFError";
    case ErrorKind::NotImplementedError: return "NotImplementedError";
    case ErrorKind::OSError: return "OSError";
    case ErrorKind::IOError: return "IOError";
    case ErrorKind::FileNotFoundError: return "FileNotFoundError";
    case ErrorKind::FileExistsError: return "FileExistsError";
    case ErrorKind::IsADirectoryError: return "IsADirectoryError";
    case ErrorKind::NotADirectoryError: return "NotADirectoryError";
    case ErrorKind::PermissionError: return "PermissionError";
    }
    return "RuntimeError";
}

// An error of a known kind. For a system call that failed, `os_error` is its errno and `filename`
// the file it was about (may be empty), and `text` says what was being done (may be empty).
struct Error {
    ErrorKind kind;
    std::string_view text = {};
    int os_error = 0;
    std::string_view filename = {};
};

// The message of an error: "{Kind}: {text}", or for a system error
// "{Kind}: {text}: {description} (os error {N}): '{filename}'", leaving out the text and the file
// name when they are empty.
inline std::string error_message(const Error& error) {
    std::string message(error_kind_name(error.kind));
    message += ": ";
    if (error.os_error == 0) return message.append(error.text);
    if (!error.text.empty()) message.append(error.text).append(": ");
    message += os_error_text(error.os_error);
    if (!error.filename.empty()) message.append(": '").append(error.filename).append("'");
    return message;
}

// The call's answer for `error`: natively its message (error_message), kept in the calling thread's
// error text; under CPython the exception of its kind, a system error with its errno, description
// and file name set (FileNotFoundError(2, 'No such file or directory', 'missing.txt')).
inline CallResult result_error(const Error& error) noexcept {
    const std::string message = error_message(error);
    const char* text = store_error(message, {static_cast<uint8_t>(error.kind), error.os_error,
                                             std::string(error.os_error == 0 ? error.text : std::string_view()),
                                             std::string(error.filename)});
    return {0, STATUS_ERROR, 0, text};
}

// ---- the host's table -------------------------------------------------------------------------

// The host table of the latest vorlax_plugin_init (or, during a call through the CPython face, the
// runtime's own): what bodies make strings, lists and dicts with. Calling it outside both is a
// fault of the host; it ends the process with a message.
inline const HostApi& host() noexcept {
    const HostApi* table = current_host();
    if (table == nullptr) fatal("no host table (vorlax_plugin_init was not called, or was given none)");
    return *table;
}

// A new string made through the host table; it belongs to whoever the caller hands it to.
inline ValueWord make_str(std::string_view text) noexcept { return host().make_str(text.data(), text.size()); }

// ---- reading collections ------------------------------------------------------------------------

// A reader mark on a list, dict or set for the life of the object: the contents may be read while it
// lives (a collection the VM is modifying ends the process with a diagnostic instead).
class ReadingMark {
public:
    explicit ReadingMark(ValueWord collection) noexcept : m_collection(collection) { take_reader_mark(collection); }
    ~ReadingMark() { drop_reader_mark(m_collection); }
    ReadingMark(const ReadingMark&) = delete;
    ReadingMark& operator=(const ReadingMark&) = delete;

private:
    ValueWord m_collection;
};

// The items of a list, read under a reader mark (lent: valid while the view lives).
class ListItems {
public:
    explicit ListItems(ValueWord list) noexcept
        : m_mark(list), m_body(static_cast<const VxListBody*>(vorlax_body(list))) {}
    std::span<const ValueWord> items() const { return {m_body->items, static_cast<size_t>(m_body->length)}; }
    const ValueWord* begin() const { return m_body->items; }
    const ValueWord* end() const { return m_body->items + m_body->length; }
    size_t size() const { return static_cast<size_t>(m_body->length); }

private:
    ReadingMark m_mark;
    const VxListBody* m_body;
};

// The entries of a dict in insertion order, read under a reader mark: each a key (key_value_word
// makes a value of it) and a value word, both lent while the view lives.
class DictItems {
public:
    explicit DictItems(ValueWord dict) noexcept
        : m_mark(dict), m_body(static_cast<const VxDictBody*>(vorlax_body(dict))) {}
    std::span<const VxDictEntry> entries() const { return {m_body->entries, static_cast<size_t>(m_body->length)}; }
    const VxDictEntry* begin() const { return m_body->entries; }
    const VxDictEntry* end() const { return m_body->entries + m_body->length; }
    size_t size() const { return static_cast<size_t>(m_body->length); }

private:
    ReadingMark m_mark;
    const VxDictBody* m_body;
};

// ---- one call ---------------------------------------------------------------------------------

// The keyword arguments of one call as the host passed them: present only when both arrays are
// non-null and the count is above 0. Reads the host's arrays in place.
class Keywords {
public:
    Keywords() = default;
    Keywords(const char* const* names, const ValueWord* values, size_t count)
        : m_names(names), m_values(values), m_count(names != nullptr && values != nullptr ? count : 0) {}

    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // The i-th name as the host passed it (NUL-terminated).
    const char* raw_name(size_t i) const { return m_names[i]; }
    // The i-th name, or the empty name when it is not valid UTF-8 (as the contract counts it).
    std::string_view name(size_t i) const {
        const std::string_view name(m_names[i]);
        return is_valid_utf8(name) ? name : std::string_view{};
    }
    ValueWord value(size_t i) const { return m_values[i]; }

private:
    const char* const* m_names = nullptr;
    const ValueWord* m_values = nullptr;
    size_t m_count = 0;
};

// The arguments of a `call` or `call_method`, lent by the host for the duration of the call.
struct CallArgs {
    const char* name;
    std::span<const ValueWord> positional;
    Keywords keywords;

    CallArgs(const char* name, const ValueWord* args, size_t argc, const char* const* kw_names,
             const ValueWord* kw_values, size_t kw_count)
        : name(name),
          positional(argc == 0 ? std::span<const ValueWord>{} : std::span<const ValueWord>(args, argc)),
          keywords(kw_names, kw_values, kw_count) {}
};

// ---- bound arguments --------------------------------------------------------------------------

// The arguments of one call bound to the parameters of `function`: which parameters were given and
// with what word (lent by the call). The readers give what the parameter's rule makes of a given
// word, or the declared default.
class Arguments {
public:
    explicit Arguments(const Function& function) : m_function(&function) {}

    const Function& function() const { return *m_function; }
    // All positional arguments of a variadic function; empty otherwise.
    std::span<const ValueWord> values() const { return m_values; }

    bool given(size_t index) const { return (m_given >> index) & 1u; }
    // The word given for the parameter, or nil.
    ValueWord word(size_t index) const { return given(index) ? m_words[index] : VORLAX_NIL; }
    // A Text parameter: the string's text (the binder checked it is a string), or the default.
    std::string_view text(size_t index) const {
        if (!given(index)) return m_function->parameters[index].default_text;
        return str_text(m_words[index]);
    }
    // A Truth parameter: the truth value of the given word, or the default.
    bool flag(size_t index) const {
        if (!given(index)) return m_function->parameters[index].default_flag;
        return is_truthy(m_words[index]);
    }
    // An Integer parameter: the given integer (the binder checked its kind and range), or the
    // default.
    int64_t integer(size_t index) const {
        if (!given(index)) return m_function->parameters[index].default_integer;
        int64_t value = 0;
        if (integer_of_word(m_words[index], value) != 1) fatal("integer() of %s(), whose parameter %zu has no Integer rule",
                                                               m_function->name, index);
        return value;
    }
    // A Number parameter: the given number as a double, or the default.
    double number(size_t index) const {
        if (!given(index)) return m_function->parameters[index].default_number;
        double value = 0;
        if (!number_of_word(m_words[index], value)) fatal("number() of %s(), whose parameter %zu has no Number rule",
                                                          m_function->name, index);
        return value;
    }

    // Sets the slots of the first `count` parameters to nil before any is bound: a binder that
    // sets slots by constant index lets the compiler follow each slot on its own, and without this
    // it would warn that a slot may be read uninitialized (it cannot see that a slot is read only
    // when its bit says it was given); the stores it can see overwritten cost nothing.
    [[gnu::always_inline]] void clear_slots(size_t count) {
        for (size_t index = 0; index < count; ++index) m_words[index] = VORLAX_NIL;
    }
    void set_values(std::span<const ValueWord> values) { m_values = values; }
    void set(size_t index, ValueWord w) {
        m_words[index] = w;
        m_given |= uint32_t{1} << index;
    }

private:
    const Function* m_function;
    std::span<const ValueWord> m_values;
    uint32_t m_given = 0;
    ValueWord m_words[MAX_PARAMETERS];  // only the given ones are set and read
};

namespace binding {

inline constexpr size_t NOT_FOUND = SIZE_MAX;

[[gnu::cold]] inline CallResult too_many_positional(const Function& function, size_t given) noexcept {
    const size_t count = positional_count(function);
    const std::string counts = function.required < count
                                   ? "from " + std::to_string(function.required) + " to " + std::to_string(count)
                                   : std::to_string(count);
    return result_error_text(compose({"TypeError: ", function.name, "() takes ", counts, " positional arguments but ",
                                      std::to_string(given), given == 1 ? " was given" : " were given"}));
}

// The refusal of a value given for `parameter`: the TypeError of its rule, or the OverflowError of
// an integer outside its type's range.
[[gnu::cold]] inline CallResult refusal(const Function& function, const Parameter& parameter, ValueWord w) noexcept {
    const char* need = " must be a string";
    switch (parameter.native) {
    case NativeRule::Refused:
        return result_error_text(compose({"TypeError: ", function.name, "() ", parameter.name, "= ", parameter.refusal}));
    case NativeRule::Integer: {
        int64_t value;
        if (integer_of_word(w, value) != -1) {
            return result_error_text(compose({"OverflowError: ", function.name, "() ", parameter.name,
                                              " is out of the range of a signed ",
                                              parameter.type == ParameterType::Int32 ? "32" : "64", "-bit integer"}));
        }
        need = " must be an integer";
        break;
    }
    case NativeRule::Number: need = " must be a number"; break;
    case NativeRule::List: need = " must be a list"; break;
    case NativeRule::Dict: need = " must be a dict"; break;
    default: break;
    }
    return result_error_text(compose({"TypeError: ", function.name, "() ", parameter.name, need}));
}

[[gnu::cold]] inline CallResult unexpected_keyword(const Function& function, std::string_view keyword) noexcept {
    return result_error_text(
        compose({"TypeError: ", function.name, "() got an unexpected keyword argument '", keyword, "'"}));
}

[[gnu::cold]] inline CallResult multiple_values(const Function& function, std::string_view parameter) noexcept {
    return result_error_text(
        compose({"TypeError: ", function.name, "() got multiple values for argument '", parameter, "'"}));
}

[[gnu::cold]] inline CallResult missing_keyword_only(const Function& function, std::string_view parameter) noexcept {
    return result_error_text(
        compose({"TypeError: ", function.name, "() missing required keyword-only argument '", parameter, "'"}));
}

// The unexpected keyword of a call refused before its name is looked up: the name as the host gave
// it, each ill-formed UTF-8 sequence shown as U+FFFD.
[[gnu::cold]] inline CallResult unexpected_keyword(const char* called, std::string_view keyword) noexcept {
    return result_error_text(compose(
        {"TypeError: ", decode_utf8_lossy(called), "() got an unexpected keyword argument '", keyword, "'"}));
}

// Whether the NUL-terminated `raw` is `name`, compared a byte at a time up to the first
// difference, so never beyond the end of `raw`.
[[gnu::always_inline]] inline bool names(const char* raw, std::string_view name) {
#pragma GCC unroll 16
    for (size_t i = 0; i < name.size(); ++i) {
        if (raw[i] != name[i]) return false;
    }
    return raw[name.size()] == '\0';
}

// The name a registration entry answers to: its declaration's, or its own.
template <class Entry>
[[gnu::always_inline]] constexpr const char* entry_name(const Entry& entry) {
    if constexpr (requires { entry.declaration->name; }) {
        return entry.declaration->name;
    } else {
        return entry.name;
    }
}

// The entry of the constant table that `table()` answers whose name is `raw`, or null. The table
// and its names are constants, so with the search inlined the compiler unrolls it into a few byte
// compares per entry.
template <class Table, size_t... I>
[[gnu::always_inline]] inline auto find_entry(const char* raw, Table table, std::index_sequence<I...>) {
    using Entry = std::remove_cvref_t<decltype(table()[0])>;
    const Entry* found = nullptr;
    (void)raw;  // an empty table looks at no name
    (void)((names(raw, entry_name(table()[I])) ? (found = &table()[I], true) : false) || ...);
    return found;
}

// Whether the parameter's rule takes the word, in the range of its type.
[[gnu::always_inline]] inline bool accepts(const Parameter& parameter, ValueWord w) {
    switch (parameter.native) {
    case NativeRule::Text: return is_str(w);
    case NativeRule::Refused: return false;
    case NativeRule::AsGiven:
    case NativeRule::Truth: return true;
    case NativeRule::Integer: {
        int64_t value;
        if (integer_of_word(w, value) != 1) return false;
        return parameter.type != ParameterType::Int32 || (value >= INT32_MIN && value <= INT32_MAX);
    }
    case NativeRule::Number: {
        double value;
        return number_of_word(w, value);
    }
    case NativeRule::List: return vorlax_is_kind(w, VORLAX_KIND_LIST) != 0;
    case NativeRule::Dict: return vorlax_is_kind(w, VORLAX_KIND_DICT) != 0;
    }
    return true;
}

// Binds the keyword argument `k` of `call` to parameter I, the one it names. The parameter is a
// constant, so its rule is decided when the module is compiled.
template <const Function& function, size_t I>
[[gnu::always_inline]] inline bool bind_keyword(const CallArgs& call, size_t k, Arguments& out, CallResult& failure) {
    constexpr const Parameter& parameter = function.parameters[I];
    if (out.given(I) && function.native_keywords == NativeKeywords::Bound) {
        failure = multiple_values(function, parameter.name);
        return false;
    }
    const ValueWord w = call.keywords.value(k);
    if (!accepts(parameter, w)) {
        failure = refusal(function, parameter, w);
        return false;
    }
    out.set(I, w);
    return true;
}

// Binds every keyword argument of `call` to the parameter it names, searched in declaration order
// with the comparisons unrolled (as the registration tables are searched).
template <const Function& function, size_t... I>
[[gnu::always_inline]] inline bool bind_keywords(const CallArgs& call, Arguments& out, CallResult& failure,
                                                 std::index_sequence<I...>) {
    for (size_t k = 0; k < call.keywords.size(); ++k) {
        const char* raw = call.keywords.raw_name(k);
        (void)raw;  // a function without parameters compares no name
        bool named = false, bound = false;
        (void)((names(raw, function.parameters[I].name)
                    ? (named = true, bound = bind_keyword<function, I>(call, k, out, failure), true)
                    : false) ||
               ...);
        if (!named) {
            failure = unexpected_keyword(function, call.keywords.name(k));
            return false;
        }
        if (!bound) return false;
    }
    return true;
}

// Binds `call` to `function` into `out`; true on success, else false with the failure that answers
// the call.
template <const Function& function>
[[gnu::always_inline]] inline bool bind(const CallArgs& call, Arguments& out, CallResult& failure) {
    out.clear_slots(function.parameters.size());
    const std::span<const Parameter> parameters = function.parameters;
    if (function.variadic) {
        out.set_values(call.positional);
    } else {
        size_t filled = call.positional.size();
        const size_t count = positional_count(function);
        if (filled > count) {
            if (function.native_extra == NativeExtra::Refused) {
                failure = too_many_positional(function, filled);
                return false;
            }
            filled = count;
        }
        for (size_t index = 0; index < filled; ++index) {
            const ValueWord w = call.positional[index];
            if (!accepts(parameters[index], w)) {
                failure = refusal(function, parameters[index], w);
                return false;
            }
            out.set(index, w);
        }
    }
    if constexpr (function.native_keywords != NativeKeywords::Ignored) {
        if (!bind_keywords<function>(call, out, failure, std::make_index_sequence<function.parameters.size()>{})) {
            return false;
        }
    }
    if (function.native_missing) {
        for (size_t index = 0; index < function.required; ++index) {
            if (!out.given(index)) {
                failure = result_error(function.native_missing);
                return false;
            }
        }
    }
    for (size_t index = function.required; index < parameters.size(); ++index) {
        if (parameters[index].required && !out.given(index)) {
            failure = missing_keyword_only(function, parameters[index].name);
            return false;
        }
    }
    return true;
}

}  // namespace binding

// Binds a call to `declaration` and runs `body` with the bound arguments; a binding failure is the
// call's answer.
template <const Function& declaration, CallResult (*body)(const Arguments&)>
CallResult bound_call(const CallArgs& call) noexcept {
    static_assert(is_well_formed(declaration), "a declaration the binder cannot take");
    Arguments arguments(declaration);
    CallResult failure{};
    if (!binding::bind<declaration>(call, arguments, failure)) return failure;
    return body(arguments);
}

// A handle a method or attribute is called with: its number and the object the module added with
// it (of the method's kind of handle).
struct HandleRef {
    uint64_t id;
    void* object;
    template <class T>
    T& get() const {
        return *static_cast<T*>(object);
    }
};

// The handle a method is called with: its number, the kind of handle the method is of, and what
// the call answers when the number names no object of that kind on this thread.
struct MethodTarget {
    uint64_t handle;
    const void* type;
    const char* invalid_handle;
};

// The same for a method of a handle: the arguments are bound first, then the handle's object is
// looked up, so a call that the binder refuses says so whatever the handle.
template <const Function& declaration, CallResult (*body)(HandleRef, const Arguments&)>
CallResult bound_method_call(const MethodTarget& target, const CallArgs& call) noexcept {
    static_assert(is_well_formed(declaration), "a declaration the binder cannot take");
    Arguments arguments(declaration);
    CallResult failure{};
    if (!binding::bind<declaration>(call, arguments, failure)) return failure;
    void* object = handle_object(target.handle, target.type);
    if (object == nullptr) return result_error(target.invalid_handle);
    return body(HandleRef{target.handle, object}, arguments);
}

// ---- registration tables ----------------------------------------------------------------------

// A module attribute: its value is made once, while the first vorlax_plugin_init builds the
// descriptor, in table order.
struct AttributeValue {
    ValueWord value;
    uint32_t kind;  // ATTR_HOST_VALUE for a value made through the host table, else ATTR_IMMEDIATE
};
struct ModuleAttribute {
    const char* name;
    AttributeValue (*make)(const HostApi& host);
    // The attribute's annotation in the type stubs of the CPython face (`object` when empty).
    std::string_view python_type = {};
};

struct FunctionEntry {
    const Function* declaration;
    CallResult (*call)(const CallArgs& call) noexcept;
    // The body itself, which the CPython face (vorlax/module/python_words.hpp) calls too.
    CallResult (*body)(const Arguments&) = nullptr;
};
struct MethodEntry {
    const Function* declaration;
    // The target by reference: passed by value, its three words would go through the stack in
    // two stores and loads of different widths, and each load would wait for its stores.
    CallResult (*call)(const MethodTarget& target, const CallArgs& call) noexcept;
    CallResult (*body)(HandleRef, const Arguments&) = nullptr;
};
// An attribute of a handle, read by `get_attr`.
struct HandleAttribute {
    const char* name;
    CallResult (*get)(HandleRef self) noexcept;
    // The attribute's annotation in the type stubs of the CPython face (`object` when empty).
    std::string_view python_type = {};
};

// The table entry of a function, from its declaration and body. A declaration that the binders
// cannot take, or that does not say what the function does (a summary and a line on every
// parameter), does not compile, and the error names it.
template <const Function& declaration, CallResult (*body)(const Arguments&)>
constexpr FunctionEntry function() {
    static_assert(is_well_formed(declaration),
                  "this declaration (named in the instantiation above) is not one the binders can take");
    static_assert(is_documented(declaration),
                  "this declaration (named in the instantiation above) has no summary, or a parameter has no doc");
    return {&declaration, bound_call<declaration, body>, body};
}
template <const Function& declaration, CallResult (*body)(HandleRef, const Arguments&)>
constexpr MethodEntry method() {
    static_assert(is_well_formed(declaration),
                  "this declaration (named in the instantiation above) is not one the binders can take");
    static_assert(is_documented(declaration),
                  "this declaration (named in the instantiation above) has no summary, or a parameter has no doc");
    return {&declaration, bound_method_call<declaration, body>, body};
}

// How `call_method` takes keyword arguments.
enum class MethodKeywords : uint8_t {
    Declared,  // as each method's declaration binds them
    // Methods take no keywords: a call with keywords is refused before the method name is looked
    // up, with "TypeError: {name}() got an unexpected keyword argument '{first keyword}'", the name
    // as the host gave it (so an unknown name with keywords answers that too).
    Refused,
};

// How the objects of a kind of handle end: a function of the object. It has no default and takes
// no null, so a HandleType that leaves it out (or gives nullptr) does not compile: an object whose
// end nobody wrote would never be freed. (A check of the pointer itself cannot be a constant
// expression in every build: GCC's -fsanitize=undefined makes the comparison a run-time one.)
struct HandleDestroy {
    constexpr HandleDestroy(void (*destroy)(void* object) noexcept) : function(destroy) {}
    HandleDestroy(std::nullptr_t) = delete;
    void (*function)(void* object) noexcept;
};

// A kind of handle the module answers: its methods, its attributes, and what ends its objects.
// The objects live in the runtime's handle table (add_handle below): `destroy` runs when the host
// gives the last reference back or the thread ends, `released` (may be null) each time a reference
// is given back while others remain. A HandleType without `destroy` does not compile.
struct HandleType {
    const char* name;
    const char* summary;
    std::span<const MethodEntry> methods;
    std::span<const HandleAttribute> attributes;
    HandleDestroy destroy;
    void (*released)(void* object) noexcept = nullptr;
    MethodKeywords method_keywords = MethodKeywords::Declared;
    // What `get_attr` answers for the name of a method (which is no attribute): null answers
    // "unknown attribute", as for any other name.
    CallResult (*method_attribute)(uint64_t handle, const Function& method) noexcept = nullptr;
};

// The `destroy` of a HandleType whose objects are made with `new T`.
template <class T>
void delete_object(void* object) noexcept {
    delete static_cast<T*>(object);
}

// Puts `object` (the module's, ended by the type's destroy) into the calling thread's handle table
// with one reference, and answers the call with its handle.
template <class T>
CallResult result_new_handle(const HandleType& type, T* object) noexcept {
    return result_handle(add_handle(&type, object, type.released, type.destroy.function));
}

struct ModuleDefinition {
    const char* name;
    const char* version;
    std::span<const ModuleAttribute> attributes;
    std::span<const FunctionEntry> functions;
    // The kinds of handle the module answers (empty: none). A body answers only handles of these.
    std::span<const HandleType* const> handles = {};
    // Whether `vorlax_plugin_init` keeps its host table for the bodies (`host()`, `make_str`).
    // false: the table serves only while the first call makes the attribute values, and is never
    // stored (for a module whose bodies make no values).
    bool keeps_host = true;
    // What a method or attribute answers for a handle that is not live on the calling thread.
    const char* invalid_handle = "invalid handle";
    // The CPython face: the module's docstring, and whether its functions and handle methods carry
    // their summaries as __doc__ (besides their __text_signature__). Null: __doc__ None for all, as
    // io and sys keep it.
    const char* python_doc = nullptr;
};

// ---- the plug-in --------------------------------------------------------------------------------

namespace detail {

// The index of the handle type `type` in the module's list, or SIZE_MAX.
inline size_t type_index(std::span<const HandleType* const> handles, const void* type) {
    for (size_t i = 0; i < handles.size(); ++i) {
        if (handles[i] == type) return i;
    }
    return SIZE_MAX;
}

}  // namespace detail

// The answer of a body, checked before the host sees it: a handle of a kind the module does not
// list is given back and refused (the host could never call it), every other answer goes on.
// (The handle's check is kept out of line: the answers that are no handle, the common case, pass
// with one compare and leave the caller's frame small.)
[[gnu::noinline]] inline CallResult checked_handle(CallResult result, std::span<const HandleType* const> handles,
                                                   const char* function) noexcept {
    if (detail::type_index(handles, handle_type(result.value)) == SIZE_MAX) {
        release_handle(result.value);
        return result_error(Error{ErrorKind::RuntimeError,
                                  compose({function, "() answered a handle of a kind its module does not list"})});
    }
    return result;
}

// The answer a body has just stored is read field by field, at each field's own width, into
// registers (the empty statement keeps the compiler from joining the loads): a wider load over
// several of those stores, as a copy of the record would make, cannot take its bytes from stores
// still on their way to memory and waits for them, which after a system call in the body (a
// print, a read) is most of the dispatch's time.
[[gnu::always_inline]] inline CallResult checked_result(const CallResult& made, std::span<const HandleType* const> handles,
                                                        const char* function) noexcept {
    ValueWord value = made.value;
    uint32_t status = made.status;
    uint32_t kind = made.kind;
    const char* message = made.message;
    __asm__("" : "+r"(value), "+r"(status), "+r"(kind), "+r"(message));
    if (status == STATUS_OK && kind == KIND_HANDLE) [[unlikely]] {
        return checked_handle(made, handles, function);
    }
    return CallResult{value, status, kind, message};
}


// The callbacks and exports of the module `definition`.
template <const ModuleDefinition& definition>
class Module {
    static constexpr size_t ATTRIBUTES = definition.attributes.size();
    static constexpr size_t FUNCTIONS = definition.functions.size();
    static constexpr size_t HANDLE_TYPES = definition.handles.size();

    // Every function and method says what it does (entries made with function<>() and method<>()
    // are checked there, naming the declaration; this covers entries written out by hand).
    static constexpr bool documented() {
        for (const FunctionEntry& entry : definition.functions) {
            if (!is_documented(*entry.declaration)) return false;
        }
        for (const HandleType* type : definition.handles) {
            for (const MethodEntry& entry : type->methods) {
                if (!is_documented(*entry.declaration)) return false;
            }
        }
        return true;
    }
    static_assert(documented(), "a function or method without a summary, or a parameter without its line");

    // The searches of the registration tables, unrolled (binding::find_entry).
    [[gnu::always_inline]] static const FunctionEntry* find_function(const char* name) {
        return binding::find_entry(name, [] { return definition.functions; }, std::make_index_sequence<FUNCTIONS>{});
    }
    template <size_t T>
    [[gnu::always_inline]] static const MethodEntry* find_method(const char* name) {
        return binding::find_entry(name, [] { return definition.handles[T]->methods; },
                                   std::make_index_sequence<definition.handles[T]->methods.size()>{});
    }
    template <size_t T>
    [[gnu::always_inline]] static const HandleAttribute* find_attribute(const char* name) {
        return binding::find_entry(name, [] { return definition.handles[T]->attributes; },
                                   std::make_index_sequence<definition.handles[T]->attributes.size()>{});
    }

    // The index of the kind of `handle` on this thread: its own, or with one kind in the module
    // that one (so the name of a member is looked at before the handle, as with one kind always).
    static size_t kind_of(uint64_t handle) {
        if constexpr (HANDLE_TYPES == 1) {
            return 0;
        } else {
            return detail::type_index(definition.handles, handle_type(handle));
        }
    }

    template <size_t T>
    static CallResult call_method_of(uint64_t handle, const CallArgs& call) noexcept {
        constexpr const HandleType& type = *definition.handles[T];
        if constexpr (type.method_keywords == MethodKeywords::Refused) {
            if (!call.keywords.empty()) return binding::unexpected_keyword(call.name, call.keywords.name(0));
        }
        const MethodEntry* entry = find_method<T>(call.name);
        if (entry == nullptr) return result_error(UNKNOWN_METHOD);
        const MethodTarget target{handle, &type, definition.invalid_handle};
        return checked_result(entry->call(target, call), definition.handles, entry->declaration->name);
    }

    template <size_t T>
    static CallResult get_attr_of(uint64_t handle, const char* name) noexcept {
        constexpr const HandleType& type = *definition.handles[T];
        if (const HandleAttribute* attribute = find_attribute<T>(name)) {
            void* object = handle_object(handle, &type);
            if (object == nullptr) return result_error(definition.invalid_handle);
            return attribute->get(HandleRef{handle, object});
        }
        if constexpr (type.method_attribute != nullptr) {
            if (const MethodEntry* entry = find_method<T>(name)) return type.method_attribute(handle, *entry->declaration);
        }
        return result_error(UNKNOWN_ATTRIBUTE);
    }

    template <size_t T>
    static uint8_t has_attr_of(const char* name) noexcept {
        return find_attribute<T>(name) != nullptr || find_method<T>(name) != nullptr;
    }

    // The same over the kind at run time, with the calls unrolled over the module's kinds.
    template <class Answer, class Each, size_t... T>
    static Answer dispatch(size_t kind, Answer none, Each each, std::index_sequence<T...>) {
        Answer answer = none;
        (void)((kind == T ? (answer = each(std::integral_constant<size_t, T>{}), true) : false) || ...);
        return answer;
    }

public:
    [[gnu::hot]] static CallResult call(const char* name, const ValueWord* args, size_t argc,
                                        const char* const* kw_names, const ValueWord* kw_values,
                                        size_t kw_count) noexcept {
        const FunctionEntry* entry = find_function(name);
        if (entry == nullptr) return result_error(UNKNOWN_FUNCTION);
        if constexpr (HANDLE_TYPES == 0) {
            return entry->call(CallArgs(name, args, argc, kw_names, kw_values, kw_count));
        } else {
            return checked_result(entry->call(CallArgs(name, args, argc, kw_names, kw_values, kw_count)),
                                  definition.handles, entry->declaration->name);
        }
    }

    [[gnu::hot]] static CallResult call_method(uint64_t handle, const char* name, const ValueWord* args, size_t argc,
                                               const char* const* kw_names, const ValueWord* kw_values,
                                               size_t kw_count) noexcept {
        const CallArgs call(name, args, argc, kw_names, kw_values, kw_count);
        return dispatch(kind_of(handle), result_error(definition.invalid_handle),
                        [&](auto T) { return call_method_of<T.value>(handle, call); },
                        std::make_index_sequence<HANDLE_TYPES>{});
    }

    static CallResult get_attr(uint64_t handle, const char* name) noexcept {
        return dispatch(kind_of(handle), result_error(definition.invalid_handle),
                        [&](auto T) { return get_attr_of<T.value>(handle, name); },
                        std::make_index_sequence<HANDLE_TYPES>{});
    }

    // The members of the handle's kind (with one kind in the module, the handle itself is not
    // looked at).
    static uint8_t has_attr(uint64_t handle, const char* name) noexcept {
        return dispatch(kind_of(handle), uint8_t{0}, [&](auto T) { return has_attr_of<T.value>(name); },
                        std::make_index_sequence<HANDLE_TYPES>{});
    }

    static void release(uint64_t handle) noexcept { release_handle(handle); }

    // vorlax_plugin_init: keeps the latest host table for the bodies; the first call builds the
    // descriptor (concurrent first callers wait until it is complete), every call answers it.
    // A module that does not keep the table (keeps_host false) uses only the first call's.
    static const PluginDescriptor* init(const HostApi* host_table) noexcept {
        if constexpr (definition.keeps_host) {
            if (host_table != nullptr) keep_host(host_table);
        }
        std::call_once(s_once, [host_table] { build(host_table); });
        return &s_descriptor;
    }

    // vorlax_plugin_signatures: the functions in descriptor order, then the kinds of handle.
    static const PluginSignatures* signatures() noexcept {
        std::call_once(s_signatures_once, [] {
            std::vector<const Function*> functions;
            for (const FunctionEntry& entry : definition.functions) functions.push_back(entry.declaration);
            std::vector<HandleSignatures> handles;
            for (const HandleType* type : definition.handles) {
                HandleSignatures& kind = handles.emplace_back(HandleSignatures{.name = type->name, .summary = type->summary});
                for (const MethodEntry& entry : type->methods) kind.methods.push_back(entry.declaration);
                for (const HandleAttribute& attribute : type->attributes) kind.attributes.push_back(attribute.name);
            }
            s_signatures = build_signatures(definition.name, functions, handles);
        });
        return s_signatures;
    }

private:
    static void build(const HostApi* host_table) noexcept {
        if (ATTRIBUTES != 0 && host_table == nullptr) {
            fatal("vorlax_plugin_init of module %s was called without a host table", definition.name);
        }
        for (size_t i = 0; i < ATTRIBUTES; ++i) {
            const AttributeValue made = definition.attributes[i].make(*host_table);
            s_attributes[i] = {definition.attributes[i].name, made.value, made.kind, 0};
        }
        for (size_t i = 0; i < FUNCTIONS; ++i) s_names[i] = definition.functions[i].declaration->name;
        s_descriptor.magic = PLUGIN_MAGIC;
        s_descriptor.abi_version = PLUGIN_ABI_VERSION;
        s_descriptor.name = definition.name;
        s_descriptor.version = definition.version;
        s_descriptor.attr_count = static_cast<uint32_t>(ATTRIBUTES);
        s_descriptor.attrs = ATTRIBUTES == 0 ? nullptr : s_attributes.data();
        s_descriptor.func_count = static_cast<uint32_t>(FUNCTIONS);
        s_descriptor.func_names = s_names.data();
        s_descriptor.call = call;
        if constexpr (HANDLE_TYPES != 0) {
            s_descriptor.call_method = call_method;
            s_descriptor.get_attr = get_attr;
            s_descriptor.release = release;
            s_descriptor.has_attr = has_attr;
        }
    }

    static inline std::once_flag s_once;
    static inline PluginDescriptor s_descriptor{};
    static inline std::array<AttrEntry, ATTRIBUTES> s_attributes{};
    static inline std::array<const char*, FUNCTIONS> s_names{};
    static inline std::once_flag s_signatures_once;
    static inline const PluginSignatures* s_signatures = nullptr;
};

}  // namespace vorlax::native

// Defines the plug-in's two exports for the ModuleDefinition `definition` (a constant at namespace
// scope, named with its namespace). Use once per library.
#define VORLAX_NATIVE_MODULE(definition)                                                              \
    namespace vorlax {                                                                                \
    const PluginDescriptor* vorlax_plugin_init(const HostApi* host) noexcept {                        \
        return ::vorlax::native::Module<definition>::init(host);                                      \
    }                                                                                                 \
    const PluginSignatures* vorlax_plugin_signatures() noexcept {                                     \
        return ::vorlax::native::Module<definition>::signatures();                                    \
    }                                                                                                 \
    }                                                                                                 \
    static_assert(true, "")
