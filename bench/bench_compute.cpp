// compute() cost per sample, the fast processor against the straightforward
// per-sample loop kept in the tests, side by side in one run, for block
// lengths 1 to 8192 and a few ("chunk", "pitch") settings. The fast one runs
// in the build of its vector code picked at load (AVX2 with FMA on most x86
// CPUs), in the AVX2 build without FMA, and in the baseline SSE2 one that
// every x86 CPU runs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "lanes.h"
#include "noise_block.h"
#include "reference_compute.h"
#include "z_varmo.h"

namespace {

enum Impl { kFast, kFastAvx2, kFastBaseline, kStraightforward };

template <Impl impl>
void BM_compute(benchmark::State& state, int block, int chunk, int pitch) {
    auto proc = std::make_unique<z_varmo>();
    proc->init(48000);
    proc->chunk = float(chunk);
    proc->pitch = float(pitch);
    const zv::LaneBuild before = zv::laneBuild();
    if (impl == kFastBaseline) zv::useLaneBuild(zv::LaneBuild::baseline);
    if (impl == kFastAvx2 && !zv::useLaneBuild(zv::LaneBuild::avx2)) {
        state.SkipWithError("no AVX2 on this CPU");
        return;
    }

    NoiseBlock b(block);

    for (auto _ : state) {
        if (impl == kStraightforward)
            reference::compute(*proc, block, b.in.data(), b.out.data());
        else
            proc->compute(block, b.ins, b.outs);
        benchmark::DoNotOptimize(b.out.data());
        benchmark::ClobberMemory();
    }
    zv::useLaneBuild(before);
    const double samples = double(state.iterations()) * block;
    state.SetItemsProcessed(int64_t(samples));
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // How many times faster than real time at 48 kHz.
    state.counters["rt_factor_48k"] = benchmark::Counter(samples / 48000.0, benchmark::Counter::kIsRate);
}

}  // namespace

// Each setting's three versions next to one another; run with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=N to
// spread the noise of a shared machine evenly over them.
int main(int argc, char** argv) {
    struct Setting {
        int block, chunk, pitch;
    };
    std::vector<Setting> settings;
    for (int block : {1, 8, 64, 1024, 8192})
        for (int pitch : {70, -120}) settings.push_back({block, 2000, pitch});
    for (int block : {64, 1024})
        for (int chunk : {4000, 200, 16})
            for (int pitch : {120, -35}) settings.push_back({block, chunk, pitch});
    settings.push_back({64, 1, 0});

    for (const Setting& s : settings) {
        const std::string args = "/block:" + std::to_string(s.block) + "/chunk:" + std::to_string(s.chunk) +
                                 "/pitch:" + std::to_string(s.pitch);
        benchmark::RegisterBenchmark(("fast" + args).c_str(), BM_compute<kFast>, s.block, s.chunk, s.pitch);
        benchmark::RegisterBenchmark(("fast_avx2" + args).c_str(), BM_compute<kFastAvx2>, s.block, s.chunk,
                                     s.pitch);
        benchmark::RegisterBenchmark(("fast_sse2" + args).c_str(), BM_compute<kFastBaseline>, s.block, s.chunk,
                                     s.pitch);
        benchmark::RegisterBenchmark(("straightforward" + args).c_str(), BM_compute<kStraightforward>, s.block,
                                     s.chunk, s.pitch);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
