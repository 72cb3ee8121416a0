// The z_varmo~ object's record, t_dorva, one per instance: what the
// creation, the audio and the messages all work on.
//
// `dorva` is the prefix of the binding between the processor and Pd: the
// record t_dorva, the routines dorva_..., and the "[dorva] " that begins
// each of its console lines.
#pragma once

#include <m_pd.h>

#include <cstdint>
#include <string>

#include "channels.h"

class dsp;
class PdUI;

typedef struct _dorva {
    t_object obj;
    dsp* proc;           // null only after a failed creation
    PdUI* ui;            // control table; null only after a failed creation
    std::string* label;  // "z_varmo~" or "z_varmo~ NAME": names the instance on the console
    int32_t active;      // nonzero: processing; 0: bypassed
    int32_t fade_left;   // crossfade blocks still to run
    int32_t fade_blocks; // crossfade length in blocks
    int32_t rate;        // > 0: definite rate the processor runs at; <= 0: none yet (runs at 44100)
    int32_t n_in;
    int32_t n_out;
    float** in_vecs;     // n_in processor input vectors of the first channel, borrowed from Pd where
                         // its samples are floats, from one DSP start to the next; null entries
                         // while no wiring holds
    t_sample** out_vecs; // n_out host output vectors, likewise; each holds channels.count channels
    float** scratch;     // n_out owned buffers the processor writes into, channels.count blocks each
    t_outlet* ctl_out;   // message outlet; null after a failed creation
    // Set up at each DSP start (audio.cpp, channels.h): the channels of a
    // multichannel signal, and the conversions for a Pd whose samples are not
    // floats.
    dorva_channels channels;
    double fade_fall;    // gain the crossfade loses each block: 1 / fade_blocks, or less for a fade
                         // that a change of block size rescaled (audio.cpp)
} t_dorva;

// The record's first channel, as the channel set takes it.
inline dorva_first dorva_firstof(const t_dorva* x) {
    return {x->proc, x->n_in, x->n_out, x->in_vecs, x->out_vecs, x->scratch};
}
