// The builtin-call shim that compiled code of the VM calls: selector 0 turns a small-integer value
// word into the float value word of the same number; every other selector is refused.
#include <bit>
#include <cstdint>

#include "vorlax/plugin.h"

namespace vorlax {

uint64_t vorlax_call_builtin(uint8_t selector, uint64_t argument) noexcept {
    if (selector != BUILTIN_INT_TO_FLOAT) return VORLAX_BUILTIN_FAILURE;
    // Bits 0-46 as a 47-bit two's-complement integer: shift the sign bit (46) up to bit 63 and back.
    int64_t n = static_cast<int64_t>(argument << 17) >> 17;
    // Every 47-bit integer is exact in binary64, and the pattern of an integral double is never
    // a NaN, so it is the float value word as it stands.
    return std::bit_cast<uint64_t>(static_cast<double>(n));
}

}  // namespace vorlax
