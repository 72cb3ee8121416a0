#include "audio.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "PdUI.h"
#include "channels.h"
#include "convert.h"
#include "dsp.h"
#include "fade.h"
#include "multichannel.h"

// Re-initialises the processor at the host's rate, keeping the control
// values written before (init resets the control cells too). The further
// shifters start afresh with it; they take the values from the first before
// each block.
static void reinit(t_dorva* x, t_float sr) {
    int count = x->ui->control_count;
    ControlEntry* controls = x->ui->controls;
    float* saved = count > 0 ? (float*)malloc(count * sizeof(float)) : nullptr;
    if (saved)
        for (int i = 0; i < count; i++)
            if (controls[i].cell) saved[i] = *controls[i].cell;
    x->rate = dorva_int(sr);
    x->proc->init(x->rate);
    for (int k = 0; k < x->channels.n_extra; k++) x->channels.extra[k].proc->init(x->rate);
    if (saved) {
        for (int i = 0; i < count; i++)
            if (controls[i].cell) *controls[i].cell = saved[i];
        free(saved);
    }
}

// Releases the scratch buffers and their array: the outputs play silence.
static void unscratch(t_dorva* x) {
    if (!x->scratch) return;
    for (int j = 0; j < x->n_out; j++) free(x->scratch[j]);
    free(x->scratch);
    x->scratch = nullptr;
}

// Replaces the scratch buffers with ones of `length` samples. After an
// earlier failure the array itself is obtained again, so the object recovers
// at the next DSP start. On failure nothing is kept and the outputs play
// silence.
static bool rescratch(t_dorva* x, size_t length) {
    if (x->n_out <= 0) return true;
    if (!x->scratch) {
        x->scratch = (float**)calloc(x->n_out, sizeof(float*));
        if (!x->scratch) return false;
    }
    for (int j = 0; j < x->n_out; j++) {
        free(x->scratch[j]);
        x->scratch[j] = nullptr;
    }
    if (length == 0) length = 1;  // malloc(0) may give null, which is not a failure
    for (int j = 0; j < x->n_out; j++) {
        x->scratch[j] = length <= SIZE_MAX / sizeof(float) ? (float*)malloc(length * sizeof(float)) : nullptr;
        if (!x->scratch[j]) {
            unscratch(x);
            return false;
        }
    }
    return true;
}

// The crossfade's length in blocks of the new size. A fade under way keeps
// its progress: it goes on from the gain it has reached, down to the other
// state in the blocks of the new length that this gain is worth, rounded up
// so that at least one block remains. With no length left, the perform
// routine ends it at once; a fade of no length has already ended.
static void refade(t_dorva* x, int32_t blocks) {
    if (x->fade_left > 0 && blocks != x->fade_blocks && blocks > 0) {
        if (x->fade_blocks <= 0) {
            x->fade_left = 0;
        } else {
            double gain = x->fade_left * x->fade_fall;
            double left = std::ceil(gain * blocks);
            x->fade_left = left < 1.0 ? 1 : left > blocks ? blocks : int32_t(left);
            x->fade_fall = gain / x->fade_left;
        }
    }
    x->fade_blocks = blocks;
    if (x->fade_left <= 0) x->fade_fall = dorva_fadefall(blocks);
}

void dorva_dsp(t_dorva* x, t_signal** sp) {
    if (!x->proc) return;
    int n = sp[0]->s_n;
    if (x->rate <= 0) reinit(x, sp[0]->s_sr);
    if (n > 0) refade(x, dorva_fadeblocks(x->rate, n));
    dsp_add(dorva_perform, 2, (t_int)x, (t_int)n);
    // A multichannel Pd leaves the outlets' vectors to the object: they carry
    // as many channels as the processor's first input.
    int nchans = x->n_in > 0 ? dorva_nchans(sp[1]) : 1;
    if (dorva_multichannel)
        for (int j = 0; j < x->n_out; j++) dorva_multichannel(&sp[1 + x->n_in + j], nchans);
    x->channels.count = nchans;
    for (int j = 0; j < x->n_out; j++) x->out_vecs[j] = sp[1 + x->n_in + j]->s_vec;
    size_t length = size_t(nchans) * size_t(n > 0 ? n : 0);
    if (!dorva_resize(&x->channels, x->proc, x->rate, nchans) || !rescratch(x, length) ||
        !dorva_rewire(&x->channels, dorva_firstof(x), sp, n)) {
        unscratch(x);
        dorva_freewires(&x->channels, dorva_firstof(x));
        // One channel stays silent as it always has; a multichannel signal
        // that cannot be shifted says so, once per DSP start.
        if (nchans > 1)
            pd_error(x, "[dorva] %s: no memory for %d channels, silent until the next DSP start", x->label->c_str(),
                     nchans);
    }
}

static inline size_t bytes(int n) { return n > 0 ? size_t(n) * sizeof(t_sample) : 0; }

// Every channel of every output vector.
static void silence(t_dorva* x, int n) {
    for (int j = 0; j < x->n_out; j++) memset(x->out_vecs[j], 0, size_t(x->channels.count) * bytes(n));
}

