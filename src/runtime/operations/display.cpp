// Display texts of values: to_str, to_repr, floats, complex numbers.
#include "runtime/operations/display.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "runtime/collections/dict.h"
#include "runtime/collections/list.h"
#include "runtime/object/borrow.h"
#include "runtime/object/bigint.h"
#include "runtime/object/heap.h"
#include "runtime/support/float_text.h"
#include "runtime/support/thread_state.h"

namespace vorlax {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_hex(std::string& out, uint64_t n) {
    char buffer[16];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, n, 16).ptr;
    out.append(buffer, static_cast<size_t>(end - buffer));
}

template <class Integer>
void append_decimal(std::string& out, Integer n) {
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
    out.append(buffer, static_cast<size_t>(end - buffer));
}

void append_bytes(std::string& out, const BytesBody& bytes) {
    out += "b'";
    for (uint64_t i = 0; i < bytes.length; ++i) {
        uint8_t byte = bytes.data[i];
        if (byte >= 0x20 && byte <= 0x7E) {
            out += static_cast<char>(byte);
        } else {
            char escape[4] = {'\\', 'x', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0xF]};
            out.append(escape, 4);
        }
    }
    out += '\'';
}

// A string in quotes: backslashes doubled, single quotes escaped, nothing else changed.
void append_quoted(std::string& out, std::string_view text) {
    out += '\'';
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' && c != '\'') continue;
        out.append(text.data() + run, i - run);
        out += '\\';
        out += c;
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
    out += '\'';
}

void append_union_repr(std::string& out, const UnionBody& type) {
    out += "<union '";
    out += text_view(type.name);
    if (type.parameters.length != 0) {
        out += '[';
        for (uint64_t i = 0; i < type.parameters.length; ++i) {
            if (i != 0) out += ", ";
            out += text_view(type.parameters.items[i]);
        }
        out += ']';
    }
    out += "'>";
}

// Renders values with the thread's depth counter at hand, so nested elements reach it without
// another thread-local lookup.
class Renderer {
public:
    Renderer(std::string& out, unsigned& depth) : m_out(out), m_depth(depth) {}

    void str(Value v) {
        if (m_depth >= DISPLAY_DEPTH_LIMIT) {
            m_out += "[...]";
            return;
        }
        ++m_depth;
        render(v);
        if (m_depth != 0) --m_depth;
    }

    void repr(Value v) {
        if (v.is(ValueKind::Str)) {
            append_quoted(m_out, text_view(v.body_as<StrBody>()->text));
        } else if (v.is(ValueKind::Extended) && extended_tag(v.body()) == EXTENDED_UNION) {
            append_union_repr(m_out, *v.body_as<UnionBody>());
        } else {
            str(v);
        }
    }

private:
    void render(Value v) {
        // The decoding order of the value word: the three commonest immediates, then floats.
        switch (v.bits() & Value::PREFIX_MASK) {
        case Value::prefix(ValueKind::Int):
            append_decimal(m_out, v.as_int());
            return;
        case Value::prefix(ValueKind::Bool):
            m_out += v.as_bool() ? "True" : "False";
            return;
        case Value::prefix(ValueKind::Nil):
            m_out += "None";
            return;
        default:
            break;
        }
        if (v.is_float()) {
            append_float(m_out, v.as_float());
            return;
        }
        render_tagged(v);
    }

    void render_tagged(Value v) {
        switch (v.kind()) {
        case ValueKind::Closure: m_out += "<function>"; break;
        case ValueKind::Struct: m_out += "<struct>"; break;
        case ValueKind::BigInt: bigint_append_digits(*v.body_as<BigIntBody>(), 10, m_out); break;
        case ValueKind::FunctionRef: tagged_id("<function #", v.as_id()); break;
        case ValueKind::TypeRef: tagged_id("<type #", v.as_id()); break;
        case ValueKind::Str: m_out += text_view(v.body_as<StrBody>()->text); break;
        case ValueKind::List: list(*v.body_as<ListBody>()); break;
        case ValueKind::Dict: dict(*v.body_as<DictBody>()); break;
        case ValueKind::Set: set(*v.body_as<SetBody>()); break;
        case ValueKind::Tuple: tuple(*v.body_as<TupleBody>()); break;
        case ValueKind::Bytes: append_bytes(m_out, *v.body_as<BytesBody>()); break;
        case ValueKind::Extended: extended(*v.body_as<ExtendedObject>()); break;
        default:  // Symbol, and anything outside the table
            m_out += "?\?\?(0x";  // escapes keep "??(" from reading as a trigraph
            append_hex(m_out, v.bits());
            m_out += ')';
            break;
        }
    }

