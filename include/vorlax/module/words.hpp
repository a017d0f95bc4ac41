// Small views of value words for module bodies (part of the module kit: C++20, header-only,
// installed under include/vorlax/module/). They read only the layouts of the public C headers
// vorlax/value.h and vorlax/heap.h, so a module built against an install prefix needs nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vorlax/heap.h"
#include "vorlax/value.h"

namespace vorlax::native {

inline bool is_str(ValueWord w) { return vorlax_is_kind(w, VORLAX_KIND_STR) != 0; }
inline bool is_nil(ValueWord w) { return w == VORLAX_NIL; }
inline bool is_small_int(ValueWord w) { return vorlax_is_kind(w, VORLAX_KIND_INT) != 0; }

// The text of a string word (lent: valid while the word is); `w` must be a string.
inline std::string_view str_text(ValueWord w) {
    const auto* body = static_cast<const VxStrBody*>(vorlax_body(w));
    return {body->text.data, static_cast<size_t>(body->text.length)};
}

// The language's truth test: false for nil, false, integer 0, +0.0 and -0.0, a zero big integer,
// the empty string, bytes, tuple, list, dict and set, and the complex number 0j; true otherwise.
inline bool is_truthy(ValueWord w) {
    if (vorlax_is_float(w)) return (w << 1) != 0;  // only +0.0 and -0.0 are false
    const void* body = vorlax_body(w);
    switch (vorlax_kind(w)) {
    case VORLAX_KIND_INT: return (w & VORLAX_PAYLOAD_MASK) != 0;
    case VORLAX_KIND_BOOL: return vorlax_as_bool(w) != 0;
    case VORLAX_KIND_NIL: return false;
    case VORLAX_KIND_BIGINT: return static_cast<const VxBigIntBody*>(body)->size != 0;
    case VORLAX_KIND_STR: return static_cast<const VxStrBody*>(body)->text.length != 0;
    case VORLAX_KIND_BYTES: return static_cast<const VxBytesBody*>(body)->length != 0;
    case VORLAX_KIND_TUPLE: return static_cast<const VxTupleBody*>(body)->count != 0;
    // Lists, dicts and sets share their prefix (borrow word, capacity, storage, length). A
    // collection under the VM's writer mark is being modified and cannot be read: that ends the
    // process, as every reader of the libraries does.
    case VORLAX_KIND_LIST:
    case VORLAX_KIND_DICT:
    case VORLAX_KIND_SET: {
        const auto* prefix = static_cast<const VxListBody*>(body);
        if (static_cast<uint64_t>(prefix->borrow) >= (uint64_t{1} << 63) - 1) {
            std::fprintf(stderr, "vorlax module: a collection read while it is being modified (borrow state %lld)\n",
                         static_cast<long long>(prefix->borrow));
            std::abort();
        }
        return prefix->length != 0;
    }
    case VORLAX_KIND_EXTENDED:
        if (*static_cast<const uint64_t*>(body) == VORLAX_EXTENDED_COMPLEX) {
            const auto* c = static_cast<const VxComplexBody*>(body);
            return c->real != 0.0 || c->imag != 0.0;  // a NaN part compares unequal
        }
        return true;
    default: return true;  // symbols, closures, structs, function and type references
    }
}

namespace detail {

// What a lead byte `c` (0x80 or above) starts: the sequence's length (0 when no sequence starts
// with it) and the range its second byte must fall in, which excludes overlongs, surrogates and
// code points above U+10FFFF.
struct Utf8Lead {
    size_t length = 0;
    unsigned low = 0x80, high = 0xBF;
};

inline Utf8Lead utf8_lead(unsigned c) {
    Utf8Lead lead;
    if (c >= 0xC2 && c <= 0xDF) {
        lead.length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        lead.length = 3;
        if (c == 0xE0) lead.low = 0xA0;
        if (c == 0xED) lead.high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        lead.length = 4;
        if (c == 0xF0) lead.low = 0x90;
        if (c == 0xF4) lead.high = 0x8F;
    }
    return lead;
}

}  // namespace detail

// Whether `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
inline bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) { ++i; continue; }
        const auto [length, low, high] = detail::utf8_lead(c);
        if (length == 0) return false;
        if (n - i < length) return false;
        if (p[i + 1] < low || p[i + 1] > high) return false;
        for (size_t k = 2; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// Appends `bytes` to `out` as UTF-8, each maximal ill-formed subpart replaced by one U+FFFD (the
// Unicode Standard's recommended practice, as Python's "replace" error handler does).
inline void append_utf8_lossy(std::string_view bytes, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t run = 0;  // the start of the current well-formed run, copied in one piece
    size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) { ++i; continue; }
        const auto [length, low, high] = detail::utf8_lead(c);
        // The well-formed length of the sequence here, or the length of its maximal ill-formed
        // subpart: the lead and the continuation bytes that could still have completed it.
        size_t taken = 1;
        bool whole = false;
        if (length != 0 && i + 1 < n && p[i + 1] >= low && p[i + 1] <= high) {
            taken = 2;
            while (taken < length && i + taken < n && (p[i + taken] & 0xC0) == 0x80) ++taken;
            whole = taken == length;
        }
        if (!whole) {
            out.append(bytes.data() + run, i - run);
            out.append("\xEF\xBF\xBD");
            run = i + taken;
        }
        i += taken;
    }
    out.append(bytes.data() + run, n - run);
}

inline std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_utf8_lossy(bytes, out);
    return out;
}

}  // namespace vorlax::native
