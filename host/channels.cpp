// z_varmo~: what a DSP start sets up beyond the record's own vectors: a
// shifter for each further channel of a multichannel signal, sharing the
// controls of the object's own processor, and the wiring of every channel
// through the block, with the conversion buffers of a Pd whose samples are
// not floats.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dorva.h"
#include "dsp.h"
#include "UI.h"

namespace {

// Lists a processor's input control cells in the order it declares them,
// into `into` when given; `count` counts them either way. Displays and
// bargraphs are the processor's own outputs and are not shared.
class CellList : public UI {
public:
    explicit CellList(float** into, int room) : into_(into), room_(room) {}
    int count = 0;

    void addButton(const char*, float* cell) override { add(cell); }
    void addToggleButton(const char*, float* cell) override { add(cell); }
    void addCheckButton(const char*, float* cell) override { add(cell); }
    void addVerticalSlider(const char*, float* cell, float, float, float, float) override { add(cell); }
    void addHorizontalSlider(const char*, float* cell, float, float, float, float) override { add(cell); }
    void addNumEntry(const char*, float* cell, float, float, float, float) override { add(cell); }
    void addNumDisplay(const char*, float*, int) override {}
    void addTextDisplay(const char*, float*, const char* const*, float, float) override {}
    void addHorizontalBargraph(const char*, float*, float, float) override {}
    void addVerticalBargraph(const char*, float*, float, float) override {}
    void openFrameBox(const char*) override {}
    void openTabBox(const char*) override {}
    void openHorizontalBox(const char*) override {}
    void openVerticalBox(const char*) override {}
    void closeBox() override {}
    void run() override {}

private:
    void add(float* cell) {
        if (!cell) return;
        if (into_ && count < room_) into_[count] = cell;
        ++count;
    }
    float** into_;
    int room_;
};

// Runs a declaration into `list`; false if it threw, which nothing may let
// reach Pd.
bool declare(dsp* proc, CellList& list) {
    try {
        proc->buildUserInterface(&list);
        return true;
    } catch (...) {
        return false;
    }
}

// The first `room` input control cells of `proc`, in an array of `room`
// entries (at least one, as malloc(0) may give null), or null.
float** listcells(dsp* proc, int room) {
    float** cells = (float**)calloc(room > 0 ? size_t(room) : 1, sizeof(float*));
    CellList list(cells, room);
    if (cells && (!declare(proc, list) || list.count < room)) {
        free(cells);
        return nullptr;
    }
    return cells;
}

void release(dorva_extra& e) {
    delete e.proc;
    free(e.cells);
}

// a * b * c, or false when it does not fit.
bool product(size_t a, size_t b, size_t c, size_t* result) {
    size_t ab;
    return !__builtin_mul_overflow(a, b, &ab) && !__builtin_mul_overflow(ab, c, result);
}

// Hands out 16-byte aligned parts of one block, adding up its size first.
struct Parts {
    size_t size = 0;
    bool ok = true;
    size_t take(size_t a, size_t b, size_t c) {
        size_t bytes = 0, at = size;
        if (!product(a, b, c, &bytes) || bytes > SIZE_MAX - 15 - size) {
            ok = false;
            return 0;
        }
        size += (bytes + 15) & ~size_t(15);
        return at;
    }
};

}  // namespace

bool dorva_resize(t_dorva* x, int nchans) {
    int want = nchans > 1 ? nchans - 1 : 0;
    if (want <= x->n_extra) {
        for (int k = want; k < x->n_extra; k++) release(x->extra[k]);
        x->n_extra = want;
        if (want == 0) {
            free(x->extra);
            x->extra = nullptr;
        }
        return true;
    }
    if (!x->cells) {
        CellList counting(nullptr, 0);
        if (!declare(x->proc, counting)) return false;
        x->cells = listcells(x->proc, counting.count);
        if (!x->cells) return false;
        x->n_cells = counting.count;
    }
    dorva_extra* grown = (dorva_extra*)malloc(size_t(want) * sizeof(dorva_extra));
    if (!grown) return false;
    if (x->n_extra > 0) memcpy(grown, x->extra, size_t(x->n_extra) * sizeof(dorva_extra));
    for (int k = x->n_extra; k < want; k++) {
        // A fresh shifter at the rate the object's own runs at, with the
        // current control values.
        dorva_extra& e = grown[k];
        e.proc = dorva_newproc();
        e.cells = nullptr;
        if (e.proc) {
            e.proc->init(x->rate);
            e.cells = listcells(e.proc, x->n_cells);
        }
        if (!e.cells) {
            for (int made = x->n_extra; made <= k; made++) release(grown[made]);
            free(grown);
            return false;
        }
        for (int i = 0; i < x->n_cells; i++) *e.cells[i] = *x->cells[i];
    }
    free(x->extra);
    x->extra = grown;
    x->n_extra = want;
    return true;
}

