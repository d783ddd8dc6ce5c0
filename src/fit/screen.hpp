// The screen's view of an analysis handle (api.cpp): a handle with another's
// options and its module, loaded once for every sample of a screen.
#pragma once

#include <cstdint>

#include "varnholt_fit.h"

namespace vhf {

// Loads the handle's module if it has none yet. Throws Error(VHF_ERR_MODULE).
void load_module_of(vhf_analysis *a);
// A new handle with the options and the module of `from`, and no sample.
vhf_analysis *analysis_like(const vhf_analysis *from);
// The searches of a stop when vhf_cancel(by) is called (instead of
// vhf_cancel(a)); `by` must outlive a's stages.
void cancel_with(vhf_analysis *a, const vhf_analysis *by);
// The seed set on a handle.
std::uint64_t seed_of(const vhf_analysis *a);
// Which condition makes the fitted handle's second mode fragile
// (verdict.hpp), for its row's verdict from the q-value; VHF_REASON_NONE
// when none does, before vhf_fit and with one mode.
vhf_reason fragile_cause_of(const vhf_analysis *a);
// Whether the handle's bootstrap was set (vhf_set_bootstrap or
// vhf_set_bootstrap_auto), or is the analysis's default.
bool bootstrap_chosen(const vhf_analysis *a);
// Whether its goodness-of-fit replicates were set (vhf_set_gof_bootstrap).
bool gof_chosen(const vhf_analysis *a);

}  // namespace vhf
