// Runs compute over a fixed stretch of noise, for instruction counts under
// callgrind (whose timings mean nothing):
//   valgrind --tool=callgrind --toggle-collect="*run_blocks*"
//     build-perf/bench/count_compute fast|avx2|sse2|straightforward BLOCK CHUNK PITCH [SAMPLES]
// Instructions per sample = the Ir total / SAMPLES (default 2^20).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "lanes.h"
#include "reference_compute.h"
#include "z_varmo.h"

namespace {

// Kept out of line so that its name survives as a symbol for callgrind's toggle pattern to match;
// inlined into main, nothing would be counted.
__attribute__((noinline)) void run_blocks(z_varmo& proc, bool straightforward, int block, long samples,
                                          float* in, float* out) {
    float* ins[] = {in};
    float* outs[] = {out};
    // Runs whole blocks only, so the total rounds up: block 1000 with the default 1048576 samples
    // makes 1049 calls, 1049000 samples. A block that divides SAMPLES keeps the per-sample figure
    // exact.
    for (long done = 0; done < samples; done += block) {
        if (straightforward)
            reference::compute(proc, block, in, out);
        else
            proc.compute(block, ins, outs);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s fast|avx2|sse2|straightforward BLOCK CHUNK PITCH [SAMPLES]\n", argv[0]);
        return 2;
    }
    const bool straightforward = std::strcmp(argv[1], "straightforward") == 0;
    // Any other first word, "fast" included, keeps the build picked at load.
    if (std::strcmp(argv[1], "sse2") == 0) zv::useLaneBuild(zv::LaneBuild::baseline);
    if (std::strcmp(argv[1], "avx2") == 0) zv::useLaneBuild(zv::LaneBuild::avx2);
    const int block = std::atoi(argv[2]);
    const long samples = argc > 5 ? std::atol(argv[5]) : 1L << 20;

    auto proc = std::make_unique<z_varmo>();
    proc->init(48000);
    proc->chunk = float(std::atof(argv[3]));
    proc->pitch = float(std::atof(argv[4]));
    std::vector<float> in(block), out(block);
    // The fixed seed gives each run the same noise, so counts for different versions compare like
    // with like.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (float& x : in) x = noise(rng);

    // Setup stays outside this call and out of the count. Every block replays the same input,
    // while the processor's state carries on.
    run_blocks(*proc, straightforward, block, samples, in.data(), out.data());
    // Names the build in force, which shows whether a requested one took effect.
    std::printf("%s block %d chunk %s pitch %s: %ld samples, lane build %s, out[0] %g\n", argv[1], block,
                argv[3], argv[4], samples, zv::laneBuildName(zv::laneBuild()),
                double(out[0]));
    return 0;
}