void dorva_freewires(t_dorva* x) {
    if (x->wires != &x->own) free(x->wires);
    x->wires = nullptr;
    // The first channel's input vectors may have been in that block.
    if (x->in_vecs)
        for (int i = 0; i < x->n_in; i++) x->in_vecs[i] = nullptr;
}

// The channel count of a signal: Pd 0.54 and later give it after the sample
// rate, where an older Pd keeps something else.
int dorva_channels(const t_signal* s) {
    if (!dorva_multichannel) return 1;
    int nchans;
    memcpy(&nchans, (const char*)s + offsetof(dorva_signal, s_nchans), sizeof nchans);
    return nchans > 1 ? nchans : 1;
}

bool dorva_rewire(t_dorva* x, t_signal** sp, int n) {
    dorva_freewires(x);
    const int C = x->nchans;
    if (dorva_floats && C == 1) {
        // The record's own vectors: Pd's input vectors go to the processor.
        for (int i = 0; i < x->n_in; i++) x->in_vecs[i] = (float*)(void*)sp[1 + i]->s_vec;
        x->own = {x->proc, x->in_vecs, (t_sample**)(void*)x->in_vecs, x->scratch, (t_sample**)(void*)x->scratch,
                  x->out_vecs, nullptr};
        x->wires = &x->own;
        return true;
    }
    const size_t len = n > 0 ? size_t(n) : 1, ins = size_t(x->n_in), outs = size_t(x->n_out);
    // Several outputs bypassed with as many inputs copy through buffers of
    // Pd's own samples, as an output may be another input's vector.
    const size_t held = x->n_in == x->n_out && x->n_out > 1 ? outs : 0;
    Parts parts;
    // The wires come first: the block is released through x->wires.
    const size_t at_wires = parts.take(size_t(C), 1, sizeof(dorva_wire));
    const size_t at_in = parts.take(size_t(C), ins, sizeof(float*));
    const size_t at_dry = parts.take(size_t(C), ins, sizeof(t_sample*));
    const size_t at_scratch = parts.take(size_t(C), outs, sizeof(float*));
    const size_t at_hold = parts.take(size_t(C), outs, sizeof(t_sample*));
    const size_t at_out = parts.take(size_t(C), outs, sizeof(t_sample*));
    const size_t at_conv = parts.take(size_t(C), dorva_floats ? 0 : ins * len, sizeof(float));
    const size_t at_held = parts.take(size_t(C), dorva_floats ? 0 : held * len, sizeof(t_sample));
    if (!parts.ok) return false;
    char* block = (char*)malloc(parts.size);
    if (!block) return false;

    dorva_wire* wires = (dorva_wire*)(void*)(block + at_wires);
    for (int c = 0; c < C; c++) {
        dorva_wire& w = wires[c];
        w.proc = c == 0 ? x->proc : x->extra[c - 1].proc;
        w.cells = c == 0 ? nullptr : x->extra[c - 1].cells;
        w.in = (float**)(void*)(block + at_in) + size_t(c) * ins;
        w.dry = (t_sample**)(void*)(block + at_dry) + size_t(c) * ins;
        w.scratch = (float**)(void*)(block + at_scratch) + size_t(c) * outs;
        w.hold = (t_sample**)(void*)(block + at_hold) + size_t(c) * outs;
        w.out = (t_sample**)(void*)(block + at_out) + size_t(c) * outs;
        for (size_t i = 0; i < ins; i++) {
            // An input with fewer channels gives channel c modulo its count.
            const t_signal* s = sp[1 + i];
            w.dry[i] = s->s_vec + size_t(c % dorva_channels(s)) * size_t(n > 0 ? n : 0);
            if constexpr (dorva_floats)
                w.in[i] = (float*)(void*)w.dry[i];
            else
                w.in[i] = (float*)(void*)(block + at_conv) + (size_t(c) * ins + i) * len;
        }
        for (size_t j = 0; j < outs; j++) {
            const size_t offset = size_t(c) * size_t(n > 0 ? n : 0);
            w.scratch[j] = x->scratch[j] + offset;
            w.out[j] = x->out_vecs[j] + offset;
            if constexpr (dorva_floats)
                w.hold[j] = (t_sample*)(void*)w.scratch[j];
            else
                w.hold[j] = held ? (t_sample*)(void*)(block + at_held) + (size_t(c) * outs + j) * len : nullptr;
        }
    }
    for (size_t i = 0; i < ins; i++) x->in_vecs[i] = wires[0].in[i];
    x->wires = wires;
    return true;
}

void dorva_freechannels(t_dorva* x) {
    for (int k = 0; k < x->n_extra; k++) release(x->extra[k]);
    free(x->extra);
    free(x->cells);
    dorva_freewires(x);
}
