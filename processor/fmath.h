// Single-precision power of two and cosine, correctly rounded in all but
// the rarest cases: computed in double and rounded once, so every platform's
// build gives the same float wherever the double results agree.
#pragma once

#include <cmath>

namespace zv {

inline float exp2f_cr(float x) { return static_cast<float>(std::exp2(static_cast<double>(x))); }
inline float cosf_cr(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }

}  // namespace zv
