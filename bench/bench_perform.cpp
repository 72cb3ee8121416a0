// The plug-in's perform routine per block, driven through the stand-in host
// of tests/host: steadily bypassed, in a crossfade block and steadily active,
// side by side with a plain copy of the block (the floor for the bypass).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "audio.h"
#include "dorva.h"
#include "fake_pd.h"
#include "z_varmo.h"

namespace {

enum State { kBypassed, kCrossfade, kActive };

// One object with its DSP chain built over n-sample vectors.
struct Object {
    explicit Object(int n) : vecs(3, std::vector<float>(n)), sigs(3) {
        fakepd::reset();
        z_varmo_tilde_setup();
        x = (t_dorva*)fakepd::create(dorva_class, {});
        fakepd::send(&x->obj.ob_pd, gensym("chunk"), {fakepd::float_atom(2000)});
        fakepd::send(&x->obj.ob_pd, gensym("pitch"), {fakepd::float_atom(70)});
        std::vector<t_signal*> pointers;
        for (int i = 0; i < 3; ++i) {
            sigs[i].s_n = n;
            sigs[i].s_vec = vecs[i].data();
            sigs[i].s_sr = 44100;
            sigs[i].s_nchans = 1;  // the stand-in host plays a Pd with multichannel signals
            pointers.push_back((t_signal*)(void*)&sigs[i]);
        }
        for (int i = 0; i < n; ++i) vecs[1][i] = float((i * 7919) % 2001) / 1000.0f - 1.0f;
        fakepd::dsp(&x->obj.ob_pd, pointers);
    }
    ~Object() {
        fakepd::destroy(&x->obj.ob_pd);
        fakepd::reset();
    }
    t_dorva* x;
    std::vector<std::vector<float>> vecs;
    std::vector<fakepd_signal> sigs;
};

template <State state>
void BM_perform(benchmark::State& st) {
    const int n = int(st.range(0));
    Object o(n);
    o.x->active = state == kBypassed ? 0 : 1;
    o.x->fade_left = 0;
    t_int words[3] = {0, t_int(o.x), t_int(n)};
    for (auto _ : st) {
        if (state == kCrossfade) o.x->fade_left = o.x->fade_blocks;  // every block a first crossfade block
        dorva_perform(words);
        benchmark::ClobberMemory();
    }
    st.counters["ns_per_block"] =
        benchmark::Counter(double(st.iterations()) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_copy(benchmark::State& st) {
    const int n = int(st.range(0));
    std::vector<float> in(n, 0.5f), out(n);
    for (auto _ : st) {
        std::memcpy(out.data(), in.data(), n * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    st.counters["ns_per_block"] =
        benchmark::Counter(double(st.iterations()) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_copy)->Name("copy")->ArgName("block")->Arg(64)->Arg(1024);
BENCHMARK_TEMPLATE(BM_perform, kBypassed)->Name("bypassed")->ArgName("block")->Arg(64)->Arg(1024);
BENCHMARK_TEMPLATE(BM_perform, kCrossfade)->Name("crossfade")->ArgName("block")->Arg(64)->Arg(1024);
BENCHMARK_TEMPLATE(BM_perform, kActive)->Name("active")->ArgName("block")->Arg(64)->Arg(1024);

BENCHMARK_MAIN();
