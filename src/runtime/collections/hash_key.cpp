#include "runtime/collections/hash_key.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/support/fatal.h"
#include "runtime/support/small_stack.h"
#include "runtime/object/bigint.h"
#include "runtime/object/block.h"
#include "runtime/object/make.h"
#include "vorlax/keys.h"

namespace vorlax {

namespace {

// The public form of a key: the same 32 bytes (hash_key.h checks the layout field by field).
const VxHashKey* public_key(const HashKey& key) { return reinterpret_cast<const VxHashKey*>(&key); }

KeyArray* new_key_array(const HashKey* keys, size_t count) {
    if (count == 0) return nullptr;
    if (count > (SIZE_MAX - sizeof(KeyArray)) / sizeof(HashKey)) fatal("key array of %zu keys is too large", count);
    auto* array = reinterpret_cast<KeyArray*>(allocate_block(sizeof(KeyArray) + count * sizeof(HashKey)));
    array->count = count;
    std::memcpy(static_cast<void*>(array->keys()), keys, count * sizeof(HashKey));
    return array;
}

void key_array_add_ref(KeyArray* array) {
    if (array == nullptr) return;
    std::atomic_ref<int64_t> strong(array->header.strong);
    int64_t before = strong.fetch_add(1, std::memory_order_relaxed);
    if (before < 0 || before == INT64_MAX) fatal("strong reference count overflow on key array at %p", array);
}

void key_array_drop_ref(KeyArray* array) {
    if (array == nullptr) return;
    std::atomic_ref<int64_t> strong(array->header.strong);
    if (strong.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy_key_array(array);
}

bool is_composite(HashKeyTag tag) { return tag == HashKeyTag::Tuple || tag == HashKeyTag::Struct; }

Value shared_object(const HashKey& key) {
    return Value::heap(key.tag == HashKeyTag::Str ? ValueKind::Str : ValueKind::BigInt,
                       reinterpret_cast<const void*>(key.a));
}

// ---- debug text ---------------------------------------------------------------------------------

// The debug text of a key without its elements: a scalar key whole; a tuple or struct key up to
// where its elements begin, answering the elements (still to write, joined by ", ") and the text
// that closes the key after them.
std::span<const HashKey> debug_head(const HashKey& key, std::string& out, const char*& closing) {
    closing = nullptr;
    switch (key.tag) {
    case HashKeyTag::Int:
        out += "Int(" + std::to_string(key.as_int()) + ')';
        return {};
    case HashKeyTag::Float:
        out += "Float(" + std::to_string(key.float_pattern()) + ')';
        return {};
    case HashKeyTag::Bool:
        out += key.as_bool() ? "Bool(true)" : "Bool(false)";
        return {};
    case HashKeyTag::Nil:
        out += "Nil";
        return {};
    case HashKeyTag::Symbol:
        out += "Symbol(" + std::to_string(key.symbol_id()) + ')';
        return {};
    case HashKeyTag::Str: {
        const Text& text = key.str_body()->text;
        out += "Str(\"";
        if (text.length != 0) out.append(text.data, text.length);  // unescaped, as it stands
        out += "\")";
        return {};
    }
    case HashKeyTag::BigInt:
        out += "BigInt(";
        bigint_append_digits(*key.bigint_body(), 10, out);
        out += ')';
        return {};
    case HashKeyTag::Tuple:
        out += "Tuple([";
        closing = "])";
        return key_elements(key);
    case HashKeyTag::Complex:
        out += "Complex(" + std::to_string(key.complex_re()) + ", " + std::to_string(key.complex_im()) + ')';
        return {};
    case HashKeyTag::Struct:
        out += "Struct { type_id: ";
        out += std::to_string(key.type_id());
        out += ", shape_sig: ";
        out += std::to_string(key.shape_sig());
        out += ", fields: [";
        closing = key.hash_override() ? nullptr : "], hash_override: None }";
        return key_elements(key);
    }
    out += "<unknown key>";
    return {};
}

// A struct's closing text when it has a hash override (the value goes into the text).
void append_struct_override_closing(const HashKey& key, std::string& out) {
    out += "], hash_override: Some(";
    out += std::to_string(*key.hash_override());
    out += ") }";
}

struct DebugPending {
    std::span<const HashKey> elements;  // still to write
    const HashKey* key;                 // whose elements they are
    const char* closing;                // null: a struct's override closing
    bool first;
};

// The value of a scalar key (one that is neither a tuple nor a struct), carrying the one reference
// that the caller takes over.
Value scalar_to_value(const HashKey& key) {
    switch (key.tag) {
    case HashKeyTag::Int:
        return Value::integer(key.as_int());  // the low 47 bits
    case HashKeyTag::Float:
        return Value::from_float_bits(key.float_pattern());
    case HashKeyTag::Bool:
        return Value::boolean(key.as_bool());
    case HashKeyTag::Nil:
        return Value::nil();
    case HashKeyTag::Symbol:
        return Value::symbol(key.symbol_id());
    case HashKeyTag::Str:
    case HashKeyTag::BigInt: {
        Value shared = shared_object(key);
        add_ref(shared);
        return shared;
    }
    case HashKeyTag::Complex:
        return make_complex_bits(key.complex_re(), key.complex_im()).release();
    default:
        break;
    }
    fatal("conversion of a key with the unknown tag %u", static_cast<unsigned>(key.tag));
}

// A tuple or struct key being converted: its elements from `next` on are still to convert; those
// done wait on the value stack from `base` on.
struct ConversionPending {
    const HashKey* key;
    std::span<const HashKey> elements;
    size_t next;
    size_t base;
};

}  // namespace

HashKey HashKey::from_double(double d) { return float_bits(std::bit_cast<uint64_t>(d)); }

HashKey tuple_key_taking(const HashKey* elements, size_t count) noexcept {
    HashKey key = HashKey::nil();
    key.tag = HashKeyTag::Tuple;
    key.a = reinterpret_cast<uintptr_t>(new_key_array(elements, count));
    return key;
}

HashKey struct_key_taking(uint32_t type_id, uint64_t shape_sig, const HashKey* fields, size_t count,
                          std::optional<int64_t> hash_override) noexcept {
    HashKey key = HashKey::nil();
    key.tag = HashKeyTag::Struct;
    key.flag = hash_override.has_value() ? 1 : 0;
    key.id = type_id;
    key.a = reinterpret_cast<uintptr_t>(new_key_array(fields, count));
    key.b = shape_sig;
    key.c = static_cast<uint64_t>(hash_override.value_or(0));
    return key;
}

namespace {

// The raw keys of `owned`, whose references move to the caller (each owner is left Nil).
std::vector<HashKey> release_keys(std::span<OwnedKey> owned) {
    std::vector<HashKey> raw;
    raw.reserve(owned.size());
    for (OwnedKey& key : owned) raw.push_back(key.release());
    return raw;
}

}  // namespace

OwnedKey make_tuple_key(std::span<OwnedKey> elements) {
    std::vector<HashKey> raw = release_keys(elements);
    return OwnedKey::adopt(tuple_key_taking(raw.data(), raw.size()));
}

OwnedKey make_struct_key(uint32_t type_id, uint64_t shape_sig, std::span<OwnedKey> fields,
                         std::optional<int64_t> hash_override) {
    std::vector<HashKey> raw = release_keys(fields);
    return OwnedKey::adopt(struct_key_taking(type_id, shape_sig, raw.data(), raw.size(), hash_override));
}

std::span<const HashKey> key_elements(const HashKey& key) noexcept {
    if (key.tag != HashKeyTag::Tuple && key.tag != HashKeyTag::Struct) return {};
    const KeyArray* array = key.key_array();
    if (array == nullptr) return {};
    return {array->keys(), static_cast<size_t>(array->count)};
}

std::optional<int64_t> key_exact_integer(const HashKey& key) noexcept {
    int64_t exact;
    if (!vorlax_key_exact_integer(public_key(key), &exact)) return std::nullopt;
    return exact;
}

uint64_t key_hash(const HashKey& key, uint64_t k0, uint64_t k1) noexcept {
    return vorlax_key_hash(public_key(key), k0, k1);
}

bool keys_equal(const HashKey& a, const HashKey& b) noexcept { return vorlax_keys_equal(public_key(a), public_key(b)); }

OwnedKey key_copy(const HashKey& key) noexcept {
    switch (key.tag) {
    case HashKeyTag::Str:
    case HashKeyTag::BigInt:
        add_ref(shared_object(key));
        break;
    case HashKeyTag::Tuple:
    case HashKeyTag::Struct:
        key_array_add_ref(key.key_array());
        break;
    default:
        break;
    }
    return OwnedKey::adopt(key);
}

void key_release(HashKey& key) noexcept {
    HashKey owned = key;
    key = HashKey::nil();
    switch (owned.tag) {
    case HashKeyTag::Str:
    case HashKeyTag::BigInt:
        drop_ref(shared_object(owned));
        break;
    case HashKeyTag::Tuple:
    case HashKeyTag::Struct:
        key_array_drop_ref(owned.key_array());
        break;
    default:
        break;
    }
}

// Elements are converted in order and each tuple or struct is made once its elements are done
// (so an inner struct gets its instance number before the struct around it), with the keys still
// under way on a work list rather than on the thread's stack.
OwnedValue key_to_value(const HashKey& root) noexcept {
    if (!is_composite(root.tag)) return OwnedValue::adopt(scalar_to_value(root));
    SmallStack<ConversionPending> pending;
    SmallStack<Value, 16> values;
    pending.push({&root, key_elements(root), 0, 0});
    for (;;) {
        ConversionPending& top = pending.back();
        if (top.next < top.elements.size()) {
            const HashKey& element = top.elements[top.next++];
            if (is_composite(element.tag)) {
                pending.push({&element, key_elements(element), 0, values.size()});
            } else {
                values.push(scalar_to_value(element));
            }
            continue;
        }
        const HashKey& key = *top.key;
        size_t base = top.base;
        Value* items = values.data() + base;
        size_t count = values.size() - base;
        OwnedValue made = key.tag == HashKeyTag::Tuple ? make_tuple(items, count)
                                                       : make_struct_instance(key.type_id(), items, count);
        values.resize_down(base);
        pending.pop();
        if (pending.empty()) return made;
        values.push(made.release());  // the work list holds the memory form until its maker takes it over
    }
}

void append_key_debug_text(const HashKey& root, std::string& out) {
    SmallStack<DebugPending> pending;
    const HashKey* key = &root;
    for (;;) {
        const char* closing = nullptr;
        std::span<const HashKey> elements = debug_head(*key, out, closing);
        if (is_composite(key->tag)) pending.push({elements, key, closing, true});
        for (;;) {
            if (pending.empty()) return;
            DebugPending& top = pending.back();
            if (!top.elements.empty()) {
                if (!top.first) out += ", ";
                top.first = false;
                key = &top.elements.front();
                top.elements = top.elements.subspan(1);
                break;
            }
            if (top.closing != nullptr) {
                out += top.closing;
            } else {
                append_struct_override_closing(*top.key, out);
            }
            pending.pop();
        }
    }
}

std::string key_debug_text(const HashKey& key) {
    std::string out;
    append_key_debug_text(key, out);
    return out;
}

}  // namespace vorlax
