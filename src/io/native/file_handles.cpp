// The methods and attributes of io file handles, and the release of a handle's reference. Every
// handler acts on the calling thread's FileTable slot with the handle's index.
#include <string>

#include "io/native/file_table.h"
#include "io/native/io_native.h"
#include "io/native/str_text.h"
#include "runtime/support/utf8.h"
#include "runtime/operations/display.h"

namespace vorlax::io {

namespace {

constexpr const char* INVALID_HANDLE = "invalid file handle";
constexpr Failure CLOSED_FILE = Failure::described("I/O operation on closed file");

// The slot of `handle` on this thread, or null for a handle beyond the table or a Free slot.
FileSlot* find_slot(uint64_t handle) { return thread_file_table().find(handle); }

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
CallResult close_slot(uint64_t handle, Value on_success) {
    FileSlot* slot = find_slot(handle);
    if (!slot) return result_error(INVALID_HANDLE);
    Result<> closed = FileTable::close(*slot);
    if (!closed) return stream_error("IOError: close failed: ", closed.error());
    return result_value(on_success);
}

}  // namespace

// ---- methods ---------------------------------------------------------------------------------

CallResult file_read(uint64_t handle, const Arguments&) {
    FileSlot* slot = find_slot(handle);
    if (!slot) return result_error(INVALID_HANDLE);
    if (Result<> usable = readable(*slot); !usable) return stream_error("read error: ", usable.error());
    ByteBuffer bytes;
    if (Result<> read = slot->stream.read_to_end(bytes); !read) return stream_error("read error: ", read.error());
    return result_str(bytes.view());
}

CallResult file_readline(uint64_t handle, const Arguments&) {
    FileTable& table = thread_file_table();
    FileSlot* slot = table.find(handle);
    if (!slot) return result_error(INVALID_HANDLE);
    if (Result<> usable = readable(*slot); !usable) return stream_error("readline error: ", usable.error());
    std::string& scratch = table.line_scratch();
    Result<std::string_view> line = slot->stream.read_line(scratch);
    CallResult result = line ? result_str(*line) : stream_error("readline error: ", line.error());
    if (scratch.capacity() > KEPT_SCRATCH_CAPACITY) std::string().swap(scratch);
    return result;
}

// The declaration's binding has already answered a call without the data.
CallResult file_write(uint64_t handle, const Arguments& arguments) {
    Value data = argument_value(arguments, 0);
    std::string shown;
    std::string_view text;
    if (is_str(data)) {
        text = str_text(data);
    } else {
        shown = to_str(data);
        text = shown;
    }
    FileSlot* slot = find_slot(handle);
    if (!slot) return result_error(INVALID_HANDLE);
    if (Result<> usable = writable(*slot); !usable) return stream_error("write error: ", usable.error());
    if (Result<> written = slot->stream.write(text); !written) return stream_error("write error: ", written.error());
    return result_value(Value::integer(static_cast<int64_t>(count_code_points(text))));
}

CallResult file_close(uint64_t handle, const Arguments&) { return close_slot(handle, Value::nil()); }

CallResult file_exit(uint64_t handle, const Arguments&) { return close_slot(handle, Value::boolean(false)); }

CallResult file_enter(uint64_t handle, const Arguments&) {
    FileSlot* slot = find_slot(handle);
    if (!slot) return result_error(INVALID_HANDLE);
    FileTable::add_hold(*slot);
    return result_handle(handle);
}

// ---- attributes ------------------------------------------------------------------------------

CallResult file_mode(uint64_t handle) noexcept {
    FileSlot* slot = find_slot(handle);
    if (!slot) return result_error(INVALID_HANDLE);
    return result_str(slot->mode_text());
}

CallResult file_name(uint64_t handle) noexcept {
    FileSlot* slot = find_slot(handle);
    if (!slot) return result_error(INVALID_HANDLE);
    return result_str(slot->path);
}

CallResult file_closed(uint64_t handle) noexcept {
    FileSlot* slot = find_slot(handle);
    if (!slot) return result_error(INVALID_HANDLE);
    return result_value(Value::boolean(slot->state == SlotState::Closed));
}

// ---- release ---------------------------------------------------------------------------------

void release_handle(uint64_t handle) noexcept { drop_hold_in_thread_table(handle); }

}  // namespace vorlax::io
