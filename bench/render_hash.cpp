// Renders a fixed stretch of noise through the processor, with the controls
// changing between blocks of varying lengths (absurd values included), and
// prints a hash of every output sample and of the final state. Built for each
// target by bench/cross-check.sh: equal hashes mean bit-identical audio.
// An argument naming a build of the vector code (baseline, avx2, avx2+fma)
// runs that one where the CPU has it; the line printed names the one that ran.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lanes.h"
#include "z_varmo.h"

namespace {

struct Rng {  // a fixed generator, the same on every target
    std::uint64_t s = 0x9E3779B97F4A7C15u;
    std::uint32_t next() {
        s = s * 6364136223846793005u + 1442695040888963407u;
        return std::uint32_t(s >> 33);
    }
    float unit() { return float(next() >> 8) * 0x1p-24f; }  // [0, 1)
};

struct Hash {
    std::uint64_t h = 0xcbf29ce484222325u;
    void add(const void* p, std::size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3u;
    }
};

}  // namespace

int main(int argc, char** argv) {
    bool in_range = false;
    for (int a = 1; a < argc; ++a) {
        for (zv::LaneBuild build : zv::kLaneBuilds)
            if (std::strcmp(argv[a], zv::laneBuildName(build)) == 0) zv::useLaneBuild(build);
        if (std::strcmp(argv[a], "in-range") == 0) in_range = true;
    }
    const float chunks[] = {2000, 4000, 200, 16, 1, 3, 8192, 1024, 0.5f, -5, 1e30f, 30000};
    const float pitches[] = {70, -120, 120, -35, 0, 7.5f, -0.001f, 500, 1e6f, 15200, -240, 33.3f};
    Rng rng;
    auto p = std::make_unique<z_varmo>();
    p->init(44100);
    static float in[8192], out[8192];
    Hash hash;
    long samples = 0;
    for (int block = 0; block < 3000; ++block) {
        p->chunk = rng.next() % 4 || in_range ? 1.0f + 9999.0f * rng.unit() : chunks[rng.next() % 12];
        p->pitch = rng.next() % 4 || in_range ? 240.0f * rng.unit() - 120.0f : pitches[rng.next() % 12];
        const int n = rng.next() % 3 ? 64 : 1 + int(rng.next() % 2048);
        for (int i = 0; i < n; ++i) in[i] = 2.0f * rng.unit() - 1.0f;
        float* ins[] = {in};
        float* outs[] = {out};
        p->compute(n, ins, outs);
        hash.add(out, sizeof(float) * n);
        samples += n;
    }
    hash.add(p->phase, sizeof p->phase);
    hash.add(&p->write_pos, sizeof p->write_pos);
    hash.add(p->delay_line, sizeof p->delay_line);
    std::printf("%016llx  %ld samples, lane build %s\n", (unsigned long long)hash.h, samples,
                zv::laneBuildName(zv::laneBuild()));
    return 0;
}
