/* A plug-in with two kinds of handle, for the host's member hints: `reader()` answers a reader
 * (methods read and close, attribute name), `writer()` a writer (methods write and close,
 * attributes name and mode). Its signatures table lists both kinds, and has_attr answers for each
 * handle by its kind, so a host that lists a handle's members from the table must keep only those
 * of the handle's own kind. Handle 1 is the reader, handle 2 the writer. */
#include <string.h>

#include "vorlax/plugin.h"
#include "vorlax/signatures.h"

/* Handles are fixed numbers, not pointers: every reader() call answers the same 1 and every
   writer() call the same 2, and nothing is allocated behind them. */
#define READER 1u
#define WRITER 2u

/* Set by vorlax_plugin_init and used by text(), so no string can be made before init has run. */
static const HostApi* g_host;

/* Builds a successful result; `kind` tells the host how to read `value`: as a handle, an immediate
   or a host value. */
static CallResult answer(uint64_t value, uint32_t kind) {
    CallResult result = {value, STATUS_OK, kind, NULL};
    return result;
}

/* Callers pass string literals, so the message stays valid after the return and nobody has to free
   it. */
static CallResult error(const char* text) {
    CallResult result = {0, STATUS_ERROR, 0, text};
    return result;
}

/* The string is made by the host, with its length in bytes, and is marked KIND_HOST_VALUE; an
   immediate such as None goes out as KIND_VALUE instead. */
static CallResult text(const char* s) { return answer(g_host->make_str(s, strlen(s)), KIND_HOST_VALUE); }

/* Arguments are ignored, not refused: reader(1, 2) answers a reader too. */
static CallResult kinds_call(const char* name, const ValueWord* args, size_t argc, const char* const* kw_names,
                             const ValueWord* kw_values, size_t kw_count) {
    (void)args, (void)argc, (void)kw_names, (void)kw_values, (void)kw_count;
    if (strcmp(name, "reader") == 0) return answer(READER, KIND_HANDLE);
    if (strcmp(name, "writer") == 0) return answer(WRITER, KIND_HANDLE);
    return error("unknown function");
}

/* Answers for methods and attributes alike. The shared names `close` and `name` are settled first,
   then those of the handle's own kind: `read` is 1 for handle 1 and 0 for handle 2, `mode` the
   other way round. A handle that is not READER counts as a writer. */
static uint8_t kinds_has_attr(uint64_t handle, const char* name) {
    if (strcmp(name, "close") == 0 || strcmp(name, "name") == 0) return 1;
    if (handle == READER) return strcmp(name, "read") == 0;
    return strcmp(name, "write") == 0 || strcmp(name, "mode") == 0;
}

static CallResult kinds_call_method(uint64_t handle, const char* name, const ValueWord* args, size_t argc,
                                    const char* const* kw_names, const ValueWord* kw_values, size_t kw_count) {
    (void)args, (void)argc, (void)kw_names, (void)kw_values, (void)kw_count;
    /* The attributes are ruled out by name because kinds_has_attr says 1 for them too. The last
       test refuses another kind's methods, such as `read` on the writer. */
    if (strcmp(name, "mode") == 0 || strcmp(name, "name") == 0 || !kinds_has_attr(handle, name)) {
        return error("unknown method");
    }
    /* Only `close`, `read` and `write` get this far; `close` and `write` do nothing and answer
       None. */
    return strcmp(name, "read") == 0 ? text("read") : answer(VORLAX_NIL, KIND_VALUE);
}

/* Method names end in the error here, although kinds_has_attr says 1 for them. `mode` on the
   reader is refused as well. */
static CallResult kinds_get_attr(uint64_t handle, const char* name) {
    if (strcmp(name, "name") == 0) return text(handle == READER ? "reader" : "writer");
    if (strcmp(name, "mode") == 0 && handle == WRITER) return text("w");
    return error("unknown attribute");
}

/* Nothing to free, as the handles are plain numbers; a released handle would still answer. */
static void kinds_release(uint64_t handle) { (void)handle; }

static const char* const g_function_names[] = {"reader", "writer"};
/* Static, so it outlives init and the fields that init leaves alone, such as the attribute table,
   are zero. */
static PluginDescriptor g_descriptor;

VORLAX_EXPORT const PluginDescriptor* vorlax_plugin_init(const HostApi* host) {
    g_host = host;
    g_descriptor.magic = PLUGIN_MAGIC;
    g_descriptor.abi_version = PLUGIN_ABI_VERSION;
    g_descriptor.name = "kinds";
    g_descriptor.version = "0.0.1";
    /* Must match the length of g_function_names, which carries no end mark. */
    g_descriptor.func_count = 2;
    g_descriptor.func_names = g_function_names;
    g_descriptor.call = kinds_call;
    g_descriptor.call_method = kinds_call_method;
    g_descriptor.get_attr = kinds_get_attr;
    g_descriptor.release = kinds_release;
    g_descriptor.has_attr = kinds_has_attr;
    return &g_descriptor;
}

static const FunctionSignature g_functions[] = {
    {"reader", "a new reader", 0, 0, NULL},
    {"writer", "a new writer", 0, 0, NULL},
};
/* `close` stands in both method tables, so a member list put together from the two has to cope
   with a repeated name. */
static const FunctionSignature g_reader_methods[] = {
    {"read", "what there is", 0, 0, NULL},
    {"close", "closes it", 0, 0, NULL},
};
static const FunctionSignature g_writer_methods[] = {
    {"write", "writes nothing", 0, 0, NULL},
    {"close", "closes it", 0, 0, NULL},
};
static const char* const g_reader_attributes[] = {"name"};
static const char* const g_writer_attributes[] = {"name", "mode"};
/* The counts are written by hand and must follow the arrays: two methods each, one attribute for
   the reader and two for the writer. The names here must also agree with kinds_has_attr, which
   answers for the live handles. */
static const HandleSignature g_handles[] = {
    {"reader", "a handle to read from", 2, 0, g_reader_methods, 1, 0, g_reader_attributes},
    {"writer", "a handle to write to", 2, 0, g_writer_methods, 2, 0, g_writer_attributes},
};
static const PluginSignatures g_signatures = {SIGNATURES_MAGIC, SIGNATURES_VERSION, "kinds", 2, 0, g_functions,
                                              2, 0, g_handles};

VORLAX_EXPORT const PluginSignatures* vorlax_plugin_signatures(void) { return &g_signatures; }
