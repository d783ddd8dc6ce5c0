#include "pvalue.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace vhf {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The fewest excesses a tail is fitted to; with fewer positive LR* the
// empirical p-value stands.
constexpr int kTailMinCount = 20;

}  // namespace

const char *p_method_name(int method) {
    switch (method) {
    case VHF_P_NONE: return "none";
    case VHF_P_BOOTSTRAP: return "bootstrap";
    case VHF_P_SEQUENTIAL: return "sequential";
    case VHF_P_TAIL: return "tail";
    case VHF_P_ASYMPTOTIC: return "asymptotic";
    case VHF_P_LR_ZERO: return "lr_zero";
    case VHF_P_BOUND: return "bound";
    case VHF_P_EXP_TAIL: return "exp_tail";
    }
    return "unknown";
}

PValue fixed_p_value(const std::vector<double> &lr_star, double lr) {
    PValue r;
    r.method = VHF_P_BOOTSTRAP;
    int done = 0;
    for (double v : lr_star) {
        if (std::isnan(v)) continue;
        ++done;
        r.exceedances += v >= lr ? 1 : 0;
    }
    r.used = done;
    const int B = static_cast<int>(lr_star.size());
    r.settled = B > 0 && done == B;
    r.p = r.settled ? (1.0 + r.exceedances) / (B + 1.0) : kNaN;
    return r;
}

int sequential_next(const std::vector<double> &lr_star, double lr, int h) {
    int hits = 0;
    const int N = static_cast<int>(lr_star.size());
    for (int i = 0; i < N; ++i) {
        if (std::isnan(lr_star[static_cast<size_t>(i)])) return i;
        hits += lr_star[static_cast<size_t>(i)] >= lr ? 1 : 0;
        if (hits >= h) return N;
    }
    return N;
}

PValue sequential_p_value(const std::vector<double> &lr_star, double lr, int h) {
    PValue r;
    r.method = VHF_P_SEQUENTIAL;
    r.p = kNaN;
    const int N = static_cast<int>(lr_star.size());
    for (int i = 0; i < N; ++i) {
        const double v = lr_star[static_cast<size_t>(i)];
        if (std::isnan(v)) return r;  // the prefix is not complete yet
        r.used = i + 1;
        r.exceedances += v >= lr ? 1 : 0;
        if (r.exceedances >= h) {
            r.settled = true;
            r.p = static_cast<double>(h) / static_cast<double>(r.used);
            return r;
        }
    }
    if (N == 0) return r;
    r.settled = true;
    r.p = (1.0 + r.exceedances) / (N + 1.0);
    if (N >= kTailMinReplicates) tail_p_value(lr_star, lr, &r);
    return r;
}

namespace {

struct Gpd {
    double shape, scale;  // the posterior mean's shape, unclamped; NaN where undetermined
};

// Zhang and Stephens (2009): the posterior mean of theta = -xi / sigma over
// m points, from the profile likelihood of theta; y ascending, positive.
Gpd fit_gpd(const std::vector<double> &y) {
    const int n = static_cast<int>(y.size());
    const int m = 20 + static_cast<int>(std::sqrt(static_cast<double>(n)));
    const double ymax = y.back();
    const double yq = y[static_cast<size_t>(std::floor(n / 4.0 + 0.5)) - 1];
    auto k_of = [&](double theta) {
        double s = 0;
        for (double v : y) s += std::log1p(-theta * v);
        return -s / n;
    };
    std::vector<double> theta(static_cast<size_t>(m)), l(static_cast<size_t>(m));
    for (int j = 0; j < m; ++j) {
        theta[static_cast<size_t>(j)] =
            1.0 / ymax + (1.0 - std::sqrt(m / (j + 1 - 0.5))) / (3.0 * yq);
        const double k = k_of(theta[static_cast<size_t>(j)]);
        l[static_cast<size_t>(j)] = n * (std::log(theta[static_cast<size_t>(j)] / k) + k - 1.0);
    }
    double theta_hat = 0;
    for (int j = 0; j < m; ++j) {
        double s = 0;
        for (int i = 0; i < m; ++i) s += std::exp(l[static_cast<size_t>(i)] - l[static_cast<size_t>(j)]);
        theta_hat += theta[static_cast<size_t>(j)] / s;
    }
    const double k_hat = k_of(theta_hat);
    return {-k_hat, k_hat / theta_hat};
}

// The mean excess of the largest c of top (descending) over the threshold
// between the c-th and the (c+1)-th, and that threshold.
double mean_excess(const std::vector<double> &top, int c, double *threshold) {
    const double t = 0.5 * (top[static_cast<size_t>(c - 1)] + top[static_cast<size_t>(c)]);
    double s = 0;
    for (int i = 0; i < c; ++i) s += top[static_cast<size_t>(i)] - t;
    *threshold = t;
    return s / c;
}

// The largest mean of c excesses of an exponential tail of mean beta that a
// one-sided test at P(Z > kExpTailZ) lets stand, in units of beta: the
// gamma(c) quantile by Wilson and Hilferty's cube: 0.3 % above it at c = 10,
// 0.04 % at 50, 0.004 % at 250.
double mean_excess_limit(int c) {
    const double v = 1.0 / (9.0 * c);
    const double r = 1.0 - v + kExpTailZ * std::sqrt(v);
    return r * r * r;
}

}  // namespace

