#include "z_varmo.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "UI.h"
#include "fmath.h"
#include "lanes.h"

namespace {

constexpr float kPitchScale = 0.008333334f;  // nearest float to 1/120, 0x3C088889
constexpr float kPi = zv::kFloatPi;
constexpr int kMinDelay = 1;
constexpr int kMaxDelay = 20000;

// The window length: chunk truncated toward zero, saturated at the int range.
// NaN gives 0, a window that makes the block silent (see compute).
int windowLength(float chunk) {
    if (!(chunk == chunk)) return 0;
    if (chunk >= 2147483648.0f) return std::numeric_limits<int>::max();
    if (chunk <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(chunk);
}

// A tap's delay from W * t: limited to [1, 20000], truncated in between.
// A product that is not a number gives the shortest delay.
int tapDelay(float product) {
    if (product > float(kMaxDelay)) return kMaxDelay;
    if (product >= float(kMinDelay)) return static_cast<int>(product);
    return kMinDelay;
}

// The ratio for every whole "pitch" from -120 to 120, the values sliders
// give, so that a block with one of them skips the power's polynomial, the
// longest step of the block's preparation. Filled at load time by the same
// function, so the values are the same as the ones it would compute.
struct WholePitchRatios {
    float ratio[241];
    WholePitchRatios() {
        for (int p = -120; p <= 120; ++p) ratio[p + 120] = zv::exp2f_cr(float(p) * kPitchScale);
    }
};
const WholePitchRatios kWholePitchRatios;

float pitchRatio(float pitch) {
    if (pitch >= -120.0f && pitch <= 120.0f) {
        const int whole = static_cast<int>(pitch);
        if (float(whole) == pitch) return kWholePitchRatios.ratio[whole + 120];
    }
    return zv::exp2f_cr(pitch * kPitchScale);
}

}  // namespace

void z_varmo::instanceInit(int rate) {
    write_pos = 0;
    sample_rate = rate;
    std::memset(delay_line, 0, sizeof delay_line);
    chunk = 1.0f;
    pitch = 0.0f;
    phase[0] = 0.0f;
    phase[1] = 0.0f;
}

void z_varmo::buildUserInterface(UI* ui) {
    ui->openVerticalBox("z_varmo");
    ui->addVerticalSlider("chunk", &chunk, 1.0f, 1.0f, 10000.0f, 1.0f);
    ui->addVerticalSlider("pitch", &pitch, 0.0f, -120.0f, 120.0f, 1.0f);
    ui->closeBox();
}

void z_varmo::compute(int count, float** inputs, float** outputs) {
    const float* in = inputs[0];
    float* out = outputs[0];

    const float W = float(windowLength(chunk));
    const float ratio = pitchRatio(pitch);  // 2^e, e = pitch * kPitchScale
    const float increment = (ratio - 1.0f) / W;
    const float advance = std::fabs(increment);
    const float s = increment * float(sample_rate);
    const bool shrinking = (s == std::fabs(s));

    // A sweep speed that is not a finite number (a window below 1, a NaN or
    // overflowing pitch), or one so large that the gain arguments overflow,
    // would turn the phase and every later output into NaN. Such a block
    // still records its input, but outputs silence and leaves the phase be,
    // so the object plays on as soon as the controls are usable again.
    const float worst_argument = advance * kPi;
    if (!(worst_argument <= std::numeric_limits<float>::max())) {
        silentBlock(count, in, out);
        return;
    }
    if (count <= 0) return;

    // Blocks shorter than a vector cost the lanes' fixed work per call
    // (about 250 cycles of dependent steps) for little use: they run one
    // sample at a time, through the same cosine. So does a phase below 0,
    // which only a phase written from outside can be.
    if (count >= zv::kLanes && phase[1] >= 0.0f) {
        lanesBlock(count, in, out, W, advance, shrinking);
    } else {
        sampleBlock(count, in, out, W, advance, shrinking);
    }
}

void z_varmo::silentBlock(int count, const float* in, float* out) {
    for (int i = 0; i < count; ++i) {
        delay_line[write_pos & kDelayMask] = zv::storableSample(in[i]);
        out[i] = 0.0f;
        ++write_pos;
    }
}

// One sample at a time, for the blocks the vector path does not cover:
// blocks shorter than a vector (and a phase below 0).
void z_varmo::sampleBlock(int count, const float* in, float* out, float W, float advance,
                          bool shrinking) {
    for (int i = 0; i < count; ++i) {
        delay_line[write_pos & kDelayMask] = zv::storableSample(in[i]);

        const float q = phase[1] > 1.0f ? 0.0f : phase[1];
        const float p = q + advance;
        phase[0] = p;

        const float tA = shrinking ? 1.0f - p : p;
        const float tB = tA + 0.5f > 1.0f ? tA - 0.5f : tA + 0.5f;

        const int dA = tapDelay(W * tA);
        const int dB = tapDelay(W * tB);
        const float xA = delay_line[(write_pos - std::uint32_t(dA)) & kDelayMask];
        const float xB = delay_line[(write_pos - std::uint32_t(dB)) & kDelayMask];

        const float gA = zv::cosf_cr((tA - 0.5f) * kPi);
        const float gB = zv::cosf_cr((tB - 0.5f) * kPi);

        out[i] = gB * xB + gA * xA;
        ++write_pos;
        phase[1] = phase[0];
    }
}

// The vector path: phases, taps, gains and reads in lanes (lanes.cpp).
void z_varmo::lanesBlock(int count, const float* in, float* out, float W, float advance,
                         bool shrinking) {
    const float last = zv::renderBlock(in, out, count, W, advance, shrinking, phase[1], write_pos, delay_line);
    write_pos += std::uint32_t(count);
    phase[0] = last;
    phase[1] = last;
}
