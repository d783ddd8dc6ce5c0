/*
 * varnholt.h - likelihood analysis of a univariate sample under a
 * two-component normal mixture
 *
 *     f(x) = p * phi(x; mu1, sigma1) + (1 - p) * phi(x; mu2, sigma2).
 *
 * Calling convention, shared by all nine functions:
 *   - every argument is an address: `double *` for real numbers and arrays of
 *     them, `int *` for the sample size n (a 32-bit signed count);
 *   - nothing is returned; every result is written through an output address,
 *     exactly once, after all inputs have been read and all results computed,
 *     in the order of the output arguments. An output may therefore share
 *     storage with an input of the same call;
 *   - inputs are only read, and nothing past the first n sample values;
 *   - no argument is checked. NaN and infinities flow through IEEE arithmetic
 *     into the outputs; only calc_mu0_func replaces a NaN result (by 0.0);
 *   - no state, no allocation, no I/O, no threads, no locks: every function
 *     is re-entrant and may run on any number of threads at once, as long as
 *     no call's outputs overlap another concurrent call's inputs or outputs;
 *   - the floating-point modes are neither read nor changed: every result is
 *     computed under the rounding mode the caller has set. The math library
 *     may set errno; nothing here reads or resets it.
 *
 * Results are binary64, each operation rounded on its own, in a fixed order of
 * evaluation, with the platform's exp, log, sqrt and pow: the same inputs
 * give the same bits on every build of one platform.
 *
 * Parameter vectors are unconstrained: the mixing proportion p of the first
 * component (the one with mean theta[1]) is on the logistic scale,
 * p = exp(t) / (exp(t) + 1), and standard deviations are on the log scale,
 * sigma = exp(theta[3]). Where exp(t) overflows (t above about 709.78) the
 * proportion is taken as its limit 1.0 instead of inf/inf.
 *
 * With n <= 0 the sample is empty and never read: every log-likelihood is 0.0
 * while the proportion and standard deviations are still written from theta.
 */
#ifndef VARNHOLT_H
#define VARNHOLT_H

/* The library's version: the only place it is written. The build reads it
 * from here for the shared object's version and SONAME. */
#define VARNHOLT_VERSION_MAJOR 1
#define VARNHOLT_VERSION_MINOR 0
#define VARNHOLT_VERSION_PATCH 0
#define VARNHOLT_VERSION_NUMBER \
    (VARNHOLT_VERSION_MAJOR * 10000 + VARNHOLT_VERSION_MINOR * 100 + VARNHOLT_VERSION_PATCH)
#define VARNHOLT_STRINGIFY_(x) #x
#define VARNHOLT_STRINGIFY(x) VARNHOLT_STRINGIFY_(x)
#define VARNHOLT_VERSION_STRING                                               \
    VARNHOLT_STRINGIFY(VARNHOLT_VERSION_MAJOR) "." VARNHOLT_STRINGIFY(        \
        VARNHOLT_VERSION_MINOR) "." VARNHOLT_STRINGIFY(VARNHOLT_VERSION_PATCH)

/* The one export macro. The module is built with VARNHOLT_BUILDING defined
 * and everything else hidden; a user of the header leaves it undefined. */
#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(VARNHOLT_BUILDING)
#    define VARNHOLT_API __declspec(dllexport)
#  else
#    define VARNHOLT_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && defined(VARNHOLT_BUILDING)
#  define VARNHOLT_API __attribute__((visibility("default")))
#else
#  define VARNHOLT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- log-likelihoods ------------------------------------------------------
 * All four take theta, the sample x[0..n-1], and write the log-likelihood
 * sum_i log(p * phi(x_i; mu1, sigma1) + (1 - p) * phi(x_i; mu2, sigma2)),
 * added in sample order with the normalising constants included, then the
 * natural parameters behind it. An observation at which both densities
 * underflow adds log(0) = -inf. A NaN in theta or in x[0..n-1] (n >= 1) gives
 * a NaN log-likelihood. A standard deviation that underflows to 0 makes its
 * density NaN; one of +inf makes it 0.
 */

/* Unrestricted, one common standard deviation.
 *   theta     in,  4 doubles: t (mixing parameter, logistic scale), mu1, mu2,
 *                  log sigma
 *   x         in,  n doubles: the sample
 *   loglik    out, 1 double
 *   n         in,  1 int: the sample size
 *   p_out     out, 1 double: p = exp(t) / (exp(t) + 1)
 *   sigma_out out, 1 double: sigma = exp(theta[3]) */
VARNHOLT_API void likelihood_unres_equal_sigmas(const double *theta, const double *x,
                                                double *loglik, const int *n,
                                                double *p_out, double *sigma_out);

/* Unrestricted, a standard deviation for each component.
 *   theta      in,  5 doubles: t, mu1, mu2, log sigma1, log sigma2
 *   x          in,  n doubles;  loglik out, 1 double;  n in, 1 int
 *   p_out      out, 1 double: p = exp(t) / (exp(t) + 1)
 *   sigma1_out out, 1 double: exp(theta[3]), the first component's
 *   sigma2_out out, 1 double: exp(theta[4]), the second component's */
