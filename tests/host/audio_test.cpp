// DSP start, steady states and the bypass crossfade.

#include <cmath>
#include <cstring>
#include <random>
#include <utility>

#include "host_test.h"

namespace {

void noise(Samples& v, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (t_sample& f : v) f = d(gen);
}

bool bit_identical(const Samples& a, const Samples& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(t_sample)) == 0;
}

// The gains of a crossfade of B blocks of n samples as the arithmetic gives
// them: the start gain L/B and the step 1/(B n), from unrounded 1/B.
Samples expected_gains(int B, int n, int from_left) {
    Samples gains;
    double inv = 1.0 / B;
    float step = float(inv / n);
    for (int L = from_left; L >= 1; L--) {
        float g = float(L * inv);
        for (int i = 0; i < n; i++, g -= step) gains.push_back(g);
    }
    return gains;
}

}  // namespace

TEST_F(Host, FirstDspStartReinitialisesAtTheHostRateAndKeepsControlValues) {
    t_dorva* x = make();
    z_varmo* p = static_cast<z_varmo*>(x->proc);
    send(x, "pitch", {F(7)});
    send(x, "chunk", {F(300)});
    Signals s(3, 64, 48000);
    noise(s[1], 1);
    dsp(x, s);
    EXPECT_EQ(x->rate, 48000);
    EXPECT_EQ(p->sample_rate, 48000);
    EXPECT_EQ(p->pitch, 7.0f);
    EXPECT_EQ(p->chunk, 300.0f);
    EXPECT_EQ(x->fade_blocks, 75);
    ASSERT_EQ(fakepd::chain().size(), 1u);
    EXPECT_EQ(fakepd::chain()[0].fn, dorva_perform);
    EXPECT_EQ(fakepd::chain()[0].words[1], (t_int)x);
    EXPECT_EQ(fakepd::chain()[0].words[2], 64);
    EXPECT_TRUE(fakepd::tick());

    // Later starts keep the rate and run no init: the delay line goes on.
    Signals t(3, 128, 96000);
    dsp(x, t);
    EXPECT_EQ(x->rate, 48000);
    EXPECT_EQ(p->sample_rate, 48000);
    EXPECT_EQ(p->write_pos, 64u);
    EXPECT_EQ(x->fade_blocks, 37);
}

TEST_F(Host, FirstStartRuleForRatesOfCreationAndHost) {
    struct Case {
        std::vector<t_atom> args;
        float host_sr;
        int n;
        int32_t rate;
        int processor_rate;
        int32_t fade_blocks;
    } cases[] = {
        {{F(48000)}, 44100, 64, 48000, 48000, 75},  // a definite rate is never replaced
        {{}, 44100.9f, 64, 44100, 44100, 68},
        {{}, 96000, 64, 96000, 96000, 150},
        {{}, 44100, 8192, 44100, 44100, 0},
        {{}, 0, 64, 0, 0, 0},                  // no definite rate yet
        {{F(1e10f)}, 44100, 64, 44100, 44100, 68},
        {{F(300)}, 44100, 64, 300, 300, 0},
    };
    for (const Case& c : cases) {
        t_dorva* x = make(c.args);
        Signals s(3, c.n, c.host_sr);
        dsp(x, s);
        SCOPED_TRACE(c.host_sr);
        EXPECT_EQ(x->rate, c.rate);
        EXPECT_EQ(static_cast<z_varmo*>(x->proc)->sample_rate, c.processor_rate);
        EXPECT_EQ(x->fade_blocks, c.fade_blocks);
    }
    // After a host rate below 1 the next start is again a first start.
    t_dorva* x = make();
    Signals zero(3, 64, 0.5f), real(3, 64, 22050);
    dsp(x, zero);
    EXPECT_EQ(x->rate, 0);
    dsp(x, real);
    EXPECT_EQ(x->rate, 22050);
    EXPECT_EQ(static_cast<z_varmo*>(x->proc)->sample_rate, 22050);
}

TEST_F(Host, ControlValuesFallBackToDefaultsWhenTheyCannotBeSaved) {
    t_dorva* x = make();
    send(x, "pitch", {F(7)});
    Signals s(3, 64, 48000);
    fakepd::heap::fail_at(1);  // the array that saves the values
    dsp(x, s);
    EXPECT_TRUE(fakepd::heap::failed());
    EXPECT_EQ(static_cast<z_varmo*>(x->proc)->pitch, 0.0f);
    EXPECT_EQ(static_cast<z_varmo*>(x->proc)->sample_rate, 48000);
    ASSERT_NE(x->scratch, nullptr);
}

