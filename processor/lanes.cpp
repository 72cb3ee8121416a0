#include "lanes.h"

#include <cstring>

// The vector helpers below take and return vectors wider than the baseline's
// registers; they are always inlined, so the calling convention GCC warns
// about is never used.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "fmath.h"

namespace zv {
namespace {

typedef float f8 __attribute__((vector_size(32)));
typedef std::int32_t i8 __attribute__((vector_size(32)));
typedef std::uint32_t u8 __attribute__((vector_size(32)));
typedef double d8 __attribute__((vector_size(64)));

// Everything below is inlined into each build's entry points, so that it is
// compiled for that build's instruction set.
#define ZV_LANES inline __attribute__((always_inline))

constexpr std::uint32_t kMask = 32767;  // the delay line's position mask
constexpr float kMaxDelay = 20000.0f;
constexpr float kMinDelay = 1.0f;

ZV_LANES f8 splat(float x) { return f8{} + x; }
ZV_LANES f8 select(i8 mask, f8 yes, f8 no) { return (f8)((mask & (i8)yes) | (~mask & (i8)no)); }
ZV_LANES f8 load(const float* p) {
    f8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
ZV_LANES void store(float* p, f8 v) { std::memcpy(p, &v, sizeof v); }

// cosf_cr for |x| <= pi: the same double operations as cosCoreNear on a
// scalar, then one rounding to float.
ZV_LANES f8 cosNear(f8 x) {
    const f8 y = (f8)((i8)x & 0x7FFFFFFF);
    return __builtin_convertvector(cosCoreNear(__builtin_convertvector(y, d8)), f8);
}

// A tap's delay from W * t, as in z_varmo.cpp: a product above 20000 gives
// 20000, one below 1 or not a number gives 1, any other is truncated.
ZV_LANES i8 tapDelays(f8 product) {
    f8 limited = select(product > splat(kMaxDelay), splat(kMaxDelay), product);
    limited = select(limited >= splat(kMinDelay), limited, splat(kMinDelay));
    return __builtin_convertvector(limited, i8);
}

// The tile goes through three passes over small arrays, so that each loop
// is short and its iterations independent: the out-of-order core then
// overlaps the long dependency chains of the cosine polynomials.
template <bool kShrinking>
ZV_LANES void renderBody(const float* phases, int n, float W, std::uint32_t write_pos,
                         const float* delay_line, float* out) {
    constexpr int kMax = kTileLanes;
    alignas(32) float args[2 * kMax];  // gain arguments, tap A's then tap B's
    alignas(32) float gains[2 * kMax];
    alignas(32) std::uint32_t reads[2 * kMax];

    // Tap positions, delays and gain arguments.
    const u8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const f8 one = splat(1.0f);
    for (int i = 0; i < n; i += kLanes) {
        const f8 p = load(phases + i);
        const f8 tA = kShrinking ? one - p : p;
        const f8 tB = select(tA + 0.5f > one, tA - 0.5f, tA + 0.5f);

        const u8 pos = (write_pos + std::uint32_t(i)) + lane;
        const u8 iA = (pos - (u8)tapDelays(W * tA)) & kMask;
        const u8 iB = (pos - (u8)tapDelays(W * tB)) & kMask;
        std::memcpy(reads + i, &iA, sizeof iA);
        std::memcpy(reads + kMax + i, &iB, sizeof iB);
        store(args + i, (tA - 0.5f) * kFloatPi);
        store(args + kMax + i, (tB - 0.5f) * kFloatPi);
    }
    // Gains: tap A's and tap B's polynomials side by side, so that two
    // independent chains are in flight.
    for (int i = 0; i < n; i += kLanes) {
        const f8 a = cosNear(load(args + i)), b = cosNear(load(args + kMax + i));
        store(gains + i, a);
        store(gains + kMax + i, b);
    }
    // Reads and the weighted sum.
    for (int i = 0; i < n; i += kLanes) {
        f8 xA, xB;
        for (int k = 0; k < kLanes; ++k) {
            xA[k] = delay_line[reads[i + k]];
            xB[k] = delay_line[reads[kMax + i + k]];
        }
        store(out + i, load(gains + kMax + i) * xB + load(gains + i) * xA);
    }
}

ZV_LANES void renderAny(const float* phases, int n, float W, bool shrinking, std::uint32_t write_pos,
                        const float* delay_line, float* out) {
    if (shrinking)
        renderBody<true>(phases, n, W, write_pos, delay_line, out);
    else
        renderBody<false>(phases, n, W, write_pos, delay_line, out);
}

ZV_LANES void cosAny(const float* x, float* out, int n) {
    int i = 0;
    for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
        const f8 a = cosNear(load(x + i)), b = cosNear(load(x + i + kLanes));
        store(out + i, a);
        store(out + i + kLanes, b);
    }
    for (; i < n; i += kLanes) store(out + i, cosNear(load(x + i)));
}

using RenderFn = void (*)(const float*, int, float, bool, std::uint32_t, const float*, float*);
using CosFn = void (*)(const float*, float*, int);

void renderBaseline(const float* phases, int n, float W, bool shrinking, std::uint32_t write_pos,
                    const float* delay_line, float* out) {
    renderAny(phases, n, W, shrinking, write_pos, delay_line, out);
}
void cosBaseline(const float* x, float* out, int n) { cosAny(x, out, n); }

// Not on Windows: GCC there does not align the stack for 32-byte vectors,
// and AVX code that spills them would fault.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#define ZV_HAVE_AVX2_BUILD 1
__attribute__((target("avx2"))) void renderAvx2(const float* phases, int n, float W, bool shrinking,
                                                std::uint32_t write_pos, const float* delay_line,
                                                float* out) {
    renderAny(phases, n, W, shrinking, write_pos, delay_line, out);
}
__attribute__((target("avx2"))) void cosAvx2(const float* x, float* out, int n) { cosAny(x, out, n); }

bool cpuHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#else
bool cpuHasAvx2() { return false; }
#endif

struct Build {
    LaneBuild id;
    RenderFn render;
    CosFn cos;
};

Build buildFor(LaneBuild id) {
#ifdef ZV_HAVE_AVX2_BUILD
    if (id == LaneBuild::avx2) return {id, renderAvx2, cosAvx2};
#else
    (void)id;
#endif
    return {LaneBuild::baseline, renderBaseline, cosBaseline};
}

// The baseline from the start (constant initialisation, so even code that
// runs before this file's initialisers finds a build), the wider one chosen
// once when the library is loaded.
Build current = {LaneBuild::baseline, renderBaseline, cosBaseline};
const bool kPicked = (current = buildFor(cpuHasAvx2() ? LaneBuild::avx2 : LaneBuild::baseline), true);

}  // namespace

void renderTaps(const float* phases, int n, float W, bool shrinking, std::uint32_t write_pos,
                const float* delay_line, float* out) {
    current.render(phases, n, W, shrinking, write_pos, delay_line, out);
}

void cosLanes(const float* x, float* out, int n) { current.cos(x, out, n); }

LaneBuild laneBuild() { return current.id; }

bool useLaneBuild(LaneBuild build) {
    if (build == LaneBuild::avx2 && !cpuHasAvx2()) return false;
    current = buildFor(build);
    return current.id == build;
}

}  // namespace zv
