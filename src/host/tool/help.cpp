// What help shows, at the interactive prompt (`help [NAME]`) and on the command line (`vxhost help
// [NAME]`): the statements, then each module's functions with their parameters and summaries from
// the signatures table its plug-in exports (name(...) for a function it does not describe), its
// attributes, and the methods and attributes of its kinds of handle. With a NAME, the one part of
// that text it names, under the heading it has there.
#include <optional>
#include <span>

#include "host/script/script_runner.h"
#include "host/tool/help_texts.h"
#include "host/tool/tool.h"

namespace vorlax::tool {

namespace {

constexpr const char* STATEMENTS_HELP =
    "statements, one a line:\n"
    "  NAME = EXPRESSION        keep the value in a variable\n"
    "  EXPRESSION               evaluate it; a value other than None is shown as its repr\n"
    "  del NAME, ...            drop variables (a file handle writes out its buffer when its last holder goes)\n"
    "  ! STATEMENT              expect an error and show it\n"
    "  help [NAME]              this text, or the part of it that NAME names: io, io.print, file, file.write\n"
    "expressions: None True False 12 0x1f 2.5 inf nan 1+2j 'text' b'bytes' (1, 2) [1, 2] {'k': 1} {1, 2} set(),\n"
    "  variables, MODULE.FUNCTION(VALUE, ..., NAME=VALUE), MODULE.ATTRIBUTE, HANDLE.METHOD(...), HANDLE.ATTRIBUTE\n"
    "keys: the arrows edit the line and recall earlier ones, Ctrl-C drops the line being typed, Ctrl-D leaves\n";

const char* name_or_unknown(const char* name) { return name != nullptr ? name : "?"; }

// ---- what the plug-ins describe ---------------------------------------------------------------------

std::vector<std::string_view> attribute_names(const host::Plugin& module) {
    const PluginDescriptor& descriptor = module.descriptor();
    std::vector<std::string_view> names;
    for (uint32_t i = 0; i < descriptor.attr_count && descriptor.attrs != nullptr; ++i) {
        names.emplace_back(name_or_unknown(descriptor.attrs[i].name));
    }
    return names;
}

std::span<const HandleSignature> kinds_of(const PluginSignatures* table) {
    if (table == nullptr || table->handles == nullptr) return {};
    return {table->handles, table->handle_count};
}

std::span<const FunctionSignature> methods_of(const HandleSignature& kind) {
    if (kind.methods == nullptr) return {};
    return {kind.methods, kind.method_count};
}

std::vector<std::string_view> attribute_names(const HandleSignature& kind) {
    std::vector<std::string_view> names;
    for (uint32_t a = 0; a < kind.attr_count && kind.attr_names != nullptr; ++a) {
        names.emplace_back(name_or_unknown(kind.attr_names[a]));
    }
    return names;
}

// The methods and then the attributes of a kind of handle, by name.
std::vector<std::string_view> member_names(const HandleSignature& kind) {
    std::vector<std::string_view> names;
    for (const FunctionSignature& method : methods_of(kind)) names.emplace_back(name_or_unknown(method.name));
    for (std::string_view attribute : attribute_names(kind)) names.push_back(attribute);
    return names;
}

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
    for (std::string_view candidate : names) {
        if (candidate == name) return true;
    }
    return false;
}

const HandleSignature* find_kind(const PluginSignatures* table, std::string_view name) {
    for (const HandleSignature& kind : kinds_of(table)) {
        if (kind.name != nullptr && name == kind.name) return &kind;
    }
    return nullptr;
}

std::string joined(const std::vector<std::string_view>& names) {
    std::string out;
    for (std::string_view name : names) out += (out.empty() ? "" : ", ") + std::string(name);
    return out;
}

// ---- the lines of the text ------------------------------------------------------------------------

// `line`, then two spaces and the summary, the summary starting at column `column` when the line
// is shorter; the line alone when there is no summary. For the handles' methods, which are short.
std::string with_summary(std::string line, size_t column, const char* summary) {
    if (summary == nullptr || *summary == '\0') return line + "\n";
    if (line.size() < column) line.resize(column, ' ');
    return line + "  " + summary + "\n";
}

std::string module_heading(const host::Plugin& module) {
    const char* version = module.descriptor().version;
    return "module " + std::string(module.name()) + " (" + (version != nullptr ? version : "no version") + "):\n";
}

// The signature on a line of its own (some are long), its summary indented below it.
std::string function_entry(const host::Plugin& module, const PluginSignatures* table, std::string_view function) {
    std::string out = "  " + std::string(module.name()) + "." + call_form(table, function) + "\n";
    const FunctionSignature* signature = find_function(table, function);
    if (signature != nullptr && signature->summary != nullptr && *signature->summary != '\0') {
        out += std::string("      ") + signature->summary + "\n";
    }
    return out;
}

// "  attributes: PREFIX.a, PREFIX.b" for `names`, or nothing when there are none.
std::string attributes_line(std::string_view prefix, const std::vector<std::string_view>& names) {
    if (names.empty()) return {};
    std::string out = "  attributes:";
    for (size_t i = 0; i < names.size(); ++i) out += (i == 0 ? " " : ", ") + std::string(prefix) + std::string(names[i]);
    return out + "\n";
}

std::string kind_heading(const host::Plugin& module, const HandleSignature& kind) {
    std::string out = std::string(module.name()) + " " + name_or_unknown(kind.name) + " handles";
    return out + (kind.summary != nullptr ? std::string(" (") + kind.summary + "):\n" : std::string(":\n"));
}

std::string method_entry(const FunctionSignature& method) { return with_summary("  " + call_form(method), 25, method.summary); }

std::string kind_part(const host::Plugin& module, const HandleSignature& kind) {
    std::string out = kind_heading(module, kind);
    for (const FunctionSignature& method : methods_of(kind)) out += method_entry(method);
    return out + attributes_line("", attribute_names(kind));
}

std::string module_part(const host::Plugin& module) {
    const PluginSignatures* table = find_signatures(module).table;
    std::string out = module_heading(module);
    for (std::string_view function : module.function_names()) out += function_entry(module, table, function);
    out += attributes_line(std::string(module.name()) + ".", attribute_names(module));
    for (const HandleSignature& kind : kinds_of(table)) out += kind_part(module, kind);
    return out;
}

// The member `name` of a kind of handle under the kind's heading: a method's line, or the
// attributes line with that attribute alone; empty when the kind has no such member.
std::string member_part(const host::Plugin& module, const HandleSignature& kind, std::string_view name) {
    for (const FunctionSignature& method : methods_of(kind)) {
        if (method.name != nullptr && name == method.name) return kind_heading(module, kind) + method_entry(method);
    }
    if (contains(attribute_names(kind), name)) return kind_heading(module, kind) + attributes_line("", {name});
    return {};
}

// ---- finding the part a name names ----------------------------------------------------------------

Result<std::string> unknown(std::string text) { return fail(Failure::composed(text)); }

// "unknown NOUN: NAME", with the closest of `candidates` when one is close, else all of them.
Result<std::string> unknown_among(std::string_view noun, std::string_view name, std::string_view last_part,
                                  const std::vector<std::string_view>& candidates, std::string_view listed_as) {
    std::string text = "unknown " + std::string(noun) + ": " + std::string(name);
    if (std::string_view closest = script::closest_name(last_part, candidates); !closest.empty()) {
        return unknown(text + " (did you mean '" + std::string(closest) + "'?)");
    }
    if (!candidates.empty()) text += " (" + std::string(listed_as) + ": " + joined(candidates) + ")";
    return unknown(text);
}

const host::Plugin* find_module(const std::vector<const host::Plugin*>& modules, std::string_view name) {
    for (const host::Plugin* module : modules) {
        if (module->name() == name) return module;
    }
    return nullptr;
}

std::vector<std::string_view> split_at_dots(std::string_view name) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t dot = name.find('.', start);
        parts.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// MODULE.NAME: a function, an attribute or a kind of handle of the module.
Result<std::string> module_member(const host::Plugin& module, std::string_view name) {
    const PluginSignatures* table = find_signatures(module).table;
    for (std::string_view function : module.function_names()) {
        if (function == name) return module_heading(module) + function_entry(module, table, function);
    }
    if (contains(attribute_names(module), name)) {
        return module_heading(module) + attributes_line(std::string(module.name()) + ".", {name});
    }
    if (const HandleSignature* kind = find_kind(table, name)) return kind_part(module, *kind);
    return unknown(script::describe_unknown_function(module, name));
}

// KIND.MEMBER of each kind named KIND, in the modules' order.
Result<std::string> kind_member(const std::vector<std::pair<const host::Plugin*, const HandleSignature*>>& kinds,
                                std::string_view full_name, std::string_view member) {
    std::string out;
    std::vector<std::string_view> members;
    for (auto [module, kind] : kinds) {
        out += member_part(*module, *kind, member);
        for (std::string_view name : member_names(*kind)) {
            if (!contains(members, name)) members.push_back(name);
        }
    }
    if (!out.empty()) return out;
    std::string kind_name(full_name.substr(0, full_name.rfind('.')));
    return unknown_among("member", full_name, member, members, "members of " + kind_name);
}

}  // namespace

