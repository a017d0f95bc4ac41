// The fuzz build compiles sys's native sources with its entry point renamed (so that fuzz_call can
// hold io and sys in one program); the sys plug-in library that fuzz_host_capi loads gets the
// entry point back under its own name here.
#include "vorlax/plugin.h"

namespace vorlax {
extern "C" const PluginDescriptor* vorlax_sys_plugin_init(const HostApi* host) noexcept;

extern "C" const PluginDescriptor* vorlax_plugin_init(const HostApi* host) noexcept {
    return vorlax_sys_plugin_init(host);
}
}  // namespace vorlax
