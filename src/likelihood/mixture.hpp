// Internal helpers of the log-likelihoods: the normal density, the logistic
// map of the mixing parameter, the one loop over the sample, and the two-mode
// interval of the mixing proportion. Nothing here is exported.
//
// Every expression below is written in the order in which it is evaluated;
// the build forbids contraction into fused multiply-adds and any reordering
// (see cmake/FloatingPoint.cmake), so each line is one rounding per operation.
#ifndef VARNHOLT_MIXTURE_HPP
#define VARNHOLT_MIXTURE_HPP

#include <cfloat>
#include <cmath>

namespace varnholt {

// sqrt(2 pi) as the double-precision square root of the double nearest 2 pi:
// 2.5066282746310002 = 0x1.40d931ff62705p+1, one unit in the last place below
// the double nearest the true sqrt(2 pi) (2.5066282746310007). This value, not
// the nearer one, fixes the bits of every density.
constexpr double SQRT_2PI = 0x1.40d931ff62705p+1;

// normal_density - the density of N(mu, sigma^2) at x.
//
// Method: z = (x - mu) / sigma; phi = (1 / (sigma * SQRT_2PI)) * exp((-0.5 z) z).
// The normalising factor is always included.
//
// The factor 1 / (sigma * SQRT_2PI) is the same for every observation, so the
// loop computes it once (`normal_factor`) and uses it for every observation;
// that is the same two operations on the same operands, hence the same bits.
//
// Special cases (none are tested for; IEEE arithmetic gives them):
//   sigma = 0:     z is +-inf or NaN, so the density is NaN;
//   sigma tiny:    the factor overflows to +inf; inf * e is +inf where e > 0
//                  and NaN where e underflowed to 0;
//   sigma = +inf:  the factor is 0, the density 0 (z = 0 for finite x);
//   NaN anywhere:  NaN.
inline double normal_factor(double sigma) {
    return 1.0 / (sigma * SQRT_2PI);
}

// The exponent (-0.5 z) z of the density, z = (x - mu) / sigma.
inline double normal_exponent(double x, double mu, double sigma) {
    const double z = (x - mu) / sigma;        // a true division, not * (1 / sigma)
    return (-0.5 * z) * z;
}

// exp(u) for an exponent of the density (u <= 0, or NaN). Below -1075 ln 2 =
// -745.1332... exp rounds to +0.0 (round to nearest), which libm returns
// from its slow path for results out of range (five times a normal call
// here); an observation far out in a narrow component's tail meets it on
// every pass. The exponents below kExpZero give that +0.0 without the call:
// the same bits, NaN and -inf included (NaN < kExpZero is false, so exp(NaN)
// is NaN; -inf gives +0.0 as exp(-inf) does).
constexpr double kExpZero = -745.25;

inline double density_exp(double u) {
    return u < kExpZero ? 0.0 : std::exp(u);
}

inline double normal_density(double x, double mu, double sigma) {
    const double e = density_exp(normal_exponent(x, mu, sigma));
    return normal_factor(sigma) * e;
}

// logistic_weight - the proportion exp(t) / (exp(t) + 1) of mixing parameter t.
//
// Method: the quotient as written, not 1 / (1 + exp(-t)) (other bits).
//
// Special cases, in order:
//   NaN t:              NaN (falls through: exp(NaN) is NaN);
//   exp(t) overflows:   1.0, the limit of the proportion, instead of inf / inf
//                       (t > 709.782712893384 = 0x1.62e42fefa39efp+9, and +inf);
//   exp(t) underflows:  0 / 1 = 0.0 (t below about -745.13, and -inf).
// For finite exp(t) the sum exp(t) + 1 cannot overflow (it rounds to exp(t)
// at most), so the quotient is within [0, 1].
inline double logistic_weight(double t) {
    const double e = std::exp(t);
    if (e > DBL_MAX) {
        return 1.0;
    }
    return e / (e + 1.0);
}

// mixture_loglik - sum over x[0..n-1] of log(p phi(x; mu1, s1) + q phi(x; mu2, s2)),
// q = 1 - p.
//
// Method: one pass in sample order; the mixture density is formed first and
// its natural log taken; plain double sums, no compensation, no log-sum-exp.
// Per observation: two exp, one log, two divisions.
//
// The pass goes in blocks of kBlock observations, each in three steps, with
// buffers on the stack: the two exponents of every observation of the block;
// then the two exp and the mixture density; then the logs, added to the sum
// in sample order. Every exponent, density and log is the same operation on
// the same operands as in a loop that takes one observation at a time, and
// the sum is formed in the same order, so the result has the same bits. The
// steps only change what may overlap: the divisions of a block run ahead of
// its exp calls, and no log waits for the two exp of its own observation, so
// the processor runs the calls of neighbouring observations side by side
// (about 30% less time per observation than one observation at a time).
//
// Special cases: n <= 0 reads nothing and gives 0.0. A term with both
// densities underflowed is log(0) = -inf; -inf plus a NaN or +inf term is NaN.
constexpr int kBlock = 64;

inline double mixture_loglik(const double *x, int n, double p, double mu1, double sigma1,
                             double mu2, double sigma2) {
    double s = 0.0;
    const double q = 1.0 - p;
    const double factor1 = normal_factor(sigma1);
    const double factor2 = normal_factor(sigma2);
    double u1[kBlock], u2[kBlock], density[kBlock];
    for (int start = 0; start < n;) {
        // start + len never passes n, so the count cannot overflow near INT_MAX.
        const int len = n - start < kBlock ? n - start : kBlock;
        const double *xb = x + start;
        bool far = false;
        for (int j = 0; j < len; ++j) {
            u1[j] = normal_exponent(xb[j], mu1, sigma1);
            u2[j] = normal_exponent(xb[j], mu2, sigma2);
            far = far | (u1[j] < kExpZero) | (u2[j] < kExpZero);
        }
        // A block with an exponent beyond exp's range takes density_exp; the
        // others call exp as they are, so that they pay nothing for it.
        if (far) {
            for (int j = 0; j < len; ++j) {
                const double f1 = factor1 * density_exp(u1[j]);
                const double f2 = factor2 * density_exp(u2[j]);
                density[j] = f1 * p + q * f2;
            }
        } else {
            for (int j = 0; j < len; ++j) {
                const double f1 = factor1 * std::exp(u1[j]);
                const double f2 = factor2 * std::exp(u2[j]);
                density[j] = f1 * p + q * f2;
            }
        }
        for (int j = 0; j < len; ++j) {
            s = s + std::log(density[j]);
        }
        start += len;
    }
    return s;
}

struct Bounds {
    double lower;
    double upper;
};

// two_mode_bounds - the interval (lower, upper) of mixing proportions for which
// the common-sigma mixture with half-separation d has two modes.
//
// Method: for d > 1, g = d d - 1, u = sqrt(g),
//   A = (d - u)^2 exp((d + d) u),  lower = 1 / (A + 1),  upper = A / (A + 1).
// In exact arithmetic A > 1, lower < 0.5 < upper and lower + upper = 1; near
// d = 1, where A - 1 is below the rounding error of A, both bounds are 0.5 to
// within an ulp on either side, often exactly. Nothing adjusts them.
//
// Special cases, in order:
//   d <= 1 (0, negative d):  both bounds exactly 0.5, one mode for every p;
//   NaN d:                   fails d <= 1 and takes the formulas: NaN bounds;
//   exp((d + d) u) overflows (d > 18.851835684277173, and d = +inf):
//                            lower = 0, upper = 1, the limits of the interval.
//     Where the exponential is finite, (d - u)^2 < 1 keeps A finite, so the
//     formulas stand; past it they would give 0 and inf / inf = NaN, or
//     0 * inf = NaN where d - u rounds to 0 (huge d).
inline Bounds two_mode_bounds(double d) {
    if (d <= 1.0) {
        return {0.5, 0.5};
    }
    const double g = d * d - 1.0;
    const double u = std::sqrt(g);
    const double growth = std::exp((d + d) * u);
    if (growth > DBL_MAX) {
        return {0.0, 1.0};
    }
    const double gap = d - u;
    const double a = (gap * gap) * growth;
    return {1.0 / (a + 1.0), a / (a + 1.0)};
}

}  // namespace varnholt

#endif  // VARNHOLT_MIXTURE_HPP
