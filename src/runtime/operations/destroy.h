// Destruction of heap objects and of the blocks they own: what a host calls beyond drop_ref.
// (destroy_object, which drop_ref calls when a count reaches zero, is declared with the heap
// records in runtime/object/heap.h.)
#pragma once

#include "runtime/object/heap.h"

namespace vorlax {

// How this copy of the runtime gives a dying plug-in object's handle back: by default it calls the
// object's release callback with the handle. A host may install its own function (before it makes
// plug-in objects) to check first where the release happens; the plug-ins never do.
using PluginReleaseHook = void (*)(PluginObjectBody& object) noexcept;
void set_plugin_release_hook(PluginReleaseHook hook) noexcept;

// Drops one strong reference of a code object (atomically); the last one destroys it.
void drop_code_object(CodeObjectBlock* code) noexcept;
// Drops one strong reference of a scope (plainly); the last one destroys it.
void drop_scope(ScopeBlock* scope) noexcept;
// Drops one strong reference of a globals table (plainly); the last one frees it without releasing
// the values it still holds.
void drop_globals_table(GlobalsTableBlock* table) noexcept;
// Drops one strong reference of a loaded library (atomically); the last one unloads it.
void drop_loaded_library(LoadedLibraryBlock* library) noexcept;

}  // namespace vorlax
