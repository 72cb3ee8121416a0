// The vector part of z_varmo::compute: tap positions, delays, gains and
// delay-line reads for a tile of phases, several lanes at a time.
//
// The code is written once with GCC vector types. On x86 it is built twice,
// for the baseline (SSE2, four lanes) and for AVX2 (eight), and the AVX2
// build is picked once at load time when the CPU has it; elsewhere the
// compiler maps the four-lane source to NEON or to scalar VFP code. Every lane does the same IEEE operations in
// the same order as the scalar code, so each build gives the same bits.
#pragma once

#include <cstdint>

namespace zv {

constexpr int kLanes = 8;  // tiles are whole multiples of this (of every build's width)
constexpr int kTileLanes = 256;  // the longest tile renderTaps takes

// Writes out[0..n) for phases[0..n), n a multiple of kLanes and at most
// kTileLanes, sample i being
// the one written to the delay line at write_pos + i. Every phase must lie in
// [0, 1.5] (so the gain arguments stay within [-pi, pi]); the tile's input
// must be in the delay line already.
void renderTaps(const float* phases, int n, float W, bool shrinking, std::uint32_t write_pos,
                const float* delay_line, float* out);

// cosf_cr over x[0..n), n a multiple of kLanes, every |x| <= pi, in lanes:
// the gains' cosine exactly as renderTaps computes it.
void cosLanes(const float* x, float* out, int n);

// Which build of the vector code runs. The choice is made at load time;
// tests and benchmarks may switch to the baseline build (or back) to compare
// the two. Returns false if the requested build is not available here.
enum class LaneBuild { baseline, avx2 };
LaneBuild laneBuild();
bool useLaneBuild(LaneBuild build);

}  // namespace zv