VARNHOLT_API void likelihood_unres_diff_sigmas(const double *theta, const double *x,
                                               double *loglik, const int *n,
                                               double *p_out, double *sigma1_out,
                                               double *sigma2_out);

/* Restricted to unimodal mixtures, common standard deviation, p below the
 * two-mode interval: p = w * p_lower(d), w = exp(t) / (exp(t) + 1), with
 * d = |mu1 - mu2| / (sigma + sigma). Arguments as
 * likelihood_unres_equal_sigmas. p depends on all four parameters; it lies in
 * (0, p_lower], in (0, 0.5) while d <= 1. */
VARNHOLT_API void likelihood_res1_equal_sigmas(const double *theta, const double *x,
                                               double *loglik, const int *n,
                                               double *p_out, double *sigma_out);

/* As likelihood_res1_equal_sigmas, with p above the two-mode interval:
 * p = (1 - p_upper(d)) * w + p_upper(d), in [p_upper, 1). */
VARNHOLT_API void likelihood_res2_equal_sigmas(const double *theta, const double *x,
                                               double *loglik, const int *n,
                                               double *p_out, double *sigma_out);

/* ---- mixture geometry ---------------------------------------------------- */

/* The interval of mixing proportions for which a common-sigma mixture with
 * half-separation d = |mu1 - mu2| / (2 sigma) has two modes.
 *   d       in,  1 double
 *   p_lower out, 1 double
 *   p_upper out, 1 double
 * d <= 1 (including 0 and negative d): both bounds are exactly 0.5, one mode
 * for every p. d > 1: with A = (d - sqrt(d*d - 1))^2 * exp(2 d sqrt(d*d - 1)),
 * p_lower = 1 / (A + 1) and p_upper = A / (A + 1); two modes exactly when
 * p_lower < p < p_upper. Where the exponential overflows (d above about 18.9,
 * including d = +inf) the bounds are their limits, p_lower = 0 and
 * p_upper = 1. A NaN d gives NaN bounds. */
VARNHOLT_API void p_grenzen_equal_sigmas(const double *d, double *p_lower, double *p_upper);

/* The cubic (a^2 - 1) x^3 - (a^2 - 2) b x^2 - b^2 x + a^2 b at x, whose roots
 * in (0, b) are the turning points that decide the modes of the standardised
 * mixture N(0, 1) and N(b, a^2).
 *   x      in,  1 double: the evaluation point
 *   b      in,  1 double: the mean of the second component
 *   a      in,  1 double: the ratio of the standard deviations
 *   result out, 1 double
 * No special cases: NaN in, NaN out. */
VARNHOLT_API void pol_func(const double *x, const double *b, const double *a, double *result);

/* The separation mu0(r) of the means at or below which the standardised
 * mixture with standard-deviation ratio r is unimodal for every proportion:
 * sqrt(2 (r^4 - r^2 + 1)^(3/2) - (2 r^6 - 3 r^4 - 3 r^2 + 2)) / r; mu0(1) = 2.
 *   r      in,  1 double
 *   result out, 1 double
 * For r > 2000 (and r = +inf) the result is 2.598449. A NaN outcome (r = 0, a
 * NaN r, r = -inf, a radicand that cancels below zero for tiny r) is 0.0;
 * infinities are kept. A negative r gives the negative of the result for |r|. */
VARNHOLT_API void calc_mu0_func(const double *r, double *result);

/* ---- auxiliary ----------------------------------------------------------- */

/* A penalty on a standard deviation against the sample variance
 * S = sum (x_i - mean)^2 / n (two passes, divisor n):
 * result = -a_n * (S / v + log(v / S)), v = sigma * sigma. For a_n > 0 it is
 * largest, -a_n, at v = S.
 *   x      in,  n doubles: the sample
 *   sigma  in,  1 double: a standard deviation (only its square is used)
 *   n      in,  1 int
 *   result out, 1 double
 *   a_n    in,  1 double: the weight
 * n <= 0, sigma = 0 with S > 0, or a_n = 0 with S = 0: NaN. S = 0 with a
 * finite positive sigma: -inf for a_n > 0, +inf for a_n < 0. */
VARNHOLT_API void penalty_func(const double *x, const double *sigma, const int *n,
                               double *result, const double *a_n);

/* The folding 1 - |1 - 2 alpha| (twice the smaller of alpha and 1 - alpha on
 * [0, 1]), evaluated in exactly that form.
 *   alpha  in,  1 double
 *   result out, 1 double (may be alpha itself, which is then replaced)
 * Negative outside [0, 1]; +-inf give -inf; NaN gives NaN. */
VARNHOLT_API void palpha(const double *alpha, double *result);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VARNHOLT_H */
