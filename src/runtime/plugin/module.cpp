/*
 * Turns a module's declaration into the PluginDescriptor handed to the host. Attribute values are
 * made first, then function names are collected, then the record is filled in. It points into
 * attrs and names instead of copying them, so both must live as long as the descriptor.
 */
#include "runtime/plugin/module.h"

#include "runtime/support/fatal.h"

namespace vorlax {

void build_descriptor(const ModuleSpec& declared, const HostApi* host, PluginDescriptor& out,
                      std::span<AttrEntry> attrs, std::span<const char*> names) noexcept {
    // Only making attributes dereferences the host table, so a module without attributes accepts a
    // null one.
    if (!declared.attrs.empty() && host == nullptr)
        fatal("vorlax_plugin_init of module %s was called without a host table", declared.name);
    for (size_t i = 0; i < declared.attrs.size(); ++i) {
        AttrValue made = declared.attrs[i].make(*host);
        attrs[i] = {declared.attrs[i].name, made.value.bits(), made.kind, 0};
    }
    for (size_t i = 0; i < declared.functions.size(); ++i) names[i] = declared.functions[i].declaration->name;

    out.magic = PLUGIN_MAGIC;
    out.abi_version = PLUGIN_ABI_VERSION;
    out.name = declared.name;
    out.version = declared.version;
    out.attr_count = static_cast<uint32_t>(declared.attrs.size());
    out.attrs = declared.attrs.empty() ? nullptr : attrs.data();
    out.func_count = static_cast<uint32_t>(declared.functions.size());
    out.func_names = names.data();
    out.call = declared.call;
    out.call_method = declared.call_method;
    out.get_attr = declared.get_attr;
    out.release = declared.release;
    out.has_attr = declared.has_attr;
}


}  // namespace vorlax
