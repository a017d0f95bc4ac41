#include "runtime/collections/hash_key.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/hash/siphash.h"
#include "runtime/support/fatal.h"
#include "runtime/support/small_stack.h"
#include "runtime/object/bigint.h"
#include "runtime/object/block.h"
#include "runtime/object/make.h"

namespace vorlax {

namespace {

// First byte of each encoding.
enum EncodingByte : uint8_t {
    ENC_EXACT_INTEGER = 0x00,
    ENC_FLOAT = 0x01,
    ENC_BIGINT = 0x02,
    ENC_NIL = 0x03,
    ENC_SYMBOL = 0x04,
    ENC_STR = 0x05,
    ENC_TUPLE = 0x06,
    ENC_COMPLEX = 0x07,
    ENC_STRUCT = 0x08,
};
constexpr uint8_t ENC_END = 0xFF;  // closes the open-ended texts of Str and BigInt

bool is_numeric(HashKeyTag tag) {
    return tag == HashKeyTag::Int || tag == HashKeyTag::Float || tag == HashKeyTag::Bool ||
           tag == HashKeyTag::BigInt;
}

std::optional<int64_t> float_exact_integer(uint64_t bits) {
    double d = std::bit_cast<double>(bits);
    // 2^63 itself is out of range; a NaN fails the comparison, an infinity the bound.
    if (!(std::fabs(d) < 9223372036854775808.0) || std::trunc(d) != d) return std::nullopt;
    return static_cast<int64_t>(d);
}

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

// ---- hashing ------------------------------------------------------------------------------------

// Collects the encoding in a small buffer and hands it to the hasher a block at a time: the
// hasher's per-call cost would otherwise dominate the one- and eight-byte pieces of an encoding.
class EncodingSink {
public:
    EncodingSink(uint64_t k0, uint64_t k1) : m_hasher(k0, k1) {}

    void write(const void* data, size_t length) {
        if (length > sizeof m_buffer - m_used) {
            flush();
            if (length > sizeof m_buffer) {  // long texts go straight through
                m_hasher.write(data, length);
                return;
            }
        }
        std::memcpy(m_buffer + m_used, data, length);
        m_used += length;
    }
    void write_u8(uint8_t x) { put(x); }
    void write_u32(uint32_t x) { put(x); }  // little-endian on this platform
    void write_u64(uint64_t x) { put(x); }
    void write_i64(int64_t x) { put(x); }

    uint64_t finish() {
        flush();
        return m_hasher.finish();
    }

private:
    // A fixed-size piece: a constant-size copy in the common case.
    template <class T>
    [[gnu::always_inline]] void put(T x) {
        if (sizeof x > sizeof m_buffer - m_used) flush();
        std::memcpy(m_buffer + m_used, &x, sizeof x);
        m_used += sizeof x;
    }
    void flush() {
        m_hasher.write(m_buffer, m_used);
        m_used = 0;
    }

