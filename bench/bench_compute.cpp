// compute() cost per sample, the fast processor against the straightforward
// per-sample loop kept in the tests, side by side in one run, for block
// lengths 1 to 8192 and a few ("chunk", "pitch") settings. The fast one runs
// in both builds of its vector code (AVX2 where the CPU has it, and the
// baseline SSE2 one that every x86 CPU runs).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "lanes.h"
#include "reference_compute.h"
#include "z_varmo.h"

namespace {

enum Impl { kFast, kFastBaseline, kStraightforward };

template <Impl impl>
void BM_compute(benchmark::State& state) {
    const int block = int(state.range(0));
    auto proc = std::make_unique<z_varmo>();
    proc->init(48000);
    proc->chunk = float(state.range(1));
    proc->pitch = float(state.range(2));
    const zv::LaneBuild before = zv::laneBuild();
    if (impl == kFastBaseline) zv::useLaneBuild(zv::LaneBuild::baseline);

    std::vector<float> in(block), out(block);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (float& x : in) x = noise(rng);
    float* ins[] = {in.data()};
    float* outs[] = {out.data()};

    for (auto _ : state) {
        if (impl == kStraightforward)
            reference::compute(*proc, block, in.data(), out.data());
        else
            proc->compute(block, ins, outs);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    zv::useLaneBuild(before);
    const double samples = double(state.iterations()) * block;
    state.SetItemsProcessed(int64_t(samples));
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void settings(benchmark::internal::Benchmark* b) {
    b->ArgNames({"block", "chunk", "pitch"});
    b->ArgsProduct({{1, 8, 64, 1024, 8192}, {2000}, {70, -120}});
    b->ArgsProduct({{64, 1024}, {4000, 200, 16}, {120, -35}});
    b->Args({64, 1, 0});
}

}  // namespace

BENCHMARK_TEMPLATE(BM_compute, kFast)->Name("fast")->Apply(settings);
BENCHMARK_TEMPLATE(BM_compute, kFastBaseline)->Name("fast_sse2")->Apply(settings);
BENCHMARK_TEMPLATE(BM_compute, kStraightforward)->Name("straightforward")->Apply(settings);

BENCHMARK_MAIN();
