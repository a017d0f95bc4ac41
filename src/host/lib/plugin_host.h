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

struct KeywordArg {
    std::string name;
    Value value;  // lent for the call
};

// What a call came back with, the plug-in's texts copied out.
struct Outcome {
    enum class Status { Ok, Error, Exit };
    Status status = Status::Error;
    // Ok: the result. A handle comes back as a plug-in object (an Extended value) that gives the
    // handle back to the plug-in when it is destroyed.
    OwnedValue value;
    std::string message;    // Error: the error text; Exit: the exit text
    int64_t exit_code = 0;  // Exit: the code

    bool ok() const { return status == Status::Ok; }
};

// One loaded plug-in library and its descriptor. The library stays loaded while this object or
// any plug-in object made from its handles lives.
class Plugin {
public:
    // Loads the library at `path` with dlopen(RTLD_NOW | RTLD_LOCAL), calls its vorlax_plugin_init
    // with host_api() and checks the descriptor's magic, ABI version and `call`. A failure is the
    // text that says why, and leaves nothing loaded.
    static Result<std::unique_ptr<Plugin>, std::string> open(const std::string& path);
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
    Outcome call(const char* function, std::span<const Value> args = {},
                 std::span<const KeywordArg> keywords = {}) const;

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
// stops; a release build reports it on standard error and leaves the handle to its thread).
Value make_plugin_object(const PluginDescriptor* descriptor, LoadedLibraryBlock* library, uint64_t handle);

// Whether `v` is a plug-in object.
bool is_plugin_object(Value v);

// Calls, attribute reads and member tests on a plug-in object (`object` is lent). They answer an
// error outcome for a value that is not a plug-in object, a plug-in without that callback, or a
// handle of another thread.
Outcome call_method(Value object, const char* method, std::span<const Value> args = {},
                    std::span<const KeywordArg> keywords = {});
Outcome get_attr(Value object, const char* name);
bool has_attr(Value object, const char* name);

}  // namespace vorlax::host
