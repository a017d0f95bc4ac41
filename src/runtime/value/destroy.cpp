// Destruction of heap objects whose last strong reference has gone, and of the blocks they own.
//
// Releases happen in the order given for each kind; nothing here allocates (emptied tables are
// replaced by maps that own no storage).
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

#include "runtime/collections/dict_set_hooks.h"
#include "runtime/collections/list.h"
#include "runtime/support/fatal.h"
#include "runtime/value/bigint.h"
#include "runtime/value/block.h"
#include "runtime/value/heap.h"

namespace vorlax {

namespace {

// ---- helpers ----------------------------------------------------------------------------------

void release_fixed(Value* items, uint64_t count) {
    // Releasing an item can destroy it and recurse into this file, so the array holding the words
    // is freed only after the loop. These arrays carry no capacity, so a count of 0 means there is
    // no storage to free.
    for (uint64_t i = 0; i < count; ++i) drop_ref(items[i]);
    if (count != 0) std::free(items);
}

template <class T>
void free_array(GrowableArray<T>& array) {
    // Frees only the storage. What the elements own must be given up first, since they can't be
    // reached afterwards.
    if (array.capacity != 0) std::free(array.items);
}

void release_values(const ValueArray& array) {
    for (Value v : array) drop_ref(v);
}

// Each text's bytes go before the array, because the capacity and data pointer needed to free them
// are stored in it.
void free_texts(GrowableArray<Text>& texts) {
    for (Text& text : texts) free_text(text);
    free_array(texts);
}

// The step down of a plain strong count; true when it reached zero.
bool drop_plain_strong(HeapHeader& header) { return --header.strong == 0; }

// The weak step for blocks with plain counts. It isn't atomic, unlike release_weak, so two threads
// must not drop references to the same block at once.
void release_plain_weak(HeapHeader* header) {
    if (--header->weak == 0) free_block(header);
}

// Takes a table exclusively (borrow state 0 to -1) before its entries are moved out.
void take_exclusively(int64_t& borrow, const char* what) {
    // Both readers (2, say) and a writer (-1) end the process here. The caller sets the state back
    // to 0 once the entries are dealt with.
    if (borrow != 0)
        fatal("%s is in use (borrow state %lld) while it is being emptied", what, static_cast<long long>(borrow));
    borrow = -1;
}

// ---- closures and their blocks ---------------------------------------------------------------

void destroy_code_object(CodeObjectBlock* code) {
    // First pass: all values are released while every array is still intact. The second pass then
    // frees texts and storage, with each structured constant's fields array freed before the array
    // that contains the constant.
    release_values(code->constants);
    release_values(code->defaults);
    for (StructuredConstant& constant : code->structured) {
        release_values(constant.fields);
        drop_ref(constant.extra);
    }
    free_text(code->name);
    free_array(code->constants);
    free_array(code->defaults);
    for (StructuredConstant& constant : code->structured) {
        free_text(constant.type_name);
        free_array(constant.fields);
    }
    free_array(code->structured);
    free_array(code->code);
    free_texts(code->parameters);
    release_weak(&code->header);
}

void destroy_scope(ScopeBlock* scope) {
    take_exclusively(scope->borrow, "a scope's variable table");
    // The entries now belong to the local map, so code run by drop_ref below doesn't walk a table
    // that is being changed.
    NameMap variables = scope->variables.take(KeysAfterTake::Kept);
    for (NameEntry& entry : variables) {
        drop_ref(entry.value);
        free_text(entry.name);
    }
    scope->borrow = 0;
    variables.free_storage();
    // The tag tells which block type the parent pointer has, and so which drop function fits.
    // Dropping the last reference to a parent scope destroys it in turn, so a chain of scopes
    // unwinds recursively from the inside out.
    switch (scope->parent_tag) {
    case ScopeParent::Scope:
        drop_scope(static_cast<ScopeBlock*>(scope->parent));
        break;
    case ScopeParent::GlobalsTable:
        drop_globals_table(static_cast<GlobalsTableBlock*>(scope->parent));
        break;
    case ScopeParent::None:
        break;
    }
    // The capacity field doubles as a marker that there is no owner. A capacity of 0 is different:
    // the name is present but has no storage, and the owner's weak count is still given up.
    if (scope->owner_name.capacity != TEXT_ABSENT) {
        free_text(scope->owner_name);
        if (scope->owner != nullptr) release_weak(scope->owner);
    }
    free_text_set(scope->names);
    release_plain_weak(&scope->header);
}

void destroy_closure(ClosureBody* closure) {
    // The bound word holds a reference only when the flag is 1, and is not read otherwise.
    if (closure->has_bound == 1) drop_ref(closure->bound);
    drop_code_object(closure->code);
    if (closure->scope != nullptr) drop_scope(closure->scope);
}

// ---- extended objects ---------------------------------------------------------------------------

void destroy_module(ModuleBody* module) {
    for (NameEntry& entry : module->attributes) drop_ref(entry.value);
    // The globals are emptied even if closures still hold the table. The module's own reference is
    // dropped only at the end, so the table outlives the clearing, during which dying closures may
    // drop theirs.
    if (module->globals != nullptr) clear_globals_table(*module->globals);
    free_text(module->name);
    free_name_entries(module->attributes);
    if (module->globals != nullptr) drop_globals_table(module->globals);
}

void destroy_union(UnionBody* type) {
    free_text(type->name);
    free_texts(type->parameters);
    for (UnionVariant& variant : type->variants) free_text(variant.name);
    free_array(type->variants);
}

// The meta's own first step: its attributes leave under an exclusive borrow, then are released.
void empty_meta(MetaBody* meta) {
    take_exclusively(meta->borrow, "a meta object's attribute map");
    NameMap attributes = meta->attributes.take(KeysAfterTake::Fresh);
    release_name_entries(attributes);
    meta->borrow = 0;
}

void destroy_extended(ExtendedObject* object) {
    // For a module this word is its name's capacity: a capacity of 16 gives tag 16, below 2^63,
    // which matches no case in the first switch and is left to the module test.
    uint64_t tag = object->tag;
    // Stage 1: the variant's own first step.
    switch (tag) {
    case EXTENDED_NAMED_VALUE:
        drop_ref(object->named_value.value);
        break;
    case EXTENDED_PLUGIN_OBJECT:
        // This must come before the library reference is dropped: the function may be code inside
        // that library, and dropping the last reference unloads it.
        if (object->plugin_object.release != nullptr) object->plugin_object.release(object->plugin_object.handle);
        break;
    case EXTENDED_META:
        empty_meta(&object->meta);
        break;
    default:
        break;
    }
    // Stage 2: the fields.
    if (is_module_tag(tag)) {
        destroy_module(&object->module);
        return;
    }
    switch (tag) {
    case EXTENDED_UNION:
        destroy_union(&object->union_type);
        break;
    case EXTENDED_META:
        object->meta.attributes.free_storage();
        break;
    case EXTENDED_PLUGIN_OBJECT:
        if (object->plugin_object.library != nullptr) drop_loaded_library(object->plugin_object.library);
        break;
    case EXTENDED_NAMED_VALUE:
        free_text(object->named_value.name);
        break;
    default:  // Opaque, Complex and unknown variants own nothing
        break;
    }
}

}  // namespace

// ---- blocks that are not values -----------------------------------------------------------------

void drop_code_object(CodeObjectBlock* code) noexcept {
    std::atomic_ref<int64_t> strong(code->header.strong);
    // fetch_sub returns the count before the step, so 1 means this was the last reference. The
    // acquire-release order makes other threads' earlier writes visible before destruction starts.
    if (strong.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy_code_object(code);
}

void drop_scope(ScopeBlock* scope) noexcept {
    if (drop_plain_strong(scope->header)) destroy_scope(scope);
}

void clear_globals_table(GlobalsTableBlock& table) noexcept {
    take_exclusively(table.borrow, "a globals table");
    // Values are released from the local map, and the table itself stays usable, but empty, for
    // those still holding it.
    NameMap globals = table.globals.take(KeysAfterTake::Fresh);
    release_name_entries(globals);
    table.borrow = 0;
}

void drop_globals_table(GlobalsTableBlock* table) noexcept {
    // With a count of 2, the first call stops here at 1 and the second goes on to free the
    // entries.
    if (!drop_plain_strong(table->header)) return;
    free_name_entries(table->globals);  // the values belong to the module, which released them
    release_plain_weak(&table->header);
}

void drop_loaded_library(LoadedLibraryBlock* library) noexcept {
    std::atomic_ref<int64_t> strong(library->header.strong);
    if (strong.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    (void)dlclose(library->handle);  // an unload failure changes nothing for the caller
    // The handle is read from the block, so the block's weak count is given up after the unload.
    release_weak(&library->header);
}

// ---- value objects -------------------------------------------------------------------------------

void destroy_object(Value v) noexcept {
    void* body = v.body();
    switch (v.kind()) {
    case ValueKind::Str:
        free_text(static_cast<StrBody*>(body)->text);
        break;
    case ValueKind::Bytes: {
        auto* bytes = static_cast<BytesBody*>(body);
        // The length decides ownership here, as the body has no capacity field.
        if (bytes->length != 0) std::free(bytes->data);
        break;
    }
    case ValueKind::Tuple: {
        auto* tuple = static_cast<TupleBody*>(body);
        release_fixed(tuple->items, tuple->count);
        break;
    }
    case ValueKind::Struct: {
        auto* instance = static_cast<StructBody*>(body);
        release_fixed(instance->fields, instance->count);
        break;
    }
    case ValueKind::BigInt:
        bigint_clear(*static_cast<BigIntBody*>(body));
        break;
    case ValueKind::List:
        release_list_contents(*static_cast<ListBody*>(body));
        break;
    case ValueKind::Dict:
        release_dict_contents(body);
        break;
    case ValueKind::Set:
        release_set_contents(body);
        break;
    case ValueKind::Closure:
        destroy_closure(static_cast<ClosureBody*>(body));
        break;
    case ValueKind::Extended:
        destroy_extended(static_cast<ExtendedObject*>(body));
        break;
    default:  // immediates never reach here
        break;
    }
    // Last, because the body lies in the block this may free. With one weak reference left the
    // count goes from 2 to 1, and the block remains, its contents already released, until that
    // reference goes.
    release_weak(header_of(body));
}

}  // namespace vorlax
