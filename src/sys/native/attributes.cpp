// The values of the sys module's attributes, made through the host's table while the descriptor
// is built: a snapshot of the process at the first vorlax_plugin_init.
#include <algorithm>
#include <vector>

#include "runtime/object/value.h"
#include "runtime/platform/process_info.h"
#include "runtime/plugin/protocol.h"
#include "runtime/support/utf8.h"
#include "sys/native/sys_native.h"

namespace vorlax::sys {

namespace {

ValueWord make_str(const HostApi& host, std::string_view text) { return host.make_str(text.data(), text.size()); }

// A string value of raw process bytes, each invalid UTF-8 sequence shown as U+FFFD.
ValueWord make_lossy_str(const HostApi& host, std::string_view bytes) {
    return make_str(host, decode_utf8_lossy(bytes));
}

AttributeValue host_value(ValueWord word) { return {word, ATTR_HOST_VALUE}; }

}  // namespace

AttributeValue make_protocol(const HostApi& host) { return host_value(make_str(host, NATIVE_PROTOCOL)); }

AttributeValue make_argv(const HostApi& host) {
    std::vector<ValueWord> items;
    for (const std::string& argument : platform::process_arguments()) items.push_back(make_lossy_str(host, argument));
    return host_value(host.make_list(items.data(), items.size()));  // the list takes over the strings
}

AttributeValue make_environ(const HostApi& host) {
    std::vector<ValueWord> keys, values;
    for (const auto& [key, value] : platform::environment_entries()) {
        keys.push_back(make_lossy_str(host, key));
        values.push_back(make_lossy_str(host, value));
    }
    return host_value(host.make_dict(keys.data(), values.data(), keys.size()));  // repeated keys: the host decides
}

AttributeValue make_platform(const HostApi& host) { return host_value(make_str(host, SYS_PLATFORM)); }

AttributeValue make_executable(const HostApi& host) {
    return host_value(make_lossy_str(host, platform::executable_path()));  // "" when unreadable
}

AttributeValue make_version(const HostApi& host) { return host_value(make_str(host, SYS_VERSION)); }

// An immediate integer: no host call, nothing to own.
AttributeValue make_cpu_count(const HostApi&) {
    uint64_t count = std::min<uint64_t>(platform::available_cpu_count(), Value::SMALL_INT_MAX);
    return {Value::integer(static_cast<int64_t>(count)).bits(), ATTR_IMMEDIATE};
}

}  // namespace vorlax::sys
