// Every float argument the controls can give the gains' cosine (|x| up to
// 1.5 pi, and up to pi every vector build of it that this CPU runs, each of
// which must give the scalar cosine's bits), and every float the power
// of two can turn into a finite non-zero result, against the correctly
// rounded value: each result must be that value or its neighbour, and is
// counted when it is the neighbour. The correctly rounded value comes from
// the library's double functions, and, wherever the double result lies too
// near the halfway point between two floats to round safely, from quad
// precision.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "float_bits.h"
#include "fmath.h"
#include "lanes.h"

// libquadmath's, declared here: its header is GCC's own, which clang does
// not search.
extern "C" __float128 cosq(__float128);
extern "C" __float128 exp2q(__float128);

namespace {

// Floats in order as integers, so that neighbours differ by one.
std::int64_t ordinal(float x) {
    const std::uint32_t b = toBits(x);
    return (b & 0x80000000u) ? -std::int64_t(b & 0x7FFFFFFFu) : std::int64_t(b);
}

// The float nearest to the exact value whose double approximation is d
// (within a few double ulps of it), with quad as the tie-breaker: q() is only
// called when d is too close to a halfway point.
template <class Quad>
float correctlyRounded(double d, Quad q, std::atomic<long>& hard) {
    const float f = static_cast<float>(d);
    if (double(f) == d || std::isinf(f) || f == 0.0f) return f;  // exact, overflow, underflow: safe
    const float other = std::nextafter(f, d > double(f) ? HUGE_VALF : -HUGE_VALF);
    const double halfway = 0.5 * (double(f) + double(other));
    if (std::fabs(d - halfway) > 0x1p-48 * std::fabs(d)) return f;
    ++hard;
    return static_cast<float>(q());
}

// Counts of one slice of arguments, added into the totals when it is done
// (one shared counter per argument would make the cores queue for it).
struct Counts {
    long checked = 0, not_cr = 0, off_by_more = 0, out_of_range = 0, lanes_differ = 0;
};
struct Tally {
    std::atomic<long> checked{0}, not_cr{0}, off_by_more{0}, out_of_range{0}, lanes_differ{0}, hard{0};
    void add(const Counts& c) {
        checked += c.checked;
        not_cr += c.not_cr;
        off_by_more += c.off_by_more;
        out_of_range += c.out_of_range;
        lanes_differ += c.lanes_differ;
    }
};

void check(float x, float got, float want, Counts& c) {
    if (toBits(got) == toBits(want)) return;
    if (std::isnan(got) || std::llabs(ordinal(got) - ordinal(want)) > 1) {
        ++c.off_by_more;
    } else {
        ++c.not_cr;
        std::printf("  %a (%.9g): %a, correctly rounded %a\n", double(x), double(x), double(got), double(want));
    }
}

// Runs body(first, last) over [0, count) in slices on every core.
template <class Body>
void onAllCores(std::uint32_t count, Body body) {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<std::uint32_t> next{0};
    constexpr std::uint32_t kSlice = 1u << 16;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < n; ++t)
        pool.emplace_back([&] {
            for (;;) {
                const std::uint32_t first = next.fetch_add(kSlice);
                if (first >= count) return;
                body(first, std::min(count, first + kSlice));
            }
        });
    for (auto& th : pool) th.join();
}

