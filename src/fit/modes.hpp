// The modes and antimodes of a fitted mixture, from the module's geometry
// (modes.cpp).
#pragma once

#include "mixture.hpp"
#include "module.hpp"
#include "two_sigma.hpp"

namespace vhf {

// The modes of a fitted mixture and the geometry fields of fit.
void locate_modes(const Module &mod, Fit &fit);

// Whether locate_modes finds two modes in f's mixture (two_modes), without
// placing them (a replicate needs only the count): the same interval and
// the same test for turning points, no root searched. The two-sigma
// interval also into `bounds`, when given (a common sigma's leaves it as
// it is).
bool locates_two_modes(const Module &mod, const Fit &f, TwoSigmaBounds *bounds = nullptr);

// The balance of the components, 2 min(p, 1 - p): the module's folding.
double balance(const Module &mod, double p);

}  // namespace vhf
