// The native face of a module, from its declarations (part of the module kit: C++20, header-only,
// installed under include/vorlax/module/).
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
//   TypeError: {f}() {p} must be a string                                 (NativeRule::Text)
//   TypeError: {f}() {p}= {refusal}                                       (NativeRule::Refused)
//   unknown function / unknown method / unknown attribute
//
// The name searches of `call`, `call_method`, `get_attr` and `has_attr` are unrolled at compile time
// over the registration tables: a few byte compares per entry, each stopping at the first byte
// that differs, and no call.
//
// Rests on the public headers (vorlax/plugin.h, signatures.h, value.h, heap.h) and the runtime
// every module links (vorlax/module/runtime.hpp). Everything here is inline; build the module with
// hidden visibility (vorlax_add_module does), so that each library has its own error texts and host
// table.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vorlax/module/declaration.hpp"
#include "vorlax/module/signatures.hpp"
#include "vorlax/module/words.hpp"
#include "vorlax/plugin.h"
#include "vorlax/signatures.h"

namespace vorlax::native {

// Error texts live in the calling thread's error text of this library (store_error_text of
// vorlax/module/runtime.hpp).

// ---- results ----------------------------------------------------------------------------------

// An immediate value word: None, a boolean or a small integer.
inline CallResult result_value(ValueWord w) noexcept { return {w, STATUS_OK, KIND_VALUE, nullptr}; }
inline CallResult result_none() noexcept { return result_value(VORLAX_NIL); }
inline CallResult result_bool(bool b) noexcept { return result_value(vorlax_make_bool(b)); }
// A small integer (VORLAX_SMALL_INT_MIN .. VORLAX_SMALL_INT_MAX).
inline CallResult result_int(int64_t n) noexcept { return result_value(vorlax_make_int(n)); }
// A value made through the HostApi during this call; it passes to the host.
inline CallResult result_host_value(ValueWord w) noexcept { return {w, STATUS_OK, KIND_HOST_VALUE, nullptr}; }
// A handle carrying one reference, which the host gives back through `release`.
inline CallResult result_handle(uint64_t handle) noexcept { return {handle, STATUS_OK, KIND_HANDLE, nullptr}; }
// An error with a fixed text: a literal that lives as long as the library.
inline CallResult result_error(const char* fixed_text) noexcept { return {0, STATUS_ERROR, 0, fixed_text}; }
// An error with a composed text, kept in the calling thread's error text.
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
    // An integer parameter: the given small integer, or the default; `fallback` for a given word
    // that is not a small integer (check with `word` when that matters).
    int64_t integer(size_t index, int64_t fallback = 0) const {
        if (!given(index)) return m_function->parameters[index].default_integer;
        return is_small_int(m_words[index]) ? vorlax_as_int(m_words[index]) : fallback;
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

[[gnu::cold]] inline CallResult refusal(const Function& function, const Parameter& parameter) noexcept {
    if (parameter.native == NativeRule::Refused) {
        return result_error_text(compose({"TypeError: ", function.name, "() ", parameter.name, "= ", parameter.refusal}));
    }
    return result_error_text(compose({"TypeError: ", function.name, "() ", parameter.name, " must be a string"}));
}

[[gnu::cold]] inline CallResult unexpected_keyword(const Function& function, std::string_view keyword) noexcept {
    return result_error_text(
        compose({"TypeError: ", function.name, "() got an unexpected keyword argument '", keyword, "'"}));
}

[[gnu::cold]] inline CallResult multiple_values(const Function& function, std::string_view parameter) noexcept {
    return result_error_text(
        compose({"TypeError: ", function.name, "() got multiple values for argument '", parameter, "'"}));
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
    (void)((names(raw, entry_name(table()[I])) ? (found = &table()[I], true) : false) || ...);
    return found;
}

[[gnu::always_inline]] inline size_t find_parameter(const Function& function, const char* raw) {
#pragma GCC unroll 8
    for (size_t index = 0; index < function.parameters.size(); ++index) {
        if (names(raw, function.parameters[index].name)) return index;
    }
    return NOT_FOUND;
}

[[gnu::always_inline]] inline bool accepts(const Parameter& parameter, ValueWord w) {
    switch (parameter.native) {
    case NativeRule::Text: return is_str(w);
    case NativeRule::Refused: return false;
    case NativeRule::AsGiven:
    case NativeRule::Truth: return true;
    }
    return true;
}

// Binds `call` to `function` into `out`; null on success, else the failure that answers the call.
[[gnu::always_inline]] inline bool bind(const Function& function, const CallArgs& call, Arguments& out,
                                        CallResult& failure) {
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
                failure = refusal(function, parameters[index]);
                return false;
            }
            out.set(index, w);
        }
    }
    if (function.native_keywords != NativeKeywords::Ignored) {
        for (size_t k = 0; k < call.keywords.size(); ++k) {
            const size_t index = find_parameter(function, call.keywords.raw_name(k));
            if (index == NOT_FOUND) {
                failure = unexpected_keyword(function, call.keywords.name(k));
                return false;
            }
            if (out.given(index) && function.native_keywords == NativeKeywords::Bound) {
                failure = multiple_values(function, parameters[index].name);
                return false;
            }
            const ValueWord w = call.keywords.value(k);
            if (!accepts(parameters[index], w)) {
                failure = refusal(function, parameters[index]);
                return false;
            }
            out.set(index, w);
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
    if (!binding::bind(declaration, call, arguments, failure)) return failure;
    return body(arguments);
}

// The same for a method of a handle.
template <const Function& declaration, CallResult (*body)(uint64_t, const Arguments&)>
CallResult bound_method_call(uint64_t handle, const CallArgs& call) noexcept {
    static_assert(is_well_formed(declaration), "a declaration the binder cannot take");
    Arguments arguments(declaration);
    CallResult failure{};
    if (!binding::bind(declaration, call, arguments, failure)) return failure;
    return body(handle, arguments);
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
    CallResult (*call)(uint64_t handle, const CallArgs& call) noexcept;
    CallResult (*body)(uint64_t, const Arguments&) = nullptr;
};
// An attribute of a handle, read by `get_attr`.
struct HandleAttribute {
    const char* name;
    CallResult (*get)(uint64_t handle) noexcept;
    // The attribute's annotation in the type stubs of the CPython face (`object` when empty).
    std::string_view python_type = {};
};

// The table entry of a function, from its declaration and body.
template <const Function& declaration, CallResult (*body)(const Arguments&)>
constexpr FunctionEntry function() {
    return {&declaration, bound_call<declaration, body>, body};
}
template <const Function& declaration, CallResult (*body)(uint64_t, const Arguments&)>
constexpr MethodEntry method() {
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

// The module's kind of handle: its methods, its attributes and how a reference is given back.
// The module keeps its objects (a handle is a number the module chooses); `release` drops one
// reference and ignores unknown handles.
struct HandleType {
    const char* name;
    const char* summary;
    std::span<const MethodEntry> methods;
    std::span<const HandleAttribute> attributes;
    void (*release)(uint64_t handle) noexcept;
    MethodKeywords method_keywords = MethodKeywords::Declared;
    // What `get_attr` answers for the name of a method (which is no attribute): null answers
    // "unknown attribute", as for any other name.
    CallResult (*method_attribute)(uint64_t handle, const Function& method) noexcept = nullptr;
};

struct ModuleDefinition {
    const char* name;
    const char* version;
    std::span<const ModuleAttribute> attributes;
    std::span<const FunctionEntry> functions;
    const HandleType* handle = nullptr;  // null: the module answers no handles
    // Whether `vorlax_plugin_init` keeps its host table for the bodies (`host()`, `make_str`).
    // false: the table serves only while the first call makes the attribute values, and is never
    // stored (for a module whose bodies make no values).
    bool keeps_host = true;
};

// ---- the plug-in --------------------------------------------------------------------------------

namespace detail {
// The handle's methods and attributes of `definition`, empty for a module without handles.
template <const ModuleDefinition& definition>
constexpr std::span<const MethodEntry> handle_methods() {
    if constexpr (definition.handle != nullptr) {
        return definition.handle->methods;
    } else {
        return {};
    }
}
template <const ModuleDefinition& definition>
constexpr std::span<const HandleAttribute> handle_attributes() {
    if constexpr (definition.handle != nullptr) {
        return definition.handle->attributes;
    } else {
        return {};
    }
}
}  // namespace detail

// The callbacks and exports of the module `definition`.
template <const ModuleDefinition& definition>
class Module {
    static constexpr size_t ATTRIBUTES = definition.attributes.size();
    static constexpr size_t FUNCTIONS = definition.functions.size();
    static constexpr bool HAS_HANDLES = definition.handle != nullptr;

    static constexpr size_t METHODS = detail::handle_methods<definition>().size();
    static constexpr size_t HANDLE_ATTRIBUTES = detail::handle_attributes<definition>().size();

    // The searches of the registration tables, unrolled (binding::find_entry).
    [[gnu::always_inline]] static const FunctionEntry* find_function(const char* name) {
        return binding::find_entry(name, [] { return definition.functions; }, std::make_index_sequence<FUNCTIONS>{});
    }
    [[gnu::always_inline]] static const MethodEntry* find_method(const char* name) {
        return binding::find_entry(name, [] { return detail::handle_methods<definition>(); },
                                   std::make_index_sequence<METHODS>{});
    }
    [[gnu::always_inline]] static const HandleAttribute* find_attribute(const char* name) {
        return binding::find_entry(name, [] { return detail::handle_attributes<definition>(); },
                                   std::make_index_sequence<HANDLE_ATTRIBUTES>{});
    }

    static constexpr bool well_formed() {
        for (const FunctionEntry& entry : definition.functions) {
            if (!is_documented(*entry.declaration)) return false;
        }
        if constexpr (HAS_HANDLES) {
            for (const MethodEntry& entry : definition.handle->methods) {
                if (!is_documented(*entry.declaration)) return false;
            }
        }
        return true;
    }
    static_assert(well_formed(), "a function or method without a summary, or a parameter without its line");

public:
    [[gnu::hot]] static CallResult call(const char* name, const ValueWord* args, size_t argc,
                                        const char* const* kw_names, const ValueWord* kw_values,
                                        size_t kw_count) noexcept {
        const FunctionEntry* entry = find_function(name);
        if (entry == nullptr) return result_error(UNKNOWN_FUNCTION);
        return entry->call(CallArgs(name, args, argc, kw_names, kw_values, kw_count));
    }

    [[gnu::hot]] static CallResult call_method(uint64_t handle, const char* name, const ValueWord* args, size_t argc,
                                               const char* const* kw_names, const ValueWord* kw_values,
                                               size_t kw_count) noexcept {
        if constexpr (HAS_HANDLES) {
            const CallArgs call(name, args, argc, kw_names, kw_values, kw_count);
            if constexpr (definition.handle->method_keywords == MethodKeywords::Refused) {
                if (!call.keywords.empty()) return binding::unexpected_keyword(name, call.keywords.name(0));
            }
            const MethodEntry* entry = find_method(name);
            if (entry == nullptr) return result_error(UNKNOWN_METHOD);
            return entry->call(handle, call);
        } else {
            return result_error(UNKNOWN_METHOD);
        }
    }

    static CallResult get_attr(uint64_t handle, const char* name) noexcept {
        if constexpr (HAS_HANDLES) {
            if (const HandleAttribute* attribute = find_attribute(name)) return attribute->get(handle);
            if constexpr (definition.handle->method_attribute != nullptr) {
                if (const MethodEntry* entry = find_method(name)) {
                    return definition.handle->method_attribute(handle, *entry->declaration);
                }
            }
        }
        return result_error(UNKNOWN_ATTRIBUTE);
    }

    // The members of every handle: the handle itself is not looked at.
    static uint8_t has_attr(uint64_t, const char* name) noexcept {
        if constexpr (HAS_HANDLES) {
            return find_attribute(name) != nullptr || find_method(name) != nullptr;
        }
        return 0;
    }

    static void release(uint64_t handle) noexcept {
        if constexpr (HAS_HANDLES) definition.handle->release(handle);
    }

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

    // vorlax_plugin_signatures: the functions in descriptor order, then the kind of handle.
    static const PluginSignatures* signatures() noexcept {
        std::call_once(s_signatures_once, [] {
            std::vector<const Function*> functions;
            for (const FunctionEntry& entry : definition.functions) functions.push_back(entry.declaration);
            if constexpr (HAS_HANDLES) {
                HandleSignatureSpec handle{.name = definition.handle->name, .summary = definition.handle->summary};
                for (const MethodEntry& entry : definition.handle->methods) handle.methods.push_back(entry.declaration);
                for (const HandleAttribute& attribute : definition.handle->attributes) {
                    handle.attributes.push_back(attribute.name);
                }
                s_signatures = build_signatures(definition.name, functions, std::span(&handle, 1));
            } else {
                s_signatures = build_signatures(definition.name, functions, {});
            }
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
        if constexpr (HAS_HANDLES) {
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
