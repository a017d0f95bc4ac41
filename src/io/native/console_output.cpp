// The io module's console functions: print, write, writeln and eprint on the library's standard
// streams, and input, which shows its prompt on standard output and reads a line of standard input.
#include <charconv>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "io/native/console_input.h"
#include "io/native/console_stream.h"
#include "io/native/io_native.h"
#include "runtime/value/display.h"
#include "runtime/value/heap.h"

namespace vorlax::io {

namespace {

struct OutputSettings {
    const char* function;  // the name in messages
    std::string_view sep;
    std::string_view end;
    bool flush;
    ConsoleStream& (*stream)();
};

std::string_view str_text(Value v) { return text_view(v.body_as<StrBody>()->text); }

// Writes the to_str text of `v`. Strings go out from their own bytes and small integers are
// formatted straight into the stream's buffer; everything else is rendered into the stream's
// render text, which keeps its capacity from call to call.
[[gnu::hot]] Result<> write_value(ConsoleStream& stream, Value v) {
    if (v.is(ValueKind::Str)) return stream.write(str_text(v));
    if (v.is(ValueKind::Int)) {
        constexpr size_t MAX_DIGITS = 16;  // "-70368744177664": a 47-bit integer has at most 14 digits and a sign
        if (char* place = stream.reserve(MAX_DIGITS)) {
            stream.commit(static_cast<size_t>(std::to_chars(place, place + MAX_DIGITS, v.as_int()).ptr - place));
            return {};
        }
        char digits[MAX_DIGITS];
        char* end = std::to_chars(digits, digits + MAX_DIGITS, v.as_int()).ptr;
        return stream.write({digits, static_cast<size_t>(end - digits)});
    }
    std::string& text = stream.render_text();
    append_str(text, v);
    return stream.write(text);
}

// Reads the keywords into `settings`; answers the refusal of the first one that is not taken.
// Names are compared as the host gave them; only an unknown one is measured and checked, for
// its message.
[[gnu::hot]] std::optional<CallResult> apply_keywords(const CallArgs& call, OutputSettings& settings) {
    for (size_t i = 0; i < call.keywords.size(); ++i) {
        const char* name = call.keywords.raw_name(i);
        Value value = call.keywords.value(i);
        const bool sep = is_name(name, "sep");
        if (sep || is_name(name, "end")) {
            if (!value.is(ValueKind::Str)) {
                return result_error_text(
                    compose({"TypeError: ", settings.function, "() ", sep ? "sep" : "end", " must be a string"}));
            }
            (sep ? settings.sep : settings.end) = str_text(value);
        } else if (is_name(name, "flush")) {
            settings.flush = is_truthy(value);
        } else if (is_name(name, "file")) {
            return result_error_text(
                compose({"TypeError: ", settings.function, "() file= is not supported by the native io backend"}));
        } else {
            return unexpected_keyword(settings.function, call.keywords[i].name);
        }
    }
    return std::nullopt;
}

CallResult stream_failed(const char* function, Failure failure) {
    return result_error_text(compose({"IOError: ", function, " failed: ", failure_text(failure)}));
}

// The whole output of one call is written under the stream's lock, so calls on other threads
// never come between its parts; a failure drops what the call has not got out (console_stream.h).
[[gnu::hot]] CallResult write_values(const CallArgs& call, const OutputSettings& defaults) {
    OutputSettings settings = defaults;
    if (std::optional<CallResult> refusal = apply_keywords(call, settings)) return *refusal;

    ConsoleStream& stream = settings.stream();
    std::lock_guard lock(stream.lock());
    stream.begin_call();
    bool first = true;
    for (Value v : call.positional) {
        if (!first && !settings.sep.empty()) {
            Result<> written = stream.write(settings.sep);
            if (!written) return stream_failed(settings.function, written.error());
        }
        first = false;
        Result<> written = write_value(stream, v);
        if (!written) return stream_failed(settings.function, written.error());
    }
    if (!settings.end.empty()) {
        Result<> written = stream.write(settings.end);
        if (!written) return stream_failed(settings.function, written.error());
    }
    if (settings.flush) {
        Result<> flushed = stream.flush();
        if (!flushed) return stream_failed(settings.function, flushed.error());
    }
    return result_none();
}

constexpr OutputSettings PRINT = {"print", " ", "\n", false, standard_output};
constexpr OutputSettings WRITE = {"write", "", "", true, standard_output};
constexpr OutputSettings WRITELN = {"writeln", "", "\n", true, standard_output};
constexpr OutputSettings EPRINT = {"eprint", " ", "\n", true, standard_error};

}  // namespace

[[gnu::hot]] CallResult call_print(const CallArgs& call) { return write_values(call, PRINT); }
CallResult call_write(const CallArgs& call) { return write_values(call, WRITE); }
CallResult call_writeln(const CallArgs& call) { return write_values(call, WRITELN); }
CallResult call_eprint(const CallArgs& call) { return write_values(call, EPRINT); }

// Keywords are not looked at, and positional arguments after the prompt are ignored.
CallResult call_input(const CallArgs& call) {
    if (!call.positional.empty()) {
        ConsoleStream& stream = standard_output();
        std::lock_guard lock(stream.lock());
        stream.begin_call();
        // A prompt that cannot be shown is no error; what did not go out of it is dropped.
        if (write_value(stream, call.positional[0]).ok()) (void)stream.flush();
    }
    std::string line;
    switch (read_console_line(0, line)) {
    case InputOutcome::ReadFailed:
        return result_error("input error");
    case InputOutcome::EndOfInput:
        return result_error("EOFError: end of input");
    case InputOutcome::Line:
        break;
    }
    return result_host_value(make_result_str(line));
}

}  // namespace vorlax::io