    SipHasher13 m_hasher;
    size_t m_used = 0;
    unsigned char m_buffer[64];
};

void feed_exact(EncodingSink& h, int64_t n) {
    h.write_u8(ENC_EXACT_INTEGER);
    h.write_i64(n);
}

// Feeds the key's own part of the encoding. For a tuple, and a struct without a hash override,
// that is the head (tag, sizes); the elements' encodings follow it and are answered for the
// caller to feed in order.
std::span<const HashKey> feed_head(EncodingSink& h, const HashKey& key) {
    switch (key.tag) {
    case HashKeyTag::Int:
        feed_exact(h, key.as_int());
        return {};
    case HashKeyTag::Bool:
        feed_exact(h, key.as_bool() ? 1 : 0);
        return {};
    case HashKeyTag::Float:
        if (std::optional<int64_t> exact = float_exact_integer(key.float_pattern())) {
            feed_exact(h, *exact);
        } else {
            h.write_u8(ENC_FLOAT);
            h.write_u64(key.float_pattern());
        }
        return {};
    case HashKeyTag::BigInt:
        if (std::optional<int64_t> exact = bigint_exact_i64(*key.bigint_body())) {
            feed_exact(h, *exact);
        } else {
            std::string digits = bigint_hex(*key.bigint_body());  // the one temporary text
            h.write_u8(ENC_BIGINT);
            h.write(digits.data(), digits.size());
            h.write_u8(ENC_END);
        }
        return {};
    case HashKeyTag::Nil:
        h.write_u8(ENC_NIL);
        return {};
    case HashKeyTag::Symbol:
        h.write_u8(ENC_SYMBOL);
        h.write_u32(key.symbol_id());
        return {};
    case HashKeyTag::Str: {
        const Text& text = key.str_body()->text;
        h.write_u8(ENC_STR);
        if (text.length != 0) h.write(text.data, text.length);
        h.write_u8(ENC_END);
        return {};
    }
    case HashKeyTag::Tuple:
        h.write_u8(ENC_TUPLE);
        h.write_u64(key_elements(key).size());
        return key_elements(key);
    case HashKeyTag::Complex:
        h.write_u8(ENC_COMPLEX);
        h.write_u64(key.complex_re());
        h.write_u64(key.complex_im());
        return {};
    case HashKeyTag::Struct:
        h.write_u8(ENC_STRUCT);
        h.write_u64(key.shape_sig());
        if (std::optional<int64_t> fixed = key.hash_override()) {
            h.write_i64(*fixed);
            return {};
        }
        h.write_u64(key_elements(key).size());
        return key_elements(key);
    }
    fatal("hash of a key with the unknown tag %u", static_cast<unsigned>(key.tag));
}

// The whole encoding, depth first, with the elements still to feed on a work list rather than on
// the thread's stack: a key may nest deeper than any stack.
void feed(EncodingSink& h, const HashKey& root) {
    SmallStack<std::span<const HashKey>> pending;
    const HashKey* key = &root;
    for (;;) {
        std::span<const HashKey> elements = feed_head(h, *key);
        if (!elements.empty()) pending.push(elements);
        while (!pending.empty() && pending.back().empty()) pending.pop();
        if (pending.empty()) return;
        key = &pending.back().front();
        pending.back() = pending.back().subspan(1);
    }
}

// ---- equality -----------------------------------------------------------------------------------

bool numbers_equal(const HashKey& a, const HashKey& b) {
    std::optional<int64_t> ea = key_exact_integer(a), eb = key_exact_integer(b);
    if (ea && eb) return *ea == *eb;
    if (ea || eb) return false;
    if (a.tag == HashKeyTag::BigInt && b.tag == HashKeyTag::BigInt)
        return bigint_compare(*a.bigint_body(), *b.bigint_body()) == 0;
    if (a.tag == HashKeyTag::Float && b.tag == HashKeyTag::Float)
        return std::bit_cast<double>(a.float_pattern()) == std::bit_cast<double>(b.float_pattern());
    return false;
}

bool strings_equal(const StrBody* a, const StrBody* b) {
    if (a == b) return true;
    return a->text.length == b->text.length &&
           (a->text.length == 0 || std::memcmp(a->text.data, b->text.data, a->text.length) == 0);
}

// Whether the two keys' own parts are equal. For two tuples or two structs that is the head (tag,
// shape, sizes); their elements, answered in `a_elements` and `b_elements`, are compared after.
bool heads_equal(const HashKey& a, const HashKey& b, std::span<const HashKey>& a_elements,
                 std::span<const HashKey>& b_elements) {
    bool a_numeric = is_numeric(a.tag), b_numeric = is_numeric(b.tag);
    if (a_numeric && b_numeric) return numbers_equal(a, b);
    if (a_numeric || b_numeric || a.tag != b.tag) return false;
    switch (a.tag) {
    case HashKeyTag::Nil:
        return true;
    case HashKeyTag::Symbol:
        return a.symbol_id() == b.symbol_id();
    case HashKeyTag::Str:
        return strings_equal(a.str_body(), b.str_body());
    case HashKeyTag::Complex:
        return a.complex_re() == b.complex_re() && a.complex_im() == b.complex_im();
    case HashKeyTag::Struct:
        if (a.shape_sig() != b.shape_sig()) return false;
        [[fallthrough]];
    case HashKeyTag::Tuple:
        a_elements = key_elements(a);
        b_elements = key_elements(b);
        return a_elements.size() == b_elements.size();
    default:
        return false;
    }
}

struct ElementPair {
    std::span<const HashKey> a;
    std::span<const HashKey> b;
};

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
        return make_complex(key.complex_re(), key.complex_im()).release();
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

HashKey make_tuple_key(const HashKey* elements, size_t count) noexcept {
    HashKey key = HashKey::nil();
    key.tag = HashKeyTag::Tuple;
    key.a = reinterpret_cast<uintptr_t>(new_key_array(elements, count));
    return key;
}

HashKey make_struct_key(uint32_t type_id, uint64_t shape_sig, const HashKey* fields, size_t count,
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

std::span<const HashKey> key_elements(const HashKey& key) noexcept {
    if (key.tag != HashKeyTag::Tuple && key.tag != HashKeyTag::Struct) return {};
    const KeyArray* array = key.key_array();
    if (array == nullptr) return {};
    return {array->keys(), static_cast<size_t>(array->count)};
}

std::optional<int64_t> key_exact_integer(const HashKey& key) noexcept {
    switch (key.tag) {
    case HashKeyTag::Int:
        return key.as_int();
    case HashKeyTag::Bool:
        return key.as_bool() ? 1 : 0;
    case HashKeyTag::Float:
        return float_exact_integer(key.float_pattern());
    case HashKeyTag::BigInt:
        return bigint_exact_i64(*key.bigint_body());
    default:
        return std::nullopt;
    }
}

uint64_t key_hash(const HashKey& key, uint64_t k0, uint64_t k1) noexcept {
    if (key.tag == HashKeyTag::Int) {  // the commonest key: its 9-byte encoding in one piece
        unsigned char encoding[9] = {ENC_EXACT_INTEGER};
        std::memcpy(encoding + 1, &key.a, 8);
        return siphash13(k0, k1, encoding, sizeof encoding);
    }
    EncodingSink h(k0, k1);
    feed(h, key);
    return h.finish();
}

// Depth first, in element order, stopping at the first unequal pair; the element pairs still to
// compare wait on a work list.
bool keys_equal(const HashKey& a, const HashKey& b) noexcept {
    SmallStack<ElementPair> pending;
    const HashKey* x = &a;
    const HashKey* y = &b;
    for (;;) {
        std::span<const HashKey> x_elements, y_elements;
        if (!heads_equal(*x, *y, x_elements, y_elements)) return false;
        if (!x_elements.empty()) pending.push({x_elements, y_elements});
        while (!pending.empty() && pending.back().a.empty()) pending.pop();
        if (pending.empty()) return true;
        ElementPair& top = pending.back();
        x = &top.a.front();
        y = &top.b.front();
        top.a = top.a.subspan(1);
        top.b = top.b.subspan(1);
    }
}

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
