/*
 * Builds the call results whose text is composed at run time. The TypeError helpers join their
 * parts with compose and pass the text to result_error_text, which stores it through
 * store_error_text. The result holds only a pointer into the calling thread's slot, so the next
 * text stored on that thread replaces it.
 */
#include "runtime/plugin/call.h"


#include "runtime/plugin/error_text.h"
#include "runtime/support/utf8.h"

namespace vorlax {

Keyword Keywords::operator[](size_t i) const {
    std::string_view name(m_names[i]);
    // The value is still returned for an invalid name, so a message then quotes ''.
    if (!is_valid_utf8(name)) name = {};
    return {name, Value::from_bits(m_values[i])};
}

CallResult result_error_text(std::string_view text) noexcept {
    return {0, STATUS_ERROR, 0, store_error_text(text)};
}

CallResult result_exit(int32_t code) noexcept {
    std::string text = "exit(" + std::to_string(code) + ")";
    // Going through int64_t keeps the sign: -1 becomes a word with all bits set.
    return {static_cast<uint64_t>(int64_t{code}), STATUS_EXIT, 0, store_error_text(text)};
}

std::string shown_name(const char* name) { return decode_utf8_lossy(name); }

std::string compose(std::initializer_list<std::string_view> parts) {
    size_t length = 0;
    for (std::string_view part : parts) length += part.size();
    std::string text;
    text.reserve(length);
    for (std::string_view part : parts) text += part;
    return text;
}

CallResult unexpected_keyword(const char* function, std::string_view keyword) noexcept {
    return result_error_text(
        compose({"TypeError: ", shown_name(function), "() got an unexpected keyword argument '", keyword, "'"}));
}

CallResult multiple_values(const char* function, std::string_view argument) noexcept {
    return result_error_text(
        compose({"TypeError: ", shown_name(function), "() got multiple values for argument '", argument, "'"}));
}

}  // namespace vorlax
