// The fits to the data: the unrestricted and the unimodal maxima of the
// model, for a common sigma also the two-sigma fit, and what the replicates
// need of them.
#pragma once

#include <vector>

#include "mixture.hpp"
#include "module.hpp"
#include "options.hpp"

namespace vhf {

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
    long long evaluations = 0;
};

DataFits fit_data(const Module &mod, const std::vector<double> &x, const Options &opt);

// Whether an unrestricted maximum has a second mode the test counts: two
// modes, and the smaller component's weight at least the verdict's
// minimum (kFragileWeight, verdict.hpp), below which no p-value makes it
// "two modes". Otherwise LR = 0, for the data and for every replicate alike.
bool counted_second_mode(const Fit &unrestricted);

}  // namespace vhf
