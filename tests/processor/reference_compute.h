// The pitch shifter's compute written the straightforward way, one sample at
// a time with the library's double-precision power and cosine rounded to
// float: the yardstick that the fast z_varmo::compute is checked and timed
// against. It works on a z_varmo's state and cells, and keeps the silent
// block for a sweep speed that is not finite.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "z_varmo.h"

namespace reference {

inline int windowLength(float chunk) {
    if (!(chunk == chunk)) return 0;
    if (chunk >= 2147483648.0f) return std::numeric_limits<int>::max();
    if (chunk <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(chunk);
}

inline int tapDelay(float product) {
    if (product > 20000.0f) return 20000;
    if (product >= 1.0f) return static_cast<int>(product);
    return 1;
}

inline float exp2f(float x) { return static_cast<float>(std::exp2(static_cast<double>(x))); }
inline float cosf(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }

inline void compute(z_varmo& z, int count, const float* in, float* out) {
    constexpr std::uint32_t mask = z_varmo::kDelayMask;
    const float W = float(windowLength(z.chunk));
    const float e = z.pitch * 0.008333334f;
    const float ratio = exp2f(e);
    const float increment = (ratio - 1.0f) / W;
    const float advance = std::fabs(increment);
    const float s = increment * float(z.sample_rate);
    const bool shrinking = (s == std::fabs(s));

    if (!(advance * 3.1415927f <= std::numeric_limits<float>::max())) {
        for (int i = 0; i < count; ++i) {
            z.delay_line[z.write_pos & mask] = in[i];
            out[i] = 0.0f;
            ++z.write_pos;
        }
        return;
    }

    for (int i = 0; i < count; ++i) {
        z.delay_line[z.write_pos & mask] = in[i];

        const float q = z.phase[1] > 1.0f ? 0.0f : z.phase[1];
        const float p = q + advance;
        z.phase[0] = p;

        const float tA = shrinking ? 1.0f - p : p;
        const float tB = tA + 0.5f > 1.0f ? tA - 0.5f : tA + 0.5f;

        const int dA = tapDelay(W * tA);
        const int dB = tapDelay(W * tB);
        const float xA = z.delay_line[(z.write_pos - std::uint32_t(dA)) & mask];
        const float xB = z.delay_line[(z.write_pos - std::uint32_t(dB)) & mask];

        const float gA = cosf((tA - 0.5f) * 3.1415927f);
        const float gB = cosf((tB - 0.5f) * 3.1415927f);

        out[i] = gB * xB + gA * xA;
        ++z.write_pos;
        z.phase[1] = z.phase[0];
    }
}

}  // namespace reference
