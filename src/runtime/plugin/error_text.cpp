#include "runtime/plugin/error_text.h"

#include <cstdlib>

#include "runtime/support/fatal.h"

namespace vorlax {

namespace {

// Plain data without a destructor, so it can be read at any point of the thread's life.
struct ErrorTextSlot {
    char* text = nullptr;
    bool exit_action_registered = false;
};
thread_local ErrorTextSlot t_slot;

// The thread-exit action: frees the slot's text. A text stored after it ran (from code that runs
// later during the same thread's exit) is kept until the process ends: one text per thread at
// most, and the pointer handed out stays valid as promised.
struct ErrorTextExitAction {
    ~ErrorTextExitAction() {
        std::free(t_slot.text);
        t_slot.text = nullptr;
    }
};

void register_exit_action() {
    static thread_local ErrorTextExitAction action;  // constructed here, destroyed at thread exit
    (void)action;
    t_slot.exit_action_registered = true;
}

}  // namespace

const char* store_error_text(std::string_view text) noexcept {
    if (!t_slot.exit_action_registered) register_exit_action();
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) fatal("out of memory storing a %zu-byte error text", text.size());
    for (size_t i = 0; i < text.size(); ++i) copy[i] = text[i] == '\0' ? '?' : text[i];
    copy[text.size()] = '\0';
    std::free(t_slot.text);
    t_slot.text = copy;
    return copy;
}

}  // namespace vorlax
