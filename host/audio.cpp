// z_varmo~: the DSP start and the perform routine with the bypass crossfade.

#include "dorva.h"

#include <cstdlib>
#include <cstring>

#include "PdUI.h"
#include "dsp.h"

// Re-initialises the processor at the host's rate, keeping the control
// values written before (init resets the control cells too).
static void reinit(t_dorva* x, t_float sr) {
    int count = x->ui->control_count;
    ControlEntry* controls = x->ui->controls;
    float* saved = count > 0 ? (float*)malloc(count * sizeof(float)) : nullptr;
    if (saved)
        for (int i = 0; i < count; i++)
            if (controls[i].cell) saved[i] = *controls[i].cell;
    x->rate = dorva_int(sr);
    x->proc->init(x->rate);
    if (saved) {
        for (int i = 0; i < count; i++)
            if (controls[i].cell) *controls[i].cell = saved[i];
        free(saved);
    }
}

// Replaces the scratch buffers with n-sample ones. After an earlier failure
// the array itself is obtained again, so the object recovers at the next
// DSP start. On failure nothing is kept and the outputs play silence.
static void rescratch(t_dorva* x, int n) {
    if (x->n_out <= 0) return;
    if (!x->scratch) {
        x->scratch = (float**)calloc(x->n_out, sizeof(float*));
        if (!x->scratch) return;
    }
    for (int j = 0; j < x->n_out; j++) {
        free(x->scratch[j]);
        x->scratch[j] = nullptr;
    }
    size_t length = n > 0 ? size_t(n) : 1;  // malloc(0) may give null, which is not a failure
    for (int j = 0; j < x->n_out; j++) {
        x->scratch[j] = (float*)malloc(length * sizeof(float));
        if (!x->scratch[j]) {
            for (int k = 0; k < j; k++) free(x->scratch[k]);
            free(x->scratch);
            x->scratch = nullptr;
            return;
        }
    }
}

void dorva_dsp(t_dorva* x, t_signal** sp) {
    if (!x->proc) return;
    int n = sp[0]->s_n;
    if (x->rate <= 0) reinit(x, sp[0]->s_sr);
    if (n > 0) x->fade_blocks = dorva_fadeblocks(x->rate, n);
    dsp_add(dorva_perform, 2, (t_int)x, (t_int)n);
    for (int i = 0; i < x->n_in; i++) x->in_vecs[i] = sp[1 + i]->s_vec;
    for (int i = 0; i < x->n_out; i++) x->out_vecs[i] = sp[1 + x->n_in + i]->s_vec;
    rescratch(x, n);
}

static inline size_t bytes(int n) { return n > 0 ? size_t(n) * sizeof(float) : 0; }

static void silence(t_dorva* x, int n) {
    for (int j = 0; j < x->n_out; j++) memset(x->out_vecs[j], 0, bytes(n));
}

// One block of the steady state that `active` names.
static void steady(t_dorva* x, int n) {
    if (x->active) {
        x->proc->compute(n, x->in_vecs, x->scratch);
        for (int j = 0; j < x->n_out; j++) memcpy(x->out_vecs[j], x->scratch[j], bytes(n));
    } else if (x->n_out == 1 && x->n_in == 1) {
        // One channel: a plain copy, and none when Pd gave the output the
        // input's own vector (Pd's vectors are either the same or disjoint).
        if (x->out_vecs[0] != x->in_vecs[0]) memcpy(x->out_vecs[0], x->in_vecs[0], bytes(n));
    } else if (x->n_in == x->n_out) {
        // Through the scratch buffers: an output vector may be another
        // input's vector.
        for (int j = 0; j < x->n_out; j++) memcpy(x->scratch[j], x->in_vecs[j], bytes(n));
        for (int j = 0; j < x->n_out; j++) memcpy(x->out_vecs[j], x->scratch[j], bytes(n));
    } else {
        silence(x, n);
    }
}

// One crossfade block. The gain weighs the state being left and falls in
// equal steps from L/B towards (L-1)/B across the block.
static void crossfade(t_dorva* x, int n) {
    int32_t left = x->fade_left;
    x->fade_left = left - 1;
    double inv = 1.0 / x->fade_blocks;
    float gain = float(left * inv);
    float step = float(inv / n);
    // A DSP start with longer blocks may leave more blocks to run than the
    // new length: never weigh a state by more than 1.
    if (gain > 1.0f) gain = 1.0f;
    x->proc->compute(n, x->in_vecs, x->scratch);
    bool dry = x->n_in == x->n_out;
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < x->n_out; j++) {
            float wet = x->scratch[j][i];
            float in = dry ? x->in_vecs[j][i] : 0.0f;
            float out;
            if (x->active)
                out = dry ? gain * in + (1.0f - gain) * wet : (1.0f - gain) * wet;
            else
                out = dry ? gain * wet + (1.0f - gain) * in : gain * wet;
            x->out_vecs[j][i] = out;
        }
        gain -= step;
    }
}

t_int* dorva_perform(t_int* w) {
    t_dorva* x = (t_dorva*)w[1];
    int n = (int)w[2];
    if (!x->proc) return w + 3;
    if (!x->scratch) {
        // No buffers since the last DSP start: the output vectors may hold
        // another signal's samples, so they must be cleared.
        silence(x, n);
        return w + 3;
    }
    // No crossfade length (blocks longer than a tenth of a second after a
    // DSP start mid-fade): switch at once.
    if (x->fade_left > 0 && x->fade_blocks <= 0) x->fade_left = 0;
    if (x->fade_left <= 0)
        steady(x, n);
    else
        crossfade(x, n);
    return w + 3;
}
