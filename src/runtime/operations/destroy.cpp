// Destruction of heap objects whose last strong reference has gone, and of the blocks they own.
//
// Releases happen in the order given for each kind, depth first: when a release brings a child's
// count to zero, the child is destroyed completely before its parent releases the next element.
// The walk keeps its own work list instead of recursing, so an object nested any depth (a list of
// a list of ... , a tuple key inside a tuple key ...) is freed on a thread with a small stack: each
// frame of the list is one object being taken apart and where it has got to. The list lives on the
// stack up to a few frames and on the heap beyond, so only deep nesting allocates; emptied tables
// are replaced by maps that own no storage.
#include "runtime/operations/destroy.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/collections/dict.h"
#include "runtime/collections/hash_key.h"
#include "runtime/support/fatal.h"
#include "runtime/support/small_stack.h"
#include "runtime/object/bigint.h"
#include "runtime/object/block.h"
#include "runtime/object/heap.h"

namespace vorlax {

namespace {

// ---- helpers ----------------------------------------------------------------------------------

template <class T>
void free_array(GrowableArray<T>& array) {
    if (array.capacity != 0) std::free(array.items);
}

void free_texts(GrowableArray<Text>& texts) {
    for (Text& text : texts) free_text(text);
    free_array(texts);
}

// One strong reference less, atomically; true when it was the last.
bool drop_atomic_strong(HeapHeader& header) {
    return std::atomic_ref<int64_t>(header.strong).fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// The step down of a plain strong count; true when it reached zero.
bool drop_plain_strong(HeapHeader& header) { return --header.strong == 0; }

void release_plain_weak(HeapHeader* header) {
    if (--header->weak == 0) free_block(header);
}

// Takes a table exclusively (borrow state 0 to -1) before its entries are moved out.
void take_exclusively(int64_t& borrow, const char* what) {
    if (borrow != 0)
        fatal("%s is in use (borrow state %lld) while it is being emptied", what, static_cast<long long>(borrow));
    borrow = -1;
}

void call_release_callback(PluginObjectBody& object) noexcept {
    if (object.release != nullptr) object.release(object.handle);
}

std::atomic<PluginReleaseHook> g_plugin_release{call_release_callback};

void destroy_union(UnionBody& type) {
    free_text(type.name);
    free_texts(type.parameters);
    for (UnionVariant& variant : type.variants) free_text(variant.name);
    free_array(type.variants);
}

// ---- the work list ----------------------------------------------------------------------------

// What a frame is taking apart. Each kind releases its elements one at a time, in its order, and
// then finishes: frees its storage and gives up its block's weak count.
enum class Work : uint8_t {
    Items,       // a tuple's, struct's or list's items (`taken.items`), then the object
    Dict,        // the taken entries: each value, then its key; then index, entries, the object
    Set,         // the taken entries' keys (the index is already freed); then entries, the object
    KeyArray,    // a key array's keys; then the block
    Closure,     // bound value, code object, scope; then the object
    CodeObject,  // constants, defaults, each structured constant's fields and extra; then the block
    Scope,       // the taken variables, then the parent; then owner, names, the block
    Meta,        // the taken attributes; then the storage and the object
    Module,      // attribute values, then the globals table's taken values; then the rest
    NamedValue,  // the value; then the name and the object
};

struct ItemsTaken {
    Value* items;
    uint64_t count;
    bool owns_storage;  // the array is freed when the object finishes
};

struct Frame {
    Work work;
    uint8_t stage;    // which part of the object's sequence is under way
    uint64_t next;    // the next element of that part
    uint64_t outer;   // CodeObject: the structured constant under way
    Value object;     // the value object being destroyed (nil for the blocks that are not values)
    void* block;      // the CodeObject, Scope or KeyArray block, or the object's body
    union {           // what the object's tables handed over to be released
        ItemsTaken items;
        DictMap dict;
        SetMap set;
        NameMap names;
    } taken;
};
static_assert(std::is_trivially_copyable_v<Frame>);

class Destroyer {
public:

    // Destroys `v`, whose strong count has just reached zero: small kinds at once, containers
    // through a frame.
    void begin(Value v);
    void begin_key_array(KeyArray* array) { push(frame(Work::KeyArray, Value::nil(), array)); }
    void begin_code_object(CodeObjectBlock* code) { push(frame(Work::CodeObject, Value::nil(), code)); }
    void begin_scope(ScopeBlock* scope);

    // Works until every frame is finished.
    void run() {
        while (!m_frames.empty()) {
            if (!advance(m_frames.back())) m_frames.pop();
        }
    }

private:
    static Frame frame(Work work, Value object, void* block) {
        Frame f;
        std::memset(static_cast<void*>(&f), 0, sizeof f);
        f.work = work;
        f.object = object;
        f.block = block;
        return f;
    }

    void push(const Frame& f) { m_frames.push(f); }

    // One step of the top frame: at most one release, which may push a frame on top of it (so
    // the caller must not touch `f` afterwards). False when the frame has finished.
    bool advance(Frame& f);

    // A value word owned by a dying object: the last reference destroys its object now.
    void release(Value v) {
        if (!v.is_heap()) return;
        if (drop_atomic_strong(*header_of(v.body()))) begin(v);
    }

    // A key owned by a dying object, left Nil: its string or big integer, or its key array.
    void release(HashKey& key) {
        HashKey owned = key;
        key = HashKey::nil();
        switch (owned.tag) {
        case HashKeyTag::Str: release(Value::heap(ValueKind::Str, owned.str_body())); return;
        case HashKeyTag::BigInt: release(Value::heap(ValueKind::BigInt, owned.bigint_body())); return;
        case HashKeyTag::Tuple:
        case HashKeyTag::Struct:
            if (KeyArray* array = owned.key_array(); array != nullptr && drop_atomic_strong(array->header))
                begin_key_array(array);
            return;
        default: return;
        }
    }

    void begin_extended(Value v, ExtendedObject& object);

    bool advance_code_object(Frame& f);
    bool advance_scope(Frame& f);
    bool advance_module(Frame& f);

    SmallStack<Frame> m_frames;
};

void Destroyer::begin(Value v) {
    void* body = v.body();
    switch (v.kind()) {
    case ValueKind::Str:
        free_text(static_cast<StrBody*>(body)->text);
        break;
    case ValueKind::Bytes: {
        auto* bytes = static_cast<BytesBody*>(body);
        if (bytes->length != 0) std::free(bytes->data);
        break;
    }
    case ValueKind::BigInt:
        bigint_clear(*static_cast<BigIntBody*>(body));
        break;
    case ValueKind::Tuple:
    case ValueKind::Struct: {
        // A tuple's and a struct's bodies both start with (items, count).
        auto* tuple = static_cast<TupleBody*>(body);
        Frame f = frame(Work::Items, v, body);
        f.taken.items = {tuple->items, tuple->count, tuple->count != 0};
        push(f);
        return;
    }
    case ValueKind::List: {
        auto* list = static_cast<ListBody*>(body);
        Frame f = frame(Work::Items, v, body);
        f.taken.items = {list->items, list->length, list->capacity != 0};
        list->length = 0;  // the list reads empty while its former items go
        list->capacity = 0;
        list->items = nullptr;
        push(f);
        return;
    }
    case ValueKind::Dict: {
        Frame f = frame(Work::Dict, v, body);
        f.taken.dict = static_cast<DictBody*>(body)->map.take(KeysAfterTake::Kept);
        push(f);
        return;
    }
    case ValueKind::Set: {
        Frame f = frame(Work::Set, v, body);
        f.taken.set = static_cast<SetBody*>(body)->map.take(KeysAfterTake::Kept);
        f.taken.set.free_index();  // a set frees its index before its keys go
        push(f);
        return;
    }
    case ValueKind::Closure:
        push(frame(Work::Closure, v, body));
        return;
    case ValueKind::Extended:
        begin_extended(v, *static_cast<ExtendedObject*>(body));
        return;
    default:  // immediates never reach here
        break;
    }
    release_weak(header_of(body));
}

void Destroyer::begin_extended(Value v, ExtendedObject& object) {
    uint64_t tag = object.tag;
    if (is_module_tag(tag)) {
        push(frame(Work::Module, v, &object));
        return;
    }
    switch (tag) {
    case EXTENDED_NAMED_VALUE:
        push(frame(Work::NamedValue, v, &object));
        return;
    case EXTENDED_META: {
        MetaBody& meta = object.meta;
        take_exclusively(meta.borrow, "a meta object's attribute map");
        Frame f = frame(Work::Meta, v, &object);
        f.taken.names = meta.attributes.take(KeysAfterTake::Fresh);
        push(f);
        return;
    }
    case EXTENDED_PLUGIN_OBJECT: {
        PluginObjectBody& plugin = object.plugin_object;
        g_plugin_release.load(std::memory_order_acquire)(plugin);
        if (plugin.library != nullptr) drop_loaded_library(plugin.library);
        break;
    }
    case EXTENDED_UNION:
        destroy_union(object.union_type);
        break;
    default:  // Opaque, Complex and unknown variants own nothing
        break;
    }
    release_weak(header_of(&object));
}

void Destroyer::begin_scope(ScopeBlock* scope) {
    take_exclusively(scope->borrow, "a scope's variable table");
    Frame f = frame(Work::Scope, Value::nil(), scope);
    f.taken.names = scope->variables.take(KeysAfterTake::Kept);
    push(f);
}

bool Destroyer::advance(Frame& f) {
    switch (f.work) {
    case Work::Items:
        if (f.next < f.taken.items.count) {
            release(f.taken.items.items[f.next++]);
            return true;
        }
        if (f.taken.items.owns_storage) std::free(f.taken.items.items);
        break;
    case Work::Dict:
        // Two steps per entry: its value, then its key.
        if (f.next < 2 * f.taken.dict.length) {
            DictEntry& entry = f.taken.dict.entries[f.next / 2];
            bool value_step = f.next++ % 2 == 0;
            if (value_step) {
                release(entry.value);
            } else {
                release(entry.key);
            }
            return true;
        }
        f.taken.dict.free_index();
        f.taken.dict.free_entries();
        break;
    case Work::Set:
        if (f.next < f.taken.set.length) {
            release(f.taken.set.entries[f.next++].key);
            return true;
        }
        f.taken.set.free_entries();
        break;
    case Work::KeyArray: {
        auto* array = static_cast<KeyArray*>(f.block);
        if (f.next < array->count) {
            release(array->keys()[f.next++]);
            return true;
        }
        release_weak(&array->header);
        return false;
    }
    case Work::Closure: {
        auto* closure = static_cast<ClosureBody*>(f.block);
        switch (f.stage++) {
        case 0:
            if (closure->has_bound == 1) release(closure->bound);
            return true;
        case 1:
            if (drop_atomic_strong(closure->code->header)) begin_code_object(closure->code);
            return true;
        case 2:
            if (closure->scope != nullptr && drop_plain_strong(closure->scope->header)) begin_scope(closure->scope);
            return true;
        default:
            break;
        }
        break;
    }
    case Work::CodeObject:
        return advance_code_object(f);
    case Work::Scope:
        return advance_scope(f);
    case Work::Meta: {
        if (f.next < f.taken.names.length) {
            NameEntry& entry = f.taken.names.entries[f.next++];
            free_text(entry.name);
            release(entry.value);
            return true;
        }
        MetaBody& meta = static_cast<ExtendedObject*>(f.block)->meta;
        f.taken.names.free_storage();
        meta.borrow = 0;
        meta.attributes.free_storage();  // the empty map that took the attributes' place
        break;
    }
    case Work::Module:
        return advance_module(f);
    case Work::NamedValue: {
        NamedValueBody& named = static_cast<ExtendedObject*>(f.block)->named_value;
        if (f.stage++ == 0) {
            release(named.value);
            return true;
        }
        free_text(named.name);
        break;
    }
    }
    release_weak(header_of(f.block));
    return false;
}

bool Destroyer::advance_code_object(Frame& f) {
    auto* code = static_cast<CodeObjectBlock*>(f.block);
    switch (f.stage) {
    case 0:
    case 1: {
        ValueArray& values = f.stage == 0 ? code->constants : code->defaults;
        if (f.next < values.length) {
            release(values.items[f.next++]);
        } else {
            ++f.stage;
            f.next = 0;
        }
        return true;
    }
    case 2:
        if (f.outer < code->structured.length) {
            StructuredConstant& constant = code->structured.items[f.outer];
            if (f.next < constant.fields.length) {
                release(constant.fields.items[f.next++]);
            } else {
                ++f.outer;
                f.next = 0;
                release(constant.extra);
            }
            return true;
        }
        break;
    default:
        break;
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
    return false;
}

bool Destroyer::advance_scope(Frame& f) {
    auto* scope = static_cast<ScopeBlock*>(f.block);
    if (f.stage == 0) {
        if (f.next < f.taken.names.length) {
            NameEntry& entry = f.taken.names.entries[f.next++];
            free_text(entry.name);
            release(entry.value);
            return true;
        }
        scope->borrow = 0;
        f.taken.names.free_storage();
        f.stage = 1;
        switch (scope->parent_tag) {
        case ScopeParent::Scope: {
            auto* parent = static_cast<ScopeBlock*>(scope->parent);
            if (drop_plain_strong(parent->header)) begin_scope(parent);
            break;
        }
        case ScopeParent::GlobalsTable:
            drop_globals_table(static_cast<GlobalsTableBlock*>(scope->parent));
            break;
        case ScopeParent::None:
            break;
        }
        return true;
    }
    if (scope->owner_name.capacity != TEXT_ABSENT) {
        free_text(scope->owner_name);
        if (scope->owner != nullptr) release_weak(scope->owner);
    }
    free_text_set(scope->names);
    release_plain_weak(&scope->header);
    return false;
}

// A module releases its attribute values in order, then empties its globals table (whatever
// other references the table has), then frees the rest and drops its reference of the table.
bool Destroyer::advance_module(Frame& f) {
    ModuleBody& module = static_cast<ExtendedObject*>(f.block)->module;
    switch (f.stage) {
    case 0:
        if (f.next < module.attributes.length) {
            release(module.attributes.entries[f.next++].value);
            return true;
        }
        f.stage = 1;
        f.next = 0;
        if (module.globals != nullptr) {
            take_exclusively(module.globals->borrow, "a globals table");
            f.taken.names = module.globals->globals.take(KeysAfterTake::Fresh);
        } else {
            f.taken.names = NameMap{};
        }
        return true;
    case 1:
        if (f.next < f.taken.names.length) {
            NameEntry& entry = f.taken.names.entries[f.next++];
            free_text(entry.name);
            release(entry.value);
            return true;
        }
        f.taken.names.free_storage();
        if (module.globals != nullptr) module.globals->borrow = 0;
        break;
    default:
        break;
    }
    free_text(module.name);
    free_name_entries(module.attributes);
    if (module.globals != nullptr) drop_globals_table(module.globals);
    release_weak(header_of(f.block));
    return false;
}

}  // namespace

void set_plugin_release_hook(PluginReleaseHook hook) noexcept {
    g_plugin_release.store(hook != nullptr ? hook : call_release_callback, std::memory_order_release);
}

// ---- blocks that are not values -----------------------------------------------------------------

void drop_code_object(CodeObjectBlock* code) noexcept {
    if (!drop_atomic_strong(code->header)) return;
    Destroyer destroyer;
    destroyer.begin_code_object(code);
    destroyer.run();
}

void drop_scope(ScopeBlock* scope) noexcept {
    if (!drop_plain_strong(scope->header)) return;
    Destroyer destroyer;
    destroyer.begin_scope(scope);
    destroyer.run();
}

void drop_globals_table(GlobalsTableBlock* table) noexcept {
    if (!drop_plain_strong(table->header)) return;
    free_name_entries(table->globals);  // the values belong to the module, which released them
    release_plain_weak(&table->header);
}

void drop_loaded_library(LoadedLibraryBlock* library) noexcept {
    if (!drop_atomic_strong(library->header)) return;
    (void)dlclose(library->handle);  // an unload failure changes nothing for the caller
    release_weak(&library->header);
}

void destroy_key_array(KeyArray* array) noexcept {
    Destroyer destroyer;
    destroyer.begin_key_array(array);
    destroyer.run();
}

// ---- value objects -------------------------------------------------------------------------------

void destroy_object(Value v) noexcept {
    // A string holds no other value: the commonest object to die goes without the work list.
    if (v.is(ValueKind::Str)) {
        free_text(v.body_as<StrBody>()->text);
        release_weak(header_of(v.body()));
        return;
    }
    Destroyer destroyer;
    destroyer.begin(v);
    destroyer.run();
}

}  // namespace vorlax
