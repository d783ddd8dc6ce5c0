// Hartigan's dip: the distance from the sample's distribution function to the
// nearest unimodal one, and its p-value under the uniform (dip.cpp), beside
// the verdict as an opinion that assumes no model.
#pragma once

#include <cstddef>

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

}  // namespace vhf