TEST_F(Host, SteadyActiveOutputIsTheProcessorsOutput) {
    for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place);
        t_dorva* x = make();
        send(x, "chunk", {F(1000)});
        send(x, "pitch", {F(120)});
        Signals s(3, 64, 44100);
        if (in_place) s.share(2, 1);
        dsp(x, s);

        z_varmo reference;
        reference.init(44100);
        reference.chunk = 1000;
        reference.pitch = 120;
        std::vector<float> in(64), out(64);
        for (int block = 0; block < 40; block++) {
            noise(s[1], block);
            noise(s[0], 100 + block);
            in.assign(s[1].begin(), s[1].end());
            float* ins[] = {in.data()};
            float* outs[] = {out.data()};
            reference.compute(64, ins, outs);
            ASSERT_TRUE(fakepd::tick());
            Samples got(s.signals[2].s_vec, s.signals[2].s_vec + 64), want(out.begin(), out.end());
            ASSERT_TRUE(bit_identical(got, want)) << block;
        }
    }
}

TEST_F(Host, SteadyBypassPassesTheSecondInletBitForBitAndDoesNotRunTheProcessor) {
    for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place);
        t_dorva* x = make();
        Signals s(3, 64, 44100);
        if (in_place) s.share(2, 1);
        dsp(x, s);
        send(x, "active", {F(0)});
        for (int block = 0; block < 68; block++) fakepd::tick();
        EXPECT_EQ(x->fade_left, 0);
        uint32_t frozen = static_cast<z_varmo*>(x->proc)->write_pos;
        for (int block = 0; block < 10; block++) {
            noise(s[1], block);
            noise(s[0], 50 + block);  // the leftmost inlet: must never be heard
            Samples in = s[1];
            fakepd::tick();
            Samples got(s.signals[2].s_vec, s.signals[2].s_vec + 64);
            EXPECT_TRUE(bit_identical(got, in)) << block;
        }
        EXPECT_EQ(static_cast<z_varmo*>(x->proc)->write_pos, frozen);
    }
}

TEST_F(Host, CrossfadeGainsFollowTheArithmetic) {
    struct Case {
        float sr;
        int blocks;
    } cases[] = {{44100, 68}, {48000, 75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sr);
        t_dorva* x = make();
        Stub* p = install(x, new Stub);  // processed signal: 0
        Signals s(3, 64, c.sr);
        dsp(x, s);
        ASSERT_EQ(x->fade_blocks, c.blocks);

        // "active" 1 while active fades from the dry input (1) to the
        // processed signal (0): each output sample is the gain itself.
        send(x, "active", {F(1)});
        Samples gains;
        int blocks = 0;
        for (; blocks < 200; blocks++) {
            std::fill(s[1].begin(), s[1].end(), 1.0f);
            fakepd::tick();
            if (s[2][0] == 0.0f) break;
            gains.insert(gains.end(), s[2].begin(), s[2].end());
        }
        EXPECT_EQ(blocks, c.blocks);
        EXPECT_EQ(p->calls, c.blocks + 1);
        EXPECT_EQ(x->fade_left, 0);
        ASSERT_EQ(gains.size(), size_t(c.blocks) * 64);
        EXPECT_EQ(gains[0], 1.0f);
        EXPECT_EQ(gains[1], 1.0f - float(1.0 / (c.blocks * 64)));
        EXPECT_EQ(gains[(c.blocks - 1) * 64], float(1.0 / c.blocks));
        EXPECT_EQ(gains, expected_gains(c.blocks, 64, c.blocks));
        for (size_t i = 1; i < gains.size(); i++) ASSERT_LT(gains[i], gains[i - 1]) << i;
        EXPECT_GT(gains.back(), 0.0f);
    }
}

TEST_F(Host, BypassCrossfadeRunsTheProcessorThenPassesTheInput) {
    t_dorva* x = make();
    Stub* p = install(x, new Stub);
    p->value = 0.5f;
    Signals s(3, 64, 44100);
    dsp(x, s);
    send(x, "active", {F(0)});
    EXPECT_EQ(x->fade_left, 68);
    Samples gains;
    for (int block = 0; block < 68; block++) {
        std::fill(s[1].begin(), s[1].end(), 0.0f);
        fakepd::tick();
        for (float out : s[2]) gains.push_back(out / 0.5f);  // g * 0.5 + (1 - g) * 0
    }
    EXPECT_EQ(p->calls, 68);
    EXPECT_EQ(x->fade_left, 0);
    EXPECT_EQ(gains[0], 1.0f);
    EXPECT_EQ(gains, expected_gains(68, 64, 68));
    noise(s[1], 3);
    Samples in = s[1];
    fakepd::tick();
    EXPECT_EQ(p->calls, 68);
    EXPECT_TRUE(bit_identical(s[2], in));
}

