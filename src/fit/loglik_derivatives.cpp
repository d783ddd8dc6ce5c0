// Derivatives of the common-sigma mixture's log-likelihood.
//
// Per observation, with z_k = (x - mu_k) / sigma, a = log p - z1^2 / 2 and
// b = log q - z2^2 / 2, the responsibility of the first component is
// r = e^a / (e^a + e^b), computed from the one exponential e^{-|a - b|}.
// The log-likelihood term is max(a, b) + log1p(e^{-|a-b|}) - s - log sqrt(2 pi).
//
// The gradient of log(pi_k phi_k) in (t, mu1, mu2, s) is
//   g1 = (q, z1 / sigma, 0, z1^2 - 1),   g2 = (-p, 0, z2 / sigma, z2^2 - 1),
// and the per-observation Hessian of log(p phi1 + q phi2) is (Louis)
//   r H1 + (1 - r) H2 + r (1 - r) v v',  v = g1 - g2 = (1, z1/sigma, -z2/sigma, z1^2 - z2^2),
// where H_k has -pq at (t, t), -1/sigma^2 at (mu_k, mu_k), -2 z_k / sigma at
// (mu_k, s) and -2 z_k^2 at (s, s). The pass keeps the sums these need and
// assembles g and H once at the end.
#include "loglik_derivatives.hpp"

