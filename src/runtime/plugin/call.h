// The call contract shared by every plug-in callback: arguments as the runtime reads them, the
// result records, and the error texts that more than one module uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "runtime/object/value.h"
#include "vorlax/plugin.h"

namespace vorlax {

static_assert(sizeof(Value) == sizeof(ValueWord), "a Value is the ABI's value word");

// The value words of an ABI array as Values (same size and representation). Empty when `count`
// is 0, in which case `words` is not read and may be null.
inline std::span<const Value> as_values(const ValueWord* words, size_t count) {
    if (count == 0) return {};
    return {reinterpret_cast<const Value*>(words), count};
}

// ---- keyword arguments ------------------------------------------------------------------------

struct Keyword {
    std::string_view name;  // measured to its NUL; empty when the host's name is not valid UTF-8
    Value value;
};

// The keyword arguments of one call, as the host passed them: present only when both arrays are
// non-null and the count is above 0. Reads the host's arrays in place; nothing is copied.
class Keywords {
public:
    Keywords() = default;
    Keywords(const char* const* names, const ValueWord* values, size_t count)
        : m_names(names), m_values(values), m_count(names != nullptr && values != nullptr ? count : 0) {}

    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // The i-th keyword, in the host's order; i < size().
    Keyword operator[](size_t i) const;
    // The i-th keyword's name exactly as the host passed it (NUL-terminated, not checked), for
    // comparing it with a known name without measuring or checking it first; i < size().
    const char* raw_name(size_t i) const { return m_names[i]; }
    Value value(size_t i) const { return Value::from_bits(m_values[i]); }

private:
    const char* const* m_names = nullptr;
    const ValueWord* m_values = nullptr;
    size_t m_count = 0;
};

// ---- one call ---------------------------------------------------------------------------------

// The arguments of a `call` or `call_method`, lent by the host for the duration of the call.
struct CallArgs {
    const char* name;                   // the function or method name exactly as the host gave it
    std::span<const Value> positional;
    Keywords keywords;

    CallArgs(const char* name, const ValueWord* args, size_t argc, const char* const* kw_names,
             const ValueWord* kw_values, size_t kw_count)
        : name(name), positional(as_values(args, argc)), keywords(kw_names, kw_values, kw_count) {}
};

// ---- results ----------------------------------------------------------------------------------

// An immediate value: None, a boolean or a small integer.
inline CallResult result_value(Value v) { return {v.bits(), STATUS_OK, KIND_VALUE, nullptr}; }
inline CallResult result_none() { return result_value(Value::nil()); }
// A value made through the HostApi during this call; it passes to the host.
inline CallResult result_host_value(Value v) { return {v.bits(), STATUS_OK, KIND_HOST_VALUE, nullptr}; }
// A handle carrying one reference, which the host gives back through `release`.
inline CallResult result_handle(uint64_t handle) { return {handle, STATUS_OK, KIND_HANDLE, nullptr}; }
// An error with a fixed text: a literal that lives as long as the library.
inline CallResult result_error(const char* fixed_text) { return {0, STATUS_ERROR, 0, fixed_text}; }
// An error with a composed text, kept in the calling thread's error text.
CallResult result_error_text(std::string_view text) noexcept;
// The exit request: status STATUS_EXIT, the code sign-extended, the message "exit(<code>)".
CallResult result_exit(int32_t code) noexcept;

// ---- messages ---------------------------------------------------------------------------------

inline constexpr const char* UNKNOWN_FUNCTION = "unknown function";

// A name as the host gave it, for a message: invalid UTF-8 sequences shown as U+FFFD.
std::string shown_name(const char* name);

// Concatenates the parts into one text: the temporary buffer of a composed message.
std::string compose(std::initializer_list<std::string_view> parts);

// "TypeError: {function}() got an unexpected keyword argument '{keyword}'"
CallResult unexpected_keyword(const char* function, std::string_view keyword) noexcept;
// "TypeError: {function}() got multiple values for argument '{argument}'"
CallResult multiple_values(const char* function, std::string_view argument) noexcept;

}  // namespace vorlax
