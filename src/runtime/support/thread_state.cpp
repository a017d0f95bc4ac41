#include "runtime/support/thread_state.h"

#include <cxxabi.h>

// The handle of the shared object (or program) this copy of the runtime is linked into, which
// glibc counts an exit action against so that dlclose leaves the object mapped until it ran.
extern "C" void* __dso_handle __attribute__((visibility("hidden")));

namespace vorlax {

constinit thread_local ThreadState t_thread_state{};

void at_thread_exit(void (*action)(void*), void* argument) noexcept {
    // The call the compiler emits for a thread_local object's destructor, whose answer it ignores
    // as this does.
    (void)__cxxabiv1::__cxa_thread_atexit(action, argument, &__dso_handle);
}

}  // namespace vorlax
