// The signatures table a plug-in may export beside its descriptor (vorlax/signatures.h), looked up
// in its loaded library and checked: for a loaded plug-in, and for the plug-in that made a handle.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/lib/plugin_host.h"
#include "vorlax/signatures.h"

namespace vorlax::host {

// What a library exports as its table. No table and no problem: it exports none. A table that
// fails the check (NULL, no magic, version 0) is left out, and `problem` says why.
struct SignatureLookup {
    const PluginSignatures* table = nullptr;
    std::string problem;
};
SignatureLookup find_signatures(const LoadedLibraryBlock* library);
SignatureLookup find_signatures(const Plugin& plugin);

// The table of the plug-in that made the plug-in object `object`, through the library the object
// holds (which keeps the table alive as long as the object lives); null when `object` is not a
// plug-in object, holds no library, or its plug-in exports no usable table.
const PluginSignatures* handle_signatures(LentValue object);

// The member names the table lists for its kinds of handle: the methods of every kind, then the
// attributes of every kind, each kind in table order and each name once. The texts are the
// table's. Null table, null arrays and null names give nothing.
std::vector<std::string_view> handle_member_names(const PluginSignatures* table);

}  // namespace vorlax::host
