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

// Vectors of N lanes: 8 in the AVX2 build, 4 (one SSE2 or NEON register) in
// the baseline one, where wider vectors would be split, and comparisons on
// them done one lane at a time.
template <int N>
struct Vec {
    typedef float f __attribute__((vector_size(4 * N)));
    typedef std::int32_t i __attribute__((vector_size(4 * N)));
    typedef std::uint32_t u __attribute__((vector_size(4 * N)));
    typedef double d __attribute__((vector_size(8 * N)));
};

// Everything below is inlined into each build's entry points, so that it is
// compiled for that build's instruction set.
#define ZV_LANES inline __attribute__((always_inline))

constexpr std::uint32_t kMask = 32767;  // the delay line's position mask
constexpr float kMaxDelay = 20000.0f;
constexpr float kMinDelay = 1.0f;

template <class F>
ZV_LANES F splat(float x) {
    return F{} + x;
}
template <class F, class M>
ZV_LANES F select(M mask, F yes, F no) {
    return (F)((mask & (M)yes) | (~mask & (M)no));
}
template <class F>
ZV_LANES F load(const float* p) {
    F v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class F>
ZV_LANES void store(float* p, F v) {
    std::memcpy(p, &v, sizeof v);
}

// cosf_cr for |x| <= pi: the same double operations as cosCoreNear on a
// scalar, then one rounding to float.
template <int N>
ZV_LANES typename Vec<N>::f cosNear(typename Vec<N>::f x) {
    using V = Vec<N>;
    const typename V::f y = (typename V::f)((typename V::i)x & 0x7FFFFFFF);
    return __builtin_convertvector(cosCoreNear(__builtin_convertvector(y, typename V::d)), typename V::f);
}

// A tap's delay from W * t, as in z_varmo.cpp: a product above 20000 gives
// 20000, one below 1 or not a number gives 1, any other is truncated.
template <int N>
ZV_LANES typename Vec<N>::i tapDelays(typename Vec<N>::f product) {
    using F = typename Vec<N>::f;
    F limited = select(product > splat<F>(kMaxDelay), splat<F>(kMaxDelay), product);
    limited = select(limited >= splat<F>(kMinDelay), limited, splat<F>(kMinDelay));
    return __builtin_convertvector(limited, typename Vec<N>::i);
}

// The tile goes through three passes over small arrays, so that each loop
// is short and its iterations independent: the out-of-order core then
// overlaps the long dependency chains of the cosine polynomials.
template <int N, bool kShrinking>
ZV_LANES void renderBody(const float* phases, int n, float W, std::uint32_t write_pos,
                         const float* delay_line, float* out) {
    using F = typename Vec<N>::f;
    using U = typename Vec<N>::u;
    constexpr int kMax = kTileLanes;
    alignas(32) float args[2 * kMax];  // gain arguments, tap A's then tap B's
    alignas(32) float gains[2 * kMax];
    alignas(32) std::uint32_t reads[2 * kMax];

    // Tap positions, delays and gain arguments.
    U lane;
    for (int k = 0; k < N; ++k) lane[k] = std::uint32_t(k);
    const F one = splat<F>(1.0f);
    for (int i = 0; i < n; i += N) {
        const F p = load<F>(phases + i);
        const F tA = kShrinking ? one - p : p;
        const F tB = select(tA + 0.5f > one, tA - 0.5f, tA + 0.5f);

        const U pos = (write_pos + std::uint32_t(i)) + lane;
        const U iA = (pos - (U)tapDelays<N>(W * tA)) & kMask;
        const U iB = (pos - (U)tapDelays<N>(W * tB)) & kMask;
        std::memcpy(reads + i, &iA, sizeof iA);
        std::memcpy(reads + kMax + i, &iB, sizeof iB);
        store(args + i, (tA - 0.5f) * kFloatPi);
        store(args + kMax + i, (tB - 0.5f) * kFloatPi);
    }
    // Gains: tap A's and tap B's polynomials side by side, so that two
    // independent chains are in flight.
    for (int i = 0; i < n; i += N) {
        const F a = cosNear<N>(load<F>(args + i)), b = cosNear<N>(load<F>(args + kMax + i));
        store(gains + i, a);
        store(gains + kMax + i, b);
    }
    // Reads and the weighted sum.
    for (int i = 0; i < n; i += N) {
        F xA, xB;
        for (int k = 0; k < N; ++k) {
            xA[k] = delay_line[reads[i + k]];
            xB[k] = delay_line[reads[kMax + i + k]];
        }
        store(out + i, load<F>(gains + kMax + i) * xB + load<F>(gains + i) * xA);
    }
}

template <int N>
ZV_LANES void renderAny(const float* phases, int n, float W, bool shrinking, std::uint32_t write_pos,
                        const float* delay_line, float* out) {
    if (shrinking)
        renderBody<N, true>(phases, n, W, write_pos, delay_line, out);
    else
        renderBody<N, false>(phases, n, W, write_pos, delay_line, out);
}

template <int N>
ZV_LANES void cosAny(const float* x, float* out, int n) {
    using F = typename Vec<N>::f;
    int i = 0;
    for (; i + 2 * N <= n; i += 2 * N) {
        const F a = cosNear<N>(load<F>(x + i)), b = cosNear<N>(load<F>(x + i + N));
        store(out + i, a);
        store(out + i + N, b);
    }
    for (; i < n; i += N) store(out + i, cosNear<N>(load<F>(x + i)));
}

using RenderFn = void (*)(const float*, int, float, bool, std::uint32_t, const float*, float*);
using CosFn = void (*)(const float*, float*, int);

void renderBaseline(const float* phases, int n, float W, bool shrinking, std::uint32_t write_pos,
                    const float* delay_line, float* out) {
    renderAny<4>(phases, n, W, shrinking, write_pos, delay_line, out);
}
void cosBaseline(const float* x, float* out, int n) { cosAny<4>(x, out, n); }

// Not on Windows: GCC there does not align the stack for 32-byte vectors,
// and AVX code that spills them would fault.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#define ZV_HAVE_AVX2_BUILD 1
__attribute__((target("avx2"))) void renderAvx2(const float* phases, int n, float W, bool shrinking,
                                                std::uint32_t write_pos, const float* delay_line,
                                                float* out) {
    renderAny<8>(phases, n, W, shrinking, write_pos, delay_line, out);
}
__attribute__((target("avx2"))) void cosAvx2(const float* x, float* out, int n) { cosAny<8>(x, out, n); }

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
