// The io module's native backend: what its source files share. io_module.cpp holds the entry
// point, the callbacks and the registration tables; each handler below is defined by the source
// file of its area.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/plugin/call.h"

namespace vorlax::io {

// The HostApi most recently passed to vorlax_plugin_init: io makes its string results with it.
const HostApi& host_api() noexcept;

// A new string value made through host_api(), to be handed to the host in a result.
Value make_result_str(std::string_view text) noexcept;

// ---- module functions: `call` with the function's name -------------------------------------
CallResult call_print(const CallArgs& call);
CallResult call_write(const CallArgs& call);
CallResult call_writeln(const CallArgs& call);
CallResult call_eprint(const CallArgs& call);
CallResult call_input(const CallArgs& call);
CallResult call_open(const CallArgs& call);

// ---- file handles ----------------------------------------------------------------------------

// Methods, through `call_method`. The keywords have already been refused, so `call` carries
// positional arguments only.
CallResult file_read(uint64_t handle, const CallArgs& call);
CallResult file_readline(uint64_t handle, const CallArgs& call);
CallResult file_write(uint64_t handle, const CallArgs& call);
CallResult file_close(uint64_t handle, const CallArgs& call);
CallResult file_enter(uint64_t handle, const CallArgs& call);
CallResult file_exit(uint64_t handle, const CallArgs& call);

// Attributes, through `get_attr`.
CallResult file_mode(uint64_t handle);
CallResult file_name(uint64_t handle);
CallResult file_closed(uint64_t handle);

// `release`: gives back one reference to the handle; unknown and free handles are ignored.
void release_handle(uint64_t handle) noexcept;

}  // namespace vorlax::io
