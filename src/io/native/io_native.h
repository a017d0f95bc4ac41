// The io module's native backend: what its source files share. io_module.cpp holds the entry
// point and the registration tables from which the module kit (vorlax/module/native.hpp) makes the
// descriptor and its five callbacks; each handler below is defined by the source file of its area.
#pragma once

#include <cstdint>
#include <string_view>

#include "io/functions.h"
#include "runtime/object/value.h"
#include "vorlax/module/native.hpp"

namespace vorlax::io {

// The kit's call records, results and texts, as io's bodies use them.
using native::Arguments;
using native::CallArgs;
using native::compose;
using native::result_error;
using native::result_error_text;
using native::result_handle;
using native::result_none;

// The word given for parameter `index`, or nil, as a Value.
inline Value argument_value(const Arguments& arguments, size_t index) {
    return Value::from_bits(arguments.word(index));
}

// An immediate result: None, a boolean or a small integer.
inline CallResult result_value(Value v) { return native::result_value(v.bits()); }

// A string made through the host table of the latest vorlax_plugin_init, handed to the host as
// the call's result.
inline CallResult result_str(std::string_view text) noexcept {
    return native::result_host_value(native::make_str(text));
}

// ---- module functions: `call` with the function's name -------------------------------------
// Each binds the call to the function's declaration (native::bound_call) and runs its body, which
// is defined beside it so the binding and the body compile as one.
#define VORLAX_IO_NATIVE_ENTRY(identifier, declaration) CallResult call_##identifier(const CallArgs& call) noexcept;
VORLAX_IO_FUNCTIONS(VORLAX_IO_NATIVE_ENTRY)
#undef VORLAX_IO_NATIVE_ENTRY

// ---- file handles ----------------------------------------------------------------------------

// Method bodies, through `call_method` (which has refused keywords already), with the arguments
// bound to the method's declaration by the registration table's native::method.
CallResult file_read(uint64_t handle, const Arguments& arguments);
CallResult file_readline(uint64_t handle, const Arguments& arguments);
CallResult file_write(uint64_t handle, const Arguments& arguments);
CallResult file_close(uint64_t handle, const Arguments& arguments);
CallResult file_enter(uint64_t handle, const Arguments& arguments);
CallResult file_exit(uint64_t handle, const Arguments& arguments);

// Attributes, through `get_attr`.
CallResult file_mode(uint64_t handle) noexcept;
CallResult file_name(uint64_t handle) noexcept;
CallResult file_closed(uint64_t handle) noexcept;

// `release`: gives back one reference to the handle; unknown and free handles are ignored.
void release_handle(uint64_t handle) noexcept;

}  // namespace vorlax::io
