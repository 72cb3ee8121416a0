// The fast compute against the straightforward per-sample loop
// (reference_compute.h), over long runs of random blocks with the controls
// changing between them, absurd values included. The phase, the write
// position and the delay line must agree bit for bit after every block; the
// outputs must agree bit for bit with power-of-two windows and whole-octave
// pitches, and elsewhere to within a few units in the last place of the
// two weighted taps (the two cosines may round a few arguments differently).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "fmath.h"
#include "lanes.h"
#include "reference_compute.h"
#include "z_varmo.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::uint32_t bitsOf(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

struct Controls {
    float chunk, pitch;
};

struct Result {
    long samples = 0, identical = 0;
    double worst = 0;  // largest difference, in units of 2^-24 of the input's peak
};

// Runs `blocks` blocks through a fast and a reference processor from the same
// start and compares them after each block.
void race(Result& r, std::uint32_t seed, int blocks, int rate,
          const std::function<Controls(std::mt19937&)>& pick, const std::function<int(std::mt19937&)>& length) {
    std::mt19937 rng(seed);
    auto fast = std::make_unique<z_varmo>();
    auto ref = std::make_unique<z_varmo>();
    fast->init(rate);
    ref->init(rate);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> in, out_fast, out_ref;
    for (int b = 0; b < blocks; ++b) {
        const Controls c = pick(rng);
        fast->chunk = ref->chunk = c.chunk;
        fast->pitch = ref->pitch = c.pitch;
        const int n = length(rng);
        in.resize(n);
        out_fast.assign(n, 7.0f);
        out_ref.assign(n, -7.0f);
        for (float& x : in) x = noise(rng);
        float* ins[] = {in.data()};
        float* outs[] = {out_fast.data()};
        fast->compute(n, ins, outs);
        reference::compute(*ref, n, in.data(), out_ref.data());

        const std::string where = "block " + std::to_string(b) + ", chunk " + std::to_string(c.chunk) +
                                  ", pitch " + std::to_string(c.pitch) + ", length " + std::to_string(n);
        ASSERT_EQ(bitsOf(fast->phase[0]), bitsOf(ref->phase[0])) << where;
        ASSERT_EQ(bitsOf(fast->phase[1]), bitsOf(ref->phase[1])) << where;
        ASSERT_EQ(fast->write_pos, ref->write_pos) << where;
        ASSERT_EQ(0, std::memcmp(fast->delay_line, ref->delay_line, sizeof ref->delay_line)) << where;
        for (int i = 0; i < n; ++i) {
            ++r.samples;
            if (bitsOf(out_fast[i]) == bitsOf(out_ref[i])) {
                ++r.identical;
                continue;
            }
            const double diff = std::fabs(double(out_fast[i]) - double(out_ref[i])) * 0x1p24;
            r.worst = std::max(r.worst, diff);
            ASSERT_LE(diff, 4.0) << where << ", sample " << i << ": " << out_fast[i] << " against "
                                 << out_ref[i];
        }
    }
}

// Block lengths: mostly short and the host's usual ones, sometimes long.
int anyLength(std::mt19937& rng) {
    static const int usual[] = {1, 2, 7, 8, 63, 64, 65, 256, 1024, 4096, 8192};
    const int pick = int(rng() % 16);
    if (pick < 11) return usual[pick];
    return 1 + int(rng() % (pick == 15 ? 12000 : 300));
}

Controls inRange(std::mt19937& rng) {
    std::uniform_real_distribution<float> chunk(1.0f, 10000.0f), pitch(-120.0f, 120.0f);
    return {chunk(rng), rng() % 4 == 0 ? std::round(pitch(rng)) : pitch(rng)};
}

// In range most of the time, otherwise one of the values a message may carry
// that the controls do not expect.
Controls anyValue(std::mt19937& rng) {
    static const float chunks[] = {0.0f, 0.5f, 1.0f, 1.9f, 2.0f, -5.0f, kNaN, kInf, -kInf, 1e30f, 30000.0f, 3.0f};
    static const float pitches[] = {kNaN, kInf, -kInf, 1e6f, 15200.0f, 500.0f, -500.0f, 0.0f, 120.0f, -1e-30f};
    Controls c = inRange(rng);
    if (rng() % 5 == 0) c.chunk = chunks[rng() % 12];
    if (rng() % 5 == 0) c.pitch = pitches[rng() % 10];
    return c;
}

// Power-of-two windows with whole-octave pitches: gains and delays repeat a
// small set of values, which must come out exactly.
Controls dyadic(std::mt19937& rng) {
    static const float pitches[] = {-120.0f, 0.0f, 120.0f, 240.0f, -240.0f};
    return {float(1 << (rng() % 14)), pitches[rng() % 5]};
}

