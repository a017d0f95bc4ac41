// The outcome of a fallible operation inside the libraries: a value, or why it failed.
//
// Every layer reports failure the same way: `Result<T>` holds either the T the operation made or
// a `Failure`; `Result<void>` (the default) only says whether it worked. A Failure says who is to
// blame, the caller (Misuse: the TypeError family of messages) or the environment (the system
// refused, or the data read was not what the operation needs), and carries its text as a static
// description or as the system's error number, which `failure_text` turns into words in one place.
//
// Both forms are trivially copyable and a Result<void> is two words, so returning one from a hot
// path costs two registers; an operation whose failure needs a composed text uses
// Result<T, E> with its own error type E (the call layer's answers, for example).
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace vorlax {

enum class FailureKind : uint8_t {
    Misuse,       // the caller asked for something the operation does not do
    Environment,  // the system or the data refused
};

class Failure {
public:
    // The system refused with errno `error` (> 0).
    static constexpr Failure os(int error) { return Failure(FailureKind::Environment, error, nullptr); }
    // A failure with a static description (a literal that lives as long as the library).
    static constexpr Failure environment(const char* text) { return Failure(FailureKind::Environment, 0, text); }
    static constexpr Failure misuse(const char* text) { return Failure(FailureKind::Misuse, 0, text); }

    constexpr FailureKind kind() const { return m_kind; }
    // The errno of a system failure, 0 for a described one.
    constexpr int os_error() const { return m_os_error; }
    // The static description, or null for a system failure.
    constexpr const char* description() const { return m_text; }

private:
    constexpr Failure(FailureKind kind, int os_error, const char* text)
        : m_text(text), m_os_error(os_error), m_kind(kind) {}

    const char* m_text;
    int m_os_error;
    FailureKind m_kind;
};

static_assert(std::is_trivially_copyable_v<Failure> && sizeof(Failure) == 16);

// The text of a system error: the system's description, then " (os error N)".
std::string os_error_text(int error);
// The text of a failure: its description, or os_error_text of its error number.
std::string failure_text(const Failure& failure);

// What `Result` is built from when the operation failed: `return fail(Failure::os(errno));`.
template <class E>
struct Unexpected {
    E error;
};
template <class E>
constexpr Unexpected<E> fail(E error) {
    return {std::move(error)};
}

template <class T = void, class E = Failure>
class [[nodiscard]] Result {
public:
    constexpr Result(T value) : m_ok(true), m_value(std::move(value)) {}
    template <class F>
    constexpr Result(Unexpected<F> failure) : m_ok(false), m_error(std::move(failure.error)) {}

    Result(const Result& other) : m_ok(other.m_ok) { construct_from(other); }
    Result(Result&& other) noexcept : m_ok(other.m_ok) { construct_from(std::move(other)); }
    Result& operator=(Result other) noexcept {
        destroy();
        m_ok = other.m_ok;
        construct_from(std::move(other));
        return *this;
    }
    ~Result() { destroy(); }

    constexpr bool ok() const { return m_ok; }
    constexpr explicit operator bool() const { return m_ok; }

    // The value of a result that is ok(); the error of one that is not.
    T& value() & { return m_value; }
    const T& value() const& { return m_value; }
    T&& value() && { return std::move(m_value); }
    T* operator->() { return &m_value; }
    T& operator*() & { return m_value; }
    const E& error() const { return m_error; }

private:
    template <class Other>
    void construct_from(Other&& other) {
        if (m_ok) {
            new (&m_value) T(std::forward<Other>(other).m_value);
        } else {
            new (&m_error) E(std::forward<Other>(other).m_error);
        }
    }
    void destroy() {
        if (m_ok) {
            m_value.~T();
        } else {
            m_error.~E();
        }
    }

    bool m_ok;
    union {
        T m_value;
        E m_error;
    };
};

// The outcome of an operation that makes nothing and fails with an error of its own type E (a
// trivially copyable record, such as the call layer's answer). Success sets one flag and leaves
// the error's storage alone.
template <class E>
class [[nodiscard]] Result<void, E> {
    static_assert(std::is_trivially_copyable_v<E>);

public:
    constexpr Result() : m_ok(true) {}
    template <class F>
    constexpr Result(Unexpected<F> failure) : m_ok(false), m_error(std::move(failure.error)) {}

    constexpr bool ok() const { return m_ok; }
    constexpr explicit operator bool() const { return m_ok; }
    const E& error() const { return m_error; }

private:
    bool m_ok;
    union {
        E m_error;
    };
};

// The outcome of an operation that makes nothing: success, or a failure. Two words, trivially
// copyable, so it comes back in registers: success is the null description with error number 0,
// which no failure has (a system failure's number is above 0, a described one has its text).
template <>
class [[nodiscard]] Result<void, Failure> {
public:
    constexpr Result() = default;
    constexpr Result(Unexpected<Failure> failure) : m_failure(failure.error) {}

    constexpr bool ok() const { return m_failure.description() == nullptr && m_failure.os_error() == 0; }
    constexpr explicit operator bool() const { return ok(); }
    constexpr const Failure& error() const { return m_failure; }

private:
    Failure m_failure = Failure::misuse(nullptr);
};

static_assert(std::is_trivially_copyable_v<Result<>> && sizeof(Result<>) == 16);

}  // namespace vorlax
