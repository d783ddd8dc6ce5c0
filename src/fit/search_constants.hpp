// The bounds and tolerances of the searches that more than one file must
// agree on, each explained here once.
#pragma once

namespace vhf {

// |t| on the logistic scale: p within about 1e-13 of 0 or 1. Further out the
// likelihood no longer changes in double precision, and BOBYQA needs a box.
// The restricted families reach the end of the two-mode interval at t = +-kTBound.
constexpr double kTBound = 30.0;

// The search box keeps a standard deviation at or above this fraction of the
// sample's (make_box); a sample whose log(sd * kSigmaFloor) is not finite
// cannot be searched and is refused before any search (fit_data).
constexpr double kSigmaFloor = 1e-3;

// A start's proportion is kept this far from 0 and 1 before its logit is
// taken, so that every start lies well inside the box (logit(1e-9) = -20.7).
constexpr double kStartProportionClamp = 1e-9;

// Absolute tolerance on the objective of a search: the data fits settle
// to 1e-10 in log-likelihood, the replicates (of the test and of the goodness
// of fit) to 1e-8 (their LR* is compared with the data's LR, which no
// replicate needs to 1e-10).
constexpr double kFtolData = 1e-10;
constexpr double kFtolReplicate = 1e-8;

}  // namespace vhf