TEST_F(Host, ActiveDuringACrossfadeRestartsItFromTheStateBeingLeft) {
    t_dorva* x = make();
    Stub* p = install(x, new Stub);
    p->value = 0.0f;
    Signals s(3, 64, 44100);
    dsp(x, s);
    std::fill(s[1].begin(), s[1].end(), 1.0f);
    send(x, "active", {F(0)});  // processed (0) to dry (1): out = 1 - g
    for (int block = 0; block < 10; block++) fakepd::tick();
    EXPECT_EQ(x->fade_left, 58);
    EXPECT_GT(s[2][63], 0.1f);
    send(x, "active", {F(1)});  // back: dry to processed, from gain 1
    EXPECT_EQ(x->fade_left, 68);
    fakepd::tick();
    EXPECT_EQ(s[2][0], 1.0f);
    EXPECT_EQ(s[2][1], expected_gains(68, 64, 68)[1]);
    for (int block = 1; block < 68; block++) fakepd::tick();
    EXPECT_EQ(x->fade_left, 0);
    fakepd::tick();
    EXPECT_EQ(s[2][0], 0.0f);
}

TEST_F(Host, UnequalCountsFadeFromAndToSilence) {
    struct Case {
        int ins, outs;
    } cases[] = {{2, 1}, {1, 2}, {0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ins * 10 + c.outs);
        t_dorva* x = make();
        Stub* p = new Stub;
        p->ins = c.ins;
        p->outs = c.outs;
        p->value = 0.5f;
        install(x, p);
        Signals s(1 + c.ins + c.outs, 64, 44100);
        dsp(x, s);
        auto out = [&](int j) { return s[1 + c.ins + j]; };
        for (int i = 0; i <= c.ins; i++) std::fill(s[i].begin(), s[i].end(), 1.0f);

        fakepd::tick();  // steady active
        for (int j = 0; j < c.outs; j++) EXPECT_EQ(out(j), Samples(64, 0.5f));

        send(x, "active", {F(0)});  // processed to silence: g * 0.5
        fakepd::tick();
        for (int j = 0; j < c.outs; j++) {
            EXPECT_EQ(out(j)[0], 0.5f);
            EXPECT_EQ(out(j)[1], expected_gains(68, 64, 68)[1] * 0.5f);
        }
        for (int block = 1; block < 68; block++) fakepd::tick();
        int calls = p->calls;
        fakepd::tick();  // steady bypass: silence, processor not run
        EXPECT_EQ(p->calls, calls);
        for (int j = 0; j < c.outs; j++) EXPECT_EQ(out(j), Samples(64, 0.0f));

        send(x, "active", {F(1)});  // silence to processed: (1 - g) * 0.5
        fakepd::tick();
        for (int j = 0; j < c.outs; j++) EXPECT_EQ(out(j)[0], 0.0f);
    }
}

