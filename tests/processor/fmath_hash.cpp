// Hashes of the processor's cosine and power of two over every float argument
// that the exhaustive test checks (|x| up to 1.5 pi for the cosine, up to 151
// for the power), and of each vector build's cosine (|x| up to pi) that this
// CPU runs. The exhaustive test proves the results right for one compiler,
// against quad-precision references that other compilers cannot compute;
// equal hashes carry that proof to any other build of the same sources.
//   fmath_hash [THREADS [STRIDE]]
// STRIDE n > 1 hashes every n-th argument of each range only, from its
// first: for a build that runs under an emulator, where the whole ranges
// take minutes, against the same STRIDE of a native build.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "float_bits.h"
#include "fmath.h"
#include "lanes.h"

namespace {

std::uint64_t fnv(std::uint64_t h, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 0x100000001b3u;
    return h;
}

constexpr std::uint32_t kSlice = 1u << 16;

// The arguments' bits taken: every kStride-th (set once, in main).
std::uint32_t kStride = 1;

// The first argument of a slice that starts at FIRST, on the stride.
std::uint32_t firstOnStride(std::uint32_t first) { return (first + kStride - 1) / kStride * kStride; }

// The hashes of f's slices over the arguments of bits 0..last, both signs:
// each slice of kSlice arguments hashed on some core, in the slices' order
// (slice s: sign s % 2, arguments from (s / 2) * kSlice).
template <class F>
std::vector<std::uint64_t> sliceHashes(std::uint32_t last, unsigned threads, F f) {
    const std::uint32_t slices = last / kSlice + 1;
    std::vector<std::uint64_t> parts(2 * std::size_t(slices));
    std::atomic<std::uint32_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (;;) {
                const std::uint32_t s = next.fetch_add(1);
                if (s >= 2 * slices) return;
                const std::uint32_t sign = s % 2, first = (s / 2) * kSlice;
                const std::uint32_t end = std::min<std::uint64_t>(std::uint64_t(last) + 1, first + std::uint64_t(kSlice));
                parts[s] = f(first, end, sign << 31);
            }
        });
    for (auto& th : pool) th.join();
    return parts;
}

// One hash of slice hashes, in order.
std::uint64_t fold(const std::vector<std::uint64_t>& parts) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (std::uint64_t p : parts) h = fnv(fnv(h, std::uint32_t(p)), std::uint32_t(p >> 32));
    return h;
}

template <class F>
std::uint64_t hashAll(std::uint32_t last, unsigned threads, F f) {
    return fold(sliceHashes(last, threads, f));
}

template <class F>
std::uint64_t scalarHash(std::uint32_t last, unsigned threads, F f) {
    return hashAll(last, threads, [f](std::uint32_t first, std::uint32_t end, std::uint32_t sign) {
        std::uint64_t h = 0xcbf29ce484222325u;
        for (std::uint64_t b = firstOnStride(first); b < end; b += kStride)
            h = fnv(h, toBits(f(fromBits(std::uint32_t(b) | sign))));
        return h;
    });
}

// The hashes of f over the arguments of bits 0..last and of bits 0..inner
// (inner < last), both as scalarHash gives them, in one pass: the slices
// below inner's are the same in both, and inner's slice gives the smaller
// range's part as its prefix. (Under an emulator each pass is minutes.)
template <class F>
std::pair<std::uint64_t, std::uint64_t> scalarHashes(std::uint32_t last, std::uint32_t inner, unsigned threads, F f) {
    std::uint64_t innerPart[2] = {};
    std::vector<std::uint64_t> parts =
        sliceHashes(last, threads, [f, inner, &innerPart](std::uint32_t first, std::uint32_t end, std::uint32_t sign) {
            std::uint64_t h = 0xcbf29ce484222325u;
            for (std::uint64_t b = firstOnStride(first); b < end; b += kStride) {
                h = fnv(h, toBits(f(fromBits(std::uint32_t(b) | sign))));
                if (b <= inner && b + kStride > inner) innerPart[sign >> 31] = h;
            }
            return h;
        });
    const std::uint64_t whole = fold(parts);
    const std::size_t innerSlices = inner / kSlice + 1;
    parts.resize(2 * innerSlices);
    parts[2 * innerSlices - 2] = innerPart[0];
    parts[2 * innerSlices - 1] = innerPart[1];
    return {whole, fold(parts)};
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = argc > 1 ? unsigned(std::atoi(argv[1])) : std::thread::hardware_concurrency();
    threads = std::max(1u, threads);
    if (argc > 2) kStride = std::max(1, std::atoi(argv[2]));
    const auto [cosine, scalar_lanes] =
        scalarHashes(toBits(1.5f * zv::kFloatPi), toBits(zv::kFloatPi), threads, zv::cosf_cr);
    std::printf("cosine   %016llx\n", (unsigned long long)cosine);
    std::printf("power    %016llx\n", (unsigned long long)scalarHash(toBits(151.0f), threads, zv::exp2f_cr));
    // Each vector build's cosine over |x| <= pi, whole vectors only; the
    // last partial vector repeats the last argument; against the scalar
    // cosine over the same range.
    for (zv::LaneBuild build : zv::kLaneBuilds) {
        if (!zv::hasLaneBuild(build)) continue;
        const std::uint64_t h =
            hashAll(toBits(zv::kFloatPi), threads, [build](std::uint32_t first, std::uint32_t end, std::uint32_t sign) {
                alignas(32) float x[zv::kLanes], out[zv::kLanes];
                std::uint64_t hh = 0xcbf29ce484222325u;
                // The arguments on the stride, a vector at a time.
                const std::uint64_t start = firstOnStride(first);
                const std::uint64_t count = start < end ? (end - start + kStride - 1) / kStride : 0;
                for (std::uint64_t j = 0; j < count; j += zv::kLanes) {
                    const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(zv::kLanes, count - j));
                    for (int k = 0; k < zv::kLanes; ++k)
                        x[k] = fromBits(std::uint32_t(start + std::min<std::uint64_t>(j + k, count - 1) * kStride) | sign);
                    zv::cosLanes(build, x, out, zv::kLanes);
                    for (std::uint32_t k = 0; k < n; ++k) hh = fnv(hh, toBits(out[k]));
                }
                return hh;
            });
        std::printf("lanes %-9s %s the scalar cosine\n", zv::laneBuildName(build),
                    h == scalar_lanes ? "equal to" : "DIFFERENT FROM");
        if (h != scalar_lanes) return 1;
    }
    return 0;
}
