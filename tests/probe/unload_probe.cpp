// A tiny plug-in stand-in for the unloading tests: its release function reports each handle to an
// observer that the test installs, and the test checks with RTLD_NOLOAD whether it is still loaded.
#include <cstdint>

namespace {
void (*g_observer)(uint64_t) = nullptr;
}

extern "C" __attribute__((visibility("default"))) void probe_set_observer(void (*observer)(uint64_t)) noexcept {
    g_observer = observer;
}

extern "C" __attribute__((visibility("default"))) void probe_release(uint64_t handle) noexcept {
    if (g_observer != nullptr) g_observer(handle);
}
