// The methods and attributes of io file handles. Every handler acts on the file of its handle, which
// the module kit has found in the calling thread's handle table.
#include <string>

#include "io/native/file_table.h"
#include "io/native/io_native.h"
#include "io/native/str_text.h"
#include "runtime/support/utf8.h"
#include "runtime/operations/display.h"

namespace vorlax::io {

namespace {

constexpr Failure CLOSED_FILE = Failure::described("I/O operation on closed file");

CallResult stream_error(std::string_view prefix, Failure failure) {
    return result_error_text(compose({prefix, failure_text(failure)}));
}

// Using a closed file, or one opened for the other direction, is the caller's mistake.
Result<> readable(const FileSlot& slot) {
    if (slot.state == SlotState::Closed) return fail(CLOSED_FILE);
    if (slot.state != SlotState::Reading) return fail(Failure::described("file not opened for reading"));
    return {};
}

Result<> writable(const FileSlot& slot) {
    if (slot.state == SlotState::Closed) return fail(CLOSED_FILE);
    if (slot.state != SlotState::Writing) return fail(Failure::described("file not opened for writing"));
    return {};
}

// Lines longer than this leave no oversized scratch buffer behind them.
constexpr size_t KEPT_SCRATCH_CAPACITY = size_t{1} << 20;

// The closing shared by close and __exit__: the result on success is the caller's.
CallResult close_slot(FileSlot& slot, CallResult on_success) {
    Result<> closed = close_file(slot);
    if (!closed) return stream_error("IOError: close failed: ", closed.error());
    return on_success;
}

}  // namespace

// ---- methods ---------------------------------------------------------------------------------

CallResult file_read(HandleRef file, const Arguments&) {
    FileSlot& slot = file.get<FileSlot>();
    if (Result<> usable = readable(slot); !usable) return stream_error("read error: ", usable.error());
    ByteBuffer bytes;
    if (Result<> read = slot.stream.read_to_end(bytes); !read) return stream_error("read error: ", read.error());
    return result_str(bytes.view());
}

CallResult file_readline(HandleRef file, const Arguments&) {
    FileSlot& slot = file.get<FileSlot>();
    if (Result<> usable = readable(slot); !usable) return stream_error("readline error: ", usable.error());
    std::string& scratch = slot.scratch;
    Result<std::string_view> line = slot.stream.read_line(scratch);
    CallResult result = line ? result_str(*line) : stream_error("readline error: ", line.error());
    if (scratch.capacity() > KEPT_SCRATCH_CAPACITY) std::string().swap(scratch);
    return result;
}

// The declaration's binding has already answered a call without the data.
CallResult file_write(HandleRef file, const Arguments& arguments) {
    Value data = argument_value(arguments, 0);
    std::string shown;
    std::string_view text;
    if (is_str(data)) {
        text = str_text(data);
    } else {
        shown = to_str(data);
        text = shown;
    }
    FileSlot& slot = file.get<FileSlot>();
    if (Result<> usable = writable(slot); !usable) return stream_error("write error: ", usable.error());
    if (Result<> written = slot.stream.write(text); !written) return stream_error("write error: ", written.error());
    return result_int(static_cast<int64_t>(count_code_points(text)));
}

CallResult file_close(HandleRef file, const Arguments&) { return close_slot(file.get<FileSlot>(), result_none()); }

CallResult file_exit(HandleRef file, const Arguments&) { return close_slot(file.get<FileSlot>(), result_bool(false)); }

// The same handle again, with a reference of its own for the host to give back.
CallResult file_enter(HandleRef file, const Arguments&) {
    hold_handle(file.id);
    return native::result_handle(file.id);
}

// ---- attributes ------------------------------------------------------------------------------

CallResult file_mode(HandleRef file) noexcept { return result_str(file.get<FileSlot>().mode_text()); }

CallResult file_name(HandleRef file) noexcept { return result_str(file.get<FileSlot>().path); }

CallResult file_closed(HandleRef file) noexcept { return result_bool(file.get<FileSlot>().state == SlotState::Closed); }

}  // namespace vorlax::io
