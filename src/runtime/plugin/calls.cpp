// What every module's calls share on a thread: the error text a composed message lives in, and the
// host table its bodies make values with (vorlax/module/runtime.hpp).
#include <atomic>
#include <cstdlib>
#include <utility>

#include "runtime/support/fatal.h"
#include "runtime/support/thread_state.h"

namespace vorlax {

namespace {

// ---- the error text -----------------------------------------------------------------------------

// The slot (ThreadState::error_text and error_record) is plain data in the thread's record, so it
// can be read at any point of the thread's life. This frees its text when the thread ends. A text
// stored after that (by code running later in the same thread's exit) is kept until the process
// ends, so the pointer handed out stays valid.
void free_error_slot(void* argument) {
    ThreadState& state = *static_cast<ThreadState*>(argument);
    std::free(state.error_text);
    state.error_text = nullptr;
    delete state.error_record;
    state.error_record = nullptr;
}

// ---- the host table -----------------------------------------------------------------------------

constinit std::atomic<const HostApi*> g_host{nullptr};
// ThreadState::calling_host is the table of a host that runs a body on this thread without
// vorlax_plugin_init (the CPython face of a module sets the runtime's own for the length of each
// call). g_calling_hosts is set once a calling host has been set on any thread: until then
// (always, in a library whose module has no CPython face) current_host does not read the
// thread's record.
constinit std::atomic<bool> g_calling_hosts{false};

}  // namespace

const char* store_error(std::string_view message, ErrorRecord record) noexcept {
    const char* text = store_error_text(message);
    thread_state().error_record = new ErrorRecord(std::move(record));
    return text;
}

const ErrorRecord* error_record(const char* message) noexcept {
    const ThreadState& state = thread_state();
    return message != nullptr && message == state.error_text ? state.error_record : nullptr;
}

const char* store_error_text(std::string_view text) noexcept {
    ThreadState& state = thread_state();
    if (!state.error_exit_registered) {
        at_thread_exit(free_error_slot, &state);
        state.error_exit_registered = true;
    }
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) fatal("out of memory storing an error text of %zu bytes", text.size());
    for (size_t i = 0; i < text.size(); ++i) copy[i] = text[i] == '\0' ? '?' : text[i];
    copy[text.size()] = '\0';
    std::free(state.error_text);
    state.error_text = copy;
    delete state.error_record;
    state.error_record = nullptr;
    return copy;
}

void keep_host(const HostApi* table) noexcept { g_host.store(table, std::memory_order_release); }

const HostApi* current_host() noexcept {
    if (g_calling_hosts.load(std::memory_order_relaxed)) {
        if (const HostApi* calling = thread_state().calling_host) return calling;
    }
    return g_host.load(std::memory_order_acquire);
}

const HostApi* set_calling_host(const HostApi* table) noexcept {
    // Relaxed is enough: current_host on this thread reads both after this thread wrote them.
    g_calling_hosts.store(true, std::memory_order_relaxed);
    return std::exchange(thread_state().calling_host, table);
}

}  // namespace vorlax
