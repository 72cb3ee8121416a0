#include "channels.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "IgnoringUI.h"
#include "convert.h"
#include "dsp.h"
#include "multichannel.h"
#include "processor.h"

namespace {

// Lists a processor's input control cells in the order it declares them,
// into `into` when given; `count` counts them either way. Displays and
// bargraphs are the processor's own outputs and are not shared.
class CellList : public IgnoringUI {
public:
    explicit CellList(float** into, int room) : into_(into), room_(room) {}
    int count = 0;

    void addButton(const char*, float* cell) override { add(cell); }
    void addToggleButton(const char*, float* cell) override { add(cell); }
    void addCheckButton(const char*, float* cell) override { add(cell); }
    void addVerticalSlider(const char*, float* cell, float, float, float, float) override { add(cell); }
    void addHorizontalSlider(const char*, float* cell, float, float, float, float) override { add(cell); }
    void addNumEntry(const char*, float* cell, float, float, float, float) override { add(cell); }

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

bool dorva_resize(dorva_channels* set, dsp* first, int32_t rate, int nchans) {
    int want = nchans > 1 ? nchans - 1 : 0;
    if (want <= set->n_extra) {
        for (int k = want; k < set->n_extra; k++) release(set->extra[k]);
        set->n_extra = want;
        if (want == 0) {
            free(set->extra);
            set->extra = nullptr;
        }
        return true;
    }
    if (!set->cells) {
        CellList counting(nullptr, 0);
        if (!declare(first, counting)) return false;
        set->cells = listcells(first, counting.count);
        if (!set->cells) return false;
        set->n_cells = counting.count;
    }
    dorva_extra* grown = (dorva_extra*)malloc(size_t(want) * sizeof(dorva_extra));
    if (!grown) return false;
    if (set->n_extra > 0) memcpy(grown, set->extra, size_t(set->n_extra) * sizeof(dorva_extra));
    for (int k = set->n_extra; k < want; k++) {
        // A fresh shifter at the rate the first runs at, with the current
        // control values.
        dorva_extra& e = grown[k];
        e.proc = dorva_newproc();
        e.cells = nullptr;
        if (e.proc) {
            e.proc->init(rate);
            e.cells = listcells(e.proc, set->n_cells);
        }
        if (!e.cells) {
            for (int made = set->n_extra; made <= k; made++) release(grown[made]);
            free(grown);
            return false;
        }
        for (int i = 0; i < set->n_cells; i++) *e.cells[i] = *set->cells[i];
    }
    free(set->extra);
    set->extra = grown;
    set->n_extra = want;
    return true;
}

void dorva_freewires(dorva_channels* set, const dorva_first& first) {
    if (set->wires != &set->own) free(set->wires);
    set->wires = nullptr;
    // The first channel's input vectors may have been in that block.
    if (first.in_vecs)
        for (int i = 0; i < first.n_in; i++) first.in_vecs[i] = nullptr;
}

bool dorva_rewire(dorva_channels* set, const dorva_first& first, t_signal** sp, int n) {
    dorva_freewires(set, first);
    const int C = set->count;
    if (dorva_floats && C == 1) {
        // The first channel's own vectors: Pd's input vectors go to the
        // processor.
        for (int i = 0; i < first.n_in; i++) first.in_vecs[i] = (float*)(void*)sp[1 + i]->s_vec;
        set->own = {first.proc, first.in_vecs, (t_sample**)(void*)first.in_vecs, first.scratch,
                    (t_sample**)(void*)first.scratch, first.out_vecs, nullptr};
        set->wires = &set->own;
        return true;
    }
    const size_t len = n > 0 ? size_t(n) : 1, ins = size_t(first.n_in), outs = size_t(first.n_out);
    // Several outputs bypassed with as many inputs copy through buffers of
    // Pd's own samples, as an output may be another input's vector.
    const size_t held = first.n_in == first.n_out && first.n_out > 1 ? outs : 0;
    Parts parts;
    // The wires come first: the block is released through set->wires.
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
        w.proc = c == 0 ? first.proc : set->extra[c - 1].proc;
        w.cells = c == 0 ? nullptr : set->extra[c - 1].cells;
        w.in = (float**)(void*)(block + at_in) + size_t(c) * ins;
        w.dry = (t_sample**)(void*)(block + at_dry) + size_t(c) * ins;
        w.scratch = (float**)(void*)(block + at_scratch) + size_t(c) * outs;
        w.hold = (t_sample**)(void*)(block + at_hold) + size_t(c) * outs;
        w.out = (t_sample**)(void*)(block + at_out) + size_t(c) * outs;
        for (size_t i = 0; i < ins; i++) {
            // An input with fewer channels gives channel c modulo its count.
            const t_signal* s = sp[1 + i];
            w.dry[i] = s->s_vec + size_t(c % dorva_nchans(s)) * size_t(n > 0 ? n : 0);
            if constexpr (dorva_floats)
                w.in[i] = (float*)(void*)w.dry[i];
            else
                w.in[i] = (float*)(void*)(block + at_conv) + (size_t(c) * ins + i) * len;
        }
        for (size_t j = 0; j < outs; j++) {
            const size_t offset = size_t(c) * size_t(n > 0 ? n : 0);
            w.scratch[j] = first.scratch[j] + offset;
            w.out[j] = first.out_vecs[j] + offset;
            if constexpr (dorva_floats)
                w.hold[j] = (t_sample*)(void*)w.scratch[j];
            else
                w.hold[j] = held ? (t_sample*)(void*)(block + at_held) + (size_t(c) * outs + j) * len : nullptr;
        }
    }
    for (size_t i = 0; i < ins; i++) first.in_vecs[i] = wires[0].in[i];
    set->wires = wires;
    return true;
}

void dorva_freechannels(dorva_channels* set, const dorva_first& first) {
    for (int k = 0; k < set->n_extra; k++) release(set->extra[k]);
    free(set->extra);
    free(set->cells);
    dorva_freewires(set, first);
}
