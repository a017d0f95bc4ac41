/*
 * Keeps the strong count of a loaded library's block through atomic operations and closes the
 * library when the last reference goes.
 */
#include "runtime/plugin/loaded_library.h"

#include <atomic>
#include <cstdint>
#include <dlfcn.h>

#include "runtime/support/fatal.h"

namespace vorlax {

void add_library_ref(LoadedLibraryBlock* library) noexcept {
    std::atomic_ref<int64_t> strong(library->header.strong);
    int64_t before = strong.fetch_add(1, std::memory_order_relaxed);
    if (before < 0 || before == INT64_MAX) fatal("strong reference count overflow on a loaded library");
}

void drop_library_ref(LoadedLibraryBlock* library) noexcept {
    std::atomic_ref<int64_t> strong(library->header.strong);
    // fetch_sub returns the count before the decrement, so 1 marks the last reference.
    if (strong.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    (void)dlclose(library->handle);
    release_weak(&library->header);
}

}  // namespace vorlax
