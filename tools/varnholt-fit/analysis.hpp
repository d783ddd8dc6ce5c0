// The analysis: maximum-likelihood fits of the two-component normal mixture,
// the modes of each fitted density, and the parametric bootstrap of the
// likelihood-ratio statistic of one mode against two.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "module.hpp"

namespace vfit {

// A fitted mixture: p is the weight of the first component (mean mu1).
// With a common standard deviation sigma1 == sigma2.
struct Mixture {
    double p, mu1, mu2, sigma1, sigma2;
    double density(double x) const;
};

// The stationary points of a fitted density: maxima and, between them, minima.
struct Modes {
    std::vector<double> modes;      // ascending
    std::vector<double> antimodes;  // ascending, one between each pair of modes
};

enum class Family { unrestricted, below, above, two_sigma };

struct Fit {
    Family family;
    Mixture m;
    double loglik;     // log-likelihood of the sample
    double objective;  // what was maximised: loglik, plus the penalties for two sigmas
    Modes modes;
    // Common sigma: the half-separation d and the two-mode interval of p.
    double d = 0, p_lower = 0.5, p_upper = 0.5;
    // Two sigmas, standardised to N(0, 1) and N(b, a^2) on the component with
    // the smaller mean: the separation b, the ratio a, and the separation
    // mu0(a) at or below which every proportion gives one mode.
    double b = 0, a = 1, mu0 = 2;
};

struct Settings {
    int bootstrap = 999;
    std::uint64_t seed = 1990;
    int threads = 1;
    double penalty = -1;  // a_n; negative: the default 1 / sqrt(n)
    // Called from the main thread while the bootstrap runs (done, total).
    std::function<void(int, int)> progress;
};

struct Analysis {
    int n;
    double mean, sd, min, max;  // sd with divisor n
    Fit unrestricted, unimodal, two_sigma;
    double a_n;
    double lr;  // 2 (loglik unrestricted - loglik unimodal), never negative
    int bootstrap;
    std::uint64_t seed;
    int exceed;      // replicates with LR* >= LR
    double p_value;  // (1 + exceed) / (B + 1); NaN when B = 0
};

Analysis analyse(const Module &mod, const std::vector<double> &x, const Settings &s);

// The modes of a fitted mixture, from the module's mode geometry and a
// bracketed root search; common sigma decides the count from the two-mode
// interval, two sigmas from mu0 and the turning points (roots of the cubic).
// Fills fit.modes and the geometry fields.
void locate_modes(const Module &mod, Fit &fit);

// The balance 2 min(p, 1 - p) of a fit's proportions, from the module's folding.
double balance(const Module &mod, double p);

}  // namespace vfit
