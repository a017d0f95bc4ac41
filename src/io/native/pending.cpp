// Handlers of the io module that are not in this build yet. Each refuses with a fixed text until
// the work of its area replaces it; the registration tables in io_module.cpp already name them.
#include "io/native/io_native.h"

namespace vorlax::io {

CallResult call_open(const CallArgs&) { return result_error("io.open is not available in this build"); }

CallResult file_read(uint64_t, const CallArgs&) { return result_error("file.read is not available in this build"); }
CallResult file_readline(uint64_t, const CallArgs&) { return result_error("file.readline is not available in this build"); }
CallResult file_write(uint64_t, const CallArgs&) { return result_error("file.write is not available in this build"); }
CallResult file_close(uint64_t, const CallArgs&) { return result_error("file.close is not available in this build"); }
CallResult file_enter(uint64_t, const CallArgs&) { return result_error("file.__enter__ is not available in this build"); }
CallResult file_exit(uint64_t, const CallArgs&) { return result_error("file.__exit__ is not available in this build"); }

CallResult file_mode(uint64_t) { return result_error("file.mode is not available in this build"); }
CallResult file_name(uint64_t) { return result_error("file.name is not available in this build"); }
CallResult file_closed(uint64_t) { return result_error("file.closed is not available in this build"); }

// No handle can exist before open is available, so every release is of an unknown handle.
void release_handle(uint64_t) noexcept {}

}  // namespace vorlax::io
