// The four log-likelihood exports and the two-mode bound export.
//
// Each export reads its inputs into locals, computes every result, and only
// then writes the outputs in argument order, so an output may share storage
// with any input of the same call.
#include "varnholt.h"

#include <cmath>

#include "mixture.hpp"

using varnholt::Bounds;
using varnholt::logistic_weight;
using varnholt::mixture_loglik;
using varnholt::two_mode_bounds;

namespace {

// Which side of the two-mode interval a restricted fit keeps p on.
enum class Side { below, above };

// The common steps of the two restricted exports: p confined below
// the interval (w * lower) or above it ((1 - upper) * w + upper).
void restricted_equal_sigmas(Side side, const double *theta, const double *x, double *loglik,
                             const int *n, double *p_out, double *sigma_out) {
    const double t = theta[0];
    const double mu1 = theta[1];
    const double mu2 = theta[2];
    const double sigma = std::exp(theta[3]);
    const int count = *n;

    const double d = std::fabs(mu1 - mu2) / (sigma + sigma);
    const Bounds bounds = two_mode_bounds(d);
    const double w = logistic_weight(t);
    const double p = side == Side::below ? w * bounds.lower
                                         : (1.0 - bounds.upper) * w + bounds.upper;

    const double result = mixture_loglik(x, count, p, mu1, sigma, mu2, sigma);
    *loglik = result;
    *p_out = p;
    *sigma_out = sigma;
}

}  // namespace

extern "C" {

VARNHOLT_API void likelihood_unres_equal_sigmas(const double *theta, const double *x,
                                                double *loglik, const int *n,
                                                double *p_out, double *sigma_out) {
    const double p = logistic_weight(theta[0]);
    const double mu1 = theta[1];
    const double mu2 = theta[2];
    const double sigma = std::exp(theta[3]);
    const int count = *n;

    const double result = mixture_loglik(x, count, p, mu1, sigma, mu2, sigma);
    *loglik = result;
    *p_out = p;
    *sigma_out = sigma;
}

VARNHOLT_API void likelihood_unres_diff_sigmas(const double *theta, const double *x,
                                               double *loglik, const int *n,
                                               double *p_out, double *sigma1_out,
                                               double *sigma2_out) {
    const double p = logistic_weight(theta[0]);
    const double mu1 = theta[1];
    const double mu2 = theta[2];
    const double sigma1 = std::exp(theta[3]);
    const double sigma2 = std::exp(theta[4]);
    const int count = *n;

    const double result = mixture_loglik(x, count, p, mu1, sigma1, mu2, sigma2);
    *loglik = result;
    *p_out = p;
    *sigma1_out = sigma1;
    *sigma2_out = sigma2;
}

VARNHOLT_API void likelihood_res1_equal_sigmas(const double *theta, const double *x,
                                               double *loglik, const int *n,
                                               double *p_out, double *sigma_out) {
    restricted_equal_sigmas(Side::below, theta, x, loglik, n, p_out, sigma_out);
}

VARNHOLT_API void likelihood_res2_equal_sigmas(const double *theta, const double *x,
                                               double *loglik, const int *n,
                                               double *p_out, double *sigma_out) {
    restricted_equal_sigmas(Side::above, theta, x, loglik, n, p_out, sigma_out);
}

VARNHOLT_API void p_grenzen_equal_sigmas(const double *d, double *p_lower, double *p_upper) {
    const Bounds bounds = two_mode_bounds(*d);
    *p_lower = bounds.lower;
    *p_upper = bounds.upper;
}

}  // extern "C"
