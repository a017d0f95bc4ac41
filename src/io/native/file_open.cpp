// io.open: binding its eight parameters, refusing every value but the defaults the native backend
// supports, and putting the opened file into the calling thread's FileTable.
#include <array>
#include <optional>
#include <string>

#include "io/native/file_table.h"
#include "io/native/io_native.h"
#include "io/native/str_text.h"
#include "runtime/value/display.h"

namespace vorlax::io {

namespace {

enum Parameter : size_t { FILE_PATH, MODE, BUFFERING, ENCODING, ERRORS, NEWLINE, CLOSEFD, OPENER, PARAMETER_COUNT };

constexpr std::array<std::string_view, PARAMETER_COUNT> PARAMETER_NAMES = {
    "file", "mode", "buffering", "encoding", "errors", "newline", "closefd", "opener",
};

// The arguments bound to their parameters; empty for a parameter that was not passed.
using Bound = std::array<std::optional<Value>, PARAMETER_COUNT>;

// Positional arguments in order, then each keyword in order; the first failure is the result.
std::optional<CallResult> bind(const CallArgs& call, Bound& bound) {
    if (call.positional.size() > PARAMETER_COUNT) {
        return result_error_text(compose({"TypeError: open() takes from 1 to ", std::to_string(PARAMETER_COUNT),
                                          " positional arguments but ", std::to_string(call.positional.size()),
                                          " were given"}));
    }
    for (size_t i = 0; i < call.positional.size(); ++i) bound[i] = call.positional[i];
    for (size_t k = 0; k < call.keywords.size(); ++k) {
        Keyword keyword = call.keywords[k];
        size_t index = 0;
        while (index < PARAMETER_COUNT && PARAMETER_NAMES[index] != keyword.name) ++index;
        if (index == PARAMETER_COUNT) return unexpected_keyword(call.name, keyword.name);
        if (bound[index]) return multiple_values(call.name, keyword.name);
        bound[index] = keyword.value;
    }
    return std::nullopt;
}

bool is_nil(Value v) { return v.is(ValueKind::Nil); }

// "utf8" once ASCII letters are lowercased and every '-' and '_' is dropped: utf-8, UTF_8, Utf8.
bool names_utf8(std::string_view encoding) {
    std::string folded;
    for (char c : encoding) {
        if (c == '-' || c == '_') continue;
        folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (folded.size() > 4) return false;
    }
    return folded == "utf8";
}

bool is_accepted(Parameter parameter, Value v) {
    switch (parameter) {
    case BUFFERING: return v.is(ValueKind::Int) && v.as_int() == -1;
    case ENCODING: return is_nil(v) || (is_str(v) && names_utf8(str_text(v)));
    case ERRORS: return is_nil(v) || (is_str(v) && str_text(v) == "strict");
    case CLOSEFD: return v.is(ValueKind::Bool) && v.as_bool();
    default: return is_nil(v);  // newline, opener
    }
}

// A string between single quotes as it is, anything else as its str text.
std::string shown_value(Value v) {
    if (is_str(v)) return compose({"'", str_text(v), "'"});
    return to_str(v);
}

// The values that differ from what the native backend supports, checked in parameter order.
std::optional<CallResult> check_supported(const Bound& bound) {
    for (size_t p = BUFFERING; p < PARAMETER_COUNT; ++p) {
        auto parameter = static_cast<Parameter>(p);
        if (!bound[p] || is_accepted(parameter, *bound[p])) continue;
        const char* reason = parameter == ENCODING ? "utf-8 only" : "default only";
        return result_error_text(compose({"TypeError: open() ", PARAMETER_NAMES[p], "=", shown_value(*bound[p]),
                                          " is not supported by the native io backend (", reason, ")"}));
    }
    return std::nullopt;
}

// The mode letter, or null with the failure in `failure`.
std::optional<char> mode_letter(const std::optional<Value>& mode, CallResult& failure) {
    if (!mode || is_nil(*mode)) return 'r';
    if (!is_str(*mode)) {
        failure = result_error("open() mode must be a string");
        return std::nullopt;
    }
    std::string_view text = str_text(*mode);
    if (text != "r" && text != "w" && text != "a") {
        failure = result_error("open() mode must be 'r', 'w', or 'a'");
        return std::nullopt;
    }
    return text[0];
}

}  // namespace

CallResult call_open(const CallArgs& call) {
    Bound bound;
    if (auto failure = bind(call, bound)) return *failure;
    if (auto failure = check_supported(bound)) return *failure;
    if (!bound[FILE_PATH] || !is_str(*bound[FILE_PATH])) return result_error("open() requires a string path");
    std::string_view path = str_text(*bound[FILE_PATH]);
    CallResult failure{};
    std::optional<char> mode = mode_letter(bound[MODE], failure);
    if (!mode) return failure;
    Result<FileStream, OpenFailure> opened = open_file(path, *mode);
    if (!opened) return result_error_text(open_failure_text(opened.error(), path));
    return result_handle(thread_file_table().insert(std::move(opened).value(), std::string(path), *mode));
}

}  // namespace vorlax::io
