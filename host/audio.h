// The DSP start and the perform routine: audio through the object, and the
// bypass crossfade. The DSP start is registered with the class; it adds the
// perform routine to Pd's DSP chain.
#pragma once

#include <m_pd.h>

#include "record.h"

void dorva_dsp(t_dorva* x, t_signal** sp);
t_int* dorva_perform(t_int* w);
