// One owned reference of a value word: dropped exactly once, when the holder goes away.
#pragma once

#include <utility>

#include "runtime/value/value.h"

namespace vorlax::host {

class OwnedValue {
public:
    OwnedValue() = default;  // holds None, which owns nothing

    // Takes over the one reference that `v` carries (a value just made, or a result handed over).
    static OwnedValue adopt(Value v) { return OwnedValue(v); }
    // Takes a reference of its own to a borrowed `v`.
    static OwnedValue share(Value v) {
        add_ref(v);
        return OwnedValue(v);
    }

    OwnedValue(OwnedValue&& other) noexcept : m_value(std::exchange(other.m_value, Value::nil())) {}
    OwnedValue& operator=(OwnedValue&& other) noexcept {
        if (this != &other) {
            drop_ref(m_value);
            m_value = std::exchange(other.m_value, Value::nil());
        }
        return *this;
    }
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;
    ~OwnedValue() { drop_ref(m_value); }

    // The word, still owned here (borrowed by the caller).
    Value get() const { return m_value; }
    // Gives the reference to the caller, who must drop it.
    [[nodiscard]] Value release() { return std::exchange(m_value, Value::nil()); }

private:
    explicit OwnedValue(Value v) : m_value(v) {}
    Value m_value = Value::nil();
};

}  // namespace vorlax::host
