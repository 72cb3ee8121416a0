// The phase recurrence of z_varmo::compute over a run of samples, written in
// closed form wherever that gives exactly the same floats.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zv {

// Sweeps shorter than about this many samples per binade make the closed
// form below no faster than the plain recurrence.
constexpr float kRunAdvanceLimit = 0x1p-5f;

inline float binadeBottom(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7F800000u;
    float bottom;
    std::memcpy(&bottom, &bits, sizeof bottom);
    return bottom;
}

// fillPhases writes whole vectors: it needs this much room past the n
// phases it fills, and leaves that room undefined.
constexpr int kPhaseSlack = 8;

// run[k] = p + (k + 1) * step for k in [0, m), kWidth at a time (and on to
// the next multiple of kWidth): each value is one product and one sum,
// rounded as the scalar expression rounds them, and k + 1 is exact as a
// float.
template <int kWidth>
struct RunVector {
    typedef float type __attribute__((vector_size(4 * kWidth)));
};
template <int kWidth>
inline void fillRun(float* run, int m, float p, float step) {
    static_assert(kWidth <= kPhaseSlack, "the last vector stays within the slack");
    typedef typename RunVector<kWidth>::type V;
    static constexpr float kFirst[kPhaseSlack] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f};
    V k;
    std::memcpy(&k, kFirst, sizeof k);
    for (int j = 0; j < m; j += kWidth) {
        const V v = p + k * step;
        std::memcpy(run + j, &v, sizeof v);
        k += float(kWidth);
    }
}

// Fills phases[0..n) with the phase recurrence, p = (prev > 1 ? 0 : prev) +
// advance, continuing from prev, and returns the last phase. The values are
// exactly those of the recurrence run one sample at a time; runs of it are
// written in closed form where that is exact:
// while p stays inside one binade [2^e, 2^(e+1)) below 1, every sum p + advance
// rounds to a multiple of that binade's ulp u, and unless advance lies exactly
// halfway between two multiples of u (a tie, whose rounding would depend on
// the parity of p) it rounds to p + d for one d. So p_k = p_0 + k d, exactly,
// until the binade ends; the step that leaves it is taken one at a time.
// phases needs room for n + kPhaseSlack floats; kWidth is the vector width of
// the runs.
template <int kWidth = 4>
inline float fillPhases(float prev, float advance, float* phases, int n) {
    const bool runs = advance < kRunAdvanceLimit;
    int i = 0;
    while (i < n) {
        const float q = prev > 1.0f ? 0.0f : prev;
        const float p = q + advance;
        phases[i++] = p;
        prev = p;
        if (p == q && !(p > 1.0f)) {
            // A fixed point: advance is lost in rounding (or is 0).
            std::fill(phases + i, phases + n, p);
            return p;
        }
        if (!runs || !(p >= 0x1p-100f && p < 1.0f)) continue;

        const float bottom = binadeBottom(p);
        const float top = 2.0f * bottom;
        const float ulp = bottom * 0x1p-23f;
        const float step = (p + advance) - p;  // exact while p + advance < top
        if (!(step > 0.0f) || !(p + step < top)) continue;  // stuck (caught next step) or leaving
        if (std::fabs(advance - step) == 0.5f * ulp) continue;  // a tie

        // The run fills the rest when p + (n - i) step < top. That float
        // expression decides it exactly: a product below top is a multiple
        // of u below 2^24 u, exact, and the sum then rounds to below top
        // only if it is below; a product at or above top stays there.
        // Otherwise the largest k with p + k step < top: (top - p) and step
        // are multiples of u below 2^24 u, so the double quotient has the
        // right integer part, and is exact when it is an integer.
        int m = n - i;
        if (!(p + float(m) * step < top)) {
            const double room = double(top - p);
            const double steps = room / double(step);
            long fits = long(steps);
            if (double(fits) * double(step) == room) --fits;
            m = int(std::min<long>(fits, m));
        }
        fillRun<kWidth>(phases + i, m, p, step);
        i += m;
        if (m > 0) prev = phases[i - 1];
    }
    return prev;
}

}  // namespace zv
