// References to the block that keeps a plug-in library loaded while plug-in objects refer to it.
#pragma once

#include "runtime/value/heap.h"

namespace vorlax {

// One more strong reference to the library block (atomically).
void add_library_ref(LoadedLibraryBlock* library) noexcept;

// One strong reference less (atomically). The last one calls dlclose on the stored handle,
// ignoring its result, then gives up the block's weak count.
void drop_library_ref(LoadedLibraryBlock* library) noexcept;

}  // namespace vorlax
