// The modes and antimodes of a fitted mixture, from the module's geometry
// (modes.cpp).
#pragma once

#include "mixture.hpp"
#include "module.hpp"

namespace vhf {

// The modes of a fitted mixture and the geometry fields of fit.
void locate_modes(const Module &mod, Fit &fit);

// The balance of the components, 2 min(p, 1 - p): the module's folding.
double balance(const Module &mod, double p);

}  // namespace vhf
