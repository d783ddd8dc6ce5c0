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

// The gain in log-likelihood the unrestricted family must make, refitted to
// the sample as drawn within its range [min, max], for the bootstrap's null
// to be held to that range (DataFits::bounded): more than
// max(kBoundedGainFloor, kBoundedGainSlope sqrt(n)). On normal-tailed
// samples the gain does not grow with n: about n (F(min) + 1 - F(max)) at
// the fit, with its upper decile 4.3 / 4.3 / 4.0 at n = 100 / 200 / 500 on
// the level-and-power study's bimodal cells (LR > 0, both models). A hard
// end's grows in proportion to n: the median uniform sample gains 11 / 20 /
// 50 / 100 / 500 at n = 100 / 200 / 500 / 1000 / 5000, the semicircle 6 /
// 10 / 21 / 41 / 188, beta(2,2) 4.4 / 6.3 / 12 / 21 / 86. A threshold that
// grows as sqrt(n) holds ever fewer normal-tailed samples and every
// uniform, semicircle and beta(2,2) one from n = 1000. Each normal-tailed
// bimodal sample held costs the test power, each flat sample not held may
// be called two modes: with the
// threshold 4 at n = 100, 6 of 100 semicircle samples are, 12 with 4.5
// (studies/hard_ends.py; docs/level-and-power.md, "Hard ends").
constexpr double kBoundedGainFloor = 4.0, kBoundedGainSlope = 0.4;
// What each end must gain alone (the fit refitted to the sample as drawn
// above its minimum, and below its maximum) besides: more than
// kBoundedEndSlope sqrt(n), 0.3 at n = 100, 3 at n = 10^4. A skewed
// sample's one hard end gains in proportion to n by itself, and the range
// with it (an exponential's or a chi-square's almost always, from n = 100
// on); its long tail's end gains what a normal tail's does. With this, of
// the shapes study's skewed samples from n = 500 the same are held as when
// both ends' gains had to pass 1.4 (one lognormal(0, 1) sample of 5000),
// at n = 100-200 more (up to 32 of 100 a cell, from up to 15); the soft
// end of a semicircle of 100 values that only the range's gain holds
// gains 0.38-1.35 alone.
constexpr double kBoundedEndSlope = 0.03;
// Nor is a sample held whose unrestricted fit gives its smaller component
// less than this weight: its hard end is then a small group of values at
// the end of the range (an outlying cluster, the minor component of a
// mixture near the edge of its two-mode interval), which replicates held
// to the range cannot reproduce beyond it, so their LR* come out small and
// the p-value too small. On the level-and-power study's common-sigma edge
// at d = 2, n = 100 (a component of 1.35 %), 75 of 1000 samples were held
// and 51 of those had p <= 0.10 (the cell 0.127 at 0.10, against 0.096
// with normal tails for every sample). A flat sample's fit splits it into
// two large components.
constexpr double kBoundedMinorFloor = 0.05;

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
    // unrestricted family gains more than max(kBoundedGainFloor,
    // kBoundedGainSlope sqrt(n)) in log-likelihood when refitted to the
    // sample as drawn within its range, and each end more than
    // kBoundedEndSlope sqrt(n) alone (hard_ends in data_fits.cpp). The bootstrap's null is then the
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
// The same of a mixture whose mode count is known (locates_two_modes).
bool counted_second_mode(bool two_modes, const Mixture &m);

}  // namespace vhf
