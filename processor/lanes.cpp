#include "lanes.h"

#include <algorithm>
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
#include "phases.h"

// The x86 code below uses GCC's builtins, which take the instruction set of
// the build's entry point into which everything here is inlined (clang's
// check each function on its own; a clang build runs the generic code).
#if defined(__GNUC__) && !defined(__clang__) && defined(__SSE2__)
#define ZV_X86_BUILTINS 1
#include <immintrin.h>  // declares the builtins
// The AVX2 builds, not on Windows: GCC there does not align the stack for
// 32-byte vectors, and AVX code that spills them would fault.
#if !defined(_WIN32)
#define ZV_HAVE_AVX2_BUILD 1
#endif
#endif

namespace zv {
namespace {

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
template <class U>
ZV_LANES U laneNumbers() {
    static constexpr std::uint32_t kNumbers[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    U lane;
    std::memcpy(&lane, kNumbers, sizeof lane);
    return lane;
}

// cosf_cr for |x| <= pi: the same double operations as cosCoreNear on a
// scalar, then one rounding to float.
template <int N>
ZV_LANES typename Vec<N>::f cosNear(typename Vec<N>::f x) {
    using V = Vec<N>;
    const typename V::f y = (typename V::f)((typename V::i)x & 0x7FFFFFFF);
    return __builtin_convertvector(cosCoreNear(__builtin_convertvector(y, typename V::d)), typename V::f);
}

// sin(r) for |r| <= pi/2 in the x86 vector builds: r + r * w * h(w),
// w = r^2, as sinCore, but with h of degree 6 where sinCore's is of degree
// 7: a near-minimax fit (iteratively reweighted least squares) of sinCore's
// h whose relative error in sin(r) stays below 2^-52.3. That is still close
// enough for every float argument of the cosine to round to the float that
// sinCore's polynomial gives, as the exhaustive test establishes for each
// build: correct rounding is a property of the result, not of how it is
// evaluated (tests/processor/test_fmath_exhaustive.cpp checks every build's
// cosine against cosf_cr over every float argument it takes). Targets
// without these builds evaluate sinCore itself.
constexpr double kSinShortH[7] = {-0x1.55555555554a8p-3,  0x1.111111110a572p-7,  -0x1.a01a019a65999p-13,
                                  0x1.71de3806acacp-19,   -0x1.ae6355aa52835p-26, 0x1.60e6bed49a6dep-33,
                                  -0x1.9f1516a2a3fc1p-41};  // h's coefficients, w^0 first

// By Horner's scheme in fused multiply-adds, one instruction a step: fewer
// than Estrin's, and with FMA the fewer the faster.
template <class V, class Madd>
ZV_LANES V sinShortHorner(V r, Madd madd) {
    const V w = r * r;
    V h = V{} + kSinShortH[6];
    for (int k = 5; k >= 0; --k) h = madd(h, w, V{} + kSinShortH[k]);
    return madd(r * w, h, r);
}
// By Estrin's scheme, whose short dependency chains make the most of
// unfused steps.
template <class V>
ZV_LANES V sinShortEstrin(V r) {
    return sinEstrin(r, kSinShortH);
}

// The lanes of one build: the vector types, the limits of a delay, the
// reads from the delay line and the gains' cosine.
//
// Four lanes: one SSE2 or NEON register, the baseline of every target.
struct Four {
    static constexpr int N = 4;
    using F = Vec<4>::f;
    using U = Vec<4>::u;
    // x > limit ? limit : x, and x > limit ? x : limit: on x86 minps and
    // maxps, whose operand order gives a NaN x the same outcome.
#if defined(ZV_X86_BUILTINS)
    static ZV_LANES F atMost(F x, float limit) { return __builtin_ia32_minps(splat<F>(limit), x); }
    static ZV_LANES F atLeast(F x, float limit) { return __builtin_ia32_maxps(x, splat<F>(limit)); }
#else
    static ZV_LANES F atMost(F x, float limit) { return x > limit ? splat<F>(limit) : x; }
    static ZV_LANES F atLeast(F x, float limit) { return x > limit ? x : splat<F>(limit); }
#endif
    // The two taps' samples at positions atA and atB, into xA and xB.
    static ZV_LANES void read(const float* line, U atA, U atB, float* xA, float* xB) {
        for (int k = 0; k < N; ++k) {
            xA[k] = line[atA[k]];
            xB[k] = line[atB[k]];
        }
    }
#if defined(ZV_X86_BUILTINS)
    // The cosine as two halves of two doubles, with the conversions spelled
    // out (the generic ones go through memory), r as in cosCoreNear and
    // sin(r) by Estrin's scheme: SSE2's FMA-less polynomial is bound by its
    // dependency chains, which Estrin keeps shortest.
    static ZV_LANES Vec<2>::d cosHalf(Vec<2>::d y) { return sinShortEstrin((kHalfPiHi - y) + kHalfPiLo); }
    static ZV_LANES F cos(F x) {
        const F y = (F)((Vec<4>::i)x & 0x7FFFFFFF);
        const Vec<2>::d lo = cosHalf(__builtin_ia32_cvtps2pd(y));
        const Vec<2>::d hi = cosHalf(__builtin_ia32_cvtps2pd(__builtin_shufflevector(y, y, 2, 3, 2, 3)));
        return __builtin_shufflevector(__builtin_ia32_cvtpd2ps(lo), __builtin_ia32_cvtpd2ps(hi), 0, 1, 4, 5);
    }
#else
    static ZV_LANES F cos(F x) { return cosNear<4>(x); }
#endif
};

#ifdef ZV_HAVE_AVX2_BUILD
using Double4 = Vec<4>::d;
typedef long long Long4 __attribute__((vector_size(32)));

// cosf_cr for |x| <= pi on eight lanes, as two halves of four doubles, with
// sin(r) evaluated by Sin.
template <class Sin>
ZV_LANES Vec<4>::f cosHalf(Vec<4>::f y) {
    const Double4 r = (kHalfPiHi - __builtin_ia32_cvtps2pd256(y)) + kHalfPiLo;
    return __builtin_ia32_cvtpd2ps256(Sin::eval(r));
}
template <class Sin>
ZV_LANES Vec<8>::f cosEight(Vec<8>::f x) {
    const Vec<8>::f y = (Vec<8>::f)((Vec<8>::i)x & 0x7FFFFFFF);
    return __builtin_shufflevector(cosHalf<Sin>(__builtin_shufflevector(y, y, 0, 1, 2, 3)),
                                   cosHalf<Sin>(__builtin_shufflevector(y, y, 4, 5, 6, 7)), 0, 1, 2, 3, 4, 5, 6, 7);
}

// Without fused multiply-adds, Estrin's scheme; with them, Horner's.
struct SinPlain {
    static ZV_LANES Double4 eval(Double4 r) { return sinShortEstrin(r); }
};
struct Fused {
    ZV_LANES Double4 operator()(Double4 a, Double4 b, Double4 c) const { return __builtin_ia32_vfmaddpd256(a, b, c); }
};
struct SinFused {
    static ZV_LANES Double4 eval(Double4 r) { return sinShortHorner(r, Fused{}); }
};

// Eight lanes, one AVX2 register.
struct Eight {
    static constexpr int N = 8;
    using F = Vec<8>::f;
    using U = Vec<8>::u;
    static ZV_LANES F atMost(F x, float limit) { return __builtin_ia32_minps256(splat<F>(limit), x); }
    static ZV_LANES F atLeast(F x, float limit) { return __builtin_ia32_maxps256(x, splat<F>(limit)); }
    // A tap's positions rise by at most 2 from lane to lane while it
    // sweeps, so the eight usually lie within the 16 floats from lane 0's
    // (or from the last 16 of the line): two loads and two permutes. Where
    // they do not (the tap's jump, the line's end), gathers.
    static ZV_LANES void read(const float* line, U atA, U atB, float* xA, float* xB) {
        const U last = U{} + (kMask + 1 - 16);
        const U lowA = (U)__builtin_ia32_pminud256((Vec<8>::i)atA, (Vec<8>::i)last);
        const U lowB = (U)__builtin_ia32_pminud256((Vec<8>::i)atB, (Vec<8>::i)last);
        const U baseA = __builtin_shufflevector(lowA, lowA, 0, 0, 0, 0, 0, 0, 0, 0);
        const U baseB = __builtin_shufflevector(lowB, lowB, 0, 0, 0, 0, 0, 0, 0, 0);
        const Vec<8>::i offsetA = (Vec<8>::i)(atA - baseA), offsetB = (Vec<8>::i)(atB - baseB);
        const Vec<8>::i beyond = Vec<8>::i{} + ~15;
        if (__builtin_ia32_ptestz256((Long4)(offsetA | offsetB), (Long4)beyond)) {
            store(xA, window(line + lowA[0], offsetA));
            store(xB, window(line + lowB[0], offsetB));
        } else {
            const F all = (F)(Vec<8>::i{} - 1);
            store(xA, __builtin_ia32_gathersiv8sf(F{}, line, (Vec<8>::i)atA, all, 4));
            store(xB, __builtin_ia32_gathersiv8sf(F{}, line, (Vec<8>::i)atB, all, 4));
        }
    }
    // base[offset[k]] for offsets in [0, 16).
    static ZV_LANES F window(const float* base, Vec<8>::i offset) {
        const F lo = __builtin_ia32_permvarsf256(load<F>(base), offset);
        const F hi = __builtin_ia32_permvarsf256(load<F>(base + 8), offset);
        return offset > 7 ? hi : lo;
    }
    static ZV_LANES F cos(F x) { return cosEight<SinPlain>(x); }
};

struct EightFused : Eight {
    static ZV_LANES F cos(F x) { return cosEight<SinFused>(x); }
};
#endif

// A tap's delay from W * t, as in z_varmo.cpp: a product above 20000 gives
// 20000, one below 1 or not a number gives 1, any other is truncated.
template <class L, class F = typename L::F, class U = typename L::U>
ZV_LANES U tapDelays(F product) {
    const F delay = L::atLeast(L::atMost(product, kMaxDelay), kMinDelay);
    return (U)__builtin_convertvector(delay, typename Vec<L::N>::i);
}

// The tile's samples lie in arrays of this stride, tap A's then tap B's.
constexpr int kStride = kTileLanes;

// First pass, one vector: from the phases of the samples written at
// positions at (write_pos + i, not yet masked), whose inputs are in the
// delay line already, the two taps' reads and gain arguments.
template <class L, bool kShrinking>
ZV_LANES void taps(const float* phases, float W, typename L::U at, const float* line, float* reads,
                   float* args) {
    using F = typename L::F;
    const F one = splat<F>(1.0f);
    const F p = load<F>(phases);
    const F tA = kShrinking ? one - p : p;
    const F up = tA + 0.5f, down = tA - 0.5f;
    const F tB = up > one ? down : up;
    L::read(line, (at - tapDelays<L>(W * tA)) & kMask, (at - tapDelays<L>(W * tB)) & kMask, reads,
            reads + kStride);
    store(args, down * kFloatPi);
    store(args + kStride, (tB - 0.5f) * kFloatPi);
}

// Second pass, one vector: the gains and the weighted sum.
template <class L>
ZV_LANES typename L::F weighted(const float* reads, const float* args) {
    using F = typename L::F;
    const F gA = L::cos(load<F>(args)), gB = L::cos(load<F>(args + kStride));
    return gB * load<F>(reads + kStride) + gA * load<F>(reads);
}

// The first pass over whole vectors: the inputs into the delay line, then
// the taps. kWraps: the vectors may cross the end of the line.
template <class L, bool kShrinking, bool kWraps>
ZV_LANES void firstPass(const float* in, int whole, const float* phases, float W, std::uint32_t write_pos,
                        float* line, float* reads, float* args) {
    using F = typename L::F;
    using U = typename L::U;
    constexpr int N = L::N;
    U at = write_pos + laneNumbers<U>();
    float* const straight = line + (write_pos & kMask);
    for (int i = 0; i < whole; i += N, at += N) {
        const F x = load<F>(in + i);
        if (kWraps) {
            for (int k = 0; k < N; ++k) line[at[k] & kMask] = x[k];
        } else {
            store(straight + i, x);
        }
        taps<L, kShrinking>(phases + i, W, at, line, reads + i, args + i);
    }
}

// A tile at a time: its phases in order (exact, partly in closed form);
// then vector by vector the inputs into the delay line, the taps and their
// reads; then the gains and outputs. A vector's reads reach back at least
// one sample, so they find the inputs of its own earlier lanes stored. The
// two passes keep each loop's iterations independent, so that the core
// overlaps the long dependency chains of the gathers and the polynomials.
template <class L, bool kShrinking>
ZV_LANES float renderBody(const float* in, float* out, int count, float W, float advance, float prev,
                          std::uint32_t write_pos, float* line) {
    constexpr int N = L::N;
    alignas(32) float phases[kTileLanes + kPhaseSlack];
    alignas(32) float reads[2 * kStride];
    alignas(32) float args[2 * kStride];
    for (int start = 0; start < count; start += kTileLanes) {
        const int n = std::min(kTileLanes, count - start);
        prev = fillPhases<N>(prev, advance, phases, n);
        const int whole = n / N * N;
        const std::uint32_t first = write_pos & kMask;
        if (first + std::uint32_t(whole) <= kMask + 1) {
            firstPass<L, kShrinking, false>(in + start, whole, phases, W, write_pos, line, reads, args);
        } else {
            firstPass<L, kShrinking, true>(in + start, whole, phases, W, write_pos, line, reads, args);
        }
        if (whole < n) {
            // A last, partial vector: no store beyond the block's inputs.
            for (int i = whole; i < n; ++i) line[(write_pos + std::uint32_t(i)) & kMask] = in[start + i];
            std::fill(phases + n, phases + whole + N, 0.5f);
            taps<L, kShrinking>(phases + whole, W, write_pos + std::uint32_t(whole) + laneNumbers<typename L::U>(),
                                line, reads + whole, args + whole);
        }
        for (int i = 0; i < whole; i += N) store(out + start + i, weighted<L>(reads + i, args + i));
        if (whole < n) {
            alignas(32) float tail[N];
            store(tail, weighted<L>(reads + whole, args + whole));
            std::memcpy(out + start + whole, tail, sizeof(float) * (n - whole));
        }
        write_pos += std::uint32_t(n);
    }
    return prev;
}

template <class L>
ZV_LANES float renderAny(const float* in, float* out, int count, float W, float advance, bool shrinking,
                         float prev, std::uint32_t write_pos, float* line) {
    if (shrinking) return renderBody<L, true>(in, out, count, W, advance, prev, write_pos, line);
    return renderBody<L, false>(in, out, count, W, advance, prev, write_pos, line);
}

template <class L>
ZV_LANES void cosAny(const float* x, float* out, int n) {
    for (int i = 0; i < n; i += L::N) store(out + i, L::cos(load<typename L::F>(x + i)));
}

using RenderFn = float (*)(const float*, float*, int, float, float, bool, float, std::uint32_t, float*);
using CosFn = void (*)(const float*, float*, int);

float renderBaseline(const float* in, float* out, int count, float W, float advance, bool shrinking, float prev,
                     std::uint32_t write_pos, float* line) {
    return renderAny<Four>(in, out, count, W, advance, shrinking, prev, write_pos, line);
}
void cosBaseline(const float* x, float* out, int n) { cosAny<Four>(x, out, n); }

#ifdef ZV_HAVE_AVX2_BUILD
__attribute__((target("avx2"))) float renderAvx2(const float* in, float* out, int count, float W, float advance,
                                                 bool shrinking, float prev, std::uint32_t write_pos,
                                                 float* line) {
    return renderAny<Eight>(in, out, count, W, advance, shrinking, prev, write_pos, line);
}
__attribute__((target("avx2"))) void cosAvx2(const float* x, float* out, int n) { cosAny<Eight>(x, out, n); }

__attribute__((target("avx2,fma"))) float renderAvx2Fma(const float* in, float* out, int count, float W,
                                                        float advance, bool shrinking, float prev,
                                                        std::uint32_t write_pos, float* line) {
    return renderAny<EightFused>(in, out, count, W, advance, shrinking, prev, write_pos, line);
}
__attribute__((target("avx2,fma"))) void cosAvx2Fma(const float* x, float* out, int n) {
    cosAny<EightFused>(x, out, n);
}
#endif

bool cpuHas(LaneBuild id) {
#ifdef ZV_HAVE_AVX2_BUILD
    __builtin_cpu_init();
    if (id == LaneBuild::avx2) return __builtin_cpu_supports("avx2");
    if (id == LaneBuild::avx2_fma) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
    return id == LaneBuild::baseline;
}

struct Build {
    LaneBuild id;
    RenderFn render;
    CosFn cos;
};

// Assumes cpuHas(id).
Build buildFor(LaneBuild id) {
#ifdef ZV_HAVE_AVX2_BUILD
    if (id == LaneBuild::avx2) return {id, renderAvx2, cosAvx2};
    if (id == LaneBuild::avx2_fma) return {id, renderAvx2Fma, cosAvx2Fma};
#else
    (void)id;
#endif
    return {LaneBuild::baseline, renderBaseline, cosBaseline};
}

LaneBuild best() {
    for (LaneBuild id : {LaneBuild::avx2_fma, LaneBuild::avx2})
        if (cpuHas(id)) return id;
    return LaneBuild::baseline;
}

// The baseline from the start (constant initialisation, so even code that
// runs before this file's initialisers finds a build), the best one chosen
// once when the library is loaded.
Build current = {LaneBuild::baseline, renderBaseline, cosBaseline};
const bool kPicked = (current = buildFor(best()), true);

}  // namespace

float renderBlock(const float* in, float* out, int count, float W, float advance, bool shrinking, float prev,
                  std::uint32_t write_pos, float* delay_line) {
    return current.render(in, out, count, W, advance, shrinking, prev, write_pos, delay_line);
}

LaneBuild laneBuild() { return current.id; }

bool hasLaneBuild(LaneBuild build) { return cpuHas(build); }

bool useLaneBuild(LaneBuild build) {
    if (!cpuHas(build)) return false;
    current = buildFor(build);
    return true;
}

const char* laneBuildName(LaneBuild build) {
    switch (build) {
        case LaneBuild::avx2: return "avx2";
        case LaneBuild::avx2_fma: return "avx2+fma";
        default: return "baseline";
    }
}

void cosLanes(LaneBuild build, const float* x, float* out, int n) {
    if (cpuHas(build)) buildFor(build).cos(x, out, n);
}

}  // namespace zv