#include "lane_exp.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vhf {
namespace {

// Observations a pass takes in one run: the exponents and terms of its
// fours, then their sums; the value's log1p terms as one log of their
// product (each factor 1 + e is in [1, 2], so the product of a run stays
// below 2^kRun, and the sum loses nothing the line search could see: a
// few roundings a run).
constexpr int kRun = 64;

// The common-sigma pass's sums over observations, of one observation or (T
// = V4) four at a time: r and its products with z1, z1^2, (1 - r) with z2,
// z2^2, and w = r (1 - r) with 1, z1, z2, d = z1^2 - z2^2, z1^2, z1 z2,
// z1 d, z2^2, z2 d, d^2.
template <class T>
struct CommonSums {
    T sr{}, srz1{}, sqz2{}, srz1s{}, sqz2s{};
    T w0{}, wz1{}, wz2{}, wd{}, wz1s{}, wz12{}, wz1d{}, wz2s{}, wz2d{}, wdd{};
    __attribute__((always_inline)) void add(const T &z1, const T &z2, const T &r) {
        const T q1 = z1 * z1, q2 = z2 * z2;
        const T r2 = 1.0 - r;
        const T w = r * r2, dl = q1 - q2;
        sr += r;
        srz1 += r * z1;
        sqz2 += r2 * z2;
        srz1s += r * q1;
        sqz2s += r2 * q2;
        w0 += w;
        wz1 += w * z1;
        wz2 += w * z2;
        wd += w * dl;
        wz1s += w * q1;
        wz12 += w * (z1 * z2);
        wz1d += w * (z1 * dl);
        wz2s += w * q2;
        wz2d += w * (z2 * dl);
        wdd += w * (dl * dl);
    }
};

// Four observations' z1, z2, larger log term a or b, r (the responsibility
// of the first component, e^a / (e^a + e^b)) and 1 + e^{-|a - b|}, with
// a = c1 - z1^2 / 2 - s1, b = c2 - z2^2 / 2 - s2 (s1 = s2 = 0 for a common
// sigma, whose log is taken out of the sum).
struct Quad {
    V4 z1, z2, top, r, one_e;
};

__attribute__((always_inline)) inline void quad_terms(const V4 &xs, double mu1, double mu2,
                                                      double is1, double is2, double c1, double c2,
                                                      double s1, double s2, Quad &o) {
    using lane_exp_detail::select;
    o.z1 = (xs - mu1) * is1;
    o.z2 = (xs - mu2) * is2;
    const V4 a = c1 - 0.5 * (o.z1 * o.z1) - s1, b = c2 - 0.5 * (o.z2 * o.z2) - s2;
    const auto first = a >= b;
    const V4 d = a - b;
    select(o.top, first, a, b);
    // -|a - b|, its sign bit set: bit for bit b - a or a - b, whichever is
    // not positive (at d = +0, -0, whose exponential is the same 1).
    const V4 e0 = {-0.0, -0.0, -0.0, -0.0};
    V4 e = reinterpret_cast<V4>(reinterpret_cast<V4u>(d) | reinterpret_cast<V4u>(e0));
    exp_lanes(e);
    o.one_e = 1.0 + e;
    select(o.r, first, V4{} + 1.0, e);
    o.r /= o.one_e;
}

// The two-sigma pass's sums over observations, of one observation or (T =
// V4) four at a time: the responsibility r of the first component and its
// products with z1, z1^2 and (1 - r) with z2, z2^2; and w v v' in the
// unscaled v = (1, z1, -z2, z1^2 - 1, 1 - z2^2), w = r (1 - r): the upper
// triangle, row by row, written out so that the sums stay in registers.
template <class T>
struct TwoSigmaSums {
    T sr{}, srz1{}, sqz2{}, srz1s{}, sqz2s{};
    T wv[15] = {};
    __attribute__((always_inline)) void add(const T &z1, const T &z2, const T &r) {
        const T q1 = z1 * z1, q2 = z2 * z2;
        const T r2 = 1.0 - r;
        const T w = r * r2;
        sr += r;
        srz1 += r * z1;
        sqz2 += r2 * z2;
        srz1s += r * q1;
        sqz2s += r2 * q2;
        const T v1 = z1, v2 = -z2, v3 = q1 - 1.0, v4 = 1.0 - q2;
        const T w1 = w * v1, w2 = w * v2, w3 = w * v3, w4 = w * v4;
        wv[0] += w;
        wv[1] += w1;
        wv[2] += w2;
        wv[3] += w3;
        wv[4] += w4;
        wv[5] += w1 * v1;
        wv[6] += w1 * v2;
        wv[7] += w1 * v3;
        wv[8] += w1 * v4;
        wv[9] += w2 * v2;
        wv[10] += w2 * v3;
        wv[11] += w2 * v4;
        wv[12] += w3 * v3;
        wv[13] += w3 * v4;
        wv[14] += w4 * v4;
    }
};

// The pass over the sample shared by both models: four observations at a
// time, each in its lane (its place modulo 4), in runs of kRun, their
// (z1, z2, r) added to `lanes`; the last one to three alone to `single`.
// Adds to `value` one log a run of the products of 1 + e^{-|a - b|} (of the
// last ones, one log of theirs) and their larger log terms, and to `tops` the
// lanes' larger log terms.
template <class Sums, class Single>
__attribute__((always_inline)) inline void pass_over(const double *x, int n, double mu1, double mu2,
                                                     double is1, double is2, double c1, double c2,
                                                     double s1, double s2, Sums &lanes,
                                                     Single &single, double &value, V4 &tops) {
    alignas(32) V4 bz1[kRun / 4], bz2[kRun / 4], br[kRun / 4];
    int i = 0;
    while (i + 3 < n) {
        const int quads = std::min(kRun, n - i) / 4;
        V4 product = V4{} + 1.0;
        for (int k = 0; k < quads; ++k) {
            V4 xs;
            std::memcpy(&xs, x + i + 4 * k, sizeof xs);
            Quad o;
            quad_terms(xs, mu1, mu2, is1, is2, c1, c2, s1, s2, o);
            bz1[k] = o.z1;
            bz2[k] = o.z2;
            br[k] = o.r;
            tops += o.top;
            product *= o.one_e;
        }
        for (int k = 0; k < quads; ++k) lanes.add(bz1[k], bz2[k], br[k]);
        value += std::log((product[0] * product[1]) * (product[2] * product[3]));
        i += 4 * quads;
    }
    if (i < n) {
        // The last one to three observations, the rest of the lanes filled
        // with the last and left out of the sums.
        V4 xs = V4{} + x[n - 1];
        for (int l = 0; i + l < n; ++l) xs[l] = x[i + l];
        Quad o;
        quad_terms(xs, mu1, mu2, is1, is2, c1, c2, s1, s2, o);
        double rest = 1.0;
        for (int l = 0; i + l < n; ++l) {
            single.add(o.z1[l], o.z2[l], o.r[l]);
            value += o.top[l];
            rest *= o.one_e[l];
        }
        value += std::log(rest);
    }
}

// Fills the Hessian's lower triangle from its upper one; true if the value,
// the gradient and the Hessian are all finite.
template <int D>
bool symmetric_and_finite(double value, const double (&g)[D], double (&h)[D][D]) {
    for (int i = 0; i < D; ++i)
        for (int j = 0; j < i; ++j) h[i][j] = h[j][i];
    if (!std::isfinite(value)) return false;
    for (int i = 0; i < D; ++i) {
        if (!std::isfinite(g[i])) return false;
        for (int j = 0; j < D; ++j)
            if (!std::isfinite(h[i][j])) return false;
    }
    return true;
}

}  // namespace

