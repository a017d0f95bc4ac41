// The UTF-8 validator's kernels and the choice between them (utf8.cpp, utf8_kernels.cpp).
//
// Every kernel answers NO_ERROR when the bytes are well-formed, otherwise an offset `at` that
// bounds the first error from below: when at >= 4, the first byte from at - 4 on that is not a
// continuation byte starts a sequence, and every byte before it belongs to a well-formed sequence.
// The byte-at-a-time check reads on from there to find the exact place (valid_utf8_prefix). A
// kernel reads only the bytes it is given.
//
//   scalar  a byte at a time: each sequence read by its lead (the reference the others follow)
//   sse2    every x86-64 processor: ASCII 64 bytes at a time, the byte-at-a-time check for the
//           rest; the exact offset of the first error
//   ssse3   the nibble-table check (Keiser and Lemire, 2021), 16 bytes a vector, 64 an iteration
//   avx2    the same with 32-byte vectors
//
// The kernel in use is the widest the processor has, chosen when the library is loaded; tests and
// benchmarks may force another one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorlax::utf8 {

constexpr size_t NO_ERROR = ~size_t{0};

enum class Kernel { scalar, sse2, ssse3, avx2 };
constexpr Kernel ALL_KERNELS[] = {Kernel::scalar, Kernel::sse2, Kernel::ssse3, Kernel::avx2};
const char* kernel_name(Kernel kernel) noexcept;

using KernelFunction = size_t (*)(const uint8_t* bytes, size_t size) noexcept;

size_t check_scalar(const uint8_t* bytes, size_t size) noexcept;
#if defined(__x86_64__)
size_t check_sse2(const uint8_t* bytes, size_t size) noexcept;
size_t check_ssse3(const uint8_t* bytes, size_t size) noexcept;
size_t check_avx2(const uint8_t* bytes, size_t size) noexcept;
#endif

// Whether this processor can run `kernel`.
bool kernel_supported(Kernel kernel) noexcept;
// The kernel is_valid_utf8 and valid_utf8_prefix use now.
Kernel kernel_in_use() noexcept;
// The same, or nothing while no check has run and the library's constructor has not either.
std::optional<Kernel> chosen_kernel() noexcept;
// Makes every later check use `kernel` (which must be supported); for tests and benchmarks, with
// no other thread checking text meanwhile.
void use_kernel(Kernel kernel) noexcept;
// The check `kernel` runs, whether or not it is the one in use.
KernelFunction kernel_function(Kernel kernel) noexcept;

// The number of bytes of the well-formed sequence at bytes[i], or the negated length (at least 1)
// of the maximal ill-formed subpart there; i < size.
long sequence_at(const uint8_t* bytes, size_t size, size_t i) noexcept;

}  // namespace vorlax::utf8