// A DSP start that changes the block size during a crossfade: the fade goes
// on from the gain it has reached, falling in even steps to the other state
// in the blocks of the new size that this gain is worth, rounded up; longer
// blocks never weigh a state by more than 1.
TEST_F(Host, CrossfadeKeepsItsProgressAcrossAChangeOfBlockSize) {
    struct Case {
        int from, to;      // block sizes
        int run;           // blocks run at the first size
        int32_t blocks;    // the fade's length at the second size
        int32_t left;      // its blocks left after the change
    } cases[] = {
        {64, 512, 1, 8, 8},      // 67/68 of the way left: 7.9 blocks of 8
        {64, 4096, 34, 1, 1},    // half-way, into blocks of about a tenth of a second
        {64, 4096, 67, 1, 1},    // the last block left
        {512, 64, 4, 68, 34},    // shorter blocks: half of 68
        {64, 128, 0, 34, 34},    // no block run yet: the whole fade
        {64, 1, 30, 4410, 2465}, // 38/68 of 4410 is 2464.4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << " after " << c.run);
        t_dorva* x = make();
        install(x, new Stub);  // processed 0: dry to processed gives out = gain
        Signals a(3, c.from, 44100), b(3, c.to, 44100);
        dsp(x, a);
        int32_t length = x->fade_blocks;
        send(x, "active", {F(1)});
        float last = 1.0f;
        for (int k = 0; k < c.run; k++) {
            std::fill(a[1].begin(), a[1].end(), 1.0f);
            fakepd::tick();
            last = a[2][c.from - 1];
        }
        dsp(x, b);
        EXPECT_EQ(x->fade_blocks, c.blocks);
        EXPECT_EQ(x->fade_left, c.left);
        // The gain the old fade would have started its next block with.
        const float reached = float(double(length - c.run) / length);
        const float step = float(1.0 / (double(length) * c.from));
        int blocks = 0;
        float prev = last;
        for (; x->fade_left > 0; blocks++) {
            std::fill(b[1].begin(), b[1].end(), 1.0f);
            fakepd::tick();
            if (blocks == 0) {
                EXPECT_NEAR(b[2][0], reached, 1e-6);
                if (c.run > 0) {
                    EXPECT_LE(last - b[2][0], 1.5f * step);
                }
            }
            for (float g : b[2]) {
                ASSERT_TRUE(g >= 0.0f && g <= 1.0f) << g << " in block " << blocks;
                ASSERT_LE(g, prev) << "block " << blocks;  // falling, no jump back
                prev = g;
            }
        }
        EXPECT_EQ(blocks, c.left);
        // The last block ends about one step of the new fade above the
        // processed signal (the subtractions of a long block drift a
        // little), which the next block plays.
        EXPECT_GT(prev, 0.0f);
        EXPECT_LT(prev, 2.0 * reached / (double(c.left) * c.to));
        std::fill(b[1].begin(), b[1].end(), 1.0f);
        fakepd::tick();
        EXPECT_EQ(b[2], Samples(c.to, 0.0f));
    }
}

// A fade asked for before the first DSP start, which sets the rate: the
// length of the creation's 44.1 kHz gives way to the rate's, and the fade
// plays whole from a gain of 1 (not from 68/75 at 48 kHz, a jump, nor held
// at 1 for 34 blocks at 22.05 kHz).
TEST_F(Host, CrossfadeAskedBeforeTheFirstStartTakesTheRatesLength) {
    for (auto [rate, blocks] : {std::pair{48000.0f, 75}, std::pair{22050.0f, 34}}) {
        SCOPED_TRACE(rate);
        t_dorva* x = make();
        install(x, new Stub);  // processed 0: dry to processed gives out = gain
        send(x, "active", {F(1)});
        EXPECT_EQ(x->fade_left, 68);
        Signals s(3, 64, rate);
        dsp(x, s);
        EXPECT_EQ(x->fade_blocks, blocks);
        EXPECT_EQ(x->fade_left, blocks);
        std::fill(s[1].begin(), s[1].end(), 1.0f);
        fakepd::tick();
        EXPECT_EQ(s[2][0], 1.0f);
        EXPECT_LT(s[2][63], 1.0f);
    }
}

// A fade that blocks longer than a tenth of a second left without a length
// has ended, even when shorter blocks come back before it could play: the
// next block is steady.
TEST_F(Host, CrossfadeLeftWithoutLengthStaysEndedWhenShorterBlocksReturn) {
    t_dorva* x = make();
    Stub* p = install(x, new Stub);
    p->value = 0.25f;
    Signals s64(3, 64, 44100), big(3, 8192, 44100), again(3, 64, 44100);
    dsp(x, s64);
    send(x, "active", {F(1)});
    fakepd::tick();
    dsp(x, big);
    EXPECT_GT(x->fade_left, 0);
    dsp(x, again);
    EXPECT_EQ(x->fade_blocks, 68);
    EXPECT_EQ(x->fade_left, 0);
    fakepd::tick();
    EXPECT_EQ(again[2], Samples(64, 0.25f));
}

// A DSP start with blocks longer than a tenth of a second during a
// crossfade: no crossfade length is left, so the fade ends at once.
TEST_F(Host, CrossfadeWithoutLengthEndsAtOnceInTheSteadyState) {
    for (int active : {0, 1}) {
        SCOPED_TRACE(active);
        t_dorva* x = make();
        Stub* p = install(x, new Stub);
        p->value = 0.25f;
        Signals s64(3, 64, 44100), big(3, 8192, 44100);
        dsp(x, s64);
        send(x, "active", {F(active)});
        fakepd::tick();
        dsp(x, big);
        EXPECT_EQ(x->fade_blocks, 0);
        EXPECT_GT(x->fade_left, 0);
        noise(big[1], 9);
        Samples in = big[1];
        fakepd::tick();
        EXPECT_EQ(x->fade_left, 0);
        if (active)
            EXPECT_EQ(big[2], Samples(8192, 0.25f));
        else
            EXPECT_TRUE(bit_identical(big[2], in));

        // "active" then switches without a crossfade block.
        send(x, "active", {F(!active)});
        fakepd::tick();
        if (!active)
            EXPECT_EQ(big[2], Samples(8192, 0.25f));
        else
            EXPECT_TRUE(bit_identical(big[2], in));
    }
}

