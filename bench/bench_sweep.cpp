// compute() cost per sample over the whole parameter space, in blocks of 64
// (Pd's): every cell of a grid of "pitch" (inside its range -120 to 120 and
// far beyond, where the sweep runs faster than a sample) by "chunk" (1 to
// 10000), noise in. Then the kinds of input that must cost what noise costs:
// subnormal noise, a tiny constant and a decay into silence, which the delay
// line keeps as zeros once they fall below the normal range.
//
// An argument naming a build of the vector code (baseline, avx2, avx2+fma)
// runs that one where the CPU has it; the others are Google Benchmark's.
// bench/heatmap.py draws the cells of a run's JSON output (--benchmark_out)
// as a heat map.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lanes.h"
#include "z_varmo.h"

namespace {

constexpr int kBlock = 64;

enum class Input { noise, subnormal, tiny, decay };

// A stretch of input long enough that the blocks do not repeat within a
// sweep of the taps; the object is fed it block by block, round and round.
std::vector<float> inputOf(Input kind) {
    std::vector<float> x(1 << 16);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float n = noise(rng);
        switch (kind) {
            case Input::noise: x[i] = n; break;
            case Input::subnormal: x[i] = n * 1e-39f; break;
            case Input::tiny: x[i] = 1e-40f; break;
            // A decay from full scale to below the smallest subnormal: most
            // of it lies below 1e-30, a tail of a reverb's or a filter's.
            case Input::decay: x[i] = n * std::exp(-float(i) * (110.0f / float(x.size()))); break;
        }
    }
    return x;
}

void BM_cell(benchmark::State& state, float chunk, float pitch, Input kind) {
    auto proc = std::make_unique<z_varmo>();
    proc->init(48000);
    proc->chunk = chunk;
    proc->pitch = pitch;
    std::vector<float> in = inputOf(kind), out(kBlock);
    // One pass over the input to fill the delay line as in a steady state.
    std::size_t at = 0;
    float* outs[] = {out.data()};
    for (; at < in.size(); at += kBlock) {
        float* ins[] = {in.data() + at};
        proc->compute(kBlock, ins, outs);
    }
    at = 0;
    for (auto _ : state) {
        float* ins[] = {in.data() + at};
        proc->compute(kBlock, ins, outs);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        at = (at + kBlock) % in.size();
    }
    const double samples = double(state.iterations()) * kBlock;
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::string number(float x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(x));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int a = 0; a < argc; ++a) {
        bool named = false;
        for (zv::LaneBuild build : zv::kLaneBuilds)
            if (a > 0 && std::strcmp(argv[a], zv::laneBuildName(build)) == 0) named = zv::useLaneBuild(build) || true;
        if (!named) rest.push_back(argv[a]);
    }
    // Inside the range: every 20 from -120 to 120, and 70; beyond it, up to
    // where the power overflows (about 15360) and past.
    std::vector<float> pitches;
    for (int p = -120; p <= 120; p += 20) pitches.push_back(float(p));
    for (float p : {-1e5f, -1000.0f, -240.0f, 70.0f, 200.0f, 500.0f, 1000.0f, 3000.0f, 15000.0f, 1e5f})
        pitches.push_back(p);
    const float chunks[] = {1, 2, 3, 4, 8, 16, 24, 32, 48, 64, 100, 200, 500, 2048, 10000};
    for (float pitch : pitches)
        for (float chunk : chunks)
            benchmark::RegisterBenchmark(("cell/pitch:" + number(pitch) + "/chunk:" + number(chunk)).c_str(),
                                         BM_cell, chunk, pitch, Input::noise);
    const struct {
        const char* name;
        Input kind;
    } inputs[] = {{"noise", Input::noise}, {"subnormal", Input::subnormal}, {"tiny", Input::tiny},
                  {"decay", Input::decay}};
    for (const auto& i : inputs)
        benchmark::RegisterBenchmark((std::string("input/") + i.name + "/pitch:70/chunk:2048").c_str(), BM_cell,
                                     2048.0f, 70.0f, i.kind);
    benchmark::AddCustomContext("lane_build", zv::laneBuildName(zv::laneBuild()));
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
