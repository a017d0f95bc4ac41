// The host's side of the native plug-in interface: loading a plug-in library, the HostApi handed
// to it, and calls through its descriptor whose results come back as values the host owns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/support/result.h"
#include "runtime/object/heap.h"
#include "runtime/object/owned.h"
#include "runtime/object/value.h"
#include "vorlax/plugin.h"

namespace vorlax::host {

// This host's table: make_str, make_bytes, make_list and make_dict build values in the shared
// layouts (host/lib/values.h). Valid for the life of the process.
const HostApi& host_api();

// The heap blocks held by the attribute values of every plug-in loaded so far. The host keeps
// those values for the rest of the process (see Plugin::attribute), so live_blocks() never falls
// below this count.
int64_t attribute_blocks();

// The host library never writes to the process's streams. What it cannot answer through a result
// (a HostApi make_dict whose key the plug-in got wrong, a handle released on a thread that does not
// own it) it tells the notice handler, one line without its end, on the thread where it happened;
// by default nobody listens. The tool's handler writes the line to standard error.
using NoticeHandler = void (*)(const char* line, void* context);
void set_notice_handler(NoticeHandler handler, void* context);
// Tells the notice handler, if any.
void notice(const std::string& line);

struct KeywordArg {
    std::string name;
    LentValue value;  // lent for the call
};

// A call's arguments in the plug-in ABI's own form: `argc` positional words and `kw_count`
// keyword names with their values, in parallel arrays (each null only when its count is 0). All
// lent for the call.
struct WordArguments {
    const ValueWord* args = nullptr;
    size_t argc = 0;
    const char* const* kw_names = nullptr;
    const ValueWord* kw_values = nullptr;
    size_t kw_count = 0;
};

// What a call comes back with is a Result<OwnedValue>: the value, or a Failure holding a copy of
// the plug-in's text: an error (its message), or an exit (Failure::exit with the plug-in's code and
// text). A handle comes back as a plug-in object (an Extended value) that gives the handle back to
// the plug-in when it is destroyed.

// One loaded plug-in library and its descriptor. The library stays loaded while this object or
// any plug-in object made from its handles lives.
class Plugin {
public:
    // Loads the library at `path` with dlopen(RTLD_NOW | RTLD_LOCAL), calls its vorlax_plugin_init
    // with host_api() and checks the descriptor's magic, ABI version and `call`. A failure says
    // why, and leaves nothing loaded.
    static Result<std::unique_ptr<Plugin>> open(const std::string& path);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const PluginDescriptor& descriptor() const { return *m_descriptor; }
    std::string_view name() const { return m_descriptor->name; }
    std::vector<std::string_view> function_names() const;
    // The attribute `name`, lent: the host keeps every attribute value for the life of the
    // process (the descriptor that names it lives as long). Empty when there is no such attribute.
    std::optional<Value> attribute(std::string_view name) const;

    // Calls the module function `function` with positional `args` and `keywords` (both lent).
    Result<OwnedValue> call(const char* function, std::span<const Value> args = {},
                 std::span<const KeywordArg> keywords = {}) const;
    // The same call with the arguments already in the ABI's arrays (all lent), as the C API has
    // them: nothing is copied on the way to the plug-in.
    Result<OwnedValue> call_words(const char* function, const WordArguments& arguments) const;

    LoadedLibraryBlock* library() const { return m_library; }

private:
    Plugin(LoadedLibraryBlock* library, const PluginDescriptor* descriptor)
        : m_library(library), m_descriptor(descriptor) {}

    LoadedLibraryBlock* m_library;  // one strong reference
    const PluginDescriptor* m_descriptor;
};

// A new plug-in object standing for `handle` of the plug-in behind `descriptor`: it carries the
// handle's one reference (given back through the descriptor's release when the object is
// destroyed) and one strong reference of `library`. The descriptor is kept in the object's first
// spare word, for the calls below, and the calling thread in its second: the handle belongs to that
// thread. The calls below refuse it on any other thread, and so does its release (a debug build
// stops; a release build tells the notice handler, see set_notice_handler, and leaves the handle to
// its thread).
[[nodiscard]] OwnedValue make_plugin_object(const PluginDescriptor* descriptor, LoadedLibraryBlock* library,
                                            uint64_t handle);

// Whether `v` is a plug-in object.
bool is_plugin_object(LentValue v);
// The library a plug-in object holds (lent: the object keeps it loaded while it lives); null for a
// value that is not a plug-in object or an object made without a library.
const LoadedLibraryBlock* plugin_object_library(LentValue object);

// Calls, attribute reads and member tests on a plug-in object (`object` is lent). They fail for a value that is not a plug-in object, a plug-in without that callback, or a
// handle of another thread.
Result<OwnedValue> call_method(LentValue object, const char* method, std::span<const Value> args = {},
                               std::span<const KeywordArg> keywords = {});
Result<OwnedValue> call_method_words(LentValue object, const char* method, const WordArguments& arguments);
Result<OwnedValue> get_attr(LentValue object, const char* name);
bool has_attr(LentValue object, const char* name);

}  // namespace vorlax::host
