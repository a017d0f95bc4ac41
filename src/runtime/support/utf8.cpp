#include "runtime/support/utf8.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>

#include "runtime/support/utf8_kernels.h"

namespace vorlax {

namespace utf8 {

namespace {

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

}  // namespace

long sequence_at(const uint8_t* p, size_t n, size_t i) noexcept {
    uint8_t b = p[i];
    if (b < 0x80) return 1;
    Lead lead = classify(b);
    if (lead.length == 0 || i + 1 >= n || p[i + 1] < lead.low || p[i + 1] > lead.high) return -1;
    for (unsigned k = 2; k < lead.length; ++k) {
        if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return -static_cast<long>(k);
    }
    return lead.length;
}

size_t check_scalar(const uint8_t* p, size_t n) noexcept {
    for (size_t i = 0; i < n;) {
        long len = sequence_at(p, n, i);
        if (len < 0) return i;
        i += static_cast<size_t>(len);
    }
    return NO_ERROR;
}

namespace {

Kernel widest_supported() noexcept {
#if defined(__x86_64__)
    // The processor's features are read here rather than by the run-time library's own
    // constructor, which may not have run yet when this library's constructors do.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return Kernel::avx2;
    if (__builtin_cpu_supports("ssse3")) return Kernel::ssse3;
    return Kernel::sse2;
#else
    return Kernel::scalar;
#endif
}

size_t choose_then_check(const uint8_t* p, size_t n) noexcept;

// The kernel in use. Until the choice is made (by this library's constructor, or by a check that
// runs before it) it is the one that makes the choice.
std::atomic<KernelFunction> g_check{choose_then_check};

size_t choose_then_check(const uint8_t* p, size_t n) noexcept {
    KernelFunction chosen = kernel_function(widest_supported());
    g_check.store(chosen, std::memory_order_relaxed);
    return chosen(p, n);
}

__attribute__((constructor)) void choose_at_load() {
    g_check.store(kernel_function(widest_supported()), std::memory_order_relaxed);
}

}  // namespace

const char* kernel_name(Kernel kernel) noexcept {
    switch (kernel) {
    case Kernel::scalar: return "scalar";
    case Kernel::sse2: return "sse2";
    case Kernel::ssse3: return "ssse3";
    case Kernel::avx2: return "avx2";
    }
    return "?";
}

KernelFunction kernel_function(Kernel kernel) noexcept {
    switch (kernel) {
#if defined(__x86_64__)
    case Kernel::sse2: return check_sse2;
    case Kernel::ssse3: return check_ssse3;
    case Kernel::avx2: return check_avx2;
#endif
    default: return check_scalar;
    }
}

bool kernel_supported(Kernel kernel) noexcept {
    switch (kernel) {
    case Kernel::scalar: return true;
#if defined(__x86_64__)
    case Kernel::sse2: return true;
    case Kernel::ssse3: return widest_supported() != Kernel::sse2;
    case Kernel::avx2: return widest_supported() == Kernel::avx2;
#endif
    default: return false;
    }
}

std::optional<Kernel> chosen_kernel() noexcept {
    KernelFunction current = g_check.load(std::memory_order_relaxed);
    for (Kernel kernel : ALL_KERNELS) {
        if (kernel_function(kernel) == current) return kernel;
    }
    return std::nullopt;
}

Kernel kernel_in_use() noexcept { return chosen_kernel().value_or(widest_supported()); }

void use_kernel(Kernel kernel) noexcept { g_check.store(kernel_function(kernel), std::memory_order_relaxed); }

namespace {

constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;
// Below this many bytes a text is first tried as ASCII a word at a time: most short texts (names,
// numbers, lines) are, and a kernel's fixed cost on them is higher than the whole check.
constexpr size_t SHORT = 64;
// Below this many bytes text that is not ASCII is checked a byte at a time.
constexpr size_t TINY = 16;

// Whether the `n` bytes (n < SHORT) are ASCII: eight at a time, the last word overlapping.
bool short_ascii(const uint8_t* p, size_t n) noexcept {
    if (n >= 8) {
        uint64_t any = 0, word;
        for (size_t i = 0; i + 8 < n; i += 8) {
            std::memcpy(&word, p + i, 8);
            any |= word;
        }
        std::memcpy(&word, p + n - 8, 8);
        return ((any | word) & HIGH_BITS) == 0;
    }
    uint8_t any = 0;
    for (size_t i = 0; i < n; ++i) any |= p[i];
    return any < 0x80;
}

// NO_ERROR, or a lower bound for the first error as the kernels give it.
inline size_t check(const uint8_t* p, size_t n) noexcept {
    if (n < SHORT) {
        if (short_ascii(p, n)) return NO_ERROR;
        if (n < TINY) return check_scalar(p, n);
    }
    return g_check.load(std::memory_order_relaxed)(p, n);
}

}  // namespace

}  // namespace utf8

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

using utf8::NO_ERROR;
using utf8::sequence_at;

inline bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    return utf8::check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) == NO_ERROR;
}

size_t valid_utf8_prefix(std::string_view bytes) noexcept {
    auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    size_t at = utf8::check(p, n);
    if (at == NO_ERROR) return n;
    // The error is found a byte at a time from a sequence start before it (utf8_kernels.h).
    size_t i = 0;
    if (at >= 4) {
        i = at - 4;
        while (i < n && is_continuation(p[i])) ++i;
    }
    while (i < n) {
        long len = sequence_at(p, n, i);
        if (len < 0) return i;
        i += static_cast<size_t>(len);
    }
    return n;
}

void append_utf8_lossy(std::string_view bytes, std::string& out) {
    auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    size_t i = valid_utf8_prefix(bytes);
    if (i == n) {
        out.append(bytes);
        return;
    }
    // From the first error on a byte at a time; after 64 bytes without one, the rest is checked
    // whole again, so that a long text with a few errors is mostly copied in large pieces.
    constexpr size_t CLEAN_RUN = 64;
    size_t run = 0;  // start of the current well-formed run, copied in one piece
    size_t scan_until = i + CLEAN_RUN;
    while (i < n) {
        if (i >= scan_until) {
            i += valid_utf8_prefix(bytes.substr(i));
            if (i == n) break;
            scan_until = i + CLEAN_RUN;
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
        scan_until = i + CLEAN_RUN;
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
