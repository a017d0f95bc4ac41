#include "runtime/support/utf8.h"

#include <cstdint>

namespace vorlax {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The length of a sequence led by `lead` and the range its second byte must lie in; length 0 for
// a byte that cannot start a sequence.
struct Lead {
    unsigned length;
    uint8_t low, high;
};

Lead classify(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};
}

// The number of bytes of a well-formed sequence at `i`, or the negated length of the maximal
// ill-formed subpart there (at least 1).
long sequence_at(const uint8_t* p, size_t n, size_t i) {
    uint8_t b = p[i];
    if (b < 0x80) return 1;
    Lead lead = classify(b);
    if (lead.length == 0 || i + 1 >= n || p[i + 1] < lead.low || p[i + 1] > lead.high) return -1;
    for (unsigned k = 2; k < lead.length; ++k) {
        if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return -static_cast<long>(k);
    }
    return lead.length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        long len = sequence_at(p, n, i);
        if (len < 0) return false;
        i += static_cast<size_t>(len);
    }
    return true;
}

void append_utf8_lossy(std::string_view bytes, std::string& out) {
    auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    size_t run = 0;  // start of the current well-formed run, copied in one piece
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        long len = sequence_at(p, n, i);
        if (len > 0) {
            i += static_cast<size_t>(len);
            continue;
        }
        out.append(bytes.data() + run, i - run);
        out.append(REPLACEMENT);
        i += static_cast<size_t>(-len);
        run = i;
    }
    out.append(bytes.data() + run, n - run);
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_utf8_lossy(bytes, out);
    return out;
}

size_t count_code_points(std::string_view utf8) noexcept {
    size_t count = 0;
    for (char c : utf8) count += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    return count;
}

}  // namespace vorlax
