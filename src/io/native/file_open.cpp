// io.open: refusing every value but the defaults the native backend supports, and putting the
// opened file into the calling thread's handle table. Its eight parameters are bound by the native
// binder of the module kit from its declaration (io/functions.h).
#include <string>

#include "io/native/file_table.h"
#include "io/native/io_native.h"
#include "io/native/str_text.h"
#include "runtime/operations/display.h"

namespace vorlax::io {

namespace {

enum Parameter : size_t { FILE_PATH, MODE, BUFFERING, ENCODING, ERRORS, NEWLINE, CLOSEFD, OPENER, PARAMETER_COUNT };
static_assert(parameter_index(declared::OPEN, "mode") == MODE && parameter_index(declared::OPEN, "closefd") == CLOSEFD &&
              declared::OPEN.parameters.size() == PARAMETER_COUNT);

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
Result<void, CallResult> check_supported(const Arguments& arguments) {
    for (size_t p = BUFFERING; p < PARAMETER_COUNT; ++p) {
        auto parameter = static_cast<Parameter>(p);
        if (!arguments.given(p) || is_accepted(parameter, argument_value(arguments, p))) continue;
        const char* reason = parameter == ENCODING ? "utf-8 only" : "default only";
        return fail(result_error_text(compose({"TypeError: open() ", declared::OPEN.parameters[p].name, "=",
                                               shown_value(argument_value(arguments, p)),
                                               " ", NATIVE_REFUSAL, " (", reason, ")"})));
    }
    return {};
}

// The mode letter.
Result<char, CallResult> mode_letter(Value mode) {
    if (is_nil(mode)) return 'r';  // omitted or None
    if (!is_str(mode)) return fail(result_error("open() mode must be a string"));
    std::string_view text = str_text(mode);
    if (text != "r" && text != "w" && text != "a") return fail(result_error("open() mode must be 'r', 'w', or 'a'"));
    return text[0];
}

CallResult open(const Arguments& arguments) {
    if (auto supported = check_supported(arguments); !supported) return supported.error();
    const Value file = argument_value(arguments, FILE_PATH);
    if (!is_str(file)) return result_error("open() requires a string path");
    std::string_view path = str_text(file);
    Result<char, CallResult> mode = mode_letter(argument_value(arguments, MODE));
    if (!mode) return mode.error();
    Result<FileStream> opened = open_file(path, *mode);
    if (!opened) return result_error_text(failure_text(opened.error()));
    const SlotState state = *mode == 'r' ? SlotState::Reading : SlotState::Writing;
    return native::result_new_handle(FILE_HANDLE, new FileSlot{state, std::move(opened).value(), std::string(path),
                                                               *mode, std::string()});
}

}  // namespace

CallResult call_open(const CallArgs& call) noexcept { return native::bound_call<declared::OPEN, open>(call); }

}  // namespace vorlax::io
