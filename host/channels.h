// The channels that one object shifts. For a multichannel signal: a shifter
// for each channel beyond the first, sharing the control cells of the first
// channel's processor. For every channel: its wiring through a block, with
// the conversion buffers of a Pd whose samples are not floats. Set up at
// each DSP start from the first channel that the object hands in; nothing
// here knows the object itself.
#pragma once

#include <m_pd.h>

#include <cstdint>

class dsp;

// One channel's road through a block: its processor, the processor's input
// vectors, the host's input vectors for the dry signal (the same vectors
// where Pd's samples are floats), the processor's output buffers, the buffers
// a bypass copies through, and the host's output vectors. `cells` pairs the
// channel's control cells with those of the first channel's processor, for
// every channel but the first.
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

// The first channel, as the object holds it: its processor, the counts of
// inputs and outputs, and three arrays of the object's, one entry per input
// or output.
struct dorva_first {
    dsp* proc;
    int n_in;
    int n_out;
    float** in_vecs;      // the processor's input vectors of the first channel: filled by the wiring
    t_sample** out_vecs;  // Pd's output vectors, each holding every channel
    float** scratch;      // the processor's output buffers, each holding every channel
};

// The set itself: a plain record, zero-filled before first use and then
// given a count of 1.
struct dorva_channels {
    int32_t count;       // channels of the current DSP run; 1 until the first
    int32_t n_extra;     // further shifters, for channels 1 to n_extra
    dorva_extra* extra;  // their state; null when there are none
    int32_t n_cells;     // input control cells of a processor
    float** cells;       // those of the first processor, as it declares them; null until needed
    dorva_wire* wires;   // `count` wires of the current DSP run: `own`, or in an owned block
    dorva_wire own;      // one channel of float samples: the first channel's own vectors
};

// Makes the further shifters for nchans channels: those no longer needed go,
// new ones start at `rate` with the control values of `first`. False when
// memory fails; the shifters that were there are then kept.
bool dorva_resize(dorva_channels* set, dsp* first, int32_t rate, int nchans);

// Lays out the wiring of `count` channels for the signals `sp` (Pd's array
// for the object: the leftmost inlet, then n_in inputs, then n_out outputs)
// of n samples a channel; an input with fewer channels gives channel c
// modulo its count. False when memory fails, with no wiring left.
bool dorva_rewire(dorva_channels* set, const dorva_first& first, t_signal** sp, int n);

// Releases the wiring; the entries of first.in_vecs, which may have pointed
// into it, become null.
void dorva_freewires(dorva_channels* set, const dorva_first& first);

// Releases the further shifters, the cell list and the wiring.
void dorva_freechannels(dorva_channels* set, const dorva_first& first);