// Without scratch buffers the output vectors would keep whatever another
// signal left in them: they get silence, and a later DSP start recovers.
TEST_F(Host, FailedScratchGivesSilenceUntilALaterDspStartSucceeds) {
    t_dorva* x = make({F(44100)});
    Stub* p = install(x, new Stub);
    p->value = 0.5f;
    Signals s(3, 64, 44100);
    dsp(x, s);
    fakepd::tick();
    EXPECT_EQ(s[2][0], 0.5f);

    fakepd::heap::start();
    fakepd::heap::fail_at(1);  // the buffer of output 0
    dsp(x, s);
    EXPECT_TRUE(fakepd::heap::failed());
    EXPECT_EQ(x->scratch, nullptr);
    EXPECT_EQ(fakepd::heap::live(), 0);
    std::fill(s[2].begin(), s[2].end(), 7.0f);
    send(x, "active", {F(0)});
    fakepd::tick();
    EXPECT_EQ(s[2], Samples(64, 0.0f));
    EXPECT_EQ(x->fade_left, 68);
    EXPECT_EQ(p->calls, 1);

    // Still answering messages.
    fakepd::sent().clear();
    send(x, "active");
    ASSERT_EQ(fakepd::sent().size(), 1u);

    fakepd::heap::fail_at(1);  // this time the array itself
    dsp(x, s);
    EXPECT_TRUE(fakepd::heap::failed());
    EXPECT_EQ(x->scratch, nullptr);
    std::fill(s[2].begin(), s[2].end(), 7.0f);
    fakepd::tick();
    EXPECT_EQ(s[2], Samples(64, 0.0f));

    dsp(x, s);
    ASSERT_NE(x->scratch, nullptr);
    ASSERT_NE(x->scratch[0], nullptr);
    x->fade_left = 0;
    x->active = 1;
    fakepd::tick();
    EXPECT_EQ(s[2], Samples(64, 0.5f));
    fakepd::heap::stop();
}

TEST_F(Host, SecondDspStartRewiresAndReplacesTheScratchBuffers) {
    t_dorva* x = make();
    Stub* p = install(x, new Stub);
    p->value = 0.5f;
    Signals a(3, 64, 44100), b(3, 256, 44100);
    dsp(x, a);
    fakepd::tick();
    fakepd::heap::start();
    dsp(x, b);
    // One new buffer obtained; the old one, obtained before counting began,
    // released. A double-precision Pd's conversion buffers are replaced too.
    const long conversions = sizeof(t_sample) == sizeof(float) ? 0 : 1;
    EXPECT_EQ(fakepd::heap::allocations(), 1 + conversions);
    EXPECT_EQ(fakepd::heap::foreign_releases(), 1 + conversions);
    fakepd::heap::stop();
    EXPECT_EQ(x->channels.wires->dry[0], b[1].data());
    EXPECT_EQ(x->out_vecs[0], b[2].data());
    EXPECT_EQ(x->fade_blocks, 17);
    EXPECT_EQ(p->inits, 2);  // the install and the first start; none now
    std::fill(a[2].begin(), a[2].end(), 7.0f);
    fakepd::tick();
    EXPECT_EQ(b[2], Samples(256, 0.5f));
    EXPECT_EQ(a[2], Samples(64, 7.0f));
}

TEST_F(Host, PerformRoutineObtainsNoMemory) {
    t_dorva* x = make();
    Signals s(3, 64, 44100);
    noise(s[1], 5);
    dsp(x, s);
    fakepd::heap::start();
    fakepd::tick();                  // active
    x->active = 0;
    x->fade_left = x->fade_blocks;
    for (int block = 0; block < 70; block++) fakepd::tick();  // crossfade, then bypassed
    EXPECT_EQ(fakepd::heap::allocations(), 0);
    EXPECT_EQ(fakepd::heap::foreign_releases(), 0);
    fakepd::heap::stop();
}
