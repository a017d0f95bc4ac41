// Handlers of the sys module that are not in this build yet. Each refuses with a fixed text until
// the work of its area replaces it; the registration tables in sys_module.cpp already name them.
#include "sys/native/sys_native.h"

namespace vorlax::sys {

CallResult call_exit(const CallArgs&) { return result_error("sys.exit is not available in this build"); }

}  // namespace vorlax::sys
