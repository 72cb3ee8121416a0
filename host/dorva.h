// The z_varmo~ object: its record and the routines registered with Pd.
//
// Everything here except z_varmo_tilde_setup has hidden visibility; the
// routines are reached by Pd through the pointers given at registration.
#pragma once

#include <m_pd.h>

#include <cstdint>
#include <string>

class dsp;
class PdUI;

static_assert(sizeof(t_sample) == sizeof(float), "the processor works on single-precision samples");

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
    float** in_vecs;     // n_in host input vectors, borrowed from one DSP start to the next
    float** out_vecs;    // n_out host output vectors, likewise
    float** scratch;     // n_out owned block buffers the processor writes into
    t_outlet* ctl_out;   // message outlet; null after a failed creation
} t_dorva;

extern t_class* dorva_class;
extern t_symbol *s_button, *s_checkbox, *s_vslider, *s_hslider, *s_nentry, *s_vbargraph, *s_hbargraph;

void* dorva_new(t_symbol* s, int argc, t_atom* argv);
void dorva_free(t_dorva* x);
void dorva_dsp(t_dorva* x, t_signal** sp);
t_int* dorva_perform(t_int* w);
void dorva_any(t_dorva* x, t_symbol* s, int argc, t_atom* argv);

// A float truncated toward zero to a 32-bit integer; NaN and values whose
// truncation does not fit give INT32_MIN.
int32_t dorva_int(double f);

// Crossfade length in blocks of n samples at the given rate, truncated.
int32_t dorva_fadeblocks(int32_t rate, int n);

extern "C" DORVA_EXPORT void z_varmo_tilde_setup(void);
