// The io module's console functions: print, write, writeln and eprint on the library's standard
// streams, and input, which shows its prompt on standard output and reads a line of standard input.
#include <mutex>
#include <string>
#include <string_view>

#include "io/native/console_input.h"
#include "io/native/console_stream.h"
#include "io/native/io_native.h"
#include "io/native/str_text.h"
#include "runtime/operations/display.h"
#include "runtime/object/heap.h"
#include "runtime/support/int_text.h"

namespace vorlax::io {

namespace {

// The parameters of the four output functions, at the same places in each declaration.
constexpr size_t SEP = parameter_index(declared::PRINT, "sep");
constexpr size_t END = parameter_index(declared::PRINT, "end");
constexpr size_t FLUSH = parameter_index(declared::PRINT, "flush");
static_assert(parameter_index(declared::WRITE, "flush") == FLUSH && parameter_index(declared::WRITELN, "flush") == FLUSH &&
              parameter_index(declared::EPRINT, "flush") == FLUSH && parameter_index(declared::EPRINT, "end") == END);

// Writes the to_str text of `v`. Strings go out from their own bytes and small integers are
// formatted straight into the stream's buffer; everything else is rendered into the stream's
// render text, which keeps its capacity from call to call.
[[gnu::hot]] Result<> write_value(ConsoleStream& stream, Value v) {
    if (v.is(ValueKind::Str)) return stream.write(str_text(v));
    if (v.is(ValueKind::Int)) {
        if (char* place = stream.reserve(INT_TEXT_MAX)) {
            stream.commit(write_int_text(place, v.as_int()));
            return {};
        }
        char digits[INT_TEXT_MAX];
        return stream.write({digits, write_int_text(digits, v.as_int())});
    }
    std::string& text = stream.render_text();
    append_str(text, v);
    return stream.write(text);
}

CallResult stream_failed(const char* function, Failure failure) {
    return result_error_text(compose({"IOError: ", function, " failed: ", failure_text(failure)}));
}

// The whole output of one call is written under the stream's lock, so calls on other threads
// never come between its parts; a failure drops what the call has not got out (console_stream.h).
[[gnu::always_inline]] inline CallResult write_values(const Arguments& arguments, ConsoleStream& stream) {
    const char* function = arguments.function().name;
    const std::string_view sep = arguments.text(SEP);
    const std::string_view end = arguments.text(END);

    std::lock_guard lock(stream.lock());
    stream.begin_call();
    bool first = true;
    for (ValueWord word : arguments.values()) {
        const Value v = Value::from_bits(word);
        if (!first && !sep.empty()) {
            Result<> written = stream.write(sep);
            if (!written) return stream_failed(function, written.error());
        }
        first = false;
        Result<> written = write_value(stream, v);
        if (!written) return stream_failed(function, written.error());
    }
    if (!end.empty()) {
        Result<> written = stream.write(end);
        if (!written) return stream_failed(function, written.error());
    }
    if (arguments.flag(FLUSH)) {
        Result<> flushed = stream.flush();
        if (!flushed) return stream_failed(function, flushed.error());
    }
    return result_none();
}

CallResult print(const Arguments& arguments) { return write_values(arguments, standard_output()); }
CallResult write(const Arguments& arguments) { return write_values(arguments, standard_output()); }
CallResult writeln(const Arguments& arguments) { return write_values(arguments, standard_output()); }
CallResult eprint(const Arguments& arguments) { return write_values(arguments, standard_error()); }

// The prompt, when given, goes to standard output first.
CallResult input(const Arguments& arguments) {
    if (arguments.given(0)) {
        ConsoleStream& stream = standard_output();
        std::lock_guard lock(stream.lock());
        stream.begin_call();
        // A prompt that cannot be shown is no error; what did not go out of it is dropped.
        if (write_value(stream, argument_value(arguments, 0)).ok()) (void)stream.flush();
    }
    Result<std::optional<std::string>> line = read_console_line(0);
    if (!line) return result_error("input error");
    if (!line.value()) return result_error("EOFError: end of input");
    return result_str(*line.value());
}

}  // namespace

[[gnu::hot, gnu::flatten]] CallResult call_print(const CallArgs& call) noexcept { return native::bound_call<declared::PRINT, print>(call); }
CallResult call_write(const CallArgs& call) noexcept { return native::bound_call<declared::WRITE, write>(call); }
CallResult call_writeln(const CallArgs& call) noexcept { return native::bound_call<declared::WRITELN, writeln>(call); }
CallResult call_eprint(const CallArgs& call) noexcept { return native::bound_call<declared::EPRINT, eprint>(call); }
CallResult call_input(const CallArgs& call) noexcept { return native::bound_call<declared::INPUT, input>(call); }

}  // namespace vorlax::io
