#include "runtime/plugin/module.h"

#include "runtime/support/fatal.h"

namespace vorlax {

void build_descriptor(const ModuleSpec& spec, const HostApi* host, PluginDescriptor& out,
                      std::span<AttrEntry> attrs, std::span<const char*> names) noexcept {
    if (!spec.attrs.empty() && host == nullptr)
        fatal("vorlax_plugin_init of module %s was called without a host table", spec.name);
    for (size_t i = 0; i < spec.attrs.size(); ++i) {
        AttrValue made = spec.attrs[i].make(*host);
        attrs[i] = {spec.attrs[i].name, made.value.bits(), made.kind, 0};
    }
    for (size_t i = 0; i < spec.functions.size(); ++i) names[i] = spec.functions[i].name;

    out.magic = PLUGIN_MAGIC;
    out.abi_version = PLUGIN_ABI_VERSION;
    out.name = spec.name;
    out.version = spec.version;
    out.attr_count = static_cast<uint32_t>(spec.attrs.size());
    out.attrs = spec.attrs.empty() ? nullptr : attrs.data();
    out.func_count = static_cast<uint32_t>(spec.functions.size());
    out.func_names = names.data();
    out.call = spec.call;
    out.call_method = spec.call_method;
    out.get_attr = spec.get_attr;
    out.release = spec.release;
    out.has_attr = spec.has_attr;
}

[[gnu::hot]] CallResult dispatch_call(std::span<const FunctionSpec> functions, const CallArgs& call) noexcept {
    const FunctionSpec* function = find_entry(functions, call.name);
    if (function == nullptr) return result_error(UNKNOWN_FUNCTION);
    return function->handler(call);
}

}  // namespace vorlax
