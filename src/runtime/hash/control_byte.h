// The control bytes of the runtime's open-addressing hash tables (16 control bytes probed with one
// SSE2 compare): the index table of the ordered map, whose form the VM shares byte for byte, and
// the memo cache (whose groups use 12 of their 16 bytes). One meaning for both:
//
//   0xFF        EMPTY: never used; a probe ends at the first group that holds one
//   0x80        DELETED: used and then removed; a probe passes over it
//   0x00-0x7F   FULL: the bucket holds an entry; the byte is 7 bits of the entry's hash
//
// So a byte is free (EMPTY or DELETED) exactly when its top bit is set, which is the bit that
// _mm_movemask_epi8 gathers from a group of 16.
#pragma once

#include <cstdint>

namespace vorlax::control_byte {

inline constexpr uint8_t EMPTY = 0xFF;
inline constexpr uint8_t DELETED = 0x80;

inline constexpr bool is_full(uint8_t byte) { return byte < 0x80; }

}  // namespace vorlax::control_byte
