/* A plug-in that is wrong in one chosen way, for the host tool's tests. Built several times:
 *   ODD_MAGIC / ODD_ABI   the descriptor's first two words;
 *   ODD_NO_INIT           no vorlax_plugin_init export at all;
 *   ODD_ATTRIBUTES        attributes the host must show without trusting them: an unknown kind, a
 *                         heap word marked immediate, a NULL name, and no callbacks but `call`;
 *   ODD_SIGNATURES=MAGIC  a signatures table written by hand with that magic: `nothing` with a
 *                         required, a defaulted and a keyword-only parameter, and an entry for a
 *                         function the descriptor does not name (hosts go by the descriptor). */
#include <stddef.h>

#include "vorlax/plugin.h"
#include "vorlax/signatures.h"

#ifndef ODD_MAGIC
#define ODD_MAGIC PLUGIN_MAGIC
#endif
#ifndef ODD_ABI
#define ODD_ABI PLUGIN_ABI_VERSION
#endif

#ifndef ODD_NO_INIT

static CallResult odd_call(const char* name, const ValueWord* args, size_t argc, const char* const* kw_names,
                           const ValueWord* kw_values, size_t kw_count) {
    CallResult result = {0, STATUS_ERROR, 0, "unknown function"};
    (void)name, (void)args, (void)argc, (void)kw_names, (void)kw_values, (void)kw_count;
    return result;
}

static const char* const g_function_names[] = {"nothing"};
static PluginDescriptor g_descriptor;

VORLAX_EXPORT const PluginDescriptor* vorlax_plugin_init(const HostApi* host) {
    (void)host;
    g_descriptor.magic = ODD_MAGIC;
    g_descriptor.abi_version = ODD_ABI;
    g_descriptor.name = "odd";
    g_descriptor.version = "0.0.1";
    g_descriptor.func_count = 1;
    g_descriptor.func_names = g_function_names;
    g_descriptor.call = odd_call;
#ifdef ODD_ATTRIBUTES
    static AttrEntry g_attrs[3];
    g_attrs[0].name = "UNKNOWN_KIND";
    g_attrs[0].value = UINT64_C(0x7FF8000000000001);  /* the small integer 1 */
    g_attrs[0].kind = 7;
    g_attrs[1].name = "HEAP_AS_IMMEDIATE";
    g_attrs[1].value = UINT64_C(0x7FFC000000001230);  /* a string word pointing nowhere */
    g_attrs[1].kind = ATTR_IMMEDIATE;
    g_attrs[2].name = NULL;
    g_attrs[2].value = UINT64_C(0x7FF9000000000000);  /* None */
    g_attrs[2].kind = ATTR_IMMEDIATE;
    g_descriptor.attr_count = 3;
    g_descriptor.attrs = g_attrs;
#endif
    return &g_descriptor;
}

#ifdef ODD_SIGNATURES
static const ParameterSignature g_nothing_parameters[] = {
    {"target", NULL, "what is done nothing to", PARAMETER_POSITIONAL_OR_KEYWORD, 0},
    {"times", "1", "how often", PARAMETER_POSITIONAL_OR_KEYWORD, 0},
    {"quietly", "True", NULL, PARAMETER_KEYWORD_ONLY, 0},
};
static const FunctionSignature g_functions[] = {
    {"unnamed", "a function the descriptor does not name", 0, 0, NULL},
    {"nothing", "does nothing", 3, 0, g_nothing_parameters},
};
static const PluginSignatures g_signatures = {ODD_SIGNATURES, SIGNATURES_VERSION, "odd", 2, 0, g_functions, 0, 0, NULL};

VORLAX_EXPORT const PluginSignatures* vorlax_plugin_signatures(void) { return &g_signatures; }
#endif

#else

VORLAX_EXPORT int odd_plugin_without_init(void) { return 0; }

#endif
