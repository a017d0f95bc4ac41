// The native sys module: its registration tables, from which the module kit makes the plug-in
// entry point, the descriptor with its `call` callback and its dispatch, and the signatures table.
//
// The tables name every attribute with the function that makes its value (called once, in order,
// while the descriptor is built) and every function with its handler. sys keeps no HostApi: the
// table is used only while the attributes are made.
#include "runtime/plugin/protocol.h"
#include "sys/native/sys_native.h"

namespace vorlax::sys {

namespace {

// ---- registration tables ----------------------------------------------------------------------

// The module attributes, in descriptor order.
constexpr native::ModuleAttribute MODULE_ATTRIBUTES[] = {
    {.name = "PROTOCOL", .make = make_protocol},
    {.name = "argv", .make = make_argv},
    {.name = "environ", .make = make_environ},
    {.name = "platform", .make = make_platform},
    {.name = "executable", .make = make_executable},
    {.name = "version", .make = make_version},
    {.name = "cpu_count", .make = make_cpu_count},
};

// The functions, in the order of their declarations (sys/functions.h).
#define VORLAX_SYS_FUNCTION_ENTRY(identifier, function) {.declaration = &function, .call = call_##identifier},
constexpr native::FunctionEntry FUNCTIONS[] = {VORLAX_SYS_FUNCTIONS(VORLAX_SYS_FUNCTION_ENTRY)};
#undef VORLAX_SYS_FUNCTION_ENTRY

}  // namespace

constexpr native::ModuleDefinition MODULE = {
    .name = "sys",
    .version = MODULE_VERSION,
    .attributes = MODULE_ATTRIBUTES,
    .functions = FUNCTIONS,
    .keeps_host = false,
};

}  // namespace vorlax::sys

VORLAX_NATIVE_MODULE(::vorlax::sys::MODULE);
