// The two display texts of a value: `to_str` (what output functions write) and `to_repr` (the
// quoted form used for the elements of containers), and the text of floats and complex numbers.
//
// Both take the value lent and give back every reference they take before returning. Nesting
// is bounded per thread: once 200 to_str calls are active on a thread, the next one yields "[...]"
// in place of its value. The append_ forms write to the end of a caller's buffer, so output paths
// can render without an intermediate string.
#pragma once

#include <string>

#include "runtime/object/value.h"
#include "vorlax/module/runtime.hpp"

namespace vorlax {

// The most to_str calls that can be active on one thread; the next one renders "[...]".
inline constexpr unsigned DISPLAY_DEPTH_LIMIT = 200;

// to_str, to_repr, append_str, append_repr and kind_name on value words are the kit's
// (vorlax/module/runtime.hpp), defined in display.cpp; these are their forms for a Value.
inline std::string to_str(Value v) { return to_str(v.bits()); }
inline std::string to_repr(Value v) { return to_repr(v.bits()); }
inline void append_str(std::string& out, Value v) { append_str(out, v.bits()); }
inline void append_repr(std::string& out, Value v) { append_repr(out, v.bits()); }

// The shortest round-trip text of a double, in positional notation for decimal exponents from -4 to
// 15 ("1.0", "0.0001", "1000000000000000.0") and in exponent notation otherwise ("1e+16",
// "1.5e-07"); "inf", "-inf", "nan".
std::string format_float(double x);
void append_float(std::string& out, double x);

// "1.0j", "-1.0j" for a positive-zero real part, otherwise "(1.0+2.0j)" / "(1.0-0.0j)".
std::string format_complex(double real, double imag);
void append_complex(std::string& out, double real, double imag);

// The calling thread's count of active to_str calls (0 when no display is in progress).
unsigned display_depth() noexcept;

}  // namespace vorlax
