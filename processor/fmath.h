// Single-precision power of two and cosine that give the same bits on every
// target: no library function reaches a result, for any argument. Each is a double-precision polynomial, rounded to float once at
// the end, so the float result is the correctly rounded one unless the exact
// value lies within about 2^-51 (relative) of a rounding boundary; then it
// could be the neighbour, one unit in the last place away. tests/processor
// checks every float argument of the cosine up to 1.5 pi and every one of the
// power that has a finite non-zero result: all are correctly rounded (the
// power with the help of two listed exceptions).
//
// The polynomial cores are templates so that the vector code (lanes.cpp) can
// evaluate them on SIMD lanes; its x86 builds evaluate a polynomial of the
// cosine one degree shorter, in other orders, each checked exhaustively to
// give these functions' bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zv {

// The vector loop calls the polynomial cores from code built for other
// instruction sets, where GCC inlines only what it must.
#if defined(__GNUC__)
#define ZV_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define ZV_ALWAYS_INLINE inline
#endif

// pi/2 as a sum of two doubles, for r = pi/2 - |x| to full double precision.
constexpr double kHalfPiHi = 0x1.921fb54442d18p+0;
constexpr double kHalfPiLo = 0x1.1a62633145c07p-54;
// pi/2 in three parts of which the first two have 34 significant bits, so
// that K * part is exact for every odd K below 2^19.
constexpr double kHalfPi1 = 0x1.921fb54400000p+0;
constexpr double kHalfPi2 = 0x1.0b4611a600000p-34;
constexpr double kHalfPi3 = 0x1.3198a2e037073p-69;
constexpr double kInvPi = 0x1.45f306dc9c883p-2;
constexpr float kFloatPi = 3.1415927f;  // 0x40490FDB
// Beyond this the three-part reduction above is no longer exact, and the
// exact one below takes over; only absurd control values get there.
constexpr double kReductionLimit = 0x1p19;

// sin(r) for |r| <= pi/2 (a little more): r + r * w * h(w), w = r^2, with h a
// near-minimax fit of (sin(r)/r - 1)/w (absolute error below 1e-18),
// evaluated by Estrin's scheme, whose short dependency chains let the vector
// loop keep several polynomials in flight.
constexpr double kSinH[8] = {-0x1.5555555555555p-3,  0x1.1111111111107p-7,  -0x1.a01a01a018aadp-13,
                             0x1.71de3a545670bp-19, -0x1.ae6455a1d69a5p-26, 0x1.6124015b3b2f9p-33,
                             -0x1.ae5138b5bb3bbp-41, 0x1.89a4850375128p-49};  // h's coefficients, w^0 first

#include "sin_estrin.inc"

template <class V>
ZV_ALWAYS_INLINE V sinCore(V r) {
    return sinEstrin(r, kSinH);
}

// cos(y) for 0 <= y <= pi (float pi included) as sin(pi/2 - y).
template <class V>
ZV_ALWAYS_INLINE V cosCoreNear(V y) {
    const V r = (kHalfPiHi - y) + kHalfPiLo;
    return sinCore(r);
}

// cos of a float y >= 2^19 (finite): y * 2/pi reduced modulo 4 exactly, with
// 2/pi to 384 bits, as integer arithmetic on 32-bit limbs (the same on every
// target), then cos(y) = +-sin(u pi/2) with u the fraction or 1 minus it.
inline double cosLarge(float y) {
    static const std::uint32_t kTwoOverPi[] = {0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0,
                                               0xDB629599, 0x3C439041, 0xFE5163AB, 0xDEBBC561,
                                               0xB7246E3A, 0x424DD2E0, 0x06492EEA, 0x09D1921C};
    std::uint32_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    const std::uint64_t M = (bits & 0x7FFFFFu) | 0x800000u;  // y = M * 2^E
    const int E = int((bits >> 23) & 0xFF) - 150;
    // Limbs that only add multiples of 4 are skipped: limb j weighs
    // 2^(E - 32(j + 1)) relative to M.
    const int first = E <= 1 ? 0 : (E - 2) / 32;
    // P = M * limbs[first .. first + 5], little-endian in p[0..6].
    std::uint32_t p[7];
    std::uint64_t carry = 0;
    for (int k = 0; k < 6; ++k) {
        const std::uint64_t t = M * kTwoOverPi[first + 5 - k] + carry;
        p[k] = std::uint32_t(t);
        carry = t >> 32;
    }
    p[6] = std::uint32_t(carry);
    const int point = 32 * (first + 6) - E;  // P has this many fraction bits
    auto word = [&](int i) -> std::uint64_t { return (i >= 0 && i < 7) ? p[i] : 0u; };
    auto bitsAt = [&](int lowest) -> std::uint64_t {  // the 64 bits of P from bit `lowest` up (lowest >= 0)
        const int i = lowest >> 5, off = lowest & 31;
        const std::uint64_t low = word(i) | (word(i + 1) << 32);
        return off == 0 ? low : (low >> off) | (word(i + 2) << (64 - off));
    };
    const unsigned quadrant = unsigned(bitsAt(point)) & 3u;
    std::uint64_t hi = bitsAt(point - 64), lo = bitsAt(point - 128);
    if ((quadrant & 1u) == 0) {  // u = 1 - fraction, in 128-bit two's complement
        lo = ~lo + 1;
        hi = ~hi + (lo == 0 ? 1 : 0);
        if (hi == 0 && lo == 0) return (quadrant == 0) ? 1.0 : -1.0;
    }
    // u as a double from its leading 64 bits.
    int shift = 0;
    while (!(hi >> 63)) {
        hi = (hi << 1) | (lo >> 63);
        lo <<= 1;
        if (++shift == 128) return (quadrant == 1) ? -0.0 : 0.0;
    }
    const double u = static_cast<double>(hi) * std::ldexp(1.0, -64 - shift);
    const double r = u * kHalfPiHi + u * kHalfPiLo;
    const double s = sinCore(r);
    return (quadrant == 1 || quadrant == 2) ? -s : s;
}

