/* The public plug-in header compiled as C11 (with -pedantic-errors): the records' layout and the
 * constants as a C compiler sees them, for the C++ side to compare. */
#include <stddef.h>

#include "vorlax/plugin.h"
#include "vorlax/signatures.h" /* its records assert their offsets as a C11 compiler lays them out */

size_t vorlax_c_view_of_plugin_header(uint64_t* out, size_t max);

size_t vorlax_c_view_of_plugin_header(uint64_t* out, size_t max) {
    const uint64_t view[] = {
        sizeof(PluginDescriptor), offsetof(PluginDescriptor, magic), offsetof(PluginDescriptor, abi_version),
        offsetof(PluginDescriptor, name), offsetof(PluginDescriptor, version),
        offsetof(PluginDescriptor, attr_count), offsetof(PluginDescriptor, attrs),
        offsetof(PluginDescriptor, func_count), offsetof(PluginDescriptor, func_names),
        offsetof(PluginDescriptor, call), offsetof(PluginDescriptor, call_method),
        offsetof(PluginDescriptor, get_attr), offsetof(PluginDescriptor, release),
        offsetof(PluginDescriptor, has_attr),
        sizeof(AttrEntry), offsetof(AttrEntry, name), offsetof(AttrEntry, value), offsetof(AttrEntry, kind),
        sizeof(CallResult), offsetof(CallResult, value), offsetof(CallResult, status),
        offsetof(CallResult, kind), offsetof(CallResult, message),
        sizeof(HostApi), offsetof(HostApi, make_str), offsetof(HostApi, make_bytes),
        offsetof(HostApi, make_list), offsetof(HostApi, make_dict),
        PLUGIN_MAGIC, PLUGIN_ABI_VERSION, STATUS_OK, STATUS_ERROR, STATUS_EXIT,
        KIND_VALUE, KIND_HANDLE, KIND_HOST_VALUE, ATTR_IMMEDIATE, ATTR_HOST_VALUE,
        BUILTIN_INT_TO_FLOAT, VORLAX_BUILTIN_FAILURE,
    };
    size_t count = sizeof view / sizeof view[0];
    size_t i;
    for (i = 0; i < count && i < max; ++i) out[i] = view[i];
    return count;
}
