// The native sys module: the plug-in entry point, the `call` callback and its dispatch.
//
// The registration tables at the bottom name every attribute with the function that makes its
// value (called once, in order, while the descriptor is built) and every function with its
// handler. sys keeps no HostApi: the table is used only while the attributes are made.
#include <iterator>
#include <span>

#include "runtime/plugin/protocol.h"
#include "vorlax/module/signatures.hpp"
#include "sys/native/sys_native.h"

namespace vorlax::sys {

namespace {


CallResult sys_call(const char* name, const ValueWord* args, size_t argc, const char* const* kw_names,
                    const ValueWord* kw_values, size_t kw_count) noexcept;

// ---- registration tables ----------------------------------------------------------------------

// The module attributes, in descriptor order.
constexpr AttrSpec MODULE_ATTRIBUTES[] = {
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
constexpr FunctionSpec FUNCTIONS[] = {VORLAX_SYS_FUNCTIONS(VORLAX_SYS_FUNCTION_ENTRY)};
#undef VORLAX_SYS_FUNCTION_ENTRY


CallResult sys_call(const char* name, const ValueWord* args, size_t argc, const char* const* kw_names,
                    const ValueWord* kw_values, size_t kw_count) noexcept {
    return dispatch_declared<FUNCTIONS>(CallArgs(name, args, argc, kw_names, kw_values, kw_count));
}

constexpr ModuleSpec MODULE = {
    .name = "sys",
    .version = MODULE_VERSION,
    .attrs = MODULE_ATTRIBUTES,
    .functions = FUNCTIONS,
    .call = sys_call,
};

constinit ModuleDescriptor<std::size(MODULE_ATTRIBUTES), std::size(FUNCTIONS)> g_descriptor;

static_assert([] {
    for (const FunctionSpec& function : FUNCTIONS) {
        if (!is_documented(*function.declaration)) return false;
    }
    return true;
}(), "a function without a summary or a parameter without its line");

// The signatures table: the functions of the registration table; sys has no handles.
const PluginSignatures* build_sys_signatures() noexcept {
    std::vector<const Function*> functions;
    for (const FunctionSpec& function : FUNCTIONS) functions.push_back(function.declaration);
    return build_signatures(MODULE.name, functions, {});
}

constinit ModuleSignatures g_signatures;

}  // namespace

}  // namespace vorlax::sys

namespace vorlax {

const PluginDescriptor* vorlax_plugin_init(const HostApi* host) noexcept {
    return sys::g_descriptor.get(sys::MODULE, host);
}

const PluginSignatures* vorlax_plugin_signatures() noexcept { return sys::g_signatures.get(sys::build_sys_signatures); }

}  // namespace vorlax
