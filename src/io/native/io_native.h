// The io module's native backend: what its source files share. io_module.cpp holds the entry
// point, the callbacks and the registration tables; each handler below is defined by the source
// file of its area.
#pragma once

#include <cstdint>
#include <string_view>

#include "io/functions.h"
#include "runtime/plugin/call.h"
#include "runtime/plugin/native_binder.h"

namespace vorlax::io {

// The HostApi most recently passed to vorlax_plugin_init: io makes its string results with it.
const HostApi& host_api() noexcept;

// A new string value made through host_api(), to be handed to the host in a result.
Value make_result_str(std::string_view text) noexcept;

// ---- module functions: `call` with the function's name -------------------------------------
// Each binds the call to the function's declaration (bound_call) and runs its body, which is
// defined beside it so the binding and the body compile as one.
#define VORLAX_IO_NATIVE_ENTRY(identifier, declaration) CallResult call_##identifier(const CallArgs& call) noexcept;
VORLAX_IO_FUNCTIONS(VORLAX_IO_NATIVE_ENTRY)
#undef VORLAX_IO_NATIVE_ENTRY

// ---- file handles ----------------------------------------------------------------------------

// Method bodies, through `call_method` (which has refused keywords already), with the arguments
// bound to the method's declaration by the registration table's bound_method_call.
CallResult file_read(uint64_t handle, const NativeArguments& arguments);
CallResult file_readline(uint64_t handle, const NativeArguments& arguments);
CallResult file_write(uint64_t handle, const NativeArguments& arguments);
CallResult file_close(uint64_t handle, const NativeArguments& arguments);
CallResult file_enter(uint64_t handle, const NativeArguments& arguments);
CallResult file_exit(uint64_t handle, const NativeArguments& arguments);

// Attributes, through `get_attr`.
CallResult file_mode(uint64_t handle);
CallResult file_name(uint64_t handle);
CallResult file_closed(uint64_t handle);

// `release`: gives back one reference to the handle; unknown and free handles are ignored.
void release_handle(uint64_t handle) noexcept;

}  // namespace vorlax::io
