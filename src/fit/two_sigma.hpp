// The mode geometry of a mixture with a standard deviation for each
// component: the interval of proportions that gives two modes, and the
// restricted (unimodal) families of the two-sigma fits built on it.
//
// The standardised mixture is q N(0, 1) + (1 - q) N(b, a^2): the left
// component (mean 0) has proportion q, the right one mean b and standard
// deviation a, both in units of the left one's standard deviation.
#pragma once

#include "module.hpp"

namespace vhf {

// The proportions q of the LEFT component (mean 0) of q N(0,1) + (1-q) N(b, a^2)
// that give two modes: the open interval (lower, upper).
//
// It exists when b > mu0(a), where the cubic of pol_func has its two roots
// in (0, b). Existence is decided from the cubic itself (its smallest value on
// (0, b) is negative), not by comparing b with calc_mu0_func: that closed form
// loses digits for small a (cancellation of order eps / a^4) and is a constant
// above a = 2000 that differs from the true threshold in the fourth decimal.
//
// exists = false with lower = upper = NaN:
//   - b <= mu0(a), one mode for every q, or an interval too narrow to hold a
//     double (lower and upper round to the same value);
//   - b = 0 (common mean: one mode for every q);
//   - invalid arguments: a NaN, a <= 0 or a = +inf, a NaN b, or a and b so
//     large that the cubic or log g is not finite (b or a beyond about 1e100);
//   - a stationary point the doubles cannot place: within a few ulps of 0 or
//     of b, as for a component of width a = 1e-60 at b = 3 (see
//     kPlacementRoundings in two_sigma.cpp).
// A negative b is the mirror image of |b|, with the same interval.
// b = +inf (components infinitely apart): exists, (0, 1).
//
// lower may underflow to 0 and upper round to 1 (b of order 10 and above);
// both are then the nearest doubles, and every double q in (0, 1) that lies
// strictly between them gives two modes.
struct TwoModeInterval {
    bool exists;
    double lower, upper;
};
TwoModeInterval two_mode_interval(const Module &mod, double b, double a);

// The two-mode interval in terms of p, the proportion of component 1 (mean
// mu1, standard deviation s1) of p N(mu1, s1^2) + (1 - p) N(mu2, s2^2): two
// modes exactly when p_lower < p < p_upper (exists = true). Component 1 is the
// left one when mu1 <= mu2, and then p = q; otherwise p = 1 - q and the ends
// swap. Each end is computed from the log odds directly, so an end near 1 in
// q becomes an end near 0 in p without losing its digits.
//
// No interval (one mode for every p): exists = false and
// p_lower = p_upper = 0.5. See restricted_p for why 0.5.
// Invalid arguments (any NaN, an infinite mean, s1 or s2 <= 0 or infinite, or
// a ratio outside two_mode_interval's range): exists = false and NaN ends, so
// every proportion the restricted families give is NaN.
struct TwoSigmaBounds {
    bool exists;
    double p_lower, p_upper;
};
TwoSigmaBounds two_sigma_bounds(const Module &mod, double mu1, double mu2, double s1, double s2);
// The same with the roots of the cubic by Newton's method in the engine's
// own arithmetic (existence still from the module's cubic): for a search's
// steps; a reported end is checked with two_sigma_bounds.
TwoSigmaBounds two_sigma_bounds_fast(const Module &mod, double mu1, double mu2, double s1,
                                     double s2);

// The proportion p of component 1 in the restricted two-sigma families, with
// w = exp(t) / (exp(t) + 1) from theta = (t, mu1, mu2, log s1, log s2):
//   below (above = false):  p = w * p_lower,                 in (0, p_lower];
//   above (above = true):   p = (1 - p_upper) * w + p_upper, in [p_upper, 1);
// evaluated in that order, as likelihood_res1/res2_equal_sigmas do for a
// common sigma. Neither family ever enters (p_lower, p_upper).
//
// Where no interval exists, both ends are 0.5 (two_sigma_bounds), as the
// module has them for a common sigma with d <= 1: the families are then
// (0, 0.5] and [0.5, 1), which together still cover every proportion, so the
// better of the two fits is the best unimodal mixture; and relabelling the
// components (p <-> 1 - p) maps one family onto the other.
double restricted_p(const TwoSigmaBounds &bounds, bool above, double w);

// The log odds of p on one end of the two-mode interval (the lower end, or
// the upper one with above = true) as a function of (mu1, mu2, s1, s2),
// s_k = log sigma_k, with its gradient and Hessian: what a search held on
// that end needs. The end is log g at a root z* of the cubic, where
// d log g / dz = 0, so its derivatives in the separation b and in log a are
// those of log g at fixed z*, and the second ones add the move of z*
// (-G_zx G_zy / G_zz). ok = false where there is no interval.
struct EdgeLogOdds {
    bool ok = false;
    double value = 0;
    double g[4] = {};
    double h[4][4] = {};
};
EdgeLogOdds two_sigma_edge(const Module &mod, double mu1, double mu2, double s1, double s2,
                           bool above);

}  // namespace vhf

namespace vhf {

// Where the two-mode interval closes: for a ratio a = e^alpha of the right
// component's standard deviation to the left one's, the separation b0(a)
// (in left-component units) below which every proportion gives one mode,
// and the log odds of the left component's proportion at which the cubic's
// two roots meet there (a double root at the critical point c = y b0).
// With y = critical_point / b: P(c) = 0 reads
//   b0^2 = a^2 / (y (1 - y) (1 - y + a^2 y)),
//   log odds = log((1 - y) / y) - 3 alpha + b0^2 (y^2 - (1 - y)^2 / a^2) / 2,
// each factor positive, in the engine's own arithmetic: a search's
// direction, never a reported value. Their first and second derivatives in
// alpha are central differences. ok = false where alpha is not finite or
// the values overflow.
struct CuspCurve {
    bool ok = false;
    double b = 0, db = 0, ddb = 0;
    double lq = 0, dlq = 0, ddlq = 0;
};
CuspCurve cusp_curve(double alpha);

}  // namespace vhf