// The processor of one channel over one block, into `outs`: its scratch
// buffers, or the output vectors themselves.
static void run(const t_dorva* x, const dorva_wire& c, int n, float** outs) {
    if (c.cells)
        for (int k = 0; k < x->channels.n_cells; k++) *c.cells[k] = *x->channels.cells[k];
    if constexpr (!dorva_floats)
        for (int i = 0; i < x->n_in; i++)
            for (int s = 0; s < n; s++) c.in[i][s] = dorva_float(c.dry[i][s]);
    c.proc->compute(n, c.in, outs);
}

static inline void store(t_sample* out, const float* from, int n) {
    if constexpr (dorva_floats)
        memcpy(out, from, bytes(n));
    else
        for (int s = 0; s < n; s++) out[s] = from[s];
}

// One block of one channel in the steady state that `active` names.
static void steady(t_dorva* x, const dorva_wire& c, int n) {
    if (x->active && dorva_floats && x->n_in == 1 && x->n_out == 1) {
        // Straight into Pd's output vector, not a scratch buffer: safe
        // because the processor works in place (it reads each input sample
        // before it writes the output sample of the same index, which
        // tests/processor checks), and Pd's vectors are either the same or
        // disjoint.
        run(x, c, n, (float**)(void*)c.out);
    } else if (x->active) {
        run(x, c, n, c.scratch);
        for (int j = 0; j < x->n_out; j++) store(c.out[j], c.scratch[j], n);
    } else if (x->n_out == 1 && x->n_in == 1) {
        // One input and one output: a plain copy, and none when Pd gave the
        // output the input's own vector (Pd's vectors are either the same
        // or disjoint).
        if (c.out[0] != c.dry[0]) memcpy(c.out[0], c.dry[0], bytes(n));
    } else if (x->n_in == x->n_out) {
        // Through buffers: an output vector may be another input's vector.
        for (int j = 0; j < x->n_out; j++) memcpy(c.hold[j], c.dry[j], bytes(n));
        for (int j = 0; j < x->n_out; j++) memcpy(c.out[j], c.hold[j], bytes(n));
    } else {
        for (int j = 0; j < x->n_out; j++) memset(c.out[j], 0, bytes(n));
    }
}

// One output of a crossfade block: the gain weighs the state being left,
// from the block's start gain down by `step` after every sample. The blend is
// worked out in floats whatever Pd's samples are, so that every precision of
// Pd gives the same result.
template <bool dry, bool active>
static void blend(t_sample* out, const float* in, const float* wet, int n, float gain, float step) {
    for (int i = 0; i < n; i++, gain -= step) {
        if (dry)
            out[i] = active ? gain * in[i] + (1.0f - gain) * wet[i] : gain * wet[i] + (1.0f - gain) * in[i];
        else
            out[i] = active ? (1.0f - gain) * wet[i] : gain * wet[i];
    }
}

// One crossfade block of one channel: dry input or silence against the
// processed signal.
static void crossfade(const t_dorva* x, const dorva_wire& c, int n, float gain, float step) {
    run(x, c, n, c.scratch);
    const bool dry = x->n_in == x->n_out;
    for (int j = 0; j < x->n_out; j++) {
        const float* in = dry ? c.in[j] : nullptr;
        if (dry && x->active)
            blend<true, true>(c.out[j], in, c.scratch[j], n, gain, step);
        else if (dry)
            blend<true, false>(c.out[j], in, c.scratch[j], n, gain, step);
        else if (x->active)
            blend<false, true>(c.out[j], in, c.scratch[j], n, gain, step);
        else
            blend<false, false>(c.out[j], in, c.scratch[j], n, gain, step);
    }
}

// One block of `count` channels.
static void channels(t_dorva* x, const dorva_wire* wires, int count, int n) {
    // No crossfade length (blocks longer than a tenth of a second after a
    // DSP start mid-fade): switch at once.
    if (x->fade_left > 0 && x->fade_blocks <= 0) x->fade_left = 0;
    if (x->fade_left <= 0) {
        for (int c = 0; c < count; c++) steady(x, wires[c], n);
        return;
    }
    // The gain falls in equal steps from L/B towards (L-1)/B across the
    // block, the same for every channel (from L f towards (L-1) f, with the
    // fall f of a rescaled fade).
    int32_t left = x->fade_left;
    x->fade_left = left - 1;
    double fall = x->fade_fall;
    float gain = float(left * fall);
    float step = float(fall / n);
    // Never weigh a state by more than 1.
    if (gain > 1.0f) gain = 1.0f;
    for (int c = 0; c < count; c++) crossfade(x, wires[c], n, gain, step);
}

t_int* dorva_perform(t_int* w) {
    t_dorva* x = (t_dorva*)w[1];
    int n = (int)w[2];
    if (!x->proc) return w + 3;
    if (!x->scratch || !x->channels.wires) {
        // No buffers since the last DSP start: the output vectors may hold
        // another signal's samples, so they must be cleared.
        silence(x, n);
        return w + 3;
    }
    channels(x, x->channels.wires, x->channels.count, n);
    return w + 3;
}