// The passes are compiled twice where the toolchain can pick at load time:
// for any x86-64 (SSE2, a four-lane vector as two registers) and for AVX2
// (one register). Neither uses fused multiply-adds, so both give the same bits.
// Not under ThreadSanitizer: the clones' resolver runs while the dynamic
// linker relocates the library, before the sanitizer's runtime is set up,
// and its instrumented code then crashes every program that loads the engine.
#ifndef VHF_LANE_CLONES
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__)
#define VHF_LANE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VHF_LANE_CLONES
#endif
#endif

VHF_LANE_CLONES
bool mixture_derivatives(const double *x, int n, double t, double mu1, double mu2, double s,
                         Derivatives &out) {
    const double sigma = std::exp(s);
    // log p and log q from t without forming p where it would round to 0 or 1.
    const double lp = -std::log1p(std::exp(-t));
    const double lq = -std::log1p(std::exp(t));
    const double p = std::exp(lp), q = std::exp(lq);
    const double is = 1.0 / sigma;
    // Four at a time, each observation in its lane (its place modulo 4),
    // in runs of kRun; the lanes added at the end.
    double value = 0;
    V4 tops = {};
    CommonSums<V4> lanes;
    CommonSums<double> single;
    pass_over(x, n, mu1, mu2, is, is, lp, lq, 0.0, 0.0, lanes, single, value, tops);
    value += (tops[0] + tops[1]) + (tops[2] + tops[3]);
    auto total = [](const V4 &v, double rest) { return ((v[0] + v[1]) + (v[2] + v[3])) + rest; };
    const double sr = total(lanes.sr, single.sr), srz1 = total(lanes.srz1, single.srz1),
                 sqz2 = total(lanes.sqz2, single.sqz2), srz1s = total(lanes.srz1s, single.srz1s),
                 sqz2s = total(lanes.sqz2s, single.sqz2s);
    const double w0 = total(lanes.w0, single.w0), wz1 = total(lanes.wz1, single.wz1),
                 wz2 = total(lanes.wz2, single.wz2), wd = total(lanes.wd, single.wd),
                 wz1s = total(lanes.wz1s, single.wz1s), wz12 = total(lanes.wz12, single.wz12),
                 wz1d = total(lanes.wz1d, single.wz1d), wz2s = total(lanes.wz2s, single.wz2s),
                 wz2d = total(lanes.wz2d, single.wz2d), wdd = total(lanes.wdd, single.wdd);
    const double nn = static_cast<double>(n);
    // log sqrt(2 pi), the density's constant.
    const double log_sqrt_2pi = 0.91893853320467274178;
    out.value = value - nn * (s + log_sqrt_2pi);
    const double is2 = is * is;
    out.g[0] = sr - nn * p;
    out.g[1] = srz1 * is;
    out.g[2] = sqz2 * is;
    out.g[3] = srz1s + sqz2s - nn;
    double(&h)[4][4] = out.h;
    h[0][0] = w0 - nn * (p * q);
    h[0][1] = wz1 * is;
    h[0][2] = -wz2 * is;
    h[0][3] = wd;
    h[1][1] = (wz1s - sr) * is2;
    h[1][2] = -wz12 * is2;
    h[1][3] = (wz1d - 2.0 * srz1) * is;
    h[2][2] = (wz2s - (nn - sr)) * is2;
    h[2][3] = (-wz2d - 2.0 * sqz2) * is;
    h[3][3] = wdd - 2.0 * (srz1s + sqz2s);
    return symmetric_and_finite(out.value, out.g, h);
}

}  // namespace vhf

