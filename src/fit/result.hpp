// The result as words and as JSON: the conclusion sentence and the JSON
// object every host presents.
#pragma once

#include <cstdint>
#include <string>

#include "data_fits.hpp"
#include "models.hpp"
#include "verdict.hpp"
#include "varnholt_fit.h"

namespace vhf {

// What the results are made from: the data fits and the replicates' tally.
struct Summary {
    const DataFits *fits = nullptr;
    const ModelRow *model = nullptr;
    int bootstrap = 0;
    std::uint64_t seed = 0;
    int done = 0;         // replicates computed
    int exceedances = 0;  // of those, LR* >= LR
    bool without_replicates = false;
    double p_value = 0;   // NaN until all B are done, and with B = 0 (bootstrap)
    bool asymptotic = false;  // p_value from LR's boundary limit
    int gof_bootstrap = 0, gof_done = 0, gof_exceedances = 0;
    double gof_p_value = 0;  // NaN until all are done, and with none
    int method = VHF_P_NONE;  // how p_value was obtained (a vhf_p_method)
    int used = 0;             // the replicates p_value rests on
};

// A goodness-of-fit p-value at or below this gives the warning: the sample
// is then unlikely under the fitted two-component mixture itself. With the
// bootstrap p-value (1 + k) / (G + 1), "p <= level" happens with probability
// at most the level when the mixture is right (exactly so when (G + 1) level
// is a whole number, as for the default G = 199).
constexpr double kGofLevel = VHF_GOF_LEVEL;

// The goodness-of-fit's sentence when the fit is poor, else "".
std::string gof_warning(const Summary &s);

// The verdict of the summary's p-value, with its reason.
Verdict verdict_of(const Summary &s);

std::string conclusion(const Summary &s);
std::string to_json(const Module &mod, const Summary &s, const std::string &source, int indent);

}  // namespace vhf
