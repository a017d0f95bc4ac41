/* A small plug-in written in C against vorlax/plugin.h, for the host's tests: it answers with
 * every kind of result, hands out handles and records their releases. Its header words can be
 * set wrong on purpose to see the host refuse it. */
#include <string.h>

#include "vorlax/plugin.h"

/* The host enters through vorlax_plugin_init, which stores the host table and returns one static
   descriptor whose callbacks compare the requested name with fixed strings. Init has to run before
   "greet" or the "kind" attribute is asked for, because both make their string through the stored
   table. Handles are plain counter values with no object behind them, and releases go into a fixed
   array that the test reads back through fake_plugin_released. */
#define INT_WORD(n) (UINT64_C(0x7FF8000000000000) | ((uint64_t)(n) & UINT64_C(0x00007FFFFFFFFFFF)))

static const HostApi* g_host;
static uint32_t g_magic = PLUGIN_MAGIC;
static uint32_t g_abi_version = PLUGIN_ABI_VERSION;
static uint64_t g_next_handle = 100;
static uint64_t g_released[64];
static size_t g_released_count;

static CallResult ok(uint64_t value, uint32_t kind) {
    CallResult result = {value, STATUS_OK, kind, NULL};
    return result;
}

/* Only the pointer is stored, so text must outlive the call; the callers here pass string
   literals. */
static CallResult error(const char* text) {
    CallResult result = {0, STATUS_ERROR, 0, text};
    return result;
}

static CallResult fake_call(const char* name, const ValueWord* args, size_t argc, const char* const* kw_names,
                            const ValueWord* kw_values, size_t kw_count) {
    (void)args;
    if (strcmp(name, "handle") == 0) return ok(g_next_handle++, KIND_HANDLE);
    if (strcmp(name, "greet") == 0) return ok(g_host->make_str("hello", 5), KIND_HOST_VALUE);
    if (strcmp(name, "count") == 0) return ok(INT_WORD(argc), KIND_VALUE);
    /* Reports 0 if either keyword array is NULL, so a nonzero answer shows that both arrays
       arrived. */
    if (strcmp(name, "keywords") == 0) return ok(INT_WORD(kw_names && kw_values ? kw_count : 0), KIND_VALUE);
    if (strcmp(name, "fail") == 0) return error("fake failure");
    if (strcmp(name, "exit") == 0) {
        /* The exit code travels as a sign-extended 64-bit integer, 0xFFFFFFFFFFFFFFFD, not as a
           tagged INT_WORD. */
        CallResult result = {(uint64_t)(int64_t)-3, STATUS_EXIT, 0, "exit(-3)"};
        return result;
    }
    return error("unknown function");
}

static CallResult fake_call_method(uint64_t handle, const char* name, const ValueWord* args, size_t argc,
                                   const char* const* kw_names, const ValueWord* kw_values, size_t kw_count) {
    (void)args, (void)argc, (void)kw_names, (void)kw_values, (void)kw_count;
    /* The handle is not looked up: any number is echoed, even one never handed out or already
       released. */
    if (strcmp(name, "handle_id") == 0) return ok(INT_WORD(handle), KIND_VALUE);
    return error("unknown method");
}

static CallResult fake_get_attr(uint64_t handle, const char* name) {
    (void)handle;
    if (strcmp(name, "kind") == 0) return ok(g_host->make_str("fake", 4), KIND_HOST_VALUE);
    return error("unknown attribute");
}

static void fake_release(uint64_t handle) {
    /* Once 64 releases are stored, later ones are dropped and the count stays at 64. */
    if (g_released_count < sizeof g_released / sizeof g_released[0]) g_released[g_released_count++] = handle;
}

static uint8_t fake_has_attr(uint64_t handle, const char* name) {
    (void)handle;
    return strcmp(name, "kind") == 0;
}

/* Keep in step with the names fake_call compares; a name listed only here would answer "unknown
   function". */
static const char* const g_function_names[] = {"handle", "greet", "count", "keywords", "fail", "exit"};
static AttrEntry g_attrs[2];
static PluginDescriptor g_descriptor;

VORLAX_EXPORT const PluginDescriptor* vorlax_plugin_init(const HostApi* host) {
    g_host = host;
    if (g_descriptor.call == NULL) {  /* a test double: built on the first call, not thread-safe */
        g_attrs[0].name = "GREETING";
        g_attrs[0].value = host->make_str("hi", 2);
        g_attrs[0].kind = ATTR_HOST_VALUE;
        g_attrs[1].name = "ANSWER";
        g_attrs[1].value = INT_WORD(42);
        g_attrs[1].kind = ATTR_IMMEDIATE;
        g_descriptor.name = "fake";
        g_descriptor.version = "9.9.9";
        g_descriptor.attr_count = 2;
        g_descriptor.attrs = g_attrs;
        g_descriptor.func_count = sizeof g_function_names / sizeof g_function_names[0];
        g_descriptor.func_names = g_function_names;
        g_descriptor.call = fake_call;
        g_descriptor.call_method = fake_call_method;
        g_descriptor.get_attr = fake_get_attr;
        g_descriptor.release = fake_release;
        g_descriptor.has_attr = fake_has_attr;
    }
    /* Set outside the block above so that values from fake_plugin_set_header take effect at the
       next init, even on a descriptor already built. */
    g_descriptor.magic = g_magic;
    g_descriptor.abi_version = g_abi_version;
    return &g_descriptor;
}

/* Test controls. */
VORLAX_EXPORT void fake_plugin_set_header(uint32_t magic, uint32_t abi_version) {
    g_magic = magic;
    g_abi_version = abi_version;
}

VORLAX_EXPORT size_t fake_plugin_released(uint64_t* out, size_t max) {
    size_t i;
    /* Copies at most max entries but returns the full stored count: with 3 releases and max 2, two
       are written and 3 is returned. Reading does not clear the record. */
    for (i = 0; i < g_released_count && i < max; ++i) out[i] = g_released[i];
    return g_released_count;
}
