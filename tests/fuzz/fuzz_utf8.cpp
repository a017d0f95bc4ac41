// Lossy UTF-8 decoding against a plain reference: each maximal ill-formed subpart becomes one
// U+FFFD, well-formed input comes back unchanged, the result is always well-formed, and the
// validity check agrees with all of that.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "runtime/support/utf8.h"

using namespace vorlax;

namespace {

// The length of the well-formed sequence at `s[i]`, or 0 with `subpart` set to the length of the
// maximal ill-formed subpart there (at least 1): the Unicode Standard's table of well-formed
// byte sequences, read one byte at a time.
size_t sequence_at(std::string_view s, size_t i, size_t& subpart) {
    auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t lead = byte(i);
    subpart = 1;
    if (lead < 0x80) return 1;
    size_t need;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) need = 2;
    else if (lead == 0xE0) need = 3, low = 0xA0;
    else if (lead == 0xED) need = 3, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) need = 3;
    else if (lead == 0xF0) need = 4, low = 0x90;
    else if (lead == 0xF4) need = 4, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) need = 4;
    else return 0;
    for (size_t k = 1; k < need; ++k) {
        if (i + k >= s.size()) return 0;
        uint8_t b = byte(i + k);
        uint8_t lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi) return 0;
        subpart = k + 1;
    }
    return need;
}

std::string reference_lossy(std::string_view s, bool& valid) {
    std::string out;
    valid = true;
    for (size_t i = 0; i < s.size();) {
        size_t subpart;
        size_t n = sequence_at(s, i, subpart);
        if (n != 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            valid = false;
            i += subpart;  // the lead and the continuation bytes that fitted form the subpart
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    bool valid = false;
    std::string expected = reference_lossy(bytes, valid);

    std::string decoded = decode_utf8_lossy(bytes);
    fuzz::require(decoded == expected, "lossy decoding replaces each maximal ill-formed subpart once");
    fuzz::require(is_valid_utf8(bytes) == valid, "the validity check agrees with the decoding");
    fuzz::require(is_valid_utf8(decoded), "the decoded text is well-formed");
    if (valid) fuzz::require(decoded == bytes, "well-formed input comes back unchanged");
    fuzz::require(decode_utf8_lossy(decoded) == decoded, "decoding is idempotent");

    // Appending continues after what the buffer holds, and the code point count matches the reference's.
    std::string appended = "x";
    append_utf8_lossy(bytes, appended);
    fuzz::require(appended == "x" + expected, "append_utf8_lossy appends the same text");
    size_t points = 0;
    for (char c : expected) points += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    fuzz::require(count_code_points(expected) == points, "code points are the non-continuation bytes");
    return 0;
}
