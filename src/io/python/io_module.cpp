// The CPython extension module vorlax_io: its definition and the entry point, made with the module
// kit's CPython face (vorlax/module/python.hpp).
//
// The module keeps no state. Its execution step adds PROTOCOL, VERSION and the functions declared
// in io/functions.h, in this order, each also appended to __all__. Each function binds its
// arguments by its declaration and carries only the text signature composed from it as its doc,
// so inspect.signature() works and __doc__ is None; its body is this face's own (io_functions.h),
// because under CPython io works through Python's own streams and builtins.open.
#include "io/python/io_functions.h"
#include "python/module_support.h"
#include "runtime/plugin/protocol.h"

namespace vorlax::io_python {

namespace {

using python::Ref;

Ref protocol(PyObject*) { return python::new_str(NATIVE_PROTOCOL); }
Ref version(PyObject*) { return python::new_str(MODULE_VERSION); }

constexpr python::ModuleAttribute ATTRIBUTES[] = {{"PROTOCOL", protocol}, {"VERSION", version}};

#define VORLAX_IO_PYTHON_FUNCTION(identifier, declaration) python::function<declaration, identifier>(),
constexpr python::FunctionEntry FUNCTIONS[] = {VORLAX_IO_FUNCTIONS(VORLAX_IO_PYTHON_FUNCTION)};
#undef VORLAX_IO_PYTHON_FUNCTION

}  // namespace

constexpr python::ModuleDefinition MODULE = {.name = "vorlax_io", .attributes = ATTRIBUTES, .functions = FUNCTIONS};

}  // namespace vorlax::io_python

VORLAX_PYTHON_MODULE(vorlax_io, vorlax::io_python::MODULE);
