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

using native::HandleRef;
using native::result_bool;
using native::result_int;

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

// The kind of handle io.open answers: a file (io_module.cpp). Its objects are FileSlots
// (file_table.h) in the runtime's handle table.
extern const native::HandleType FILE_HANDLE;

// Method bodies, through `call_method` (which has refused keywords already and found the file of
// the handle), with the arguments bound to the method's declaration by the registration table's
// native::method.
CallResult file_read(HandleRef file, const Arguments& arguments);
CallResult file_readline(HandleRef file, const Arguments& arguments);
CallResult file_write(HandleRef file, const Arguments& arguments);
CallResult file_close(HandleRef file, const Arguments& arguments);
CallResult file_enter(HandleRef file, const Arguments& arguments);
CallResult file_exit(HandleRef file, const Arguments& arguments);

// Attributes, through `get_attr`.
CallResult file_mode(HandleRef file) noexcept;
CallResult file_name(HandleRef file) noexcept;
CallResult file_closed(HandleRef file) noexcept;

}  // namespace vorlax::io
