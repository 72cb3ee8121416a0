// The bypass crossfade's arithmetic, shared by the creation (its length at a
// creation rate), the DSP start (its length at the host's rate and block
// size) and the "active" message (a fade started afresh).
#pragma once

#include <cstdint>

#include "convert.h"

// Crossfade length in blocks of n samples at the given rate, truncated:
// about a tenth of a second (0.1f is the float nearest 0.1).
inline int32_t dorva_fadeblocks(int32_t rate, int n) { return dorva_int(float(rate) * 0.1f / float(n)); }

// The gain a full crossfade of `blocks` blocks loses each block (0 for none).
inline double dorva_fadefall(int32_t blocks) { return blocks > 0 ? 1.0 / blocks : 0.0; }
