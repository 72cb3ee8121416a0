// z_varmo: a pitch shifter with one input and one output.
//
// Every input sample goes into a circular delay line; two taps half a window
// apart sweep their delays across a window of `chunk` samples at a speed set
// by `pitch` (120 units per octave), each weighted by a half cosine over its
// sweep so the two reads cross-fade and hide the jumps of the taps.
#pragma once

#include <cstdint>

#include "dsp.h"

class z_varmo : public dsp {
public:
    static constexpr int kDelayLength = 32768;  // a power of two: positions wrap by masking
    static constexpr std::uint32_t kDelayMask = kDelayLength - 1;

    ~z_varmo() override {}
    int getNumInputs() override { return 1; }
    int getNumOutputs() override { return 1; }
    void buildUserInterface(UI* ui) override;
    void init(int sample_rate) override { instanceInit(sample_rate); }
    void compute(int count, float** inputs, float** outputs) override;
    virtual void instanceInit(int sample_rate);

    int sample_rate;          // only the direction test reads it
    std::uint32_t write_pos;  // samples written; wraps modulo 2^32, low 15 bits index the delay line
    float delay_line[kDelayLength];
    float chunk;     // control cell: window length in samples, integer part used
    float pitch;     // control cell: transposition in 120ths of an octave
    float phase[2];  // [0] this sample's phase, [1] the previous sample's

private:
    void silentBlock(int count, const float* in, float* out);
    void sampleBlock(int count, const float* in, float* out, float W, float advance, bool shrinking);
    void lanesBlock(int count, const float* in, float* out, float W, float advance, bool shrinking);
};
