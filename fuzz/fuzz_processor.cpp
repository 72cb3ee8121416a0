// Fuzzes the pitch shifter: arbitrary control values, rates, block lengths
// and input blocks. For finite input every output sample must be finite and
// every sample of the block must be written; ASan and UBSan watch the
// buffers and the delay line indexing.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "lanes.h"
#include "z_varmo.h"

namespace {

void fail(const char* what, int block, int i, float v) {
    std::fprintf(stderr, "processor fuzzer: %s (block %d, sample %d, value %g)\n", what, block, i, double(v));
    std::abort();
}

int pickRate(zvfuzz::Input& in) {
    static const int rates[] = {44100, 48000, 96000, 22050, 8000, 192000, 1, 0, -1, -44100};
    std::uint8_t k = in.byte();
    if (k < 2 * sizeof rates / sizeof rates[0]) return rates[k % (sizeof rates / sizeof rates[0])];
    return static_cast<int>(in.u32());
}

// ZV_FUZZ_TRACE=1 prints what an input does, to turn a crash into a test.
const bool trace = std::getenv("ZV_FUZZ_TRACE") != nullptr;

}  // namespace

// The build of the vector code that runs (scripts/reliability.sh checks it).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::fprintf(stderr, "vector build: %s\n", zv::laneBuildName(zv::laneBuild()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zvfuzz::Input in(data, size);
    auto proc = std::make_unique<z_varmo>();
    const int first_rate = pickRate(in);
    proc->init(first_rate);
    if (trace) std::fprintf(stderr, "init %d\n", first_rate);

    bool finite_input = true;  // no non-finite sample fed since the last init
    int block = 0;
    while (!in.empty()) {
        switch (in.byte() % 6) {
            case 0:
                proc->chunk = in.interestingFloat();
                if (trace) std::fprintf(stderr, "chunk %.9g\n", double(proc->chunk));
                break;
            case 1:
                proc->pitch = in.interestingFloat();
                if (trace) std::fprintf(stderr, "pitch %.9g\n", double(proc->pitch));
                break;
            case 2: {
                const int rate = pickRate(in);
                proc->init(rate);
                if (trace) std::fprintf(stderr, "init %d\n", rate);
                finite_input = true;
                break;
            }
            case 3:
            case 4: {
                // A block: its length, then how its samples are made.
                int n = in.u16() % 8193;
                if (in.byte() & 0x80) n = -n;  // counts of 0 or less do nothing
                const std::uint8_t mode = in.byte();
                const bool in_place = mode & 1;
                const bool raw = (mode & 6) == 6;  // raw floats: NaN, inf and huge ones may enter
                const std::size_t len = n > 0 ? std::size_t(n) : 0;
                // Exactly sized buffers, so that an overrun is an ASan report.
                std::vector<float> ibuf(len), obuf(len, __builtin_nanf(""));
                float seed = in.rawFloat();
                for (std::size_t i = 0; i < len; ++i) {
                    float x = in.empty() ? seed * float(i % 7) : in.rawFloat();
                    if (!raw) x = zvfuzz::boundedSample(x);
                    // Two taps of samples near the float limit may overflow:
                    // only bounded input promises finite output.
                    if (!(std::fabs(x) <= 1e6f)) finite_input = false;
                    ibuf[i] = x;
                }
                float* ins[1] = {ibuf.data()};
                float* outs[1] = {in_place ? ibuf.data() : obuf.data()};
                if (len == 0) ins[0] = outs[0] = nullptr;
                if (trace) {
                    std::fprintf(stderr, "block %d: compute %d%s, inputs", block, n, in_place ? " in place" : "");
                    for (std::size_t i = 0; i < len && i < 16; ++i) std::fprintf(stderr, " %a", double(ibuf[i]));
                    std::fprintf(stderr, len > 16 ? " ...\n" : "\n");
                }
                proc->compute(n, ins, outs);
                if (finite_input) {
                    for (std::size_t i = 0; i < len; ++i)
                        if (!zvfuzz::isFinite(outs[0][i])) fail("non-finite output", block, int(i), outs[0][i]);
                }
                ++block;
                break;
            }
            case 5: {
                // A run of small blocks at the current settings.
                int blocks = 1 + in.byte() % 64;
                int n = 1 + in.byte() % 256;
                if (trace) std::fprintf(stderr, "blocks %d to %d: compute %d of (k %% 97) - 48\n", block, block + blocks - 1, n);
                std::vector<float> buf(std::size_t(n) * 2);
                for (int b = 0; b < blocks; ++b) {
                    for (int i = 0; i < n; ++i) buf[std::size_t(i)] = float((b * n + i) % 97) - 48.0f;
                    float* ins[1] = {buf.data()};
                    float* outs[1] = {buf.data() + n};
                    proc->compute(n, ins, outs);
                    if (finite_input)
                        for (int i = 0; i < n; ++i)
                            if (!zvfuzz::isFinite(outs[0][i])) fail("non-finite output", block, i, outs[0][i]);
                    ++block;
                }
                break;
            }
        }
    }
    return 0;
}
