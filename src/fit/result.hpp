// The result as words and as JSON: the conclusion sentence and the JSON
// object every host presents.
#pragma once

#include <cstdint>
#include <string>

#include "engine.hpp"
#include "models.hpp"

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
};

std::string conclusion(const Summary &s);
std::string to_json(const Module &mod, const Summary &s, const std::string &source, int indent);

}  // namespace vhf