void expectEquivalent(const Result& r, const char* what) {
    std::printf("%s: %ld samples, %ld bit-identical, largest difference %.2f x 2^-24\n", what, r.samples,
                r.identical, r.worst);
}

TEST(Equivalence, RandomBlocksAndControls) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        const int rate = seed == 4 ? 96000 : 44100;
        Result r;
        race(r, seed, 3000, rate, inRange, anyLength);
        if (HasFatalFailure()) return;
        expectEquivalent(r, "in range");
    }
}

TEST(Equivalence, RandomBlocksWithAbsurdControls) {
    for (std::uint32_t seed = 11; seed <= 13; ++seed) {
        const int rate = seed == 13 ? -1 : 48000;
        Result r;
        race(r, seed, 3000, rate, anyValue, anyLength);
        if (HasFatalFailure()) return;
        expectEquivalent(r, "with absurd values");
    }
}

TEST(Equivalence, PowerOfTwoWindowsAndWholeOctavesMatchExactly) {
    Result r;
    race(r, 21, 3000, 44100, dyadic, anyLength);
    if (HasFatalFailure()) return;
    EXPECT_EQ(r.identical, r.samples);
}

// Slow sweeps keep long runs of the phase inside one binade, where the fast
// compute writes it in closed form; ties and tiny advances are the edges.
TEST(Equivalence, SlowSweepsAndTinyAdvances) {
    auto slow = [](std::mt19937& rng) {
        static const float pitches[] = {0.001f, -0.001f, 1e-6f, 0.5f, 1.0f, 7.0f, -7.0f};
        std::uniform_real_distribution<float> chunk(1000.0f, 10000.0f);
        return Controls{rng() % 3 == 0 ? 8192.0f : chunk(rng), pitches[rng() % 7]};
    };
    Result r;
    race(r, 31, 400, 44100, slow, [](std::mt19937&) { return 8192; });
    if (HasFatalFailure()) return;
    expectEquivalent(r, "slow sweeps");
}

// Every build of the vector code that this CPU runs gives the same bits.
TEST(Equivalence, EveryBuildOfTheVectorCodeAgrees) {
    const zv::LaneBuild before = zv::laneBuild();
    std::vector<std::vector<float>> outs;
    for (zv::LaneBuild build : zv::kLaneBuilds) {
        if (!zv::useLaneBuild(build)) continue;
        std::mt19937 rng(41);
        auto p = std::make_unique<z_varmo>();
        p->init(44100);
        std::vector<float> all, in(512), out(512);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (int b = 0; b < 400; ++b) {
            const Controls c = anyValue(rng);
            p->chunk = c.chunk;
            p->pitch = c.pitch;
            const int n = 1 + int(rng() % 512);
            for (float& x : in) x = noise(rng);
            float* ins[] = {in.data()};
            float* os[] = {out.data()};
            p->compute(n, ins, os);
            all.insert(all.end(), out.begin(), out.begin() + n);
        }
        outs.push_back(all);
        if (outs.size() > 1) {
            EXPECT_EQ(0, std::memcmp(outs[0].data(), all.data(), all.size() * sizeof(float)))
                << zv::laneBuildName(build) << " against the baseline";
        }
    }
    zv::useLaneBuild(before);
    if (outs.size() < 2) GTEST_SKIP() << "only the baseline build runs on this CPU";
}

