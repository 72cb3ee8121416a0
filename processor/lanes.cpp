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

// The x86 builds use the compilers' builtins and intrinsics. GCC checks a
// builtin against the instruction set of the entry point it ends up inlined
// into; clang checks each function on its own, and rejects any call that
// passes a vector wider than 16 bytes between functions of different
// instruction sets. So every build has its own copy of the code that is
// generic over the lanes (lanes_build.inc), and under clang each function of
// a build carries that build's instruction set (the regions below).
#if defined(__GNUC__) && defined(__SSE2__)
#define ZV_X86_BUILTINS 1
#include <immintrin.h>  // declares the builtins
#if defined(__clang__)
#include <cpuid.h>
#endif
// The AVX2 builds. On Windows GCC does not align the stack for 32-byte
// vectors, so AVX code that spills them would fault on its aligned moves:
// there the build assembles this file with every aligned vector move made an
// unaligned one (the same operation, without the alignment check), which
// the build says with ZV_UNALIGNED_VECTOR_MOVES.
#if !defined(_WIN32) || defined(ZV_UNALIGNED_VECTOR_MOVES)
#define ZV_HAVE_AVX2_BUILD 1
#endif
#endif

// The functions declared between ZV_TARGET_BEGIN(features) and ZV_TARGET_END
// are compiled for those features under clang; under GCC they take their
// entry point's.
#if defined(__clang__)
#define ZV_PRAGMA(x) _Pragma(#x)
#define ZV_TARGET_BEGIN(features) ZV_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define ZV_TARGET_END _Pragma("clang attribute pop")
#else
#define ZV_TARGET_BEGIN(features)
#define ZV_TARGET_END
#endif

namespace zv {
namespace {

template <int N>
struct Vec {
    typedef float f __attribute__((vector_size(4 * N)));
    typedef std::int32_t i __attribute__((vector_size(4 * N)));
    typedef std::uint32_t u __attribute__((vector_size(4 * N)));
    typedef double d __attribute__((vector_size(8 * N)));
    typedef std::int64_t l __attribute__((vector_size(8 * N)));  // comparisons of doubles
};

// Everything below is inlined into each build's entry points, so that it is
// compiled for that build's instruction set.
#define ZV_LANES inline __attribute__((always_inline))

constexpr std::uint32_t kMask = 32767;  // the delay line's position mask
constexpr float kMaxDelay = 20000.0f;
constexpr float kMinDelay = 1.0f;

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

// The lanes of a build, the parameter L of lanes_build.inc: the vector
// types, the limits of a delay, the reads from the delay line and the gains'
// cosine.
namespace baseline {
#include "lanes_build.inc"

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
        const Vec<2>::d lo = cosHalf(_mm_cvtps_pd(y));
        const Vec<2>::d hi = cosHalf(_mm_cvtps_pd(__builtin_shufflevector(y, y, 2, 3, 2, 3)));
        return __builtin_shufflevector(__builtin_ia32_cvtpd2ps(lo), __builtin_ia32_cvtpd2ps(hi), 0, 1, 4, 5);
    }
#else
    // The same double operations as cosCoreNear on a scalar, then one
    // rounding to float.
    static ZV_LANES F cos(F x) {
        const F y = (F)((Vec<4>::i)x & 0x7FFFFFFF);
        return __builtin_convertvector(cosCoreNear(__builtin_convertvector(y, Vec<4>::d)), F);
    }
#endif
};
}  // namespace baseline

#ifdef ZV_HAVE_AVX2_BUILD
using Double4 = Vec<4>::d;
typedef long long Long4 __attribute__((vector_size(32)));

