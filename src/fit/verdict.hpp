// The verdict on one sample, the same for a single test and for a screen.
#pragma once

#include "engine.hpp"

namespace vhf {

// The level of the verdict: a p-value (single test) or q-value (screen) at
// or below it is significant. With (1 + k) / (B + 1), P(p <= 0.05) is at
// most 0.05 under the null, so "at or below" keeps the level.
constexpr double kVerdictLevel = 0.05;

enum class Verdict { one_mode, two_modes, no_evidence, not_tested };

// From the number of modes of the unrestricted fit and the p-value of a
// single test or the q-value of a sample in a screen (NaN: not tested).
Verdict verdict(int n_modes, double p_or_q);
inline Verdict verdict(const DataFits &fits, double p_or_q) {
    return verdict(static_cast<int>(fits.unrestricted.modes.modes.size()), p_or_q);
}

// As the rows and the JSON write it: "one mode", "two modes", "no evidence",
// "not tested".
const char *verdict_name(Verdict v);

}  // namespace vhf
