// The native io module: its registration tables, from which the module kit makes the plug-in
// entry point, the descriptor with its five callbacks, their dispatch and the signatures table.
//
// The tables name every module function, file method and file attribute with its handler; the
// descriptor's name array, `call`, `call_method`, `get_attr` and `has_attr` are all derived from
// them (vorlax/module/native.hpp).
#include "io/native/file_table.h"
#include "io/native/io_native.h"
#include "runtime/plugin/protocol.h"

namespace vorlax::io {

namespace {

using native::AttributeValue;

// ---- module attributes ------------------------------------------------------------------------

AttributeValue make_text(const HostApi& host, std::string_view text) {
    return {host.make_str(text.data(), text.size()), ATTR_HOST_VALUE};
}
AttributeValue make_protocol(const HostApi& host) { return make_text(host, NATIVE_PROTOCOL); }
AttributeValue make_version(const HostApi& host) { return make_text(host, MODULE_VERSION); }

// A file method is no value: the pure engine calls it directly.
CallResult method_attribute(uint64_t, const Function& method) noexcept {
    return result_error_text(compose({"TypeError: '", method.name,
                                      "' is a method of a file, and the pure engine cannot take it as a "
                                      "value (call it directly, with positional arguments)"}));
}

// ---- registration tables ----------------------------------------------------------------------

constexpr native::ModuleAttribute MODULE_ATTRIBUTES[] = {
    {.name = "PROTOCOL", .make = make_protocol},
    {.name = "VERSION", .make = make_version},
};

// The functions, in the order of their declarations (io/functions.h).
#define VORLAX_IO_FUNCTION_ENTRY(identifier, function) {.declaration = &function, .call = call_##identifier},
constexpr native::FunctionEntry FUNCTIONS[] = {VORLAX_IO_FUNCTIONS(VORLAX_IO_FUNCTION_ENTRY)};
#undef VORLAX_IO_FUNCTION_ENTRY

// The file methods, in the order of their list (io/functions.h).
#define VORLAX_IO_FILE_METHOD_ENTRY(identifier, declaration) native::method<declaration, file_##identifier>(),
constexpr native::MethodEntry FILE_METHODS[] = {VORLAX_IO_FILE_METHODS(VORLAX_IO_FILE_METHOD_ENTRY)};
#undef VORLAX_IO_FILE_METHOD_ENTRY

constexpr native::HandleAttribute FILE_ATTRIBUTES[] = {
    {.name = "mode", .get = file_mode},
    {.name = "name", .get = file_name},
    {.name = "closed", .get = file_closed},
};

}  // namespace

// File methods take no keywords; they are refused before the name is looked up, so unknown names
// with keywords say so too. Each reference given back writes a written file's buffer out, the last
// one closes the file.
constexpr native::HandleType FILE_HANDLE = {
    .name = "file",
    .summary = "a text file, as io.open answers it",
    .methods = FILE_METHODS,
    .attributes = FILE_ATTRIBUTES,
    .destroy = file_destroyed,
    .released = file_released,
    .method_keywords = native::MethodKeywords::Refused,
    .method_attribute = method_attribute,
};

namespace {
constexpr const native::HandleType* HANDLES[] = {&FILE_HANDLE};
}  // namespace

// io keeps the host table of the latest vorlax_plugin_init: its string results are made with it.
constexpr native::ModuleDefinition MODULE = {
    .name = "io",
    .version = MODULE_VERSION,
    .attributes = MODULE_ATTRIBUTES,
    .functions = FUNCTIONS,
    .handles = HANDLES,
    .invalid_handle = "invalid file handle",
};

}  // namespace vorlax::io

VORLAX_NATIVE_MODULE(::vorlax::io::MODULE);
