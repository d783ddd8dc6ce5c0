// The auxiliary exports: the variance penalty, the folded proportion, and the
// two closed-form quantities of the unequal-variance mode analysis.
//
// As everywhere in the module, each expression is evaluated in the order it is
// written, one rounding per operation, and outputs are written only after all
// inputs are read.
#include "varnholt.h"

#include <cmath>

namespace {

// Above this standard-deviation ratio calc_mu0_func does not evaluate its
// formula but returns MU0_LIMIT. The test is strict: r = 2000 itself takes the
// formula. Large negative r and small r have no cut-off.
constexpr double MU0_CUTOFF = 2000.0;

// The value returned above the cut-off: 2.598449 = 0x1.4c99fa11a975bp+1, a
// rounded figure that stands as it is. It is not the exact limit of the
// formula as r -> inf, 3 sqrt(3) / 2 = 2.5980762113533160, and differs from
// the formula's value just below the cut-off in the fourth decimal, so the
// result jumps at r = 2000.
constexpr double MU0_LIMIT = 2.598449;

}  // namespace

extern "C" {

// penalty_func - -a_n (S / v + log(v / S)), v = sigma sigma, S the sample
// variance with divisor n.
//
// Method: n read once; the mean m = (sum x_i) / n, then S = sum (x_i - m)^2 / n
// in a second pass (not from a running sum of squares); both sums in sample
// order. sigma enters only through v, so -sigma acts as sigma.
//
// Special cases (from IEEE arithmetic, not tested for):
//   n <= 0:             nothing is read; S = 0 / n is NaN (n = 0) or -0
//                       (n < 0), and the result is NaN;
//   v = 0, S > 0:       inf + (-inf): NaN;
//   S = 0, finite v > 0: log(inf) = +inf: -inf for a_n > 0, +inf for a_n < 0,
//                       NaN for a_n = 0;
//   a_n = 0, finite positive bracket: -0.0.
VARNHOLT_API void penalty_func(const double *x, const double *sigma, const int *n,
                               double *result, const double *a_n) {
    const int count = *n;
    const double sd = *sigma;
    const double weight = *a_n;

    double t = 0.0;
    for (int i = 0; i < count; ++i) {
        t = t + x[i];
    }
    const double m = t / static_cast<double>(count);

    double s = 0.0;
    for (int i = 0; i < count; ++i) {
        const double dev = x[i] - m;
        s = s + dev * dev;
    }
    const double var = s / static_cast<double>(count);

    const double v = sd * sd;
    const double penalty = -weight * (var / v + std::log(v / var));
    *result = penalty;
}

// palpha - the folding 1 - |1 - (alpha + alpha)|.
//
// Method: exactly this form and order; 2 min(alpha, 1 - alpha) would give
// other doubles for many alpha (0.1 gives the double just below 0.2 here).
// alpha + alpha is exact; the two subtractions round.
//
// Special cases: outside [0, 1] the result is negative; +-inf give -inf;
// NaN gives NaN. result may be alpha itself.
VARNHOLT_API void palpha(const double *alpha, double *result) {
    const double a = *alpha;
    const double folded = 1.0 - std::fabs(1.0 - (a + a));
    *result = folded;
}

// pol_func - the cubic (a^2 - 1) x^3 - (a^2 - 2) b x^2 - b^2 x + a^2 b.
//
// Method: cube = pow(x, 3.0) from the math library (not x * x * x: the build
// keeps the call); then, one rounding per operation,
//   t1 = cube (a2 - 1), t2 = ((a2 - 2) b) (x x), t3 = (b b) x, t4 = a2 b,
//   result = ((t1 - t2) - t3) + t4.
// A negative x gives the negative cube (integral exponent). No special cases.
VARNHOLT_API void pol_func(const double *x, const double *b, const double *a, double *result) {
    const double xv = *x;
    const double bv = *b;
    const double av = *a;

    const double cube = std::pow(xv, 3.0);
    const double a2 = av * av;
    const double t1 = cube * (a2 - 1.0);
    const double t2 = (a2 - 2.0) * bv * (xv * xv);
    const double t3 = (bv * bv) * xv;
    const double t4 = a2 * bv;
    const double value = ((t1 - t2) - t3) + t4;
    *result = value;
}

// calc_mu0_func - the threshold separation of the means,
//   mu0(r) = sqrt(2 (r^4 - r^2 + 1)^(3/2) - (2 r^6 - 3 r^4 - 3 r^2 + 2)) / r.
//
// Method:
//   q  = (pow(r, 4) - r r) + 1
//   k  = sqrt(q) q, then k + k
//   w  = (((t6 + t6) - 3 pow(r, 4)) - 3 (r r)) + 2,  t6 = pow(r, 6)
//   mu0 = pow(k - w, 0.5) / r
// pow(r, 4.0) is computed once and used in both places (same call, same bits).
// The last root is pow(., 0.5), not sqrt: the two differ at -0 and -inf.
//
// Special cases, in order:
//   r > MU0_CUTOFF (and r = +inf):  MU0_LIMIT, the formula is not evaluated;
//   a NaN outcome:  0.0 - r = 0 (0 / 0), NaN r (fails r > MU0_CUTOFF),
//                   r = -inf (q = inf - inf), a radicand k - w that cancels
//                   below zero (r of the order of 1e-5);
//   infinities are kept.
// Accuracy: as good as pow; for large non-integral r the formula magnifies
// last-bit differences of pow(r, 4) and pow(r, 6), the more the nearer r is to
// the cut-off.
VARNHOLT_API void calc_mu0_func(const double *r, double *result) {
    const double rv = *r;
    double mu0;
    if (rv > MU0_CUTOFF) {
        mu0 = MU0_LIMIT;
    } else {
        const double r2 = rv * rv;
        const double r4 = std::pow(rv, 4.0);
        const double q = r4 - r2 + 1.0;
        double k = std::sqrt(q) * q;
        k = k + k;
        const double t6 = std::pow(rv, 6.0);
        const double w = t6 + t6 - 3.0 * r4 - 3.0 * r2 + 2.0;
        mu0 = std::pow(k - w, 0.5) / rv;
        if (std::isnan(mu0)) {
            mu0 = 0.0;
        }
    }
    *result = mu0;
}

}  // extern "C"
