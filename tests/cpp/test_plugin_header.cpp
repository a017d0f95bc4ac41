// The public plug-in header seen from C and from C++: one layout, one set of constants.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorlax/plugin.h"

// Compares two views of the plug-in header: one compiled here as C++, the other filled in through
// a function with C linkage. Both are flat lists of sizes, offsets and constants compared by
// position, so an entry added on one side has to be added at the same place on the other. The
// second test pins some constants to literal values, since the comparison alone would still pass
// if both views changed together.
extern "C" size_t vorlax_c_view_of_plugin_header(uint64_t* out, size_t max);

namespace vorlax {
namespace {

TEST(PluginHeader, CAndCppSeeTheSameLayoutAndConstants) {
    const std::vector<uint64_t> cpp_view = {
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
    // The list above has 40 entries, so 64 slots leave room to spare. Cutting the vector to the
    // returned count makes an entry missing on one side show up as a difference in length.
    std::vector<uint64_t> c_view(64);
    c_view.resize(vorlax_c_view_of_plugin_header(c_view.data(), c_view.size()));
    EXPECT_EQ(c_view, cpp_view);
}

TEST(PluginHeader, ConstantsHaveTheirInterfaceValues) {
    // "VXPT" and "EXIT" read as big-endian numbers.
    EXPECT_EQ(uint32_t{PLUGIN_MAGIC}, ('V' << 24 | 'X' << 16 | 'P' << 8 | 'T'));
    // The first letter takes the top byte: 'E' is 0x45, so the value is 0x45584954.
    EXPECT_EQ(uint32_t{STATUS_EXIT}, ('E' << 24 | 'X' << 16 | 'I' << 8 | 'T'));
    EXPECT_EQ(PLUGIN_ABI_VERSION, 6);
    EXPECT_EQ(KIND_HOST_VALUE, 2);
    EXPECT_EQ(ATTR_HOST_VALUE, 1);
    EXPECT_EQ(VORLAX_BUILTIN_FAILURE, ~uint64_t{0});
}

}  // namespace
}  // namespace vorlax
