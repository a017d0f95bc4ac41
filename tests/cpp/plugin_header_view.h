/* The layout and the constants of the public plug-in header as one list of numbers. The same list
 * is compiled as C11 (plugin_header_c.c) and as C++ (test_plugin_header.cpp), which compares the
 * two. */
#ifndef VORLAX_TESTS_PLUGIN_HEADER_VIEW_H
#define VORLAX_TESTS_PLUGIN_HEADER_VIEW_H

#include <stddef.h>

#include "vorlax/plugin.h"

/* Expands to a bare comma-separated list, without braces, so that an includer can use it as an
   array initializer. It is a macro because sizeof and offsetof are then worked out by whichever
   compiler expands it; one shared compiled array would hold a single compiler's answers. The
   numbers carry no labels, so position alone tells what each one is: index 0 is the size of
   PluginDescriptor, 1 to 13 are its field offsets, and 14 is the size of AttrEntry. A field or
   constant left out here goes uncompared by name, though a shifted offset or size can still reveal
   it. */
#define VORLAX_PLUGIN_HEADER_VIEW                                                                         \
    sizeof(PluginDescriptor), offsetof(PluginDescriptor, magic), offsetof(PluginDescriptor, abi_version), \
        offsetof(PluginDescriptor, name), offsetof(PluginDescriptor, version),                           \
        offsetof(PluginDescriptor, attr_count), offsetof(PluginDescriptor, attrs),                       \
        offsetof(PluginDescriptor, func_count), offsetof(PluginDescriptor, func_names),                  \
        offsetof(PluginDescriptor, call), offsetof(PluginDescriptor, call_method),                       \
        offsetof(PluginDescriptor, get_attr), offsetof(PluginDescriptor, release),                       \
        offsetof(PluginDescriptor, has_attr), sizeof(AttrEntry), offsetof(AttrEntry, name),              \
        offsetof(AttrEntry, value), offsetof(AttrEntry, kind), sizeof(CallResult),                        \
        offsetof(CallResult, value), offsetof(CallResult, status), offsetof(CallResult, kind),           \
        offsetof(CallResult, message), sizeof(HostApi), offsetof(HostApi, make_str),                     \
        offsetof(HostApi, make_bytes), offsetof(HostApi, make_list), offsetof(HostApi, make_dict),        \
        PLUGIN_MAGIC, PLUGIN_ABI_VERSION, STATUS_OK, STATUS_ERROR, STATUS_EXIT, KIND_VALUE, KIND_HANDLE,   \
        KIND_HOST_VALUE, ATTR_IMMEDIATE, ATTR_HOST_VALUE, BUILTIN_INT_TO_FLOAT, VORLAX_BUILTIN_FAILURE

#endif
