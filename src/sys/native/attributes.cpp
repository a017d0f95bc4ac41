// The values of the sys module's attributes, made through the host's table while the descriptor
// is built: a snapshot of the process at the first vorlax_plugin_init.
#include <algorithm>
#include <vector>

#include "runtime/platform/process_info.h"
#include "runtime/plugin/protocol.h"
#include "runtime/support/utf8.h"
#include "sys/native/sys_native.h"

namespace vorlax::sys {

namespace {

// A string value of raw process bytes, each invalid UTF-8 sequence shown as U+FFFD.
ValueWord make_lossy_str(const HostApi& host, std::string_view bytes) {
    return make_host_str(host, decode_utf8_lossy(bytes)).bits();
}

AttrValue host_value(ValueWord word) { return {Value::from_bits(word), ATTR_HOST_VALUE}; }

}  // namespace

AttrValue make_protocol(const HostApi& host) { return {make_host_str(host, NATIVE_PROTOCOL), ATTR_HOST_VALUE}; }

AttrValue make_argv(const HostApi& host) {
    std::vector<ValueWord> items;
    for (const std::string& argument : platform::process_arguments()) items.push_back(make_lossy_str(host, argument));
    return host_value(host.make_list(items.data(), items.size()));  // the list takes over the strings
}

AttrValue make_environ(const HostApi& host) {
    std::vector<ValueWord> keys, values;
    for (const auto& [key, value] : platform::environment_entries()) {
        keys.push_back(make_lossy_str(host, key));
        values.push_back(make_lossy_str(host, value));
    }
    return host_value(host.make_dict(keys.data(), values.data(), keys.size()));  // repeated keys: the host decides
}

AttrValue make_platform(const HostApi& host) { return {make_host_str(host, SYS_PLATFORM), ATTR_HOST_VALUE}; }

AttrValue make_executable(const HostApi& host) {
    return host_value(make_lossy_str(host, platform::executable_path()));  // "" when unreadable
}

AttrValue make_version(const HostApi& host) { return {make_host_str(host, SYS_VERSION), ATTR_HOST_VALUE}; }

// An immediate integer: no host call, nothing to own.
AttrValue make_cpu_count(const HostApi&) {
    uint64_t count = std::min<uint64_t>(platform::available_cpu_count(), Value::SMALL_INT_MAX);
    return {Value::integer(static_cast<int64_t>(count)), ATTR_IMMEDIATE};
}

}  // namespace vorlax::sys
