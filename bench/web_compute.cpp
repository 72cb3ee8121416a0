// compute() cost per sample for the web build against the native baseline:
// this one program built natively (the SSE2 baseline build of the vector
// code, which every x86 CPU runs) and for wasm (SIMD, and scalar), run side
// by side by bench/run-web-bench.sh. Blocks of 128 samples (a render quantum
// of Web Audio); each setting's figure is the median of 15 runs of 2^20
// samples. (Google Benchmark has no wasm build here.)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "lanes.h"
#include "noise_block.h"
#include "z_varmo.h"

int main() {
    struct Setting {
        int chunk, pitch;
    };
    const Setting settings[] = {{2000, 70}, {2000, -120}, {200, 120}, {4000, -35}};
    const int block = 128, blocks = (1 << 20) / block, runs = 15;
    zv::useLaneBuild(zv::LaneBuild::baseline);
    NoiseBlock noise(block);
    volatile float sink = 0;
    for (const Setting& s : settings) {
        auto proc = std::make_unique<z_varmo>();
        proc->init(48000);
        proc->chunk = float(s.chunk);
        proc->pitch = float(s.pitch);
        std::vector<double> ns;
        for (int r = 0; r < runs; ++r) {
            const auto start = std::chrono::steady_clock::now();
            for (int b = 0; b < blocks; ++b) proc->compute(block, noise.ins, noise.outs);
            const auto end = std::chrono::steady_clock::now();
            sink = sink + noise.out[0];
            ns.push_back(std::chrono::duration<double, std::nano>(end - start).count() / (double(blocks) * block));
        }
        std::sort(ns.begin(), ns.end());
        std::printf("chunk %d pitch %d: %.2f ns/sample (%s)\n", s.chunk, s.pitch, ns[runs / 2],
                    zv::laneBuildName(zv::laneBuild()));
    }
    return 0;
}