inline float cosf_cr(float x) {
    const double y = std::fabs(static_cast<double>(x));
    if (y <= static_cast<double>(kFloatPi)) return static_cast<float>(cosCoreNear(y));
    if (y <= kReductionLimit) {
        // cos(y) = (-1)^m sin(K pi/2 - y) with K = 2m + 1 the odd multiple
        // of pi/2 nearest to y.
        const double m = std::floor(y * kInvPi);
        const double K = 2.0 * m + 1.0;
        const double r = ((K * kHalfPi1 - y) + K * kHalfPi2) + K * kHalfPi3;
        const double s = sinCore(r);
        const bool odd = (static_cast<std::int64_t>(m) & 1) != 0;
        return static_cast<float>(odd ? -s : s);
    }
    if (!(y < HUGE_VAL)) return static_cast<float>(y - y);  // NaN for NaN and infinity, as cos gives
    return static_cast<float>(cosLarge(static_cast<float>(y)));
}

// 2^f - 1 = f * g(f) for |f| <= 1/2: a near-minimax fit of g, error 1e-19,
// evaluated by Estrin's scheme for a short dependency chain.
inline double exp2Core(double f) {
    const double f2 = f * f;
    const double f4 = f2 * f2;
    const double f8 = f4 * f4;
    const double a0 = 0.6931471805599453 + 0.24022650695910072 * f;
    const double a1 = 0.055504108664821625 + 0.00961812910762848 * f;
    const double a2 = 0.001333355814640647 + 0.00015403530393370734 * f;
    const double a3 = 1.5252733841556773e-05 + 1.3215486808705563e-06 * f;
    const double a4 = 1.0178057087733941e-07 + 7.0548973041554995e-09 * f;
    const double a5 = 4.4558179083360645e-10 + 2.5729324177362305e-11 * f;
    const double g = ((a0 + a1 * f2) + (a2 + a3 * f2) * f4) + (a4 + a5 * f2) * f8;
    return 1.0 + f * g;
}

inline float exp2f_cr(float x) {
    // The two float arguments whose power lies so near a halfway point that
    // the polynomial rounds it the wrong way (found by checking every float).
    std::uint32_t xbits;
    std::memcpy(&xbits, &x, sizeof xbits);
    if (xbits == 0x3B429D37u) return 0x1.00870ap+0f;   // 0x1.853a6ep-9
    if (xbits == 0xBCF3A937u) return 0x1.f58d62p-1f;   // -0x1.e7526ep-6
    if (!(x == x)) return x;
    if (x >= 129.0f) return HUGE_VALF;
    if (x <= -151.0f) return 0.0f;
    // x = n + f with n an integer and |f| <= 1/2; both steps are exact.
    int n = static_cast<int>(x);
    float f = x - static_cast<float>(n);
    if (f > 0.5f) {
        f -= 1.0f;
        n += 1;
    } else if (f < -0.5f) {
        f += 1.0f;
        n -= 1;
    }
    // 2^n as a double (n is within the normal range), so the product is exact
    // and the one rounding is the conversion to float.
    const std::uint64_t bits = static_cast<std::uint64_t>(n + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return static_cast<float>(exp2Core(static_cast<double>(f)) * scale);
}

}  // namespace zv
