// The vector part of z_varmo::compute: phases, tap positions, delays, gains
// and delay-line reads, several lanes at a time.
//
// The code is written once with the vector types that GCC and clang share.
// On x86 it is built three times: for the baseline (SSE2, four lanes), for
// AVX2 (eight lanes, gathers for the reads) and for AVX2 with fused
// multiply-adds in the cosine's polynomial; the best one the CPU has is
// picked once at load time.
// Elsewhere the compiler maps the four-lane source to NEON or to scalar VFP
// code. Every build gives the same bits: outside the cosine each lane does
// the same IEEE operations in the same order as the scalar code, and each
// build's cosine returns the correctly rounded value for every argument it
// is given (tests/processor checks each against the scalar one over every
// float in its range).
#pragma once

#include <cstdint>
#include <cstring>

namespace zv {

constexpr int kLanes = 8;        // blocks shorter than this take the scalar path
constexpr int kTileLanes = 256;  // phases are laid out this many samples at a time

// An input sample as the delay line keeps it: a subnormal becomes a zero of
// its sign, so that subnormals, slow to compute with on many CPUs, never
// reach the taps' arithmetic or the output; every other value, normal
// however small or large, zero, infinite or NaN, is kept as it is.
inline float storableSample(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    if ((bits & 0x7F800000u) == 0) bits &= 0x80000000u;
    float kept;
    std::memcpy(&kept, &bits, sizeof kept);
    return kept;
}

// The per-sample steps of z_varmo::compute for in[0..count), count >= 1:
// stores each input in the delay line at write_pos + i (storableSample),
// writes out[i], and returns the last phase. The phase continues from prev,
// which must be at least 0; the advance may be any finite value. in and out
// may be the same buffer.
float renderBlock(const float* in, float* out, int count, float W, float advance, bool shrinking, float prev,
                  std::uint32_t write_pos, float* delay_line);

// Which build of the vector code runs. The choice is made at load time;
// tests and benchmarks may switch to another build (or back) to compare
// them. useLaneBuild returns false if the requested build cannot run here.
enum class LaneBuild { baseline, avx2, avx2_fma };
constexpr LaneBuild kLaneBuilds[] = {LaneBuild::baseline, LaneBuild::avx2, LaneBuild::avx2_fma};
LaneBuild laneBuild();
bool hasLaneBuild(LaneBuild build);
bool useLaneBuild(LaneBuild build);
const char* laneBuildName(LaneBuild build);

// The gains' cosine over x[0..n), n a multiple of kLanes, every |x| <= pi,
// exactly as that build's renderBlock computes it.
void cosLanes(LaneBuild build, const float* x, float* out, int n);
// The same for arguments of any value, as the gains beyond an advance of
// 1/2 are computed: the same bits as cosf_cr.
void cosWideLanes(LaneBuild build, const float* x, float* out, int n);

}  // namespace zv