ZV_TARGET_BEGIN("avx2")
namespace avx2 {
#include "lanes_build.inc"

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
        const U lowA = smaller(atA, last), lowB = smaller(atB, last);
        const U baseA = __builtin_shufflevector(lowA, lowA, 0, 0, 0, 0, 0, 0, 0, 0);
        const U baseB = __builtin_shufflevector(lowB, lowB, 0, 0, 0, 0, 0, 0, 0, 0);
        const Vec<8>::i offsetA = (Vec<8>::i)(atA - baseA), offsetB = (Vec<8>::i)(atB - baseB);
        const Vec<8>::i beyond = Vec<8>::i{} + ~15;
        if (__builtin_ia32_ptestz256((Long4)(offsetA | offsetB), (Long4)beyond)) {
            store(xA, window(line + lowA[0], offsetA));
            store(xB, window(line + lowB[0], offsetB));
        } else {
            store(xA, gather(line, atA));
            store(xB, gather(line, atB));
        }
    }
    // base[offset[k]] for offsets in [0, 16).
    static ZV_LANES F window(const float* base, Vec<8>::i offset) {
        const F lo = __builtin_ia32_permvarsf256(load<F>(base), offset);
        const F hi = __builtin_ia32_permvarsf256(load<F>(base + 8), offset);
        return offset > 7 ? hi : lo;
    }
    // cosf_cr for |x| <= pi on eight lanes, as two halves of four doubles,
    // r as in cosCoreNear; without fused multiply-adds, sin(r) by Estrin's
    // scheme.
    static ZV_LANES Vec<4>::f cosHalf(Vec<4>::f y) {
        return __builtin_ia32_cvtpd2ps256(sinShortEstrin((kHalfPiHi - toDoubles(y)) + kHalfPiLo));
    }
    static ZV_LANES F cos(F x) { return cosByHalves<Eight>(x); }
    // What clang has no builtin for, as its intrinsics.
#if defined(__clang__)
    static ZV_LANES Double4 toDoubles(Vec<4>::f x) { return _mm256_cvtps_pd(x); }
    static ZV_LANES U smaller(U a, U b) { return (U)_mm256_min_epu32((__m256i)a, (__m256i)b); }
    static ZV_LANES F gather(const float* line, U at) {
        return _mm256_mask_i32gather_ps(F{}, line, (__m256i)at, (F)(Vec<8>::i{} - 1), 4);
    }
#else
    static ZV_LANES Double4 toDoubles(Vec<4>::f x) { return __builtin_ia32_cvtps2pd256(x); }
    static ZV_LANES U smaller(U a, U b) { return (U)__builtin_ia32_pminud256((Vec<8>::i)a, (Vec<8>::i)b); }
    static ZV_LANES F gather(const float* line, U at) {
        return __builtin_ia32_gathersiv8sf(F{}, line, (Vec<8>::i)at, (F)(Vec<8>::i{} - 1), 4);
    }
#endif
};
}  // namespace avx2
ZV_TARGET_END

ZV_TARGET_BEGIN("avx2,fma")
namespace avx2_fma {
#include "lanes_build.inc"

// sin(r) by Horner's scheme in fused multiply-adds, one instruction a step:
// fewer than Estrin's, and with FMA the fewer the faster.
ZV_LANES Double4 sinShortHorner(Double4 r) {
    const Double4 w = r * r;
    Double4 h = Double4{} + kSinShortH[6];
    for (int k = 5; k >= 0; --k) h = __builtin_ia32_vfmaddpd256(h, w, Double4{} + kSinShortH[k]);
    return __builtin_ia32_vfmaddpd256(r * w, h, r);
}

// Eight lanes with fused multiply-adds in the cosine.
struct EightFused : avx2::Eight {
    static ZV_LANES Vec<4>::f cosHalf(Vec<4>::f y) {
        return __builtin_ia32_cvtpd2ps256(sinShortHorner((kHalfPiHi - toDoubles(y)) + kHalfPiLo));
    }
    static ZV_LANES F cos(F x) { return cosByHalves<EightFused>(x); }
};
}  // namespace avx2_fma
ZV_TARGET_END
#endif

using RenderFn = float (*)(const float*, float*, int, float, float, bool, float, std::uint32_t, float*);
using CosFn = void (*)(const float*, float*, int);

float renderBaseline(const float* in, float* out, int count, float W, float advance, bool shrinking, float prev,
                     std::uint32_t write_pos, float* line) {
    return baseline::renderAny<baseline::Four>(in, out, count, W, advance, shrinking, prev, write_pos, line);
}
void cosBaseline(const float* x, float* out, int n) { baseline::cosAny<baseline::Four>(x, out, n); }
void cosWideBaseline(const float* x, float* out, int n) { baseline::cosWideAny<baseline::Four>(x, out, n); }

