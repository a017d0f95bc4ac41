// The per-thread tables of the objects behind handles (add_handle and the functions beside it in
// vorlax/module/runtime.hpp), and the threads' tokens.
#include <atomic>
#include <cstdint>
#include <vector>

#include "runtime/support/fatal.h"
#include "runtime/support/thread_state.h"

namespace vorlax {

namespace {

struct Slot {
    const void* type = nullptr;  // null: the slot is free
    void* object = nullptr;
    void (*released)(void*) noexcept = nullptr;
    void (*destroy)(void*) noexcept = nullptr;
    uint64_t count = 0;
};

}  // namespace

// The thread's table (ThreadState::handles), made with its first handle.
struct HandleTable {
    std::vector<Slot> slots;
};

namespace {

// ThreadState::handles_state. The state and the pointer are plain data in the thread's record, so
// they stay readable during the thread's remaining exit actions; the pointer is what every call
// reads.
enum TableState : uint8_t { UNMADE = 0, ALIVE, ENDING, DESTROYED };

// Destroys the objects the thread still holds, in slot order, when the thread ends.
void end_table(void* argument) {
    ThreadState& state = *static_cast<ThreadState*>(argument);
    HandleTable* table = state.handles;
    state.handles_state = ENDING;
    for (Slot& slot : table->slots) {
        if (slot.type == nullptr) continue;
        Slot ending = slot;
        slot = Slot{};
        ending.destroy(ending.object);
    }
    state.handles = nullptr;
    state.handles_state = DESTROYED;
    delete table;
}

[[noreturn, gnu::cold]] void used_after_exit() {
    fatal("a module's handle table used after its thread's exit actions ran");
}

[[gnu::noinline, gnu::cold]] HandleTable& make_table(ThreadState& state) {
    if (state.handles_state != UNMADE) used_after_exit();
    at_thread_exit(end_table, &state);
    state.handles = new HandleTable;
    state.handles_state = ALIVE;
    return *state.handles;
}

inline HandleTable& table() {
    ThreadState& state = thread_state();
    if (HandleTable* made = state.handles) [[likely]] return *made;
    return make_table(state);
}

// The live slot of `handle` on this thread, or null. A thread that never made its table has none.
Slot* live_slot(uint64_t handle) {
    const ThreadState& state = thread_state();
    HandleTable* made = state.handles;
    if (made == nullptr) {
        if (state.handles_state != UNMADE) used_after_exit();
        return nullptr;
    }
    if (handle >= made->slots.size()) return nullptr;
    Slot& slot = made->slots[handle];
    return slot.type != nullptr ? &slot : nullptr;
}

}  // namespace

uint64_t add_handle(const void* type, void* object, void (*released)(void*) noexcept,
                    void (*destroy)(void*) noexcept) noexcept {
    if (type == nullptr || destroy == nullptr) fatal("add_handle needs a type and a destroy function");
    std::vector<Slot>& slots = table().slots;
    size_t index = 0;
    while (index < slots.size() && slots[index].type != nullptr) ++index;
    if (index == slots.size()) slots.emplace_back();
    slots[index] = Slot{type, object, released, destroy, 1};
    return index;
}

void* handle_object(uint64_t handle, const void* type) noexcept {
    Slot* slot = live_slot(handle);
    return slot != nullptr && slot->type == type ? slot->object : nullptr;
}

const void* handle_type(uint64_t handle) noexcept {
    Slot* slot = live_slot(handle);
    return slot != nullptr ? slot->type : nullptr;
}

void hold_handle(uint64_t handle) noexcept {
    Slot* slot = live_slot(handle);
    if (slot == nullptr) fatal("hold_handle of handle %llu, which is not live on this thread", (unsigned long long)handle);
    ++slot->count;
}

void release_handle(uint64_t handle) noexcept {
    // Without a live table there is no handle to give back: none was ever added on this thread, or
    // the thread's exit actions already destroyed every object (a host's own thread-exit action may
    // release after that). Either way it is the release of a handle that does not exist.
    if (thread_state().handles_state != ALIVE) return;
    Slot* slot = live_slot(handle);
    if (slot == nullptr) return;
    if (slot->count > 1) {
        --slot->count;
        if (slot->released != nullptr) slot->released(slot->object);
        return;
    }
    // The slot is free before the object ends, so what destroy does cannot meet it half gone.
    Slot ending = *slot;
    *slot = Slot{};
    if (ending.released != nullptr) ending.released(ending.object);
    ending.destroy(ending.object);
}

uint64_t thread_token() noexcept {
    static constinit std::atomic<uint64_t> next{1};
    uint64_t& token = thread_state().token;
    if (token == 0) [[unlikely]] token = next.fetch_add(1, std::memory_order_relaxed);
    return token;
}

}  // namespace vorlax
