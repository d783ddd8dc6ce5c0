// Newton searches of the common-sigma families, steered by the engine's own
// derivatives (loglik_derivatives.hpp) and settled on the module's value.
//
// Each family row that has one names its map (NewtonMap): the unrestricted
// family is searched in all of its coordinates (t, mu1, mu2, log sigma); a
// restricted family on its edge, the proportion held on the two-mode
// interval's end p_lower(d) (below) or p_upper(d) (above) and only
// (mu1, mu2, log sigma) free. The module's restricted exports reach that edge
// at t = +-kTBound, where the search's end is reported.
#pragma once

#include <limits>
#include <vector>

#include "families.hpp"

namespace vhf {

// The outcome of a Newton search. `ok` is false where it gave up (a
// non-finite pass, no ascent, the box left, d <= 1 on an edge, or an edge
// that is no maximum of its family because the likelihood increases into
// the unimodal side); then the caller searches with BOBYQA instead.
struct NewtonLocal {
    bool ok = false;
    Local local{{}, 0.0, 0};  // theta in the module's coordinates, value the module's objective
    long long passes = 0;   // the engine's derivative passes (each a log-likelihood pass)
    // A two-sigma edge search that gave up near the cusp, where the
    // interval closes, and its last point there (proportion unset).
    bool near_cusp = false;
    Mixture last{};
    // A cusp search whose free-proportion search climbed from the cusp but
    // did not settle (mostly against another end of the interval): the
    // family's coordinates of its last point, unimodal, for the search that
    // goes on from there.
    std::vector<double> better;
    // Where a search gave up in its loop: its last point (each step an
    // ascent), in the family's coordinates.
    std::vector<double> reached;
};

// With `known` ends of earlier searches of the same objective, a search
// that comes within kNearKnown of one of them, in the mixture's own units
// (near_end in newton.cpp), stops there and reports that end: Newton's
// steps would only settle on it. (An edge search compares its own
// coordinates, after the ends' t.)
//
// With a finite `floor` (the best value of earlier searches), a search
// not expected to reach it (kFloorGainFactor in newton.cpp) stops: ok,
// with an empty theta and the value -inf.
NewtonLocal newton_search(const Objective &o, const Box &box, const Mixture &start,
                          double gain_tol, const std::vector<Local> *known = nullptr,
                          double floor = -std::numeric_limits<double>::infinity());

}  // namespace vhf

namespace vhf {

// A search of a restricted two-sigma family from where an edge search gave
// up near the cusp b = b0(a) (`from`, its means and sigmas): Newton on the
// cusp set itself, in the left component's mean and log sigma and the log
// ratio alpha of the sigmas, with b = b0(a) and the proportion at the
// double root; the end's mixture is moved into the one-mode side until the
// module's geometry has no two-mode interval there, and reported in the
// family's coordinates (the components swapped where the family holds the
// mixture only so) with the module's value. Where the likelihood
// increases from the cusp into the one-mode side, a Newton search of the
// free proportion held to unimodal mixtures (by the module's geometry)
// goes on from there; where that one climbs but does not settle, ok = false
// and `better` holds its last point (local.swapped: with the components
// swapped). ok = false where it gives up.
NewtonLocal cusp_search(const Objective &o, const Box &box, const Mixture &from, double gain_tol);

// A local maximisation of o's family from `start`: its Newton search where
// the family has one and it settles, else (and for families without one)
// BOBYQA with absolute tolerance ftol. The evaluations count both the
// engine's passes and the module's evaluations.
Local search_local(const Objective &o, const Box &box, const Mixture &start, double ftol,
                   const std::vector<Local> *known = nullptr,
                   double floor = -std::numeric_limits<double>::infinity());

// fit_family with each start searched by search_local: the best start (the
// first on a tie), as a Fit with its modes, whatever the thread count.
Fit fit_family_newton(const Module &mod, const Objective &o, const Box &box,
                      const std::vector<Mixture> &starts, double ftol, int threads = 1);

}  // namespace vhf
