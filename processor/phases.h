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
constexpr float kRunAdvanceLimit = 0x1p-6f;

inline std::uint32_t bitsOf(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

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

// The longest sweep at an advance of kRunAdvanceLimit or more: from
// advance to the first phase above 1, and one for rounding.
constexpr int kLongestFastSweep = int(1.0f / kRunAdvanceLimit) + 2;

// fillPhases for an advance of kRunAdvanceLimit or more (any finite one):
// once a phase above 1 has restarted the recurrence, the phases repeat one
// sweep, advance, advance + advance, ... up to the first above 1, the same
// floats every time. The sweep is taken one step at a time, once; the
// phases are copies of it, in doubling lengths, from the place of prev in
// it (a phase of an earlier block at the same advance is one of its values;
// any other prev runs one step at a time up to its restart).
inline float fillSweeps(float prev, float advance, float* phases, int n) {
    float sweep[kLongestFastSweep];
    int length = 0;
    float p = 0.0f;
    do {
        p = p + advance;
        sweep[length++] = p;
    } while (!(p > 1.0f) && length < kLongestFastSweep);
    int i = 0, next = 0;  // phases[i] is sweep[next]
    if (!(prev > 1.0f)) {
        const float* at = std::lower_bound(sweep, sweep + length - 1, prev);
        if (*at == prev) {
            next = int(at - sweep) + 1;
        } else {
            while (i < n && !(prev > 1.0f)) {  // up to the restart
                prev = prev + advance;
                phases[i++] = prev;
            }
        }
    }
    if (i == n) return prev;
    // One whole sweep from sweep[next] on, then copies of it.
    const int rest = n - i;
    const int tail = std::min(length - next, rest);
    std::memcpy(phases + i, sweep + next, sizeof(float) * tail);
    const int head = std::min(next, rest - tail);
    std::memcpy(phases + i + tail, sweep, sizeof(float) * head);
    for (int done = tail + head; done < rest; done *= 2)
        std::memcpy(phases + i + done, phases + i, sizeof(float) * std::min(done, rest - done));
    return phases[n - 1];
}

// Fills phases[0..n) with the phase recurrence, p = (prev > 1 ? 0 : prev) +
// advance, continuing from prev, and returns the last phase. The values are
// exactly those of the recurrence run one sample at a time. Fast sweeps
// repeat (fillSweeps); in slow ones runs of the recurrence are written in
// closed form where that is exact:
// while p stays inside one binade [2^e, 2^(e+1)) below 1, every sum p + advance
// rounds to a multiple of that binade's ulp u, and unless advance lies exactly
// halfway between two multiples of u (a tie, whose rounding depends on the
// parity of p, and which runs from an even p) it rounds to p + d for one d.
// So p_k = p_0 + k d, exactly, until the binade ends; the step that leaves it
// is taken one at a time.
// phases needs room for n + kPhaseSlack floats; kWidth is the vector width of
// the runs.
template <int kWidth = 4>
inline float fillPhases(float prev, float advance, float* phases, int n) {
    if (!(advance < kRunAdvanceLimit)) return fillSweeps(prev, advance, phases, n);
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
        if (!(p >= 0x1p-100f && p < 1.0f)) continue;

        const float bottom = binadeBottom(p);
        const float top = 2.0f * bottom;
        const float ulp = bottom * 0x1p-23f;
        const float step = (p + advance) - p;  // exact while p + advance < top
        if (!(step > 0.0f) || !(p + step < top)) continue;  // stuck (caught next step) or leaving
        // A tie: p + advance lies halfway between two multiples of u and
        // rounds to the even one. From an even multiple that is the same
        // step every time (to m + K, or m + K + 1 when K is odd, both even),
        // so a run starts there; from an odd one, one more step first.
        if (std::fabs(advance - step) == 0.5f * ulp && (bitsOf(p) & 1u) != 0) continue;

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
