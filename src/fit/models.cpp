#include "models.hpp"

namespace vhf {
namespace {

const ModelRow kModels[] = {
    {"equal", "common sigma", VHF_FAMILY_UNRESTRICTED, VHF_FAMILY_BELOW, VHF_FAMILY_ABOVE},
    {"unequal", "two sigmas", VHF_FAMILY_TWO_SIGMA, VHF_FAMILY_TWO_SIGMA_BELOW,
     VHF_FAMILY_TWO_SIGMA_ABOVE},
};

}  // namespace

const ModelRow *model_row(const std::string &name) {
    for (const ModelRow &r : kModels)
        if (name == r.name) return &r;
    return nullptr;
}
// Two sigmas by default: a common sigma reads skew and heavy tails as a
// second mode (docs/level-and-power.md, "Shapes outside the model").
const ModelRow &default_model() { return kModels[1]; }
const ModelRow *model_at(int i) {
    constexpr int kCount = static_cast<int>(sizeof kModels / sizeof kModels[0]);
    return i >= 0 && i < kCount ? &kModels[i] : nullptr;
}
std::string model_names() {
    std::string s;
    for (const ModelRow &r : kModels) s += (s.empty() ? "" : ", ") + std::string(r.name);
    return s;
}

}  // namespace vhf