#ifdef ZV_HAVE_AVX2_BUILD
__attribute__((target("avx2"))) float renderAvx2(const float* in, float* out, int count, float W, float advance,
                                                 bool shrinking, float prev, std::uint32_t write_pos,
                                                 float* line) {
    return avx2::renderAny<avx2::Eight>(in, out, count, W, advance, shrinking, prev, write_pos, line);
}
__attribute__((target("avx2"))) void cosAvx2(const float* x, float* out, int n) {
    avx2::cosAny<avx2::Eight>(x, out, n);
}
__attribute__((target("avx2"))) void cosWideAvx2(const float* x, float* out, int n) {
    avx2::cosWideAny<avx2::Eight>(x, out, n);
}

__attribute__((target("avx2,fma"))) float renderAvx2Fma(const float* in, float* out, int count, float W,
                                                        float advance, bool shrinking, float prev,
                                                        std::uint32_t write_pos, float* line) {
    return avx2_fma::renderAny<avx2_fma::EightFused>(in, out, count, W, advance, shrinking, prev, write_pos, line);
}
__attribute__((target("avx2,fma"))) void cosAvx2Fma(const float* x, float* out, int n) {
    avx2_fma::cosAny<avx2_fma::EightFused>(x, out, n);
}
__attribute__((target("avx2,fma"))) void cosWideAvx2Fma(const float* x, float* out, int n) {
    avx2_fma::cosWideAny<avx2_fma::EightFused>(x, out, n);
}
#endif

#if defined(ZV_HAVE_AVX2_BUILD) && defined(__clang__)
// clang's __builtin_cpu_supports needs a runtime library's CPU model that not
// every clang toolchain links (Zig's has none), so under clang the CPU is
// asked directly: AVX2 usable when the CPU has it and the system saves the
// 32-byte registers (XCR0's SSE and AVX state); FMA beside it.
struct CpuFeatures {
    bool avx2, fma;
};
CpuFeatures askCpu() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return {false, false};
    const bool fma = c & bit_FMA;
    unsigned xcr0, high;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
    if ((xcr0 & 6) != 6 || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return {false, false};
    return {(b & bit_AVX2) != 0, fma};
}
// Asked once, when the library is loaded (before the build is picked
// below): in a virtual machine each cpuid traps to the hypervisor. At
// namespace scope rather than as a function's static, which would need a
// guard, and with it the C++ runtime's threads, on every later call.
const CpuFeatures kCpu = askCpu();
bool cpuidHas(bool fma) { return kCpu.avx2 && (kCpu.fma || !fma); }
#endif

bool cpuHas(LaneBuild id) {
#if defined(ZV_HAVE_AVX2_BUILD) && defined(__clang__)
    if (id == LaneBuild::avx2) return cpuidHas(false);
    if (id == LaneBuild::avx2_fma) return cpuidHas(true);
#elif defined(ZV_HAVE_AVX2_BUILD)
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
    CosFn cos_wide;
};

// Assumes cpuHas(id).
Build buildFor(LaneBuild id) {
#ifdef ZV_HAVE_AVX2_BUILD
    if (id == LaneBuild::avx2) return {id, renderAvx2, cosAvx2, cosWideAvx2};
    if (id == LaneBuild::avx2_fma) return {id, renderAvx2Fma, cosAvx2Fma, cosWideAvx2Fma};
#else
    (void)id;
#endif
    return {LaneBuild::baseline, renderBaseline, cosBaseline, cosWideBaseline};
}

LaneBuild best() {
#ifdef ZV_LANE_BUILD
    // A test build's choice (the ZV_LANE_BUILD option of the build).
    if (cpuHas(LaneBuild::ZV_LANE_BUILD)) return LaneBuild::ZV_LANE_BUILD;
#endif
    for (LaneBuild id : {LaneBuild::avx2_fma, LaneBuild::avx2})
        if (cpuHas(id)) return id;
    return LaneBuild::baseline;
}

// The baseline from the start (constant initialisation, so even code that
// runs before this file's initialisers finds a build), the best one chosen
// once when the library is loaded.
Build current = {LaneBuild::baseline, renderBaseline, cosBaseline, cosWideBaseline};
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

void cosWideLanes(LaneBuild build, const float* x, float* out, int n) {
    if (cpuHas(build)) buildFor(build).cos_wide(x, out, n);
}

}  // namespace zv
