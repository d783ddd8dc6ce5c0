// A fitted two-component normal mixture: its parameters, its modes and the
// geometry the results show.
#pragma once

#include <cmath>
#include <vector>

namespace vhf {

// The log odds of a proportion, log(p / (1 - p)), without forming 1 - p.
inline double logit(double p) { return std::log(p) - std::log1p(-p); }

// A mixture p N(mu1, sigma1^2) + (1 - p) N(mu2, sigma2^2); with a common
// standard deviation sigma1 == sigma2.
struct Mixture {
    double p, mu1, mu2, sigma1, sigma2;
    // The density, the distribution function and its complement 1 - F, the
    // last two each from erfc so that neither tail loses its digits to the
    // other (mixture.cpp: the one place the engine evaluates them).
    double density(double x) const;
    double cdf(double x) const;
    double sf(double x) const;
};

// The stationary points of a density: maxima and, between them, minima.
struct Modes {
    std::vector<double> modes;      // ascending
    std::vector<double> antimodes;  // ascending, one between each pair of modes
};

struct FamilyRow;  // families.hpp

struct Fit {
    const FamilyRow *family = nullptr;
    Mixture m{};
    double loglik = 0;     // the module's log-likelihood of the sample
    double objective = 0;  // what was maximised: loglik, plus penalties for two sigmas
    Modes modes;
    // Common sigma: the half-separation d and the two-mode interval of p.
    double d = 0, p_lower = 0.5, p_upper = 0.5;
    // Standardised to N(0, 1) and N(b, a^2) on the component with the
    // smaller mean: the separation b, the ratio a, and mu0(a).
    double b = 0, a = 1, mu0 = 2;
    long long evaluations = 0;
    // A restricted two-sigma fit whose search end holds the mixture with
    // its components swapped (fit_unimodal prefers its twin that does not).
    bool swapped = false;
    // The search's end in its family's coordinates, where loglik was taken.
    std::vector<double> theta;
};

inline bool two_modes(const Fit &f) { return f.modes.modes.size() >= 2; }

}  // namespace vhf
