// The fits to the data: the unrestricted and the unimodal maxima of the
// model, for a common sigma also the two-sigma fit, and what the replicates
// need of them.
#pragma once

#include <string>
#include <vector>

#include "mixture.hpp"
#include "module.hpp"
#include "options.hpp"

namespace vhf {

// The gain in log-likelihood the unrestricted family must make at each end
// of the sample, refitted to the sample as drawn within that end, for the
// bootstrap's null to be held to the sample's range (DataFits::bounded).
// On normal-tailed samples an end gains about n F(min), roughly exponential
// with mean 1, and more than 1.4 in 0.28 of ends; both ends in 0.074 of the
// samples with LR > 0 of the level-and-power study's bimodal cells (n =
// 100-500, both models; the old rule, more than one observation expected
// beyond each end, flagged 0.096). A flat sample's gains grow with n: both
// ends pass in 0.98-1.00 of uniform and semicircle samples from n = 200,
// of beta(2,2) and triangular ones from n = 500 (studies/hard_ends.py).
// Every sample flagged costs the test power if it is bimodal with normal
// tails; a higher threshold costs less and leaves more flat samples called
// two modes (docs/level-and-power.md, "Hard ends").
constexpr double kBoundedGain = 1.4;

struct DataFits {
    int n = 0;
    double mean = 0, sd = 0, min = 0, max = 0;  // sd with divisor n
    double a_n = 0;
    Fit unrestricted, unimodal, two_sigma;
    double lr = 0;  // 2 (objective unrestricted - objective unimodal), never negative
    double gof = 0; // the Anderson-Darling distance of the sample to the unrestricted fit
    // Observations on the smaller side of the unrestricted fit's antimode,
    // and whether that side is below it (verdict.hpp).
    int minor_support = 0;
    bool minor_below = true;
    // The sample has hard ends that normal tails do not describe (a flat or
    // bounded sample, which two normals describe as two bumps): the
    // unrestricted family gains more than kBoundedGain in log-likelihood at
    // each end when refitted to the sample as drawn within that end
    // (hard_ends in data_fits.cpp). The bootstrap's null is then the
    // unimodal fit within the sample's range: with normal tails it would be
    // no null of such a sample. Decided only where LR > 0 (no replicate is
    // drawn otherwise), and only where that fit puts some of its mass in the
    // range (kNullMassFloor in data_fits.cpp).
    bool bounded = false;
    // The mixture the replicates are drawn from: the unimodal fit, or for a
    // bounded sample the best unimodal mixture of the sample as drawn within
    // its range, and the draws held to that range.
    Mixture null;
    // The sample checks' note of a pile of ties at an end (end_ties), or "".
    std::string end_ties;
    long long evaluations = 0;
    // Hartigan's dip of the sample and its p-value under the uniform (dip.hpp):
    // no model's, shown beside the verdict, which reads it only in its end rule.
    double dip = 0, dip_p_value = 1;
    bool dip_p_bound = false;  // the p-value is an upper bound (beyond the table)
    bool dip_ties_spread = false;  // the p-value is that of the sample with its ties spread
};

DataFits fit_data(const Module &mod, const std::vector<double> &x, const Options &opt);

// Whether an unrestricted maximum has a second mode the test counts: two
// modes, and the smaller component's weight at least the verdict's
// minimum (kFragileWeight, verdict.hpp), below which no p-value makes it
// "two modes". Otherwise LR = 0, for the data and for every replicate alike.
bool counted_second_mode(const Fit &unrestricted);

}  // namespace vhf