TEST(FloatMath, CosineOfEveryArgumentUpToOneAndAHalfPi) {
    const std::uint32_t last = toBits(1.5f * zv::kFloatPi);  // 4.712389, just above 1.5 pi
    const std::uint32_t lanes_last = toBits(zv::kFloatPi);
    Tally t;
    onAllCores(last + 1, [&](std::uint32_t first, std::uint32_t end) {
        alignas(32) float x[zv::kLanes], lanes[zv::kLanes], lane_want[zv::kLanes];
        Counts c;
        std::vector<zv::LaneBuild> builds;
        for (zv::LaneBuild build : zv::kLaneBuilds)
            if (zv::hasLaneBuild(build)) builds.push_back(build);
        for (std::uint32_t sign = 0; sign < 2; ++sign) {
            for (std::uint32_t b = first; b < end; b += zv::kLanes) {
                const int n = int(std::min<std::uint32_t>(zv::kLanes, end - b));
                for (int k = 0; k < zv::kLanes; ++k)
                    x[k] = fromBits((std::min(b + k, end - 1)) | (sign << 31));
                const bool vector_range = b + zv::kLanes - 1 <= lanes_last;
                for (int k = 0; k < n; ++k) {
                    const float got = zv::cosf_cr(x[k]);
                    const float want = correctlyRounded(
                        std::cos(double(x[k])), [&] { return cosq(__float128(x[k])); }, t.hard);
                    check(x[k], got, want, c);
                    if (!(got >= -1.0f && got <= 1.0f)) ++c.out_of_range;
                    lane_want[k] = got;
                }
                for (zv::LaneBuild build : builds) {
                    if (vector_range) {
                        zv::cosLanes(build, x, lanes, zv::kLanes);
                        for (int k = 0; k < n; ++k)
                            if (toBits(lanes[k]) != toBits(lane_want[k])) ++c.lanes_differ;
                    }
                    zv::cosWideLanes(build, x, lanes, zv::kLanes);
                    for (int k = 0; k < n; ++k)
                        if (toBits(lanes[k]) != toBits(lane_want[k])) ++c.lanes_differ;
                }
                c.checked += n;
            }
        }
        t.add(c);
    });
    EXPECT_EQ(t.checked, 2L * (last + 1));
    EXPECT_EQ(t.off_by_more, 0);
    EXPECT_EQ(t.out_of_range, 0);
    EXPECT_EQ(t.lanes_differ, 0);
    std::printf("cosine: %ld arguments, %ld not correctly rounded (one ulp off), %ld settled in quad\n",
                long(t.checked), long(t.not_cr), long(t.hard));
    for (zv::LaneBuild build : zv::kLaneBuilds)
        if (zv::hasLaneBuild(build)) std::printf("  vector build %s checked\n", zv::laneBuildName(build));
}

TEST(FloatMath, PowerOfTwoOfEveryArgumentWithAFiniteNonZeroResult) {
    const std::uint32_t last = toBits(151.0f);
    Tally t;
    onAllCores(last + 1, [&](std::uint32_t first, std::uint32_t end) {
        Counts c;
        for (std::uint32_t sign = 0; sign < 2; ++sign) {
            for (std::uint32_t b = first; b < end; ++b) {
                const float x = fromBits(b | (sign << 31));
                const float got = zv::exp2f_cr(x);
                const float want =
                    correctlyRounded(std::exp2(double(x)), [&] { return exp2q(__float128(x)); }, t.hard);
                check(x, got, want, c);
            }
            c.checked += end - first;
        }
        t.add(c);
    });
    EXPECT_EQ(t.off_by_more, 0);
    std::printf("power of two: %ld arguments, %ld not correctly rounded (one ulp off), %ld settled in quad\n",
                long(t.checked), long(t.not_cr), long(t.hard));
}

// Where the arguments leave the range checked above: finite, in [-1, 1].
TEST(FloatMath, CosineOfLargeArgumentsStaysInRange) {
    for (float x : {5.0f, 100.0f, 524287.9f, 524288.0f, 1e6f, 1e20f, 3.4e38f, -3.4e38f, -7.0f}) {
        const float c = zv::cosf_cr(x);
        EXPECT_TRUE(c >= -1.0f && c <= 1.0f) << x;
        EXPECT_LE(std::llabs(ordinal(c) - ordinal(float(std::cos(double(x))))), 1) << x;
    }
    EXPECT_TRUE(std::isnan(zv::cosf_cr(NAN)));
    EXPECT_TRUE(std::isnan(zv::cosf_cr(HUGE_VALF)));
}

}  // namespace

namespace {

// Beyond 2^19 the exact reduction: against the library's double cosine
// (whose reduction is exact too) on random floats of every larger binade.
TEST(FloatMath, CosineOfHugeArgumentsAgreesWithTheLibrary) {
    std::uint32_t state = 12345;
    long worse = 0, differ = 0, n = 0;
    for (std::uint32_t exponent = 127 + 19; exponent <= 254; ++exponent) {
        for (int k = 0; k < 4000; ++k) {
            state = state * 1664525u + 1013904223u;
            const float x = fromBits((exponent << 23) | (state >> 9) | ((k & 1) << 31));
            const float got = zv::cosf_cr(x);
            const float want = static_cast<float>(std::cos(double(x)));
            ++n;
            if (toBits(got) != toBits(want)) ++differ;
            if (std::llabs(ordinal(got) - ordinal(want)) > 1 || !(got >= -1.0f && got <= 1.0f)) ++worse;
        }
    }
    EXPECT_EQ(worse, 0);
    std::printf("huge arguments: %ld, %ld one ulp from the library's\n", n, differ);
}

}  // namespace