// Beyond an advance of 1/2 (and in the fast sweeps below it) every build of
// the vector code gives the bits of the one-sample-at-a-time path, which
// blocks shorter than a vector take: the reference here is the same object
// type fed one sample per call. Windows of a few samples with pitches in and
// far beyond the range give advances up to 2^128 and gain arguments beyond
// 2^19, where the cosine takes its exact reduction.
TEST(Equivalence, FastSweepsAndLargeArgumentsMatchTheOneSamplePathExactly) {
    const zv::LaneBuild before = zv::laneBuild();
    int builds = 0;
    for (zv::LaneBuild build : zv::kLaneBuilds) {
        if (!zv::useLaneBuild(build)) continue;
        ++builds;
        std::mt19937 rng(51);
        auto fast = std::make_unique<z_varmo>();
        auto one = std::make_unique<z_varmo>();
        fast->init(44100);
        one->init(44100);
        std::vector<float> in(700), out_fast(700), out_one(700);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f), far(-1e5f, 16000.0f), near(-120.0f, 120.0f);
        static const float pitches[] = {120.0f, 119.0f, 100.0f, 70.0f, 69.0f, 200.0f, 1000.0f, 2082.0f,
                                        2083.0f, 3000.0f, 15000.0f, 15359.0f, -1e5f, 1e5f, -120.0f, 0.0f};
        static const float chunks[] = {1.0f, 2.0f, 3.0f, 4.0f, 7.0f, 16.0f, 31.0f, 32.0f, 33.0f, 64.0f, 2048.0f};
        for (int b = 0; b < 600; ++b) {
            const int kind = int(rng() % 3);
            fast->chunk = one->chunk = kind == 0 ? chunks[rng() % 11] : float(1 + rng() % 40);
            fast->pitch = one->pitch = kind == 0 ? pitches[rng() % 16] : kind == 1 ? far(rng) : near(rng);
            const int n = 8 + int(rng() % 690);
            for (int i = 0; i < n; ++i) in[i] = noise(rng);
            float* ins[] = {in.data()};
            float* outs[] = {out_fast.data()};
            fast->compute(n, ins, outs);
            for (int i = 0; i < n; ++i) {
                float* in1[] = {&in[i]};
                float* out1[] = {&out_one[i]};
                one->compute(1, in1, out1);
            }
            const std::string where = std::string(zv::laneBuildName(build)) + ", block " + std::to_string(b) +
                                      ", chunk " + std::to_string(fast->chunk) + ", pitch " +
                                      std::to_string(fast->pitch) + ", length " + std::to_string(n);
            ASSERT_EQ(0, std::memcmp(out_fast.data(), out_one.data(), n * sizeof(float))) << where;
            ASSERT_EQ(bitsOf(fast->phase[1]), bitsOf(one->phase[1])) << where;
            ASSERT_EQ(fast->write_pos, one->write_pos) << where;
        }
        ASSERT_EQ(0, std::memcmp(fast->delay_line, one->delay_line, sizeof one->delay_line));
    }
    zv::useLaneBuild(before);
    EXPECT_GE(builds, 1);
}

// The whole-range cosine of every build against cosf_cr, bit for bit, at
// arguments spread over every binade, both signs, and the non-finite ones.
TEST(Equivalence, WholeRangeCosineOfEveryBuild) {
    std::mt19937 rng(61);
    std::vector<float> x(1 << 16);
    for (float& v : x) {
        const std::uint32_t bits = rng() & 0xFFFFFFFFu;
        std::memcpy(&v, &bits, sizeof v);
    }
    const float fixed[] = {0.0f, -0.0f, 3.1415927f, -3.1415927f, 3.1415930f, 0x1p19f, 0x1.000002p19f,
                           -0x1p19f, 1e30f, kInf, -kInf, kNaN};
    std::copy(std::begin(fixed), std::end(fixed), x.begin());
    std::vector<float> want(x.size()), got(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) want[i] = zv::cosf_cr(x[i]);
    for (zv::LaneBuild build : zv::kLaneBuilds) {
        if (!zv::hasLaneBuild(build)) continue;
        zv::cosWideLanes(build, x.data(), got.data(), int(x.size()));
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(bitsOf(want[i]), bitsOf(got[i])) << zv::laneBuildName(build) << " at " << std::hexfloat << x[i];
    }
}

// Subnormal input samples are kept in the delay line as zeros of their
// sign, by every path; every other value is kept as it is.
TEST(Equivalence, SubnormalInputIsStoredAsZero) {
    const float subnormal = 0x1p-140f, values[] = {0x1p-126f, -0x1p-126f, 0.0f, -0.0f, kInf, -kInf, 1e30f};
    for (int n : {1, 7, 64}) {
        auto p = std::make_unique<z_varmo>();
        p->init(44100);
        std::vector<float> in(n), out(n);
        for (int i = 0; i < n; ++i) in[i] = i % 3 == 0 ? subnormal : i % 3 == 1 ? -subnormal : values[i % 7];
        float* ins[] = {in.data()};
        float* outs[] = {out.data()};
        p->compute(n, ins, outs);
        for (int i = 0; i < n; ++i) {
            const float kept = p->delay_line[i];
            if (i % 3 == 2)
                EXPECT_EQ(bitsOf(in[i]), bitsOf(kept)) << n << " samples, at " << i;
            else
                EXPECT_EQ(bitsOf(std::copysign(0.0f, in[i])), bitsOf(kept)) << n << " samples, at " << i;
        }
    }
}

#ifdef ZV_LANE_BUILD
// A test build that names the build of the vector code to run (the
// ZV_LANE_BUILD option) runs that one from load: the CPU must have it.
TEST(Equivalence, TheBuildOfTheVectorCodeThatTheBuildNamesRuns) {
    EXPECT_STREQ(zv::laneBuildName(zv::LaneBuild::ZV_LANE_BUILD), zv::laneBuildName(zv::laneBuild()));
}
#endif

}  // namespace
