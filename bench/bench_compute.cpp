// compute() cost per sample and the real-time factor at 48 kHz, for a few
// ("chunk", "pitch") settings and block lengths.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "z_varmo.h"

namespace {

void BM_compute(benchmark::State& state) {
    const int block = int(state.range(0));
    auto proc = std::make_unique<z_varmo>();
    proc->init(48000);
    proc->chunk = float(state.range(1));
    proc->pitch = float(state.range(2));

    std::vector<float> in(block), out(block);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (float& x : in) x = noise(rng);
    float* ins[] = {in.data()};
    float* outs[] = {out.data()};

    for (auto _ : state) {
        proc->compute(block, ins, outs);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double samples = double(state.iterations()) * block;
    state.SetItemsProcessed(int64_t(samples));
    // ns per sample, and how many times faster than real time at 48 kHz.
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rt_factor_48k"] =
        benchmark::Counter(samples / 48000.0, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_compute)
    ->ArgNames({"block", "chunk", "pitch"})
    ->ArgsProduct({{64, 1024}, {2000}, {70, -120}})
    ->Args({64, 1, 0})
    ->Args({64, 4000, 120})
    ->Args({1024, 4000, 120});

BENCHMARK_MAIN();
