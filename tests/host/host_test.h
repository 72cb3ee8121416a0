// Shared fixture of the host-binding tests: the class registered with the
// stand-in host, objects made and destroyed as Pd does, DSP starts with
// signal buffers owned by the test, and a stand-in processor.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PdUI.h"
#include "audio.h"
#include "convert.h"
#include "dorva.h"
#include "fade.h"
#include "messages.h"
#include "multichannel.h"
#include "fake_pd.h"
#include "z_varmo.h"

// Pd's samples: floats, or doubles in a double-precision Pd.
using Samples = std::vector<t_sample>;

// The signals of one DSP start: entry 0 the leftmost inlet, then the
// processor's inputs, then its outputs, each with its own buffer of `nchans`
// channels of n samples.
struct Signals {
    Signals(int count, int n, float sr, int nchans = 1)
        : buffers(count, Samples(size_t(n) * size_t(nchans))), signals(count) {
        for (int i = 0; i < count; i++) {
            signals[i].s_n = n;
            signals[i].s_vec = buffers[i].data();
            signals[i].s_sr = sr;
            signals[i].s_nchans = nchans;
            pointers.push_back((t_signal*)(void*)&signals[i]);
        }
    }
    Samples& operator[](int i) { return buffers[i]; }
    // Makes signal `to` use the buffer of signal `from`, as Pd may give an
    // output the vector of an input.
    void share(int to, int from) { signals[to].s_vec = signals[from].s_vec; }
    // Signal i as the plug-in left it (an outlet's may have been replaced).
    const fakepd_signal& operator()(int i) const { return *(const fakepd_signal*)(const void*)pointers[i]; }
    std::vector<Samples> buffers;
    std::vector<fakepd_signal> signals;
    std::vector<t_signal*> pointers;
};

// A processor that writes `value` into every output and counts its calls;
// it declares whatever `declare` declares.
struct Stub : dsp {
    int ins = 1, outs = 1;
    float value = 0.0f;
    int calls = 0, inits = 0, rate = 0;
    float cells[8] = {};
    std::function<void(UI*, float*)> declare = [](UI* ui, float* cells) {
        ui->addVerticalSlider("gain", &cells[0], 0, 0, 1, 0);
    };
    int getNumInputs() override { return ins; }
    int getNumOutputs() override { return outs; }
    void buildUserInterface(UI* ui) override { declare(ui, cells); }
    void init(int r) override {
        rate = r;
        ++inits;
        for (float& c : cells) c = 0.0f;
    }
    void compute(int n, float**, float** out) override {
        ++calls;
        for (int j = 0; j < outs; j++)
            for (int i = 0; i < n; i++) out[j][i] = value;
    }
};

class Host : public ::testing::Test {
protected:
    void SetUp() override {
        fakepd::reset();
        z_varmo_tilde_setup();
        fakepd::reset();
    }
    void TearDown() override {
        for (t_dorva* x : made) fakepd::destroy(&x->obj.ob_pd);
        fakepd::reset();
    }

    t_dorva* make(const std::vector<t_atom>& args = {}) {
        t_dorva* x = (t_dorva*)fakepd::create(dorva_class, args);
        made.push_back(x);
        return x;
    }

    // Replaces the object's processor and control table by `p` and a table
    // that `p` fills, with arrays sized to p's counts, as if the object had
    // been created around it. Returns p.
    template <typename P>
    P* install(t_dorva* x, P* p) {
        dorva_free(x);
        x->label = new std::string("z_varmo~");
        x->proc = p;
        x->ui = new PdUI(nullptr);
        x->n_in = p->getNumInputs();
        x->n_out = p->getNumOutputs();
        x->in_vecs = (float**)malloc(x->n_in * sizeof(float*));
        x->out_vecs = (t_sample**)malloc(x->n_out * sizeof(t_sample*));
        x->scratch = (float**)calloc(x->n_out, sizeof(float*));
        p->init(44100);
        p->buildUserInterface(x->ui);
        return p;
    }

    // Sends a message to the object from a patch.
    void send(t_dorva* x, const char* selector, const std::vector<t_atom>& args = {}) {
        fakepd::send(&x->obj.ob_pd, gensym(selector), args);
    }

    void dsp(t_dorva* x, Signals& s) { fakepd::dsp(&x->obj.ob_pd, s.pointers); }

    std::vector<t_dorva*> made;
};

inline t_atom F(t_float f) { return fakepd::float_atom(f); }
inline t_atom S(const char* s) { return fakepd::symbol_atom(s); }

// After a DSP start of `nchans` channels for which memory failed: block after
// block every channel of the outlet is silent, whatever the vector held
// before (`block` leaves stale samples there, runs one block and returns the
// outlet's samples); one line tied to the object says so when there are
// several channels; nothing points into the wiring that went; and the
// further shifters are those there were (`kept`) or all those the start
// wanted (`wanted`), never some broken number.
template <typename Block>
void expectSilentWithoutMemory(const t_dorva* x, const char* label, int nchans, int kept, int wanted, Block block) {
    for (int b = 0; b < 3; b++) {
        const Samples out = block();
        for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], 0.0f) << "sample " << i << " of block " << b;
    }
    if (nchans > 1) {
        ASSERT_EQ(fakepd::lines().size(), 1u);
        EXPECT_TRUE(fakepd::lines()[0].error);
        EXPECT_EQ(fakepd::lines()[0].object, x);
        EXPECT_EQ(fakepd::lines()[0].text, std::string("[dorva] ") + label + ": no memory for " +
                                               std::to_string(nchans) + " channels, silent until the next DSP start");
    } else {
        EXPECT_TRUE(fakepd::lines().empty());
    }
    EXPECT_TRUE(x->channels.n_extra == kept || x->channels.n_extra == wanted) << x->channels.n_extra;
    EXPECT_EQ(x->channels.wires, nullptr);
    if (x->n_in > 0) {
        EXPECT_EQ(x->in_vecs[0], nullptr);
    }
}