void tail_p_value(const std::vector<double> &lr_star, double lr, PValue *out) {
    const int N = static_cast<int>(lr_star.size());
    std::vector<double> top(lr_star);
    std::sort(top.begin(), top.end(), std::greater<double>());
    int positive = 0;
    while (positive < N && top[static_cast<size_t>(positive)] > 0) ++positive;
    // The threshold lies between the n-th and the (n+1)-th largest, both
    // positive, so that no replicate at LR* = 0 is taken for the tail.
    const int n = std::min({kTailCount, N / 4, positive - 1});
    if (n < kTailMinCount) return;
    const double t = 0.5 * (top[static_cast<size_t>(n - 1)] + top[static_cast<size_t>(n)]);
    if (!(lr > t)) return;
    // Excesses over t, ascending.
    std::vector<double> y(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) y[static_cast<size_t>(i)] = top[static_cast<size_t>(n - 1 - i)] - t;
    const Gpd g = fit_gpd(y);

    // The exponential tail, where a rung of the ladder stands.
    const int anchor = n / kExpTailAnchorDivisor;
    if (anchor >= kTailMinCount / 2 && g.shape <= kExpTailShapeMax) {
        double u = 0;
        const double tail_mean = mean_excess(top, n, &u);
        const double anchor_mean = mean_excess(top, anchor, &u);
        double beta = kExpTailBase;
        for (int rung = 0; rung < kExpTailRungs; ++rung, beta *= kExpTailRatio) {
            if (tail_mean > beta * mean_excess_limit(n) || anchor_mean > beta * mean_excess_limit(anchor))
                continue;
            // At the cap with fewer than h reaching LR, LR lies beyond the h-th
            // largest and so beyond u; anything else is left to the Pareto tail.
            if (!(lr > u)) break;
            const double p = static_cast<double>(anchor) / static_cast<double>(N) * std::exp(-(lr - u) / beta);
            out->method = p < kExpTailFloor ? VHF_P_BOUND : VHF_P_EXP_TAIL;
            out->p = std::max(p, kExpTailFloor);
            out->tail_count = anchor;
            out->tail_threshold = u;
            out->tail_scale = beta;
            out->tail_shape = 0;
            return;
        }
    }

    double xi = g.shape, sigma = g.scale;
    if (!(xi > 0) || !std::isfinite(sigma) || !(sigma > 0)) {
        // A bounded (or undetermined) tail is taken as exponential: its
        // maximum-likelihood scale is the mean excess.
        xi = 0;
        double s = 0;
        for (double v : y) s += v;
        sigma = s / n;
    }
    const double z = (lr - t) / sigma;
    const double survival = xi > 0 ? std::exp(-std::log1p(xi * z) / xi) : std::exp(-z);
    double p = static_cast<double>(n) / static_cast<double>(N) * survival;
    if (!std::isfinite(p)) return;
    const double floor = tail_floor(N);
    out->method = p < floor ? VHF_P_BOUND : VHF_P_TAIL;
    out->p = std::max(p, floor);
    out->tail_count = n;
    out->tail_threshold = t;
    out->tail_scale = sigma;
    out->tail_shape = xi;
}

double tail_floor(int N) { return 1.0 / (static_cast<double>(kTailFloorFactor) * (N + 1.0)); }

double asymptotic_p_value(double lr) {
    // P(chi2_1 >= lr) = P(|Z| >= sqrt(lr)) = erfc(sqrt(lr / 2)).
    return lr > 0 ? 0.5 * std::erfc(std::sqrt(0.5 * lr)) : 1.0;
}

PValue test_p_value(const Options &opt, const std::vector<double> &lr_star, double lr) {
    PValue r;
    if (opt.asymptotic_p) {
        r.method = VHF_P_ASYMPTOTIC;
        r.settled = true;
        r.p = asymptotic_p_value(lr);
        return r;
    }
    if (opt.bootstrap <= 0) {
        r.p = std::numeric_limits<double>::quiet_NaN();
        return r;
    }
    if (lr == 0.0) {  // every LR* >= 0 = LR: p = 1 outright
        r.method = VHF_P_LR_ZERO;
        r.settled = true;
        r.p = 1.0;
        return r;
    }
    return opt.sequential ? sequential_p_value(lr_star, lr, kSequentialHits) : fixed_p_value(lr_star, lr);
}

}  // namespace vhf
