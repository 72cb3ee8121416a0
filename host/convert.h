// Numbers from Pd as the binding takes them: a float as a 32-bit integer,
// and Pd's samples and control values as the processor's floats.
#pragma once

#include <m_pd.h>

#include <cstdint>
#include <limits>
#include <type_traits>

// Pd's doubles become the processor's floats by IEEE conversion, which is
// defined for every value (see dorva_float).
static_assert(std::numeric_limits<float>::is_iec559, "floats must be IEEE single precision");

// A float truncated toward zero to a 32-bit integer; NaN and values whose
// truncation does not fit give INT32_MIN.
inline int32_t dorva_int(double f) {
    // Every float is exact as a double, so these bounds are exact too.
    if (!(f > -2147483649.0 && f < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(f);
}

// Whether Pd's samples are the processor's floats; a double-precision Pd's
// are converted at the binding's boundary.
constexpr bool dorva_floats = std::is_same<t_sample, float>::value;

// A control value or sample from Pd, as the processor's float: the nearest
// float, infinite beyond the float range, NaN for NaN. Pd's own floats pass
// unchanged.
inline float dorva_float(t_float f) { return static_cast<float>(f); }
