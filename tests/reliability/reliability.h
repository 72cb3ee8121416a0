// Shared by the fault-injection and real-time safety tests: one object in
// the stand-in host, driven through creation, DSP starts, blocks and
// messages, with the heap monitor watching the code under test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host_test.h"

namespace rel {

inline t_class* zclass() {
    static t_class* c = [] {
        z_varmo_tilde_setup();
        return dorva_class;
    }();
    return c;
}

// One object and the signals of its current DSP run.
struct Object {
    Object() = default;
    explicit Object(const std::vector<t_atom>& args) { create(args); }
    ~Object() { destroy(); }
    void create(const std::vector<t_atom>& args) { x = (t_dorva*)fakepd::create(zclass(), args); }
    void destroy() {
        if (x) fakepd::destroy(&x->obj.ob_pd);
        x = nullptr;
    }

    // The signals of the next DSP start, of `nchans` channels each, made
    // apart from it so that an armed allocation failure hits the object and
    // not the test.
    void prepare(int n, float sr, int nchans = 1) { signals.reset(new Signals(3, n, sr, nchans)); }
    void start() { fakepd::dsp(&x->obj.ob_pd, signals->pointers); }
    void dsp(int n, float sr, int nchans = 1) {
        prepare(n, sr, nchans);
        start();
    }

    // One block: a sine into every channel of the processor's inlet, stale
    // garbage in the leftmost inlet and in the output vector (Pd reuses
    // vectors), then the chain once. Returns the output, every channel.
    const Samples& block() {
        Signals& s = *signals;
        for (std::size_t i = 0; i < s[1].size(); ++i) {
            s[0][i] = 1000.0f;
            s[1][i] = std::sin(0.05f * float(t++));
            s[2][i] = 777.0f;
        }
        EXPECT_TRUE(fakepd::tick());
        return s[2];
    }

    void send(const char* selector, const std::vector<t_atom>& args = {}) {
        fakepd::send(&x->obj.ob_pd, gensym(selector), args);
    }

    t_dorva* x = nullptr;
    std::unique_ptr<Signals> signals;
    long t = 0;
};

inline bool allZero(const Samples& v) {
    for (float f : v)
        if (f != 0.0f) return false;
    return true;
}

inline bool allFinite(const Samples& v) {
    for (float f : v)
        if (!std::isfinite(f)) return false;
    return true;
}

}  // namespace rel
