#include "z_varmo.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "UI.h"
#include "fmath.h"

namespace {

constexpr float kPitchScale = 0.008333334f;  // nearest float to 1/120, 0x3C088889
constexpr float kPi = 3.1415927f;            // 0x40490FDB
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
    const float e = pitch * kPitchScale;
    const float ratio = zv::exp2f_cr(e);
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
        for (int i = 0; i < count; ++i) {
            delay_line[write_pos & kDelayMask] = in[i];
            out[i] = 0.0f;
            ++write_pos;
        }
        return;
    }

    for (int i = 0; i < count; ++i) {
        delay_line[write_pos & kDelayMask] = in[i];

        const float q = phase[1] > 1.0f ? 0.0f : phase[1];
        const float p = q + advance;
        phase[0] = p;

        const float tA = shrinking ? 1.0f - p : p;
        const float tB = tA + 0.5f > 1.0f ? tA - 0.5f : tA + 0.5f;

        const int dA = tapDelay(W * tA);
        const int dB = tapDelay(W * tB);
        const float xA = delay_line[(write_pos - std::uint32_t(dA)) & kDelayMask];
        const float xB = delay_line[(write_pos - std::uint32_t(dB)) & kDelayMask];

        const float argA = (tA - 0.5f) * kPi;
        const float argB = (tB - 0.5f) * kPi;
        const float gA = zv::cosf_cr(argA);
        const float gB = zv::cosf_cr(argB);

        out[i] = gB * xB + gA * xA;
        ++write_pos;
        phase[1] = phase[0];
    }
}
