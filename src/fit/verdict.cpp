/*
 * Turns a sample's fits and a p-value into one verdict in two steps. The evidence is first
 * gathered from the unrestricted fit alone, then the p-value is weighed against it, so fragility
 * is known before any bootstrap has run. The minor side's count and direction are read from
 * DataFits, not computed here, so they must be filled in beforehand.
 */
#include "verdict.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vhf {

MinorSide minor_side(const std::vector<double> &sorted, const Fit &f) {
    MinorSide s;
    if (f.modes.antimodes.empty()) return s;
    const double cut = f.modes.antimodes[0];
    // Needs ascending order; a value equal to the cut counts as above. For 1, 2, 5, 6, 7 and a cut
    // of 4, below = 2 and above = 3, giving support 2 on the lower side.
    auto below = std::lower_bound(sorted.begin(), sorted.end(), cut) - sorted.begin();
    auto above = static_cast<long long>(sorted.size()) - below;
    s.below = below <= above;
    s.support = static_cast<int>(std::min<long long>(below, above));
    return s;
}

double mixture_cdf(const Mixture &m, double x) {
    auto phi = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
    return m.p * phi((x - m.mu1) / m.sigma1) + (1 - m.p) * phi((x - m.mu2) / m.sigma2);
}

double mixture_sf(const Mixture &m, double x) {
    auto q = [](double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); };
    return m.p * q((x - m.mu1) / m.sigma1) + (1 - m.p) * q((x - m.mu2) / m.sigma2);
}

VerdictKind decide(int n_modes, bool fragile, double p_or_q) {
    if (n_modes < 2) return VerdictKind::no_evidence;  // p = 1, whatever the replicates
    // Must precede the level test: NaN > kLevel is false, so a missing p-value would otherwise
    // pass as significant.
    if (std::isnan(p_or_q)) return VerdictKind::no_p_value;
    if (p_or_q > kLevel) return VerdictKind::no_evidence;
    return fragile ? VerdictKind::fragile : VerdictKind::two_modes;
}

Verdict verdict_basis(const DataFits &fits) {
    const Fit &u = fits.unrestricted;
    Verdict v;
    v.p_value = std::numeric_limits<double>::quiet_NaN();
    v.n_modes = static_cast<int>(u.modes.modes.size());
    v.support = fits.minor_support;
    v.weight = std::min(u.m.p, 1 - u.m.p);
    v.minor_mode = std::numeric_limits<double>::quiet_NaN();
    v.ratio = std::numeric_limits<double>::quiet_NaN();
    if (v.n_modes >= 2) {
        // Relies on the modes being in ascending order, front below the antimode and back above
        // it.
        v.minor_mode = fits.minor_below ? u.modes.modes.front() : u.modes.modes.back();
        v.ratio = u.m.density(u.modes.antimodes[0]) /
                  std::min(u.m.density(u.modes.modes.front()), u.m.density(u.modes.modes.back()));
    }
    // The fitted distribution function at the sample's ends.
    v.below_min = fits.n * mixture_cdf(u.m, fits.min);
    v.above_max = fits.n * mixture_sf(u.m, fits.max);
    // The negated comparison makes a NaN ratio fragile, so a unimodal fit is flagged too; decide()
    // returns no_evidence for it before reading the flag.
    v.fragile = v.support < kFragileSupport || v.weight < kFragileWeight || !(v.ratio <= kShoulderRatio) ||
                ((v.below_min > kEdgeExpected || v.above_max > kEdgeExpected) && v.ratio > kEdgeDipFloor);
    return v;
}

Verdict decide_verdict(const DataFits &fits, double p_value) {
    Verdict v = verdict_basis(fits);
    v.p_value = p_value;
    v.kind = decide(v.n_modes, v.fragile, p_value);
    return v;
}

const char *verdict_name(VerdictKind k) {
    switch (k) {
    case VerdictKind::no_p_value: return "no p-value";
    case VerdictKind::no_evidence: return "no evidence";
    case VerdictKind::fragile: return "fragile";
    case VerdictKind::two_modes: return "two modes";
    }
    return "no p-value";
}

}  // namespace vhf