    void tagged_id(const char* prefix, uint32_t id) {
        m_out += prefix;
        append_decimal(m_out, id);
        m_out += '>';
    }

    // Elements rendered in place: the tuple's own references keep them alive.
    void tuple(const TupleBody& tuple) {
        m_out += '(';
        for (uint64_t i = 0; i < tuple.count; ++i) {
            if (i != 0) m_out += ", ";
            repr(tuple.items[i]);
        }
        m_out += tuple.count == 1 ? ",)" : ")";
    }

    // Elements rendered from a copy taken under a reader mark, each released after its text.
    void list(ListBody& list) {
        std::vector<OwnedValue> items = list_items(list);
        m_out += '[';
        size_t start = m_out.size();
        for (size_t i = 0; i < items.size(); ++i) {
            if (i != 0) m_out += ", ";
            if (i == SAMPLED_ITEMS && items.size() >= 4 * SAMPLED_ITEMS) reserve_for_rest(start, i, items.size());
            OwnedValue item = std::move(items[i]);  // released after its text
            repr(item.get());
        }
        m_out += ']';
    }

    // Dicts and sets, "{key: value, ...}", "{a, b}" and "set()", are rendered from their entries
    // under a reader mark held until the closing brace: nothing a display does writes to a
    // collection, and a display nested inside an element may read the same object again (a reader
    // only adds to the count). The entries' own keys and values are shown, with no copy and no
    // second lookup (the entries' references keep them alive under the mark).
    //
    // A dict entry shows the value that dict_get would find for a copy of its key, and None when
    // that lookup would miss: a key that cannot find itself (a float NaN equals nothing), or one
    // whose cached hash is not the hash of the key (dict_entry_finds_itself, which decides it
    // without the probe).
    void dict(DictBody& dict) {
        ReaderMark mark(dict.borrow);
        const DictMap& map = dict.map;
        m_out += '{';
        size_t start = m_out.size();
        for (uint64_t i = 0; i < map.length; ++i) {
            if (i != 0) m_out += ", ";
            if (i == SAMPLED_ITEMS && map.length >= 4 * SAMPLED_ITEMS) reserve_for_rest(start, i, map.length);
            const DictEntry& entry = map.entries[i];
            key(entry.key);
            m_out += ": ";
            repr(dict_entry_finds_itself(map, entry) ? entry.value : Value::nil());
        }
        m_out += '}';
    }

    void set(SetBody& set) {
        ReaderMark mark(set.borrow);
        const SetMap& map = set.map;
        if (map.length == 0) {
            m_out += "set()";
            return;
        }
        m_out += '{';
        size_t start = m_out.size();
        for (uint64_t i = 0; i < map.length; ++i) {
            if (i != 0) m_out += ", ";
            if (i == SAMPLED_ITEMS && map.length >= 4 * SAMPLED_ITEMS) reserve_for_rest(start, i, map.length);
            key(map.entries[i].key);
        }
        m_out += '}';
    }

    // A key as the value it stands for: a string or a big integer is the key's own object; any
    // other key becomes a new value word (key_to_value: a tuple, complex or struct key a new
    // object, made for its text and released after it, so every display of a struct key takes a
    // struct instance number).
    void key(const HashKey& key) {
        if (key.tag == HashKeyTag::Str) {
            append_quoted(m_out, text_view(key.str_body()->text));
        } else if (key.tag == HashKeyTag::BigInt) {
            repr(Value::heap(ValueKind::BigInt, key.bigint_body()));
        } else {
            OwnedValue value = key_to_value(key);
            repr(value.get());
        }
    }

