// One owned reference of a value word: dropped exactly once, when its holder goes away.
//
// Two forms of the same word travel through the runtime. A plain `Value` is lent: it is the
// word of the ABI, the argument type of every callback and the memory form of list items, dict
// values and struct fields, and whoever holds it gives nothing back. An `OwnedValue` carries one
// strong reference: functions that hand out a new reference return it, and functions that take a
// reference over take it by value, so a lent word passed where a reference is taken over does
// not compile. It is one word, moves are free, and a moved-from holder (None) releases nothing;
// immediates and floats are told apart in line, so only heap words cost a call either way.
#pragma once

#include <utility>

#include "runtime/object/value.h"

namespace vorlax {

class OwnedValue;

// Spelled out where a signature lends a word for the length of a call. ("Lent", not "borrowed":
// borrowing is the reader-writer mark of lists, dicts and sets, object/borrow.h.) In a checked
// build (VORLAX_CHECKS) it is a type of its own, made from a plain word or lent by an owner, read as
// a plain word, and never adopted: OwnedValue::adopt of a lent word does not compile there, so a
// callee cannot take over a reference it was only lent. Elsewhere it is the plain word itself.
#if defined(VORLAX_CHECKS)
class LentValue {
public:
    constexpr LentValue(Value v) noexcept : m_value(v) {}
    LentValue(const OwnedValue& owner) noexcept;
    constexpr operator Value() const noexcept { return m_value; }
    constexpr Value get() const noexcept { return m_value; }

private:
    Value m_value;
};
#else
using LentValue = Value;
#endif

class OwnedValue {
public:
    OwnedValue() = default;  // holds None, which owns nothing

    // Takes over the one reference that `v` carries (a value just made, or a result handed over).
    [[nodiscard]] static OwnedValue adopt(Value v) noexcept { return OwnedValue(v); }
#if defined(VORLAX_CHECKS)
    static OwnedValue adopt(LentValue) = delete;  // a lent word carries no reference to take over
#endif
    // Takes a reference of its own to a lent `v`.
    [[nodiscard]] static OwnedValue share(Value v) noexcept {
        if (v.is_heap()) add_ref(v);
        return OwnedValue(v);
    }

    OwnedValue(OwnedValue&& other) noexcept : m_value(std::exchange(other.m_value, Value::nil())) {}
    OwnedValue& operator=(OwnedValue&& other) noexcept {
        if (this != &other) {
            Value old = std::exchange(m_value, std::exchange(other.m_value, Value::nil()));
            drop(old);
        }
        return *this;
    }
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;
    ~OwnedValue() { drop(m_value); }

    // The word, still owned here (lent to the caller).
    Value get() const noexcept { return m_value; }
    // Gives the reference to the caller, who must drop it or hand it on.
    [[nodiscard]] Value release() noexcept { return std::exchange(m_value, Value::nil()); }

private:
    explicit OwnedValue(Value v) noexcept : m_value(v) {}
    // Immediates and floats own nothing: only a heap word costs a call.
    static void drop(Value v) noexcept {
        if (v.is_heap()) drop_ref(v);
    }

    Value m_value = Value::nil();
};

static_assert(sizeof(OwnedValue) == sizeof(Value) && alignof(OwnedValue) == alignof(Value),
              "an owned word is one word");

#if defined(VORLAX_CHECKS)
inline LentValue::LentValue(const OwnedValue& owner) noexcept : m_value(owner.get()) {}
#endif

}  // namespace vorlax
