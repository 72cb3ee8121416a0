// Pd's samples and numbers at the binding's boundary, in whichever precision
// the binding is built for (host_tests: Pd's floats; host_tests_64: a
// double-precision Pd). The shifter runs in floats either way: what reaches
// it is Pd's value rounded to a float, what leaves it is exact, and the
// bypass hands Pd's own samples on untouched.

#include <cmath>
#include <cstring>
#include <limits>

#include "host_test.h"

namespace {

// Samples that a double-precision Pd may carry and a float cannot hold
// exactly, beside ones beyond the float range.
void awkward(Samples& v, int block) {
    for (size_t i = 0; i < v.size(); i++) v[i] = t_sample(std::sin(0.01 * double(i + 64 * block)) / 3.0);
}

bool same_bits(const t_sample* a, const t_sample* b, size_t n) { return std::memcmp(a, b, n * sizeof(t_sample)) == 0; }

}  // namespace

TEST_F(Host, BypassHandsOnPdsOwnSamples) {
    t_dorva* x = make();
    Signals s(3, 64, 44100);
    dsp(x, s);
    send(x, "active", {F(0)});
    for (int block = 0; block < 68; block++) fakepd::tick();
    for (int block = 0; block < 4; block++) {
        awkward(s[1], block);
        s[1][5] = t_sample(1e300);  // beyond the float range where Pd has doubles
        fakepd::tick();
        EXPECT_TRUE(same_bits(s[2].data(), s[1].data(), 64)) << block;
    }
}

TEST_F(Host, ActiveOutputIsTheShiftOfPdsSamplesRoundedToFloats) {
    t_dorva* x = make();
    send(x, "chunk", {F(500)});
    send(x, "pitch", {F(-30)});
    Signals s(3, 64, 44100);
    dsp(x, s);
    z_varmo reference;
    reference.init(44100);
    reference.chunk = 500;
    reference.pitch = -30;
    std::vector<float> in(64), out(64);
    for (int block = 0; block < 30; block++) {
        awkward(s[1], block);
        for (int i = 0; i < 64; i++) in[i] = float(s[1][i]);
        float* ins[] = {in.data()};
        float* outs[] = {out.data()};
        reference.compute(64, ins, outs);
        fakepd::tick();
        Samples want(out.begin(), out.end());
        ASSERT_TRUE(same_bits(s[2].data(), want.data(), 64)) << block;
    }
}

// The crossfade is worked out in floats, from Pd's input rounded to floats:
// a double-precision Pd gives what a single-precision one gives.
TEST_F(Host, CrossfadeBlendsInFloats) {
    t_dorva* x = make();
    Stub* p = install(x, new Stub);
    p->value = 0.25f;
    Signals s(3, 64, 44100);
    dsp(x, s);
    send(x, "active", {F(0)});
    double inv = 1.0 / 68;
    float step = float(inv / 64);
    for (int L = 68; L >= 1; L--) {
        awkward(s[1], L);
        fakepd::tick();
        float g = float(L * inv);
        for (int i = 0; i < 64; i++, g -= step) {
            float dry = float(s[1][i]);
            ASSERT_EQ(s[2][i], t_sample(g * 0.25f + (1.0f - g) * dry)) << "block " << 68 - L << ", sample " << i;
        }
    }
}

TEST_F(Host, ControlValuesBecomeTheNearestFloat) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        double sent;
        float cell;
    } cases[] = {
        {0.1, 0.1f},
        {1.0 / 3.0, 1.0f / 3.0f},
        {70, 70.0f},
        {-1e-50, -0.0f},
        {3.4028234663852886e38, 3.4028234663852886e38f},  // the largest float
        {3.5e38, inf},
        {1e300, inf},
        {-1e300, -inf},
    };
    t_dorva* x = make();
    const float* pitch = x->ui->controls[1].cell;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        send(x, "pitch", {F(t_float(c.sent))});
        EXPECT_EQ(std::memcmp(pitch, &c.cell, sizeof(float)), 0) << *pitch;
        // The reply carries the float itself.
        fakepd::sent().clear();
        send(x, "pitch");
        ASSERT_EQ(fakepd::sent().size(), 1u);
        EXPECT_EQ(fakepd::sent()[0].atoms[0].a_w.w_float, t_float(c.cell));
    }
    send(x, "pitch", {F(t_float(std::nan("")))});
    EXPECT_TRUE(std::isnan(*pitch));

    // Numbers that become whole numbers keep their rule: truncation, and the
    // most negative integer for what does not fit.
    send(x, "active", {F(t_float(1e300))});
    EXPECT_EQ(x->active, INT32_MIN);
    send(x, "active", {F(t_float(-0.999))});
    EXPECT_EQ(x->active, 0);
    t_dorva* y = make({F(t_float(1e300))});
    EXPECT_EQ(y->rate, INT32_MIN);
    t_dorva* z = make({F(t_float(48000.5))});
    EXPECT_EQ(z->rate, 48000);
}
