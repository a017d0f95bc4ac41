// What a native module declares about itself (attributes, functions, callbacks) and the one-time
// construction of its PluginDescriptor from that declaration.
//
// A module declares its functions once (vorlax/module/declaration.hpp) and pairs each declaration with its native
// body in a registration table; the descriptor's name arrays, the `call` dispatch and the argument
// binding are all derived from that table.
//
// Modules outside this tree use the installed counterpart, include/vorlax/module/native.hpp
// (ModuleDefinition, Module<...>, VORLAX_NATIVE_MODULE), which has no room yet for io's own rules
// (a method that refuses keywords with its own message, get_attr's answer for a method name).
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>
#include <mutex>
#include <span>
#include <string_view>

#include "runtime/plugin/call.h"
#include "vorlax/module/declaration.hpp"
#include "runtime/plugin/native_binder.h"
#include "vorlax/plugin.h"

namespace vorlax {

// An attribute value made while the descriptor is built.
struct AttrValue {
    Value value;
    uint32_t kind;  // ATTR_HOST_VALUE for values made through the HostApi, else ATTR_IMMEDIATE
};

struct AttrSpec {
    const char* name;                         // static text
    AttrValue (*make)(const HostApi& host);   // called once, in table order
};

// A module function's entry: binds the call to the function's declaration and runs its native body
// (bound_call<declaration, body> of native_binder.h).
using BoundFunction = CallResult (*)(const CallArgs& call) noexcept;

struct FunctionSpec {
    const Function* declaration;  // its name is compared byte for byte with the called name
    BoundFunction call;
};

struct ModuleSpec {
    const char* name;
    const char* version;
    std::span<const AttrSpec> attrs;
    std::span<const FunctionSpec> functions;
    PluginCallFn call;
    PluginCallMethodFn call_method = nullptr;
    PluginGetAttrFn get_attr = nullptr;
    PluginReleaseFn release = nullptr;
    PluginHasAttrFn has_attr = nullptr;
};

// Fills `out` from `declared`: makes the attribute values through `host` in table order into
// `attrs` and points the function names into `names` (each sized to its table).
void build_descriptor(const ModuleSpec& declared, const HostApi* host, PluginDescriptor& out,
                      std::span<AttrEntry> attrs, std::span<const char*> names) noexcept;

// The descriptor of one module, in static storage: built by the first `get`, under a one-time
// guard (concurrent first callers wait until it is complete), and never changed afterwards.
template <size_t AttrCount, size_t FunctionCount>
class ModuleDescriptor {
public:
    const PluginDescriptor* get(const ModuleSpec& declared, const HostApi* host) noexcept {
        std::call_once(m_once, [&] { build_descriptor(declared, host, m_descriptor, m_attrs, m_names); });
        return &m_descriptor;
    }

private:
    std::once_flag m_once;
    PluginDescriptor m_descriptor{};
    std::array<AttrEntry, AttrCount> m_attrs{};
    std::array<const char*, FunctionCount> m_names{};
};

// The name of a registration entry: its own, or its declaration's.
template <class Entry>
const char* entry_name(const Entry& entry) {
    if constexpr (requires { entry.declaration->name; }) {
        return entry.declaration->name;
    } else {
        return entry.name;
    }
}
// The entry of the constant `table` whose name equals `name` byte for byte, or null. The names are
// known to the compiler, so the search is unrolled into a few byte compares per entry, each
// stopping at the first byte that differs, with no call.
template <const auto& table, size_t... I>
[[gnu::always_inline]] inline auto find_declared_entry(const char* name, std::index_sequence<I...>) {
    using Entry = std::remove_cvref_t<decltype(table[0])>;
    const Entry* found = nullptr;
    (void)((native_binding::names(name, entry_name(table[I])) ? (found = &table[I], true) : false) || ...);
    return found;
}
template <const auto& table>
[[gnu::always_inline]] inline auto find_declared_entry(const char* name) {
    return find_declared_entry<table>(name, std::make_index_sequence<std::size(table)>{});
}

// A module's `call` over its constant function table: binds the call to the declaration of the
// function it names and runs the body, or answers "unknown function" or the binding's failure.
template <const auto& functions>
[[gnu::always_inline]] inline CallResult dispatch_declared(const CallArgs& call) noexcept {
    const FunctionSpec* function = find_declared_entry<functions>(call.name);
    if (function == nullptr) return result_error(UNKNOWN_FUNCTION);
    return function->call(call);
}

// A new string value made through `host`; it belongs to whoever the caller hands it to.
inline Value make_host_str(const HostApi& host, std::string_view text) {
    return Value::from_bits(host.make_str(text.data(), text.size()));
}


}  // namespace vorlax
