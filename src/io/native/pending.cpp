// Handlers of the io module that are not in this build yet. Each refuses with a fixed text until
// the work of its area replaces it; the registration tables in io_module.cpp already name them.
#include "io/native/io_native.h"

namespace vorlax::io {

CallResult call_print(const CallArgs&) { return result_error("io.print is not available in this build"); }
CallResult call_write(const CallArgs&) { return result_error("io.write is not available in this build"); }
CallResult call_writeln(const CallArgs&) { return result_error("io.writeln is not available in this build"); }
CallResult call_eprint(const CallArgs&) { return result_error("io.eprint is not available in this build"); }
CallResult call_input(const CallArgs&) { return result_error("io.input is not available in this build"); }

}  // namespace vorlax::io
