// What every module's calls share on a thread: the error text a composed message lives in, and the
// host table its bodies make values with (vorlax/module/runtime.hpp).
#include <atomic>
#include <cstdlib>
#include <utility>

#include "runtime/support/fatal.h"

namespace vorlax {

namespace {

// ---- the error text -----------------------------------------------------------------------------

// Plain data without a destructor, so it can be read at any point of the thread's life.
struct ErrorSlot {
    char* text = nullptr;
    ErrorRecord* record = nullptr;  // the typed error stored with the text, if any
    bool exit_action_registered = false;
};
constinit thread_local ErrorSlot t_error_slot;

// Frees the slot's text when the thread ends. A text stored after that (by code running later in
// the same thread's exit) is kept until the process ends, so the pointer handed out stays valid.
struct ErrorSlotExit {
    ~ErrorSlotExit() {
        std::free(t_error_slot.text);
        t_error_slot.text = nullptr;
        delete t_error_slot.record;
        t_error_slot.record = nullptr;
    }
};

// ---- the host table -----------------------------------------------------------------------------

constinit std::atomic<const HostApi*> g_host{nullptr};
// The table of a host that runs a body on this thread without vorlax_plugin_init (the CPython face
// of a module sets the runtime's own for the length of each call).
constinit thread_local const HostApi* t_calling_host = nullptr;
// Set once a calling host has been set on any thread: until then (always, in a library whose
// module has no CPython face) current_host does not read the thread-local above, which in a
// loaded library costs a TLS lookup per call.
constinit std::atomic<bool> g_calling_hosts{false};

}  // namespace

const char* store_error(std::string_view message, ErrorRecord record) noexcept {
    const char* text = store_error_text(message);
    t_error_slot.record = new ErrorRecord(std::move(record));
    return text;
}

const ErrorRecord* error_record(const char* message) noexcept {
    const ErrorSlot& slot = t_error_slot;
    return message != nullptr && message == slot.text ? slot.record : nullptr;
}

const char* store_error_text(std::string_view text) noexcept {
    ErrorSlot& slot = t_error_slot;
    if (!slot.exit_action_registered) {
        static thread_local ErrorSlotExit exit_action;
        (void)exit_action;
        slot.exit_action_registered = true;
    }
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) fatal("out of memory storing an error text of %zu bytes", text.size());
    for (size_t i = 0; i < text.size(); ++i) copy[i] = text[i] == '\0' ? '?' : text[i];
    copy[text.size()] = '\0';
    std::free(slot.text);
    slot.text = copy;
    delete slot.record;
    slot.record = nullptr;
    return copy;
}

void keep_host(const HostApi* table) noexcept { g_host.store(table, std::memory_order_release); }

const HostApi* current_host() noexcept {
    if (g_calling_hosts.load(std::memory_order_relaxed)) {
        if (const HostApi* calling = t_calling_host) return calling;
    }
    return g_host.load(std::memory_order_acquire);
}

const HostApi* set_calling_host(const HostApi* table) noexcept {
    // Relaxed is enough: current_host on this thread reads both after this thread wrote them.
    g_calling_hosts.store(true, std::memory_order_relaxed);
    return std::exchange(t_calling_host, table);
}

}  // namespace vorlax
