// The fuzz build compiles sys's native sources with its entry points renamed (so that fuzz_call can
// hold io and sys in one program); the sys plug-in library that fuzz_host_capi loads gets the
// entry points back under their own names here.
#include "vorlax/plugin.h"
#include "vorlax/signatures.h"

namespace vorlax {
extern "C" const PluginDescriptor* vorlax_sys_plugin_init(const HostApi* host) noexcept;
extern "C" const PluginSignatures* vorlax_sys_plugin_signatures() noexcept;

extern "C" const PluginDescriptor* vorlax_plugin_init(const HostApi* host) noexcept {
    return vorlax_sys_plugin_init(host);
}

extern "C" const PluginSignatures* vorlax_plugin_signatures() noexcept { return vorlax_sys_plugin_signatures(); }
}  // namespace vorlax
