// Where the searches start: splits of the sorted sample into two
// components, and for the two-sigma searches of a large sample the ends of
// the same searches on a subsample of it.
#pragma once

#include <memory>
#include <vector>

#include "families.hpp"
#include "mixture.hpp"
#include "module.hpp"
#include "newton.hpp"
#include "two_sigma.hpp"

namespace vhf {

// The mean and the variance (divisor n) of [b, e), in order.
double mean_of(const double *b, const double *e);
double var_of(const double *b, const double *e, double m);

// Splits of the sorted sample at the start quantiles, each part a component
// (its mean and standard deviation, pooled for a common sigma), and a moment
// start: two components a standard deviation apart with the sample's mean
// and variance; where a value lies far out, one wide normal that reaches it
// and that value as a component of its own.
std::vector<Mixture> sample_starts(const std::vector<double> &sorted, double sd, bool pooled);
// The same splits at the given quantiles only, without the moment start.
std::vector<Mixture> split_starts(const std::vector<double> &sorted, double sd, bool pooled,
                                  const std::vector<double> &quantiles);

// Starts for a narrow component where the sample has more values than the
// mixture `fit` gives it. For each window width (a quarter and a half of
// sd), the interval [x_i, x_i + w] holding at least three values whose count
// c most exceeds its expected count e under fit (by the Poisson
// log-likelihood ratio c log(c / e) - (c - e)) gives a start: a component
// of weight (c - e) / n (at least 2 / n) with the window's mean and standard
// deviation, the other the rest of the sample's (each sigma at least the
// splits' floor). A window both widths pick is one start.
std::vector<Mixture> bump_starts(const std::vector<double> &sorted, const Mixture &fit, double sd);

// Whether a two-sigma start is worth a search of the restricted family held
// on the lower and on the upper end of its two-mode interval: that end is
// not much further from the start's proportion, in log odds, than the other.
// Both from one computation of the interval.
struct SidesInReach {
    bool below, above;
    bool side(bool upper) const { return upper ? above : below; }
};
SidesInReach sides_in_reach(const Module &mod, const Mixture &m);
// The same from m's two-sigma interval, b (two_sigma_bounds of m).
SidesInReach sides_in_reach(const TwoSigmaBounds &b, const Mixture &m);

// A two-sigma search of a large sample starts on a subsample: every k-th
// value (k = n / m, in sample order, so the same for any thread count), its
// penalty weight scaled by the subsample's share so that the objective keeps
// its shape. The search there takes the many passes a far start needs on a
// flat likelihood, each cheap; the search on the whole sample then starts at
// its end and settles in a few (starts.cpp gives m).
struct WarmStart {
    std::vector<double> x;
    Objective o;
    Box box;
    std::shared_ptr<const WarmStart> inner;  // the subsample's own subsample, if any
};

// o's objective on the values x, a subsample of o's sample (x must outlive
// it): the penalty's weight scaled by the subsample's share of the values,
// so that the objective keeps its balance between fit and penalty, and the
// penalty's variance the subsample's own.
Objective objective_on(const Objective &o, const std::vector<double> &x);

// Whether o's searches start on a subsample.
bool warm_wanted(const Objective &o);
// The subsample of o's sample, with its own objective and box.
WarmStart warm_sample(const Objective &o);

// search_local on o, from the end of the same search on the subsample when
// one is given (a failed subsample search falls back to the start itself).
Local warm_search(const Module &mod, const Objective &o, const Box &box, const Mixture &start,
                  double ftol, const WarmStart *warm);

// warm_search from every start, on up to `threads` threads, each start's
// search in its slot. With a subsample, starts whose subsample searches end
// at the same point (every coordinate within kSameEnd, relative) share one
// search of the whole sample, the first such start's: on a flat likelihood
// most starts end together, and the whole-sample searches are the dear ones.
// Which starts share depends only on the subsample's results, never on the
// thread count.
std::vector<Local> warm_searches(const Module &mod, const Objective &o, const Box &box,
                                 const std::vector<Mixture> &starts, double ftol,
                                 const WarmStart *warm, int threads);

// Starts with a small component on a clump of the sample's tails, for the
// two-sigma searches of a large sample: a component of a few dozen values
// of a million is what a subsample cannot see (its share of the subsample is
// a value or two), and the whole sample's likelihood may be highest there.
// Windows of k consecutive sorted values beyond 2.5 standard deviations
// from the mean (k = 8 to 1024), each a component with the window's mean and
// sd (and twice and four times that sd, at most half the sample's), are
// scored by the gain in penalised log-likelihood of adding it to one normal
// with the sample's mean and sd, on the sample in narrow bins (the engine's
// own arithmetic, for choosing starts only); the best `count` of positive
// gain, apart from each other, are returned as mixtures of that normal and
// the component. `variance` is the penalty's (penalty_variance). Then the
// best `body_count` of windows of 256 to 1024 values within 2.5 sd, scored
// the same way, apart from those and each other.
std::vector<Mixture> small_component_starts(const std::vector<double> &sorted, double mean, double sd,
                                            double a_n, double variance, int count, int body_count);
}  // namespace vhf
