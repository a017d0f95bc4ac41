// The sys module's native backend: what its source files share. sys_module.cpp holds the entry
// point, the callback and the registration tables; each handler below is defined by the source
// file of its area.
#pragma once

#include "runtime/plugin/call.h"

namespace vorlax::sys {

// ---- module functions: `call` with the function's name -------------------------------------
CallResult call_exit(const CallArgs& call);

}  // namespace vorlax::sys
