// What makes a sample unfit for mixtures of normal densities, checked before
// and after the data fits: too few distinct values, and a fitted component
// that sits on tied values (a spike) rather than on a spread of them.
#pragma once

#include <string>
#include <vector>

#include "mixture.hpp"

namespace vhf {

// Fewer distinct values than this, each repeated twice on average: the
// sample is a discrete variable, not a continuous one, and is refused.
constexpr int kMinDistinct = 10;

// Throws VHF_ERR_SAMPLE when the sorted sample has fewer than kMinDistinct
// distinct values and at most half as many as values (a small sample of
// distinct values is not discrete).
void check_distinct(const std::vector<double> &sorted);

// Throws VHF_ERR_SAMPLE when a component of fit, within two of its standard
// deviations of its mean, covers tied observations on fewer than three
// distinct values: the fit then describes a point mass, and its likelihood
// grows as the component narrows, so no maximum of it means anything.
void check_ties(const std::vector<double> &sorted, const Fit &fit);

// A pile of tied values at the sample's minimum or maximum (top-coding,
// a detection limit, censoring) is fitted as measured values, and may make
// or carry a mode of its own: at least kEndTies values and kEndTiesShare of
// the sample tied at an end are named in the conclusion ("16 values, 3.2 %,
// tied at the maximum 50"); "" when neither end has such a pile.
constexpr int kEndTies = 5;
constexpr double kEndTiesShare = 0.01;
std::string end_ties(const std::vector<double> &sorted);

}  // namespace vhf
