// The z_varmo~ object as Pd sees it: its record, its class, and the
// creation and destruction that Pd calls by the pointers given when the
// class is registered (the DSP start and perform routine: audio.h; the
// control messages: messages.h).
//
// `dorva` is the prefix of the binding between the processor and Pd: the
// record t_dorva, the routines dorva_..., and the "[dorva] " that begins
// each of its console lines.
//
// Everything here except z_varmo_tilde_setup has hidden visibility; the
// routines are reached by Pd through the pointers given at registration.
#pragma once

#include <m_pd.h>

#include <cstdint>
#include <string>

#include "channels.h"

class dsp;
class PdUI;

#if defined(_WIN32)
#define DORVA_EXPORT __declspec(dllexport)
#else
#define DORVA_EXPORT __attribute__((visibility("default")))
#endif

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

// Set once, by the setup routine, before any instance exists; every
// instance of every Pd instance in the process shares it and only reads it,
// as it does dorva_multichannel. Nothing else lives outside the records:
// symbols belong to a Pd instance (a Pd built for several has a symbol table
// in each) and are asked of Pd when they are needed.
extern t_class* dorva_class;

void* dorva_new(t_symbol* s, int argc, t_atom* argv);
void dorva_free(t_dorva* x);

extern "C" DORVA_EXPORT void z_varmo_tilde_setup(void);
