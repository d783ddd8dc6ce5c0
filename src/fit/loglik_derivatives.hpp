// The engine's own pass over a sample for the common-sigma mixture
// p N(mu1, sigma^2) + (1 - p) N(mu2, sigma^2): its log-likelihood, gradient
// and Hessian in the coordinates (t, mu1, mu2, s), p = e^t / (1 + e^t),
// sigma = e^s. These steer the Newton searches (newton.hpp); no value of
// this pass is ever reported, the module's log-likelihood is.
#pragma once

namespace vhf {

struct Derivatives {
    double value = 0;      // the log-likelihood, the engine's arithmetic
    double g[4] = {};      // gradient in (t, mu1, mu2, s)
    double h[4][4] = {};   // Hessian, symmetric
};

// One pass over x[0..n-1] in a fixed order (so the result does not depend on
// who calls it): per observation one exp of the engine's own (lane_exp.hpp),
// and one log per 64 observations. Returns false if anything is not finite.
bool mixture_derivatives(const double *x, int n, double t, double mu1, double mu2, double s,
                         Derivatives &out);

}  // namespace vhf

namespace vhf {

// The same for the two-sigma mixture p N(mu1, sigma1^2) + (1 - p) N(mu2, sigma2^2)
// in the coordinates (t, mu1, mu2, s1, s2), sigma_k = e^{s_k}: the
// log-likelihood alone (no variance penalty), its gradient and Hessian.
struct Derivatives5 {
    double value = 0;
    double g[5] = {};
    double h[5][5] = {};
};
bool mixture_derivatives_two_sigma(const double *x, int n, double t, double mu1, double mu2,
                                   double s1, double s2, Derivatives5 &out);

}  // namespace vhf
