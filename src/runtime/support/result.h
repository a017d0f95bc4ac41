// The outcome of a fallible operation inside the libraries, the host library and the tool: a
// value, or why it failed.
//
// Every layer reports failure the same way: `Result<T>` holds either the T the operation made or
// a `Failure`; `Result<void>` (the default) only says whether it worked. A Failure carries its text
// as a static description, as the system's error number (which `failure_text` turns into words in
// one place), or as a text composed when it happened (a path, a library, a value's type), kept in a
// shared record. The host's failures may also be a request to end the program (a plug-in's exit)
// and may say where in a script they arose. Which error class a message names (TypeError,
// IOError, ...) is the entry point's choice, made where the failure is turned into the call's
// answer.
//
// A Failure is two words, and a Result<void> too. The libraries' hot paths fail only with the
// static and system forms: their results are made inline, where the compiler sees the form and
// drops the record's bookkeeping. A Result<void, E> over another error type remains for the
// boundary records that are not failures of ours (the call layer's answer, CallResult).
//
// VORLAX_TRY(call) makes a fallible call and its early return one line: a failed call returns its
// error from the enclosing function (whose result takes that error type), a successful one goes on.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vorlax/module/runtime.hpp"

namespace vorlax {

class Failure {
public:
    // The system refused with errno `error` (> 0).
    static constexpr Failure os(int error) { return Failure(Form::Os, nullptr, error); }
    // A failure with a static description (a literal that lives as long as the library).
    static constexpr Failure described(const char* text) { return Failure(Form::Described, text, 0); }
    // A failure whose text is composed when it happens (it names a path, a library, a value). The
    // text lives in a record that the copies of this failure share.
    static Failure composed(std::string_view text);
    // Not an error but a request to end the program with `code`, with the text to show on the way
    // (may be empty): the exit a plug-in answers travels like a failure up to whoever ends the
    // program, as an exception would.
    static Failure exit(int64_t code, std::string_view text);

    // The same failure placed at `line`:`column` (from 1) of a script's source.
    Failure placed(uint32_t line, uint32_t column) const;

    constexpr Failure(const Failure& other) : m_data(other.m_data), m_os_error(other.m_os_error), m_form(other.m_form) {
        if (m_form == Form::Composed) retain(m_data);
    }
    constexpr Failure(Failure&& other) noexcept
        : m_data(other.m_data), m_os_error(other.m_os_error), m_form(other.m_form) {
        other.m_form = Form::Described;  // a moved-from failure holds no record
        other.m_data = nullptr;
    }
    constexpr Failure& operator=(const Failure& other) {
        Failure copy(other);
        return *this = std::move(copy);
    }
    constexpr Failure& operator=(Failure&& other) noexcept {
        if (this != &other) {
            if (m_form == Form::Composed) release(m_data);
            m_data = other.m_data;
            m_os_error = other.m_os_error;
            m_form = other.m_form;
            other.m_form = Form::Described;
            other.m_data = nullptr;
        }
        return *this;
    }
    constexpr ~Failure() {
        if (m_form == Form::Composed) release(m_data);
    }

    // The errno of a system failure, 0 for any other.
    constexpr int os_error() const { return m_os_error; }
    // The description (static or composed), or null for a system failure.
    const char* description() const {
        return m_form == Form::Composed ? record_text(m_data) : static_cast<const char*>(m_data);
    }
    // The description whole (a composed text may hold any byte), empty for a system failure.
    std::string_view text() const {
        if (m_form == Form::Composed) return record_view(m_data);
        return m_data != nullptr ? std::string_view(static_cast<const char*>(m_data)) : std::string_view();
    }
    // Whether this is the "no failure" that a successful Result<void> holds: no description, no
    // error number.
    constexpr bool is_none() const { return m_form == Form::Described && m_data == nullptr; }
    // Whether this is a request to end the program, and with which code.
    bool is_exit() const;
    int64_t exit_code() const;
    // Where in a script's source the failure arose (0, 0: not placed).
    uint32_t line() const;
    uint32_t column() const;

private:
    enum class Form : uint8_t { Os, Described, Composed };
    struct Record;

    constexpr Failure(Form form, const void* data, int os_error) : m_data(data), m_os_error(os_error), m_form(form) {}
    static Failure from_record(Record* record);
    static void retain(const void* record) noexcept;
    static void release(const void* record) noexcept;
    static const char* record_text(const void* record) noexcept;
    static std::string_view record_view(const void* record) noexcept;

    const void* m_data;  // Described: the text; Composed: the shared Record
    int32_t m_os_error;
    Form m_form;
};

static_assert(sizeof(Failure) == 16);


// os_error_description and os_error_text, the system's words for an error number, are the kit's
// (vorlax/module/runtime.hpp).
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

namespace result_detail {

struct FailedTag {};

// A Result's state: m_ok says which member of the union lives. Made of trivially copyable parts,
// it is trivially copyable itself, so the compiler copies and returns it like a plain struct.
template <class T, class E>
struct TrivialStorage {
    constexpr TrivialStorage(std::in_place_t, T value) : m_ok(true), m_value(std::move(value)) {}
    template <class F>
    constexpr TrivialStorage(FailedTag, F&& error) : m_ok(false), m_error(std::forward<F>(error)) {}

