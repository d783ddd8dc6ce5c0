// The engine's own exp, two or four values at a time, for the derivative
// passes (loglik_derivatives.cpp) and nothing else: they give the Newton
// searches their directions, while every log-likelihood the engine reports
// or compares comes from the module and its libm. Plain binary64 operations
// in lanes of the compiler's vector extension (no fused multiply-add: the
// engine is built with -ffp-contract=off; no fast-math), so its bits are the
// same whatever the vector width the compiler gives the lanes.
//
// exp(x) = 2^m 2^(j/32) e^r with x = (32 m + j) ln2/32 + r, |r| <= ln2/64:
// ln2/32 in two parts (the first with 36 significant bits, so k times it is
// exact for |k| < 2^17), the 32 values 2^(j/32) rounded to nearest, and e^r - 1
// by its Taylor polynomial of degree 6 (the remainder is below 4e-18 of the
// result). 2^m is applied as two factors 2^m1 2^m2, each a normal number,
// so that results below 2^-1022 come out subnormal, rounded once. Inputs are
// clamped to [-746, 710] first: below, the result is 0; above, inf; NaN
// stays NaN. Tested against libm over its whole range (tests/fit/lane_exp_test.cpp).
#pragma once

#include <cstdint>
#include <cstring>

namespace vhf {

// Two and four doubles side by side (GCC's and Clang's vector extension):
// SSE2 registers on any x86-64; a four-lane vector is two of them, or one
// AVX register where the caller is compiled for it, with the same bits.
typedef double V2 __attribute__((vector_size(16)));
typedef std::uint64_t V2u __attribute__((vector_size(16)));
typedef double V4 __attribute__((vector_size(32)));
typedef std::uint64_t V4u __attribute__((vector_size(32)));

namespace lane_exp_detail {

// 2^(j/32), j = 0..31, each rounded to nearest.
alignas(64) constexpr double kPow2[32] = {
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0,
    0x1.172b83c7d517bp+0, 0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0,
    0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0, 0x1.3dea64c123422p+0, 0x1.44e086061892dp+0,
    0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0, 0x1.6247eb03a5585p+0,
    0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0,
    0x1.ae89f995ad3adp+0, 0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0,
    0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0, 0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0,
};
constexpr double kInvStep = 0x1.71547652b82fep+5;  // 32 / ln 2
constexpr double kStepHi = 0x1.62e42fefa0000p-6;   // ln2/32, its first 36 bits
constexpr double kStepLo = 0x1.cf79abc9e3b3ap-45;  // ln2/32 - kStepHi
constexpr double kRound = 0x1.8p52;                 // adding it rounds to an integer

template <class V> struct Ints;
template <> struct Ints<V2> { typedef V2u type; };
template <> struct Ints<V4> { typedef V4u type; };

// Inlined always, so that a caller compiled for AVX2 (loglik_derivatives.cpp)
// gets them in its own instructions.
#define VHF_LANE_INLINE inline __attribute__((always_inline))

// out = yes where the mask (a comparison's lanes, all ones or zeros) is
// set, else no. (Vectors go by reference here: a four-lane one by value
// would be passed in registers of a width that depends on how the caller
// was compiled.)
template <class V, class M>
VHF_LANE_INLINE void select(V &out, const M &mask, const V &yes, const V &no) {
    out = mask ? yes : no;
}

}  // namespace lane_exp_detail

// e^x in each lane of x, in place (V is V2 or V4).
template <class V>
VHF_LANE_INLINE void exp_lanes(V &x) {
    using namespace lane_exp_detail;
    typedef typename Ints<V>::type I;
    constexpr int kLanes = sizeof(V) / sizeof(double);
    select(x, x < -746.0, V{} - 746.0, x);
    select(x, x > 710.0, V{} + 710.0, x);
    // k = round(x 32 / ln2), as a double and as an integer: the integer is
    // the low bits of t; kOffset (a multiple of 64 above any |k|) keeps it
    // positive, so that the shifts below need no sign.
    constexpr std::uint64_t kOffset = std::uint64_t(1) << 17;
    const V t = x * kInvStep + kRound;
    const V k = t - kRound;
    const I ki = reinterpret_cast<I>(t) - (reinterpret_cast<I>(V{} + kRound) - kOffset);
    const V r = (x - k * kStepHi) - k * kStepLo;
    const V p =
        r + (r * r) * (0.5 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120 + r * (1.0 / 720)))));
    const I j = ki & 31;
    V table;
    for (int l = 0; l < kLanes; ++l) table[l] = kPow2[j[l]];
    // m = floor(k / 32) in two halves m1 + m2, each well inside the normal
    // exponents (|m| < 1100), as 2^m1 and 2^m2.
    const I m = ki >> 5;                                       // m + 2^12
    const I m1 = m >> 1;                                       // floor(m / 2) + 2^11
    const I e1 = m1 - ((kOffset >> 6) - 1023);                 // floor(m / 2) + 1023
    const I e2 = m - m1 - ((kOffset >> 6) - 1023);             // m - floor(m / 2) + 1023
    const V s1 = reinterpret_cast<V>(e1 << 52);
    const V s2 = reinterpret_cast<V>(e2 << 52);
    x = ((table + table * p) * s1) * s2;
}

// e^x[k] for k < len, in place (len may be anything), four at a time.
inline void exp_in_place(double *x, int len) {
    int k = 0;
    for (; k + 3 < len; k += 4) {
        V4 v;
        std::memcpy(&v, x + k, sizeof v);
        exp_lanes(v);
        std::memcpy(x + k, &v, sizeof v);
    }
    if (k < len) {
        V4 v = {};
        for (int l = 0; k + l < len; ++l) v[l] = x[k + l];
        exp_lanes(v);
        for (int l = 0; k + l < len; ++l) x[k + l] = v[l];
    }
}

}  // namespace vhf
