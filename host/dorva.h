// The z_varmo~ object: its record and the routines registered with Pd.
//
// Everything here except z_varmo_tilde_setup has hidden visibility; the
// routines are reached by Pd through the pointers given at registration.
#pragma once

#include <m_pd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

class dsp;
class PdUI;

#if defined(_WIN32)
#define DORVA_EXPORT __declspec(dllexport)
#else
#define DORVA_EXPORT __attribute__((visibility("default")))
#endif

// Pd 0.54 and later: the flag that lets a class take multichannel signals.
// Declared here too so that the same source builds against older headers;
// it is only ever passed to a Pd that has it (see dorva_multichannel).
#ifndef CLASS_MULTICHANNEL
#define CLASS_MULTICHANNEL 0x10
#endif

// Pd 0.54 and later lay out the signal descriptor's start like this: the
// older fields, then the channel count. s_n is the length of one channel and
// s_vec holds the channels one after another. An older Pd has other fields
// after s_sr, so s_nchans is read only from a Pd that has it.
struct dorva_signal {
    int s_n;
    t_sample* s_vec;
    t_float s_sr;
    int s_nchans;
};

// One channel's road through a block: its processor, the processor's input
// vectors, the host's input vectors for the dry signal (the same vectors
// where Pd's samples are floats), the processor's output buffers, the buffers
// a bypass copies through, and the host's output vectors. `cells` pairs the
// channel's control cells with those of the object's own processor, for every
// channel but the first.
struct dorva_wire {
    dsp* proc;
    float** in;
    t_sample** dry;
    float** scratch;
    t_sample** hold;
    t_sample** out;
    float** cells;
};

// A further shifter, for one channel beyond the first: it lives from the DSP
// start that first needs it to the one that no longer does.
struct dorva_extra {
    dsp* proc;
    float** cells;  // its input control cells, in the order the processor declares them
};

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
    t_sample** out_vecs; // n_out host output vectors, likewise; each holds nchans channels
    float** scratch;     // n_out owned buffers the processor writes into, nchans blocks each
    t_outlet* ctl_out;   // message outlet; null after a failed creation
    // Set up at each DSP start (audio.cpp, channels.cpp): the channels of a
    // multichannel signal, and the conversions for a Pd whose samples are not
    // floats.
    int32_t nchans;      // channels of the current DSP run; 1 until the first
    int32_t n_extra;     // further shifters, for channels 1 to n_extra
    dorva_extra* extra;  // their state; null when there are none
    int32_t n_cells;     // input control cells of a processor
    float** cells;       // those of `proc`, as the processor declares them; null until needed
    dorva_wire* wires;   // nchans wires of the current DSP run: `own`, or in an owned block
    dorva_wire own;      // one channel of float samples: the record's own vectors
    double fade_fall;    // gain the crossfade loses each block: 1 / fade_blocks, or less for a fade
                         // that a change of block size rescaled (audio.cpp)
} t_dorva;

extern t_class* dorva_class;
extern t_symbol *s_button, *s_checkbox, *s_vslider, *s_hslider, *s_nentry, *s_vbargraph, *s_hbargraph;

// Pd's signal_setmultiout when the running Pd takes multichannel signals
// (0.54 and later), else null; found when the plug-in is loaded.
extern void (*dorva_multichannel)(t_signal** sig, int nchans);

void* dorva_new(t_symbol* s, int argc, t_atom* argv);
void dorva_free(t_dorva* x);
void dorva_dsp(t_dorva* x, t_signal** sp);
t_int* dorva_perform(t_int* w);
void dorva_any(t_dorva* x, t_symbol* s, int argc, t_atom* argv);

// A new processor of the kind every instance runs, or null.
dsp* dorva_newproc();

// Per DSP start (channels.cpp): the further shifters for nchans channels,
// the wiring of every channel through the block, the channel count of a
// signal. The first two give false when memory fails; the shifters that
// were there are then kept.
bool dorva_resize(t_dorva* x, int nchans);
bool dorva_rewire(t_dorva* x, t_signal** sp, int n);
int dorva_channels(const t_signal* s);
void dorva_freewires(t_dorva* x);
// Releases the further shifters, the cell list and the wiring block.
void dorva_freechannels(t_dorva* x);

// A float truncated toward zero to a 32-bit integer; NaN and values whose
// truncation does not fit give INT32_MIN.
int32_t dorva_int(double f);

// Whether Pd's samples are the processor's floats; a double-precision Pd's
// are converted at the binding's boundary.
constexpr bool dorva_floats = std::is_same<t_sample, float>::value;

// A control value or sample from Pd, as the processor's float: the nearest
// float, infinite beyond the float range, NaN for NaN. Pd's own floats pass
// unchanged.
inline float dorva_float(t_float f) { return static_cast<float>(f); }

// Crossfade length in blocks of n samples at the given rate, truncated.
int32_t dorva_fadeblocks(int32_t rate, int n);
// The gain a full crossfade of `blocks` blocks loses each block (0 for none).
double dorva_fadefall(int32_t blocks);

extern "C" DORVA_EXPORT void z_varmo_tilde_setup(void);
