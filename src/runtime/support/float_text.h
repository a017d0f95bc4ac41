// The text of a double: the one rule for both faces (the display of value words and the CPython
// face's output), so that print(1e16) reads the same through either.
#pragma once

#include <cstddef>

namespace vorlax {

// The most bytes float_text writes ("-1.2345678901234567e-308" is the longest text).
inline constexpr size_t FLOAT_TEXT_SIZE = 32;

// The text of a float, as CPython's str() and repr() give it: the shortest digits that read back as the same double
// (the nearest such, when several are as short), in positional form with at least one digit after
// the point ("2.5", "100.0", "0.0001"), or, when the point would sit more than 16 places right of
// the first digit or more than 4 places left of it, as a digit, the other digits after a point,
// and an exponent of at least two digits ("1e+16", "1.5e-05"); "inf", "-inf" and "nan" (of either
// sign) otherwise. Writes the text into `out` (FLOAT_TEXT_SIZE bytes at least) and returns its length.
size_t float_text(double value, char* out);

}  // namespace vorlax
