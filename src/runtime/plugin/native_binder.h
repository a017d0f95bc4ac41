// The native face's argument binder: matches the positional and keyword arguments of one call to
// the parameters of its declaration (vorlax/module/declaration.hpp) and checks each given value against its
// parameter's native rule, with the messages every native function shares. Bodies receive the
// bound arguments and never look at the raw call.
//
// The binder is instantiated once per declaration (`bound_call<declaration, body>`), so the
// compiler sees each declaration's parameters as constants: the loops over the parameters and over
// each name's bytes are unrolled into the few compares a hand-written binder would make.
//
// The installed kit has the same binder for modules outside this tree, on value words and the
// public headers alone (include/vorlax/module/native.hpp, binding::bind). io and sys still bind
// through this one, on the runtime's Value; the two give the same messages, and a change to the
// binding rules or texts is made in both until io and sys move onto the public one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/plugin/call.h"
#include "vorlax/module/declaration.hpp"
#include "runtime/support/result.h"
#include "runtime/object/heap.h"
#include "runtime/operations/truth.h"

namespace vorlax {

// The arguments of one native call, bound to the parameters of `function`. Binding only records
// which parameters were given and with what word (lent by the call); the readers below turn
// a given word into what its rule makes of it, or give the declared default, so an omitted
// parameter costs nothing.
class NativeArguments {
public:
    const Function& function() const { return *m_function; }
    // All positional arguments of a variadic function; empty otherwise.
    std::span<const Value> values() const { return m_values; }

    bool given(size_t index) const { return (m_given >> index) & 1u; }
    // The word given for the parameter, or nil.
    Value value(size_t index) const { return given(index) ? Value::from_bits(m_words[index]) : Value::nil(); }
    // A Text parameter: the string's text (the binder checked it is a string), or the default.
    std::string_view text(size_t index) const {
        if (!given(index)) return m_function->parameters[index].default_text;
        return text_view(Value::from_bits(m_words[index]).body_as<StrBody>()->text);
    }
    // A Truth parameter: the truth value of the word, or the default.
    bool flag(size_t index) const {
        if (!given(index)) return m_function->parameters[index].default_flag;
        return is_truthy(Value::from_bits(m_words[index]));
    }

    explicit NativeArguments(const Function& function) : m_function(&function) {}

    void set_values(std::span<const Value> values) { m_values = values; }
    void set(size_t index, Value v) {
        m_words[index] = v.bits();
        m_given |= uint32_t{1} << index;
    }

private:
    const Function* m_function;
    std::span<const Value> m_values;
    uint32_t m_given = 0;                // bit i: parameter i was given
    ValueWord m_words[MAX_PARAMETERS];   // the given words; the others are never read (nor set)
};

namespace native_binding {

inline constexpr size_t NOT_FOUND = SIZE_MAX;

// The failures, composed out of line: "TypeError: {function}() takes ... positional arguments but
// {n} were given", and the refusal of a value by its parameter's rule.
[[gnu::cold]] CallResult too_many_positional(const Function& function, size_t given) noexcept;
[[gnu::cold]] CallResult refusal(const Function& function, const Parameter& parameter) noexcept;

// Whether the NUL-terminated `raw` is `name`, compared a byte at a time up to the first
// difference, so never beyond the end of `raw`.
[[gnu::always_inline]] inline bool names(const char* raw, std::string_view name) {
#pragma GCC unroll 16
    for (size_t i = 0; i < name.size(); ++i) {
        if (raw[i] != name[i]) return false;
    }
    return raw[name.size()] == '\0';
}

[[gnu::always_inline]] inline size_t find_parameter(const Function& function, const char* raw) {
#pragma GCC unroll 8
    for (size_t index = 0; index < function.parameters.size(); ++index) {
        if (names(raw, function.parameters[index].name)) return index;
    }
    return NOT_FOUND;
}

// Whether the parameter's native rule takes the value given for it.
[[gnu::always_inline]] inline bool accepts(const Parameter& parameter, Value v) {
    switch (parameter.native) {
    case NativeRule::Text: return v.is(ValueKind::Str);
    case NativeRule::Refused: return false;
    case NativeRule::AsGiven:
    case NativeRule::Truth: return true;
    }
    return true;
}

// Binds `call` to `function` into `out`; a failure is the call's answer.
[[gnu::always_inline]] inline Result<void, CallResult> bind(const Function& function, const CallArgs& call,
                                                            NativeArguments& out) {
    const std::span<const Parameter> parameters = function.parameters;

    // Positional arguments: all of them are the values of a variadic function, else they fill the
    // positional-or-keyword parameters in order.
    if (function.variadic) {
        out.set_values(call.positional);
    } else {
        size_t filled = call.positional.size();
        const size_t count = positional_count(function);
        if (filled > count) {
            if (function.native_extra == NativeExtra::Refused) {
                return fail(too_many_positional(function, filled));
            }
            filled = count;
        }
        for (size_t index = 0; index < filled; ++index) {
            const Value v = call.positional[index];
            if (!accepts(parameters[index], v)) {
                return fail(refusal(function, parameters[index]));
            }
            out.set(index, v);
        }
    }

    // Keyword arguments, in the host's order; the first failure is the answer.
    if (function.native_keywords != NativeKeywords::Ignored) {
        for (size_t k = 0; k < call.keywords.size(); ++k) {
            const size_t index = find_parameter(function, call.keywords.raw_name(k));
            if (index == NOT_FOUND) {
                return fail(unexpected_keyword(function.name, call.keywords[k].name));
            }
            if (out.given(index) && function.native_keywords == NativeKeywords::Bound) {
                return fail(multiple_values(function.name, parameters[index].name));
            }
            const Value v = call.keywords.value(k);
            if (!accepts(parameters[index], v)) {
                return fail(refusal(function, parameters[index]));
            }
            out.set(index, v);
        }
    }

    if (function.native_missing) {
        for (size_t index = 0; index < function.required; ++index) {
            if (!out.given(index)) {
                return fail(result_error(function.native_missing));
            }
        }
    }
    return {};
}

}  // namespace native_binding

// Binds a call to `declaration` and runs `body` with the bound arguments; a binding failure is the
// call's answer. The form of a module function in a registration table.
template <const Function& declaration, CallResult (*body)(const NativeArguments&)>
CallResult bound_call(const CallArgs& call) noexcept {
    static_assert(is_well_formed(declaration), "a declaration the binders cannot take");
    NativeArguments arguments(declaration);
    if (auto bound = native_binding::bind(declaration, call, arguments); !bound) return bound.error();
    return body(arguments);
}

// The same for a method of a handle.
template <const Function& declaration, CallResult (*body)(uint64_t, const NativeArguments&)>
CallResult bound_method_call(uint64_t handle, const CallArgs& call) noexcept {
    static_assert(is_well_formed(declaration), "a declaration the binders cannot take");
    NativeArguments arguments(declaration);
    if (auto bound = native_binding::bind(declaration, call, arguments); !bound) return bound.error();
    return body(handle, arguments);
}

}  // namespace vorlax
