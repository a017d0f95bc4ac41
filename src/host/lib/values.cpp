/*
 * Builds runtime values and their supporting blocks field by field. Each maker allocates a body,
 * copies texts and arrays into malloc storage of their own, and moves the references of its parts
 * into the result. Parts and owned values are consumed by the call. Code, scope, globals and
 * library pointers are stored without raising their counts, so a caller that wants to go on using
 * one calls retain first. Failed allocations here and misused makers end in fatal.
 */
#include "host/lib/values.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/object/name_map.h"
#include "runtime/support/fatal.h"
#include "runtime/object/block.h"
#include "runtime/object/heap.h"

namespace vorlax::host {

namespace {

// Empty input gives null rather than a zero-size block, which matches the zero capacity its
// callers store beside it. The copy has no terminating NUL, so its length must travel with it.
void* copy_bytes(std::string_view bytes) {
    if (bytes.empty()) return nullptr;
    void* data = std::malloc(bytes.size());
    if (data == nullptr) fatal("out of memory copying %zu bytes", bytes.size());
    std::memcpy(data, bytes.data(), bytes.size());
    return data;
}

// A growable array holding copies of `items` (no storage when empty).
template <class T>
GrowableArray<T> make_array(const T* items, size_t count) {
    // The items are copied as raw bytes, so T must be trivially copyable. For Values this moves
    // the references along with the bits: no count changes, and the source words must not be
    // released afterwards.
    auto* data = static_cast<T*>(copy_bytes({reinterpret_cast<const char*>(items), count * sizeof(T)}));
    return GrowableArray<T>{count, data, count};
}

template <class T>
void push(GrowableArray<T>& array, const T& item) {
    if (array.length == array.capacity) {
        // Capacity goes 0, 4, 8, 16; an array from make_array with 3 items is full at once and
        // grows to 6. Growing may move the storage, so pointers to earlier items do not survive a
        // push.
        uint64_t wanted = array.capacity == 0 ? 4 : array.capacity * 2;
        void* grown = std::realloc(array.capacity == 0 ? nullptr : static_cast<void*>(array.items), wanted * sizeof(T));
        if (grown == nullptr) fatal("out of memory growing an array");
        array.items = static_cast<T*>(grown);
        array.capacity = wanted;
    }
    array.items[array.length++] = item;
}

template <class Block>
Block* allocate(size_t size = sizeof(Block)) {
    return reinterpret_cast<Block*>(allocate_block(size));
}

template <class Body>
Body* extended_body(uint64_t tag) {
    // Every variant gets the same body size, whatever it uses of it, and its tag goes in the first
    // word, where attributes_of reads it to tell the variants apart.
    auto* body = static_cast<Body*>(alloc_object(EXTENDED_BODY_SIZE));
    *reinterpret_cast<uint64_t*>(body) = tag;
    return body;
}

NameMap& attributes_of(Value object) {
    auto* body = object.body_as<ExtendedObject>();
    if (object.is(ValueKind::Extended) && is_module_tag(body->tag)) return body->module.attributes;
    if (object.is(ValueKind::Extended) && body->tag == EXTENDED_META) return body->meta.attributes;
    fatal("set_attribute needs a module or meta object");
}

// The words of `parts`, whose references the caller hands on to what it builds.
std::vector<Value> take_all(std::initializer_list<Part> parts) {
    // These words hold references that nothing will release by itself: each one must end up in an
    // object or block, or it leaks.
    std::vector<Value> words;
    words.reserve(parts.size());
    for (const Part& part : parts) words.push_back(part.take().release());
    return words;
}

}  // namespace

// The initializer has already adopted the word, so a heap value is let go again before fatal:
// destroying m_value would otherwise give back a reference the caller never handed over.
Part::Part(Value immediate) : m_value(OwnedValue::adopt(immediate)) {
    if (immediate.is_heap()) {
        (void)m_value.release();
        fatal("a heap value given to a maker as a plain word: give it as an OwnedValue");
    }
}

void* alloc_object(size_t body_size) { return allocate_object(body_size); }

Text make_text(std::string_view text) { return Text{text.size(), static_cast<char*>(copy_bytes(text)), text.size()}; }

// GMP initializes the number in place in the body and needs a terminated string, hence the copy of
// the digits. "ff" in base 16 gives 255. The result is a bare word carrying its reference, so the
// caller has to adopt it or store it in an owner.
Value make_bigint_word(std::string_view digits, int base) {
    auto* body = static_cast<BigIntBody*>(alloc_object(sizeof(BigIntBody)));
    std::string text(digits);
    if (mpz_init_set_str(body, text.c_str(), base) != 0) fatal("bad big integer literal '%s'", text.c_str());
    return Value::heap(ValueKind::BigInt, body);
}

OwnedValue make_struct(std::initializer_list<Part> fields, uint32_t type_id, uint64_t instance_number) {
    std::vector<Value> words = take_all(fields);
    auto* body = static_cast<StructBody*>(alloc_object(sizeof(StructBody)));
    body->count = words.size();
    // Only the field words are copied, so the vector can go away while their references live on in
    // the struct. A struct without fields has a count of 0 and a null pointer.
    body->fields = static_cast<Value*>(copy_bytes({reinterpret_cast<const char*>(words.data()), words.size() * sizeof(Value)}));
    body->instance_number = instance_number;
    body->type_id = type_id;
    return OwnedValue::adopt(Value::heap(ValueKind::Struct, body));
}



namespace {

// The words of `items`, whose references the caller hands on to the new object.
std::vector<Value> release_all(std::vector<OwnedValue>& items) {
    std::vector<Value> words;
    words.reserve(items.size());
    // Releasing empties each item, so destroying the caller's vector later does not drop
    // references the new object now holds.
    for (OwnedValue& item : items) words.push_back(item.release());
    return words;
}

}  // namespace

OwnedValue make_tuple(std::vector<OwnedValue> items) {
    std::vector<Value> words = release_all(items);
    return vorlax::make_tuple(words.data(), words.size());
}

OwnedValue make_list(std::vector<OwnedValue> items) {
    std::vector<Value> words = release_all(items);
    // The list maker works on ABI words, so this relies on Value and ValueWord having the same
    // layout; the word it returns carries the new list's one reference.
    return OwnedValue::adopt(Value::from_bits(make_list_word(reinterpret_cast<const ValueWord*>(words.data()), words.size())));
}

OwnedValue make_tuple(std::initializer_list<Part> items) {
    std::vector<Value> words = take_all(items);
    return vorlax::make_tuple(words.data(), words.size());
}

OwnedValue make_list(std::initializer_list<Part> items) {
    std::vector<Value> words = take_all(items);
    return OwnedValue::adopt(Value::from_bits(make_list_word(reinterpret_cast<const ValueWord*>(words.data()), words.size())));
}

// ---- closures ---------------------------------------------------------------------------------

CodeObjectBlock* make_code_object(std::string_view name, std::initializer_list<Part> constants,
                                  std::initializer_list<Part> defaults) {
    // The structured array is not set here, yet add_structured_constant pushes onto it, so the
    // allocated block has to start out zeroed.
    auto* code = allocate<CodeObjectBlock>();
    code->name = make_text(name);
    std::vector<Value> constant_words = take_all(constants), default_words = take_all(defaults);
    code->constants = make_array(constant_words.data(), constant_words.size());
    code->defaults = make_array(default_words.data(), default_words.size());
    static constexpr uint8_t instructions[] = {0x01, 0x00, 0x2a};  // any bytes: nobody reads them
    code->code = make_array(instructions, sizeof instructions);
    return code;
}

void add_structured_constant(CodeObjectBlock* code, std::string_view type_name, std::initializer_list<Part> fields,
                             Part extra) {
    StructuredConstant constant{};
    constant.type_name = make_text(type_name);
    std::vector<Value> words = take_all(fields);
    constant.fields = make_array(words.data(), words.size());
    constant.extra = extra.take().release();
    push(code->structured, constant);
}

ScopeBlock* make_scope(ScopeParent tag, void* parent, uint64_t depth) {
    auto* scope = allocate<ScopeBlock>();
    // A null parent overrides the tag given, so the tag never promises a parent that is not there.
    scope->parent_tag = parent == nullptr ? ScopeParent::None : tag;
    scope->parent = parent;
    scope->variables = NameMap::make();
    scope->depth = depth;
    // Until set_scope_owner is called, the name is marked absent by its capacity, which differs
    // from an owner with an empty name.
    scope->owner_name.capacity = TEXT_ABSENT;
    scope->names = TextSet::make();
    return scope;
}

void set_scope_owner(ScopeBlock* scope, std::string_view owner_name, HeapHeader* owner) {
    scope->owner_name = make_text(owner_name);
    scope->owner = owner;
    // The scope counts only as a weak holder of its owner, so it does not keep the owner alive.
    // Relaxed order is enough because the caller's own hold keeps the header valid during the
    // increment.
    if (owner != nullptr) std::atomic_ref<int64_t>(owner->weak).fetch_add(1, std::memory_order_relaxed);
}

GlobalsTableBlock* make_globals_table() {
    auto* table = allocate<GlobalsTableBlock>();
    table->globals = NameMap::make();
    return table;
}

OwnedValue make_closure(CodeObjectBlock* code, ScopeBlock* scope, bool has_bound, Part bound) {
    auto* body = static_cast<ClosureBody*>(alloc_object(sizeof(ClosureBody)));
    // The part is taken even when has_bound is false; kept then releases it on return, and the
    // body stores nil.
    OwnedValue kept = bound.take();
    body->has_bound = has_bound ? 1 : 0;
    body->bound = has_bound ? kept.release() : Value::nil();
    body->code = code;
    body->scope = scope;
    return OwnedValue::adopt(Value::heap(ValueKind::Closure, body));
}

CodeObjectBlock* retain(CodeObjectBlock* code) {
    std::atomic_ref<int64_t>(code->header.strong).fetch_add(1, std::memory_order_relaxed);
    return code;
}

ScopeBlock* retain(ScopeBlock* scope) {
    // Unlike code objects and libraries, scopes and globals tables are counted without atomics, so
    // two threads must not change the same count at once.
    ++scope->header.strong;
    return scope;
}

GlobalsTableBlock* retain(GlobalsTableBlock* table) {
    ++table->header.strong;
    return table;
}

LoadedLibraryBlock* retain(LoadedLibraryBlock* library) {
    std::atomic_ref<int64_t>(library->header.strong).fetch_add(1, std::memory_order_relaxed);
    return library;
}

// ---- extended objects ---------------------------------------------------------------------------

OwnedValue make_module(std::string_view name, GlobalsTableBlock* globals) {
    // No tag is written separately: the name's capacity fills the first word, so "math" leaves 4
    // there and an empty name 0, both in the module range.
    auto* body = static_cast<ModuleBody*>(alloc_object(EXTENDED_BODY_SIZE));
    body->name = make_text(name);  // its capacity (below 2^63) is the variant tag
    body->attributes = NameMap::make();
    body->globals = globals;
    return OwnedValue::adopt(Value::heap(ValueKind::Extended, body));
}

OwnedValue make_meta() {
    auto* body = extended_body<MetaBody>(EXTENDED_META);
    body->attributes = NameMap::make();
    return OwnedValue::adopt(Value::heap(ValueKind::Extended, body));
}

void set_attribute(Value object, std::string_view name, Part value) {
    set_name(attributes_of(object), name, value.take().release());
}

OwnedValue make_union(std::string_view name, std::initializer_list<std::string_view> parameters,
                 std::initializer_list<std::pair<std::string_view, uint64_t>> variants) {
    auto* body = extended_body<UnionBody>(EXTENDED_UNION);
    body->name = make_text(name);
    // push reads length and capacity before anything here has set them, so both arrays depend on
    // the body arriving zeroed.
    for (std::string_view parameter : parameters) push(body->parameters, make_text(parameter));
    for (auto [variant, word] : variants) push(body->variants, UnionVariant{make_text(variant), word});
    return OwnedValue::adopt(Value::heap(ValueKind::Extended, body));
}

OwnedValue make_named_value(std::string_view name, Part value) {
    auto* body = extended_body<NamedValueBody>(EXTENDED_NAMED_VALUE);
    body->name = make_text(name);
    body->value = value.take().release();
    return OwnedValue::adopt(Value::heap(ValueKind::Extended, body));
}

OwnedValue make_opaque() { return make_extended(EXTENDED_OPAQUE); }

OwnedValue make_extended(uint64_t tag) {
    // A smaller tag would make the body pass for a module, and its first word would be read as the
    // capacity of a name that was never made.
    if (is_module_tag(tag)) fatal("make_extended needs a tag at or above 2^63");
    return OwnedValue::adopt(Value::heap(ValueKind::Extended, extended_body<uint64_t>(tag)));
}

LoadedLibraryBlock* make_loaded_library(void* dl_handle) {
    auto* library = allocate<LoadedLibraryBlock>();
    library->handle = dl_handle;
    return library;
}

OwnedValue make_plugin_object(uint64_t handle, void (*release)(uint64_t), LoadedLibraryBlock* library, uint64_t spare1,
                              uint64_t spare2) {
    auto* body = extended_body<PluginObjectBody>(EXTENDED_PLUGIN_OBJECT);
    body->handle = handle;
    body->spare1 = spare1;
    body->spare2 = spare2;
    body->release = release;
    // The object takes over the caller's strong reference to the library; without a retain
    // beforehand, the caller must not release it as well.
    body->library = library;
    return OwnedValue::adopt(Value::heap(ValueKind::Extended, body));
}

// ---- inspection ---------------------------------------------------------------------------------

int64_t strong_count(Value v) { return header_of(v.body())->strong; }

// The qualification matters: an unqualified call would find this function and recurse without end.
int64_t live_blocks() { return vorlax::live_blocks(); }

}  // namespace vorlax::host