std::string help_text(const std::vector<const host::Plugin*>& modules) {
    std::string out = STATEMENTS_HELP;
    for (const host::Plugin* module : modules) out += module_part(*module);
    return out;
}

Result<std::string> help_text(const std::vector<const host::Plugin*>& modules, std::string_view name) {
    std::vector<std::string_view> parts = split_at_dots(name);
    if (const host::Plugin* module = find_module(modules, parts[0])) {
        if (parts.size() == 1) return module_part(*module);
        if (parts.size() == 2) return module_member(*module, parts[1]);
        if (parts.size() == 3) {
            const PluginSignatures* table = find_signatures(*module).table;
            const HandleSignature* kind = find_kind(table, parts[1]);
            if (kind != nullptr) return kind_member({{module, kind}}, name, parts[2]);
            std::vector<std::string_view> kinds;
            for (const HandleSignature& each : kinds_of(table)) kinds.emplace_back(name_or_unknown(each.name));
            std::string listed_as = "kinds of handle of " + std::string(module->name());
            return unknown_among("kind of handle", name.substr(0, name.rfind('.')), parts[1], kinds, listed_as);
        }
    }
    // A kind of handle by itself: KIND or KIND.MEMBER, in every module that has one of that name.
    std::vector<std::pair<const host::Plugin*, const HandleSignature*>> kinds;
    for (const host::Plugin* module : modules) {
        const HandleSignature* kind = find_kind(find_signatures(*module).table, parts[0]);
        if (kind != nullptr) kinds.emplace_back(module, kind);
    }
    if (!kinds.empty() && parts.size() == 1) {
        std::string out;
        for (auto [module, kind] : kinds) out += kind_part(*module, *kind);
        return out;
    }
    if (!kinds.empty() && parts.size() == 2) return kind_member(kinds, name, parts[1]);
    if (find_module(modules, parts[0]) != nullptr || !kinds.empty()) {
        return unknown("unknown name: " + std::string(name) +
                       " (help takes MODULE, MODULE.NAME, KIND, KIND.MEMBER or MODULE.KIND.MEMBER)");
    }
    // Nothing of that name: the closest module or kind of handle.
    std::vector<std::string_view> known;
    for (const host::Plugin* module : modules) known.push_back(module->name());
    for (const host::Plugin* module : modules) {
        for (const HandleSignature& kind : kinds_of(find_signatures(*module).table)) {
            if (kind.name != nullptr && !contains(known, kind.name)) known.emplace_back(kind.name);
        }
    }
    return unknown_among("name", name, parts[0], known, "modules and kinds of handle");
}

