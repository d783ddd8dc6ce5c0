// The goodness of fit of the unrestricted fit (gof.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "data_fits.hpp"
#include "mixture.hpp"
#include "module.hpp"
#include "options.hpp"

namespace vhf {

// The Anderson-Darling distance A^2 between the sample and the mixture m.
double anderson_darling(std::vector<double> x, const Mixture &m);

// A sample of n drawn under the data's unrestricted fit from the stream
// (seed, stream) into xs, and its refit in the unrestricted family, started
// from that fit (the goodness of fit's replicates, the mode intervals').
Fit refit_unrestricted(const Module &mod, const DataFits &fits, const Options &opt, std::uint64_t stream,
                       std::vector<double> &xs);

// A^2* of goodness-of-fit replicate j: a sample of n drawn under the data's
// unrestricted fit from the stream (seed, 2^63 + j), refitted in the
// unrestricted family, and its distance to its own fit.
double gof_replicate(const Module &mod, const DataFits &fits, const Options &opt, int j,
                     long long *evals);

}  // namespace vhf