// Two sigmas. With a = log p - z1^2 / 2 - s1 and b = log q - z2^2 / 2 - s2 the
// gradients of log(pi_k phi_k) in (t, mu1, mu2, s1, s2) are
//   g1 = (q, z1 / sigma1, 0, z1^2 - 1, 0),   g2 = (-p, 0, z2 / sigma2, 0, z2^2 - 1),
// H_k has -pq at (t, t), -1/sigma_k^2 at (mu_k, mu_k), -2 z_k / sigma_k at
// (mu_k, s_k) and -2 z_k^2 at (s_k, s_k), and the observation's Hessian is
// r H1 + (1 - r) H2 + r (1 - r) v v' with v = g1 - g2.
namespace vhf {

VHF_LANE_CLONES
bool mixture_derivatives_two_sigma(const double *x, int n, double t, double mu1, double mu2,
                                   double s1, double s2, Derivatives5 &out) {
    const double sigma1 = std::exp(s1), sigma2 = std::exp(s2);
    const double is1 = 1.0 / sigma1, is2 = 1.0 / sigma2;
    const double lp = -std::log1p(std::exp(-t));
    const double lq = -std::log1p(std::exp(t));
    const double p = std::exp(lp), q = std::exp(lq);
    // As for a common sigma: four at a time, in runs of kRun.
    double value = 0;
    V4 tops = {};
    TwoSigmaSums<V4> lanes;
    TwoSigmaSums<double> single;
    pass_over(x, n, mu1, mu2, is1, is2, lp, lq, s1, s2, lanes, single, value, tops);
    value += (tops[0] + tops[1]) + (tops[2] + tops[3]);
    auto total = [](const V4 &v, double rest) { return ((v[0] + v[1]) + (v[2] + v[3])) + rest; };
    const double sr = total(lanes.sr, single.sr);
    const double srz1 = total(lanes.srz1, single.srz1);
    const double sqz2 = total(lanes.sqz2, single.sqz2);
    const double srz1s = total(lanes.srz1s, single.srz1s);
    const double sqz2s = total(lanes.sqz2s, single.sqz2s);
    double wv[15];
    for (int j = 0; j < 15; ++j) wv[j] = total(lanes.wv[j], single.wv[j]);
    const double nn = static_cast<double>(n);
    const double log_sqrt_2pi = 0.91893853320467274178;
    out.value = value - nn * log_sqrt_2pi;
    const double sq = nn - sr;
    // The scale of each coordinate of v: 1, 1/sigma1, 1/sigma2, 1, 1.
    const double scale[5] = {1.0, is1, is2, 1.0, 1.0};
    double(&h)[5][5] = out.h;
    int k = 0;
    for (int u = 0; u < 5; ++u)
        for (int c = u; c < 5; ++c) h[u][c] = wv[k++] * scale[u] * scale[c];
    out.g[0] = sr - nn * p;
    out.g[1] = srz1 * is1;
    out.g[2] = sqz2 * is2;
    out.g[3] = srz1s - sr;
    out.g[4] = sqz2s - sq;
    h[0][0] -= nn * (p * q);
    h[1][1] -= sr * is1 * is1;
    h[1][3] -= 2.0 * srz1 * is1;
    h[2][2] -= sq * is2 * is2;
    h[2][4] -= 2.0 * sqz2 * is2;
    h[3][3] -= 2.0 * srz1s;
    h[4][4] -= 2.0 * sqz2s;
    return symmetric_and_finite(out.value, out.g, h);
}

}  // namespace vhf
