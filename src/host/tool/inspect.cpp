// vxhost inspect: a plug-in's descriptor, readably.
#include <cinttypes>
#include <cstdio>

#include "host/script/script_runner.h"
#include "host/tool/help_texts.h"
#include "host/tool/tool.h"
#include "runtime/operations/display.h"

namespace vorlax::tool {

// Opens one plug-in library and prints its descriptor and its parameter lists as text.
// inspect_command turns its argument into a path, opens the library, and joins the texts built by
// describe_descriptor and describe_signatures, so a listing is written in one piece. Array
// pointers are tested for null beside their counts, and missing strings are mostly shown as
// (null), so an incomplete table still gives a listing.
static std::string text_or_null(const char* text) { return text != nullptr ? text : "(null)"; }

// Zero-padded to eight upper-case digits: 0x2A becomes 0x0000002A, ten characters that fit the
// buffer with their terminator.
static std::string hex32(uint32_t n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08" PRIX32, n);
    return buffer;
}

// One attribute: its repr and what it is. A heap word in an immediate entry is not looked at.
static std::string describe_attribute(const AttrEntry& entry) {
    Value v = Value::from_bits(entry.value);
    // A kind other than the two known ones is shown by its number, for example "unknown attribute
    // kind 7", and then handled like an immediate.
    std::string ownership = entry.kind == ATTR_HOST_VALUE  ? "host value"
                            : entry.kind == ATTR_IMMEDIATE ? "immediate"
                                                           : "unknown attribute kind " + std::to_string(entry.kind);
    if (entry.kind != ATTR_HOST_VALUE && v.is_heap()) {  // only values the host took over are read
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "<heap word 0x%016" PRIx64 ">", entry.value);
        return std::string(buffer) + "  (" + ownership + ": not read, a heap word must be a host value)";
    }
    // Reached only by host values and by words that are not heap words, so to_repr follows no heap
    // word that the host did not take over.
    return to_repr(v) + "  (" + std::string(script::type_name(v)) + ", " + ownership + ")";
}

static std::string describe_descriptor(const std::string& path, const PluginDescriptor& d) {
    std::string out;
    out += "plug-in      " + path + "\n";
    // "as expected" is fixed text here and on the next line; nothing is compared, so the
    // descriptor must have been checked before this call.
    out += "magic        " + hex32(d.magic) + " \"VXPT\", as expected\n";
    out += "ABI version  " + std::to_string(d.abi_version) + ", as expected\n";
    out += "name         " + text_or_null(d.name) + "\n";
    out += "version      " + text_or_null(d.version) + "\n";
    out += "attributes   " + std::to_string(d.attr_count) + "\n";
    for (uint32_t i = 0; i < d.attr_count && d.attrs != nullptr; ++i) {
        out += "  " + text_or_null(d.attrs[i].name) + " = " + describe_attribute(d.attrs[i]) + "\n";
    }
    out += "functions    " + std::to_string(d.func_count);
    // Two functions f and g give "2: f, g"; a count of 0 leaves the bare number.
    for (uint32_t i = 0; i < d.func_count && d.func_names != nullptr; ++i) {
        out += (i == 0 ? ": " : ", ") + text_or_null(d.func_names[i]);
    }
    out += "\n";
    // The order of this table is the order of the names in both printed lists.
    const std::pair<const char*, bool> callbacks[] = {
        {"call", d.call != nullptr},           {"call_method", d.call_method != nullptr},
        {"get_attr", d.get_attr != nullptr},   {"release", d.release != nullptr},
        {"has_attr", d.has_attr != nullptr},
    };
    std::string set, unset;
    for (auto [name, present] : callbacks) {
        std::string& list = present ? set : unset;
        list += (list.empty() ? "" : ", ") + std::string(name);
    }
    out += "callbacks    " + (set.empty() ? "none" : set) + "\n";
    if (!unset.empty()) out += "not set      " + unset + "\n";
    return out;
}

// The parameter lists from the plug-in's signatures table: each function of the descriptor (as
// name(...) when the table does not list it), then each kind of handle's methods and attributes.
static std::string describe_signatures(const host::Plugin& plugin) {
    const PluginDescriptor& d = plugin.descriptor();
    SignatureLookup found = find_signatures(plugin);
    std::string out = "signatures   ";
    // Three cases are told apart: a table was found, the symbol has a problem, or there is no
    // symbol. The descriptor's functions are listed below in each case.
    if (found.table != nullptr) {
        out += "from " VORLAX_PLUGIN_SIGNATURES_SYMBOL ", version " + std::to_string(found.table->version) + "\n";
    } else if (!found.problem.empty()) {
        out += "none: " VORLAX_PLUGIN_SIGNATURES_SYMBOL " " + found.problem + "\n";
    } else {
        out += "none exported (no " VORLAX_PLUGIN_SIGNATURES_SYMBOL ")\n";
    }
    for (uint32_t i = 0; i < d.func_count && d.func_names != nullptr; ++i) {
        if (d.func_names[i] != nullptr) out += "  " + call_form(found.table, d.func_names[i]) + "\n";
    }
    const PluginSignatures* table = found.table;
    // The null test on table comes first because the other conditions read through it.
    for (uint32_t h = 0; table != nullptr && h < table->handle_count && table->handles != nullptr; ++h) {
        const HandleSignature& handle = table->handles[h];
        std::string kind = text_or_null(handle.name);
        for (uint32_t m = 0; m < handle.method_count && handle.methods != nullptr; ++m) {
            out += "  " + kind + "." + call_form(handle.methods[m]) + "\n";
        }
        if (handle.attr_count > 0 && handle.attr_names != nullptr) {
            out += "  " + kind + " attributes:";
            // Attributes share one line per handle kind, while each method above gets its own
            // line.
            for (uint32_t a = 0; a < handle.attr_count; ++a) out += (a == 0 ? " " : ", ") + text_or_null(handle.attr_names[a]);
            out += "\n";
        }
    }
    return out;
}

int inspect_command(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        write_out(with_plugin_folder(INSPECT_HELP));
        return 0;
    }
    if (args.size() != 1) {
        report("usage: vxhost inspect LIBRARY  (a path, or io / sys)");
        return STATUS_USAGE;
    }
    Result<std::string> path = resolve_library(args[0]);
    if (!path) {
        report(failure_text(path.error()));
        return STATUS_FAILED;
    }
    Result<std::unique_ptr<host::Plugin>> opened = host::Plugin::open(*path);
    if (!opened) {
        report(failure_text(opened.error()));
        return STATUS_FAILED;
    }
    // Holds the library open until the return, as the descriptor's names and arrays are read while
    // the text is built.
    std::unique_ptr<host::Plugin> plugin = std::move(opened).value();
    write_out(describe_descriptor(*path, plugin->descriptor()) + describe_signatures(*plugin));
    return 0;
}

}  // namespace vorlax::tool