    bool m_ok;
    union {
        T m_value;
        E m_error;
    };
};

// The same state over members that own something: copies, moves and destruction act on the
// member that lives.
template <class T, class E>
struct OwningStorage {
    OwningStorage(std::in_place_t, T value) : m_ok(true), m_value(std::move(value)) {}
    template <class F>
    OwningStorage(FailedTag, F&& error) : m_ok(false), m_error(std::forward<F>(error)) {}

    OwningStorage(const OwningStorage& other) : m_ok(other.m_ok) { construct_from(other); }
    OwningStorage(OwningStorage&& other) noexcept : m_ok(other.m_ok) { construct_from(std::move(other)); }
    OwningStorage& operator=(const OwningStorage& other) {
        OwningStorage copy(other);  // made before this one changes, so a copy that throws leaves it whole
        return *this = std::move(copy);
    }
    OwningStorage& operator=(OwningStorage&& other) noexcept {
        if (this != &other) {
            destroy();
            m_ok = other.m_ok;
            construct_from(std::move(other));
        }
        return *this;
    }
    ~OwningStorage() { destroy(); }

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

template <class T, class E>
using Storage = std::conditional_t<std::is_trivially_copyable_v<T> && std::is_trivially_copyable_v<E>,
                                   TrivialStorage<T, E>, OwningStorage<T, E>>;

}  // namespace result_detail

// Copies, moves and destruction come from the storage: the compiler's own (trivial) ones when T
// and E are trivially copyable, so such a Result is passed and returned like a plain struct.
template <class T = void, class E = Failure>
class [[nodiscard]] Result : private result_detail::Storage<T, E> {
    using Storage = result_detail::Storage<T, E>;

public:
    constexpr Result(T value) : Storage(std::in_place, std::move(value)) {}
    template <class F>
    constexpr Result(Unexpected<F> failure) : Storage(result_detail::FailedTag{}, std::move(failure.error)) {}

    constexpr bool ok() const { return this->m_ok; }
    constexpr explicit operator bool() const { return this->m_ok; }

    // The value of a result that is ok(); the error of one that is not.
    T& value() & { return this->m_value; }
    const T& value() const& { return this->m_value; }
    T&& value() && { return std::move(this->m_value); }
    T* operator->() { return &this->m_value; }
    T& operator*() & { return this->m_value; }
    const E& error() const& { return this->m_error; }
    E&& error() && { return std::move(this->m_error); }
};

// The outcome of an operation that makes nothing: success, or a failure. Two words: success is the
// null description with error number 0, which no failure has (a system failure's number is above
// 0, a described or composed one has its text).
template <>
class [[nodiscard]] Result<void, Failure> {
public:
    constexpr Result() = default;
    constexpr Result(Unexpected<Failure> failure) : m_failure(failure.error) {}

    constexpr bool ok() const { return m_failure.is_none(); }
    constexpr explicit operator bool() const { return ok(); }
    constexpr const Failure& error() const& { return m_failure; }
    Failure&& error() && { return std::move(m_failure); }

private:
    Failure m_failure = Failure::described(nullptr);
};

static_assert(sizeof(Result<>) == 16);

namespace result_detail {

// The state of a Result<void, E>: a flag and the error's storage, left alone on success, when E is
// trivially copyable (so is the state then); an optional error otherwise.
template <class E, bool = std::is_trivially_copyable_v<E>>
struct VoidStorage {
    constexpr VoidStorage() : m_ok(true) {}
    template <class F>
    constexpr VoidStorage(FailedTag, F&& error) : m_ok(false), m_error(std::forward<F>(error)) {}

    constexpr bool is_ok() const { return m_ok; }
    constexpr const E& stored_error() const { return m_error; }
    constexpr E& stored_error() { return m_error; }

    bool m_ok;
    union {
        E m_error;
    };
};

template <class E>
struct VoidStorage<E, false> {
    VoidStorage() = default;
    template <class F>
    VoidStorage(FailedTag, F&& error) : m_error(std::in_place, std::forward<F>(error)) {}

    bool is_ok() const { return !m_error.has_value(); }
    const E& stored_error() const { return *m_error; }
    E& stored_error() { return *m_error; }

    std::optional<E> m_error;
};

}  // namespace result_detail

// The outcome of an operation that makes nothing and fails with an error of its own type E: a
// record such as the call layer's answer (io's open checks its arguments so).
template <class E>
class [[nodiscard]] Result<void, E> : private result_detail::VoidStorage<E> {
    using Storage = result_detail::VoidStorage<E>;

public:
    constexpr Result() = default;
    template <class F>
    constexpr Result(Unexpected<F> failure) : Storage(result_detail::FailedTag{}, std::move(failure.error)) {}

    constexpr bool ok() const { return this->is_ok(); }
    constexpr explicit operator bool() const { return this->is_ok(); }
    // The error of a result that is not ok().
    const E& error() const& { return this->stored_error(); }
    E&& error() && { return std::move(this->stored_error()); }
};

}  // namespace vorlax

// Makes a fallible call and, when it fails, returns its error from the enclosing function:
//     VORLAX_TRY(stream.flush());
#define VORLAX_TRY(...)                                                                            \
    do {                                                                                           \
        if (auto vorlax_try_result_ = (__VA_ARGS__); !vorlax_try_result_)                        \
            return ::vorlax::fail(std::move(vorlax_try_result_).error());                          \
    } while (0)
