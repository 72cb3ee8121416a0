// The DSP start and the perform routine: audio through the object, and the
// bypass crossfade. The DSP start is registered with the class; it adds the
// perform routine to Pd's DSP chain.
#pragma once

#include <m_pd.h>

#include <cstdint>

#include "dorva.h"

void dorva_dsp(t_dorva* x, t_signal** sp);
t_int* dorva_perform(t_int* w);

// Crossfade length in blocks of n samples at the given rate, truncated.
int32_t dorva_fadeblocks(int32_t rate, int n);
// The gain a full crossfade of `blocks` blocks loses each block (0 for none).
double dorva_fadefall(int32_t blocks);