    // A long list's, dict's or set's text is sized from its first items: one reservation near the final size
    // replaces a chain of doublings, each a fresh allocation and copy (and for texts of many
    // megabytes, a fresh mapping whose pages fault in again on every call).
    static constexpr size_t SAMPLED_ITEMS = 32;
    void reserve_for_rest(size_t start, size_t done, size_t count) {
        size_t average = (m_out.size() - start) / done + 1;
        m_out.reserve(m_out.size() + (count - done) * (average + average / 8) + 1);
    }

    void extended(const ExtendedObject& object) {
        uint64_t tag = object.tag;
        if (is_module_tag(tag)) {
            m_out += "<module '";
            m_out += text_view(object.module.name);
            m_out += "'>";
            return;
        }
        switch (tag) {
        case EXTENDED_UNION: m_out += text_view(object.union_type.name); break;
        case EXTENDED_META: m_out += "<META>"; break;
        case EXTENDED_PLUGIN_OBJECT:
            m_out += "<plugin object 0x";
            append_hex(m_out, object.plugin_object.handle);
            m_out += '>';
            break;
        case EXTENDED_COMPLEX: append_complex(m_out, object.complex.real, object.complex.imag); break;
        default: m_out += "<extended>"; break;  // Opaque, NamedValue, unknown variants
        }
    }

    std::string& m_out;
    unsigned& m_depth;
};

}  // namespace

void append_str(std::string& out, ValueWord word) { Renderer(out, thread_state().display_depth).str(Value::from_bits(word)); }

void append_repr(std::string& out, ValueWord word) { Renderer(out, thread_state().display_depth).repr(Value::from_bits(word)); }

std::string to_str(ValueWord word) {
    std::string out;
    append_str(out, word);
    return out;
}

std::string to_repr(ValueWord word) {
    std::string out;
    append_repr(out, word);
    return out;
}

const char* kind_name(ValueWord word) noexcept {
    const Value v = Value::from_bits(word);
    if (v.is_float()) return "float";
    switch (v.kind()) {
    case ValueKind::Int:
    case ValueKind::BigInt: return "int";
    case ValueKind::Bool: return "bool";
    case ValueKind::Nil: return "NoneType";
    case ValueKind::Symbol: return "symbol";
    case ValueKind::Closure: return "closure";
    case ValueKind::Struct: return "struct";
    case ValueKind::FunctionRef: return "function";
    case ValueKind::Str: return "str";
    case ValueKind::List: return "list";
    case ValueKind::Dict: return "dict";
    case ValueKind::Tuple: return "tuple";
    case ValueKind::Set: return "set";
    case ValueKind::Bytes: return "bytes";
    case ValueKind::TypeRef: return "type";
    case ValueKind::Extended: break;
    }
    const uint64_t tag = extended_tag(v.body());
    if (is_module_tag(tag)) return "module";
    switch (tag) {
    case EXTENDED_COMPLEX: return "complex";
    case EXTENDED_PLUGIN_OBJECT: return "handle";
    case EXTENDED_META: return "meta";
    case EXTENDED_UNION: return "union";
    case EXTENDED_NAMED_VALUE: return "named value";
    default: return "extended";
    }
}

void append_float(std::string& out, double x) {
    char buffer[FLOAT_TEXT_SIZE];
    out.append(buffer, float_text(x, buffer));
}

std::string format_float(double x) {
    char buffer[FLOAT_TEXT_SIZE];
    return std::string(buffer, float_text(x, buffer));
}

void append_complex(std::string& out, double real, double imag) {
    bool negative = imag < 0 || (imag == 0 && std::signbit(imag));
    uint64_t real_bits;
    std::memcpy(&real_bits, &real, sizeof real_bits);
    bool bare = real_bits == 0;  // a positive-zero real part is left out
    if (!bare) {
        out += '(';
        append_float(out, real);
    }
    if (negative)
        out += '-';
    else if (!bare)
        out += '+';
    append_float(out, std::fabs(imag));
    out += bare ? "j" : "j)";
}

std::string format_complex(double real, double imag) {
    std::string out;
    append_complex(out, real, imag);
    return out;
}

unsigned display_depth() noexcept { return thread_state().display_depth; }

}  // namespace vorlax
