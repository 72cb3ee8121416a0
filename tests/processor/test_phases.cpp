// The phase runs written in closed form or as copies of a sweep against the
// recurrence taken one sample at a time, bit for bit: random starts and
// advances of every size the controls give, and the edges of the closed form
// (ties, steps lost in rounding, binade crossings, the phase of exactly 1).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "phases.h"

namespace {

std::vector<float> oneByOne(float prev, float advance, int n) {
    std::vector<float> out(n);
    for (int i = 0; i < n; ++i) {
        const float q = prev > 1.0f ? 0.0f : prev;
        prev = q + advance;
        out[i] = prev;
    }
    return out;
}

void expectSame(float prev, float advance, int n) {
    const std::vector<float> want = oneByOne(prev, advance, n);
    std::vector<float> got(n + zv::kPhaseSlack, -1.0f);
    const float last = zv::fillPhases(prev, advance, got.data(), n);
    ASSERT_EQ(0, std::memcmp(got.data(), want.data(), n * sizeof(float)))
        << "from " << std::hexfloat << prev << " by " << advance;
    ASSERT_EQ(last, want.back());
}

TEST(Phases, ClosedFormRunsEqualTheRecurrence) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> start(0.0f, 1.5f), exponent(-40.0f, -4.0f);
    for (int trial = 0; trial < 3000; ++trial) {
        const float advance = std::exp2(exponent(rng)) * (1.0f + float(rng() % 1000) / 1000.0f);
        const float prev = trial % 5 == 0 ? 0.0f : start(rng);
        expectSame(prev, advance, 1 + int(rng() % 4096));
        if (HasFatalFailure()) return;
    }
}

// Fast sweeps, written as copies of one sweep: every length from a single
// phase to several tiles, from starts below, at and above 1.
TEST(Phases, FastSweepsEqualTheRecurrence) {
    const float advances[] = {0x1p-5f, 0x1.000002p-5f, 0.1f, 1.0f / 3.0f, 0.5f, 0.50000006f,
                              0.75f, 1.0f, 1.0000001f, 3.0f, 1e30f};
    const float starts[] = {0.0f, 0.3f, 1.0f, 1.0000001f, 5.0f};
    for (float advance : advances)
        for (float prev : starts)
            for (int n : {1, 2, 3, 33, 34, 35, 67, 256, 1000}) {
                expectSame(prev, advance, n);
                if (HasFatalFailure()) return;
            }
}

TEST(Phases, EdgesOfTheClosedForm) {
    struct Case {
        float prev, advance;
    };
    const Case cases[] = {
        {0.0f, 0.0f},                        // pitch 0: still
        {1.0f, 0x1p-25f},                    // a phase of exactly 1 that the advance cannot move
        {0.5f - 0x1p-25f, 0.75f * 0x1p-25f}, // rounds up to 0.5, where the advance is then lost
        {0.25f, 0x1p-26f + 0x1p-27f},        // a tie in [0.25, 0.5): half an ulp exactly
        {0.3f, 3.0f * 0x1p-26f},             // ties at every step of a binade
        {0.25f + 0x1p-25f, 0x1p-25f + 0x1p-26f},  // ties from an odd multiple of the ulp, K odd
        {0.25f, 0x1p-24f + 0x1p-26f},        // ties from an even one, K even
        {0.0f, 0x1p-10f},                    // exact powers of two: every binade boundary hit
        {0.0f, 1.0f / 3.0f * 0x1p-8f},
        {0.999f, 0x1p-12f},                  // across 1 and the restart
        {1.25f, 0x1p-7f},                    // a restart first
        {0.0f, 0x1p-6f - 0x1p-30f},          // just below where runs stop being used
        {0x1p-120f, 0x1p-118f},              // tiny phases, taken one by one
    };
    for (const Case& c : cases) {
        expectSame(c.prev, c.advance, 20000);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