int help_command(const std::vector<std::string>& args) {
    constexpr std::string_view usage = first_line(HELP_HELP);
    LibraryOptions libraries;
    std::optional<std::string> name;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            write_out(with_plugin_folder(HELP_HELP));
            return 0;
        }
        LibraryOption taken = take_library_option(args, i, libraries);
        if (taken == LibraryOption::Failed) return STATUS_USAGE;
        if (taken == LibraryOption::Taken) continue;
        if (arg.size() > 1 && arg[0] == '-') {
            report("unknown option " + arg + "\n" + std::string(usage));
            return STATUS_USAGE;
        }
        if (name) {
            report("help takes one NAME, not also " + arg + "\n" + std::string(usage));
            return STATUS_USAGE;
        }
        name = arg;
    }
    Result<std::vector<std::unique_ptr<host::Plugin>>> loaded = load_modules(libraries);
    if (!loaded) {
        report(failure_text(loaded.error()));
        return STATUS_FAILED;
    }
    std::vector<const host::Plugin*> modules;
    for (const std::unique_ptr<host::Plugin>& module : *loaded) modules.push_back(module.get());
    if (!name) {
        write_out(help_text(modules));
        return 0;
    }
    Result<std::string> part = help_text(modules, *name);
    if (!part) {
        report(failure_text(part.error()));
        return STATUS_USAGE;
    }
    write_out(*part);
    return 0;
}

}  // namespace vorlax::tool
