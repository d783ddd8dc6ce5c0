// Hartigan's dip: the distance from the sample's distribution function to the
// nearest unimodal one, and its p-value under the uniform (dip.cpp), beside
// the verdict as an opinion that assumes no model.
#pragma once

#include <cstddef>
#include <vector>

namespace vhf {

// The dip D = inf over unimodal G of sup |F_n - G| of the sorted sample
// x[0..n): at least 1/(2n) (the value of a sample of one value), at most 1/4.
double dip_statistic(const double *x, std::size_t n);

struct DipPValue {
    double p_value;  // P(D_n >= d) for n uniform observations
    bool bound;      // d lies beyond the table's last quantile: p_value is an upper bound
};

// The p-value of dip d for a sample of n, read off the simulated table
// (dip_table.cpp) at sqrt(n) d and interpolated between the table's sizes.
DipPValue dip_p_value(double d, std::size_t n);

// The sorted sample with each run of k >= 2 tied values spread at random
// (uniform, one fixed stream) over the cell it was rounded into, from halfway
// to the next smaller distinct value to halfway to the next larger one (at
// either end of the sample, the one gap there is on both sides); values
// without a tie stay as they are. A rounded sample becomes a sample of its
// histogram's density, continuous, as the table's null is.
std::vector<double> spread_ties(const double *x, std::size_t n);

// The dip of a sorted sample and its p-value. The table is for continuous
// samples; tied values alone raise the dip (it is at least half the largest
// share of one value: a rounded normal sample of 1000 values on 21 values
// has a dip of 0.064, beyond the uniform's 0.9999 quantile). With ties the
// p-value is therefore that of the dip of spread_ties(x), which holds the
// sample's shape without the steps of its rounding (spread evenly instead of
// at random, a sample is more regular than any random one and its dip
// loses most of its power).
struct DipTest {
    double statistic;  // the dip of x as given
    DipPValue p;
    bool ties_spread;  // the p-value is that of the sample with its ties spread
};
DipTest dip_test(const double *x, std::size_t n);

}  // namespace vhf
