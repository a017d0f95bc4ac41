/*
 * Finds a plug-in's optional signatures table by symbol name in its loaded library, calls the
 * exported function and accepts the record only after null, magic and version checks. Plugins and
 * plug-in objects both come down to the same lookup on a library block, and handle_member_names
 * flattens the resulting table into one list. Nothing is cached: each lookup runs dlsym and the
 * plug-in's function again.
 */
#include "host/lib/plugin_signatures.h"

#include <dlfcn.h>

#include <algorithm>

namespace vorlax::host {

SignatureLookup find_signatures(const LoadedLibraryBlock* library) {
    SignatureLookup found;
    // A null handle must not reach dlsym: on Linux it means the default search order, so another
    // library's symbol could answer for this one.
    void* address = library != nullptr && library->handle != nullptr
                        ? ::dlsym(library->handle, VORLAX_PLUGIN_SIGNATURES_SYMBOL)
                        : nullptr;
    if (address == nullptr) return found;
    const PluginSignatures* table = reinterpret_cast<PluginSignaturesFn>(address)();
    if (table == nullptr) {
        found.problem = "answers NULL";
    } else if (table->magic != SIGNATURES_MAGIC) {
        found.problem = "answers a record without the magic \"VXSG\"";
    } else if (table->version < 1) {
        found.problem = "answers a record of version " + std::to_string(table->version);
    } else {
        found.table = table;  // a later version only appends: what this header knows reads the same
    }
    return found;
}

SignatureLookup find_signatures(const Plugin& plugin) { return find_signatures(plugin.library()); }

const PluginSignatures* handle_signatures(LentValue object) {
    const LoadedLibraryBlock* library = plugin_object_library(object);
    return library != nullptr ? find_signatures(library).table : nullptr;
}

std::vector<std::string_view> handle_member_names(const PluginSignatures* table) {
    std::vector<std::string_view> names;
    if (table == nullptr || table->handles == nullptr) return names;
    auto add = [&names](const char* name) {
        // Names compare by text and the first place wins: methods "read", "close" in one kind and
        // "read" in the next give "read", "close", and an attribute named "close" adds nothing.
        if (name != nullptr && std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    };
    for (uint32_t h = 0; h < table->handle_count; ++h) {
        const HandleSignature& kind = table->handles[h];
        for (uint32_t m = 0; m < kind.method_count && kind.methods != nullptr; ++m) add(kind.methods[m].name);
    }
    for (uint32_t h = 0; h < table->handle_count; ++h) {
        const HandleSignature& kind = table->handles[h];
        for (uint32_t a = 0; a < kind.attr_count && kind.attr_names != nullptr; ++a) add(kind.attr_names[a]);
    }
    return names;
}

}  // namespace vorlax::host
