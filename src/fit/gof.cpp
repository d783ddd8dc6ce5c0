// How well any two-component normal mixture describes the sample: the
// Anderson-Darling distance between the empirical distribution and the
// unrestricted fit, with a p-value from a parametric bootstrap under that
// fit that refits every replicate (the fitted parameters are estimated, so
// the classical tables of the statistic do not apply).
#include "gof.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "families.hpp"
#include "newton.hpp"
#include "rng.hpp"
#include "search_constants.hpp"

namespace vhf {
namespace {

// The replicates of the goodness of fit draw from streams of their own: the
// replicate's number with the top bit set, never a stream of the test's
// replicates (whose numbers stay below 2^63).
constexpr std::uint64_t kGofStream = std::uint64_t{1} << 63;
// A fitted distribution function is kept within [DBL_MIN, 1 - DBL_EPSILON/2]
// before its logarithm is taken: an observation far in a tail would
// otherwise give log 0 = -inf and an infinite distance, where the distance is
// merely very large. The clamp changes a term only beyond 37 sigma.
constexpr double kCdfFloor = DBL_MIN;

// The normal distribution function and its complement, each computed from
// erfc so that neither tail loses its digits to 1 - F.
double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }
double normal_sf(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

}  // namespace

double anderson_darling(std::vector<double> x, const Mixture &m) {
    std::sort(x.begin(), x.end());
    const size_t n = x.size();
    std::vector<double> logF(n), logS(n);
    for (size_t i = 0; i < n; ++i) {
        const double z1 = (x[i] - m.mu1) / m.sigma1, z2 = (x[i] - m.mu2) / m.sigma2;
        const double F = m.p * normal_cdf(z1) + (1 - m.p) * normal_cdf(z2);
        const double S = m.p * normal_sf(z1) + (1 - m.p) * normal_sf(z2);
        logF[i] = std::log(std::max(F, kCdfFloor));
        logS[i] = std::log(std::max(S, kCdfFloor));
    }
    // A^2 = -n - (1/n) sum_i (2i - 1) (log F(x_(i)) + log(1 - F(x_(n+1-i)))).
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += static_cast<double>(2 * i + 1) * (logF[i] + logS[n - 1 - i]);
    return -static_cast<double>(n) - sum / static_cast<double>(n);
}

Fit refit_unrestricted(const Module &mod, const DataFits &fits, const Options &opt, std::uint64_t stream,
                       std::vector<double> &xs) {
    const Mixture fitted = fits.unrestricted.m;
    xs.resize(static_cast<size_t>(fits.n));
    Rng rng(opt.seed, stream);
    for (double &v : xs) v = draw(rng, fitted);
    const auto [lo, hi] = std::minmax_element(xs.begin(), xs.end());
    double m = 0;
    for (double v : xs) m += v;
    m /= static_cast<double>(xs.size());
    double s = 0;
    for (double v : xs) s += (v - m) * (v - m);
    const Box bb = make_box(*lo, *hi, std::sqrt(s / static_cast<double>(xs.size())));
    Objective o{&mod, xs.data(), fits.n, fits.unrestricted.family, fits.a_n};
    o.cancel = opt.cancel;
    if (o.family->penalised) o.variance = penalty_variance(xs.data(), fits.n);
    // Newton where the family has it (a common sigma), BOBYQA otherwise.
    return fit_family_newton(mod, o, bb, {fitted}, kFtolReplicate, 1);
}

double gof_replicate(const Module &mod, const DataFits &fits, const Options &opt, int j,
                     long long *evals) {
    std::vector<double> xs;
    const Fit refit = refit_unrestricted(mod, fits, opt, kGofStream | static_cast<std::uint64_t>(j), xs);
    if (evals) *evals += refit.evaluations;
    return anderson_darling(std::move(xs), refit.m);
}

}  // namespace vhf
