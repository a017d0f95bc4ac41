// The native io module: the plug-in entry point, the five callbacks and their dispatch.
//
// The registration tables at the bottom name every module function, file method and file
// attribute with its handler; the descriptor's name array, `call`, `call_method`, `get_attr` and
// `has_attr` are all derived from them.
#include <atomic>
#include <iterator>
#include <span>

#include "io/native/io_native.h"
#include "runtime/plugin/module.h"
#include "runtime/plugin/protocol.h"
#include "vorlax/module/signatures.hpp"
#include "runtime/support/fatal.h"

namespace vorlax::io {

namespace {

using BoundMethod = CallResult (*)(uint64_t handle, const CallArgs& call) noexcept;
using AttributeHandler = CallResult (*)(uint64_t handle);

struct MethodSpec {
    const Function* declaration;
    BoundMethod call;
};

struct AttributeSpec {
    const char* name;
    AttributeHandler handler;
};

// Replaced by every vorlax_plugin_init; the VM calls init before any callback.
std::atomic<const HostApi*> g_host_api{nullptr};

// ---- the callbacks ----------------------------------------------------------------------------

// The callbacks that search the registration tables' names follow the tables.
CallResult io_call(const char* name, const ValueWord* args, size_t argc, const char* const* kw_names,
                   const ValueWord* kw_values, size_t kw_count) noexcept;
CallResult io_call_method(uint64_t handle, const char* name, const ValueWord* args, size_t argc,
                          const char* const* kw_names, const ValueWord* kw_values, size_t kw_count) noexcept;
CallResult io_get_attr(uint64_t handle, const char* name) noexcept;
uint8_t io_has_attr(uint64_t handle, const char* name) noexcept;

void io_release(uint64_t handle) noexcept { release_handle(handle); }


// ---- module attributes ------------------------------------------------------------------------

AttrValue make_protocol(const HostApi& host) { return {make_host_str(host, NATIVE_PROTOCOL), ATTR_HOST_VALUE}; }
AttrValue make_version(const HostApi& host) { return {make_host_str(host, MODULE_VERSION), ATTR_HOST_VALUE}; }

// ---- registration tables ----------------------------------------------------------------------

constexpr AttrSpec MODULE_ATTRIBUTES[] = {
    {.name = "PROTOCOL", .make = make_protocol},
    {.name = "VERSION", .make = make_version},
};

// The functions, in the order of their declarations (io/functions.h).
#define VORLAX_IO_FUNCTION_ENTRY(identifier, function) {.declaration = &function, .call = call_##identifier},
constexpr FunctionSpec FUNCTIONS[] = {VORLAX_IO_FUNCTIONS(VORLAX_IO_FUNCTION_ENTRY)};
#undef VORLAX_IO_FUNCTION_ENTRY

// The entry of a method: its declaration, and its body bound to it.
template <const Function& declaration, CallResult (*body)(uint64_t, const NativeArguments&)>
constexpr MethodSpec method() {
    return {.declaration = &declaration, .call = bound_method_call<declaration, body>};
}

constexpr MethodSpec FILE_METHODS[] = {
    method<declared::READ, file_read>(),
    method<declared::READLINE, file_readline>(),
    method<declared::WRITE_METHOD, file_write>(),
    method<declared::CLOSE, file_close>(),
    method<declared::ENTER, file_enter>(),
    method<declared::EXIT, file_exit>(),
};

constexpr AttributeSpec FILE_ATTRIBUTES[] = {
    {.name = "mode", .handler = file_mode},
    {.name = "name", .handler = file_name},
    {.name = "closed", .handler = file_closed},
};


[[gnu::hot]] CallResult io_call(const char* name, const ValueWord* args, size_t argc, const char* const* kw_names,
                                const ValueWord* kw_values, size_t kw_count) noexcept {
    return dispatch_declared<FUNCTIONS>(CallArgs(name, args, argc, kw_names, kw_values, kw_count));
}

[[gnu::hot]] CallResult io_call_method(uint64_t handle, const char* name, const ValueWord* args, size_t argc,
                                       const char* const* kw_names, const ValueWord* kw_values,
                                       size_t kw_count) noexcept {
    CallArgs call(name, args, argc, kw_names, kw_values, kw_count);
    // File methods take no keywords; this is checked before the name, so unknown names say so too.
    if (!call.keywords.empty()) return unexpected_keyword(name, call.keywords[0].name);
    const MethodSpec* method = find_declared_entry<FILE_METHODS>(name);
    if (method == nullptr) return result_error("unknown method");
    return method->call(handle, call);
}

CallResult io_get_attr(uint64_t handle, const char* name) noexcept {
    if (const AttributeSpec* attribute = find_declared_entry<FILE_ATTRIBUTES>(name)) return attribute->handler(handle);
    if (find_declared_entry<FILE_METHODS>(name) != nullptr) {
        return result_error_text(compose({"TypeError: '", name,
                                          "' is a method of a file, and the pure engine cannot take it as a "
                                          "value (call it directly, with positional arguments)"}));
    }
    return result_error("unknown attribute");
}

// The members of every file handle: the handle itself is not looked at.
uint8_t io_has_attr(uint64_t, const char* name) noexcept {
    return find_declared_entry<FILE_ATTRIBUTES>(name) != nullptr || find_declared_entry<FILE_METHODS>(name) != nullptr;
}

constexpr ModuleSpec MODULE = {
    .name = "io",
    .version = MODULE_VERSION,
    .attrs = MODULE_ATTRIBUTES,
    .functions = FUNCTIONS,
    .call = io_call,
    .call_method = io_call_method,
    .get_attr = io_get_attr,
    .release = io_release,
    .has_attr = io_has_attr,
};

constinit ModuleDescriptor<std::size(MODULE_ATTRIBUTES), std::size(FUNCTIONS)> g_descriptor;

// Every function and method says what it does and what each parameter is for.
static_assert([] {
    for (const FunctionSpec& function : FUNCTIONS) {
        if (!is_documented(*function.declaration)) return false;
    }
    for (const MethodSpec& method : FILE_METHODS) {
        if (!is_documented(*method.declaration)) return false;
    }
    return true;
}(), "a function or method without a summary or a parameter without its line");

// The signatures table: the functions, then the file handle with its methods and attributes, all
// from the registration tables above.
const PluginSignatures* build_io_signatures() noexcept {
    HandleSignatureSpec file{.name = "file", .summary = "a text file, as io.open answers it"};
    for (const MethodSpec& method : FILE_METHODS) file.methods.push_back(method.declaration);
    for (const AttributeSpec& attribute : FILE_ATTRIBUTES) file.attributes.push_back(attribute.name);
    std::vector<const Function*> functions;
    for (const FunctionSpec& function : FUNCTIONS) functions.push_back(function.declaration);
    return build_signatures(MODULE.name, functions, std::span(&file, 1));
}

constinit ModuleSignatures g_signatures;

}  // namespace

const HostApi& host_api() noexcept {
    const HostApi* host = g_host_api.load(std::memory_order_acquire);
    if (host == nullptr) fatal("io module has no host table: vorlax_plugin_init was not called, or was given none");
    return *host;
}

Value make_result_str(std::string_view text) noexcept { return make_host_str(host_api(), text); }

}  // namespace vorlax::io

namespace vorlax {

const PluginDescriptor* vorlax_plugin_init(const HostApi* host) noexcept {
    io::g_host_api.store(host, std::memory_order_release);
    return io::g_descriptor.get(io::MODULE, host);
}

const PluginSignatures* vorlax_plugin_signatures() noexcept { return io::g_signatures.get(io::build_io_signatures); }

}  // namespace vorlax
