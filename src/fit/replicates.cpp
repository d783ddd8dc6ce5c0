#include "replicates.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "families.hpp"
#include "models.hpp"
#include "modes.hpp"
#include "newton.hpp"
#include "parallel.hpp"
#include "rng.hpp"
#include "search_constants.hpp"
#include "starts.hpp"
#include "two_sigma.hpp"
#include "verdict.hpp"

namespace vhf {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Bump starts lighter than this are not searched: half the verdict's least
// weight, so that a search has room to grow its component past it.
constexpr double kBumpWeightFloor = kFragileWeight / 2;
constexpr int kRedraws = 1000;
// The unimodal refit of a large replicate searches both ends of the null's
// two-mode interval where they are less than this over sqrt(n) apart in log
// odds (near the cusp, where the interval closes): the replicate's unimodal
// maximum, within O(n^-1/2) of the null, may then lie on either. The
// sampling error of a replicate's log odds is about 2 / sqrt(n).
constexpr double kLeanBothSides = 100.0;

// A small replicate's scale-mixture start: the wide component's weight and
// both standard deviations in units of the replicate's (the shape of the
// best maxima it missed without it: weights 0.8 to 0.85 on 1.0 to 1.3 sd,
// the rest on 0.25 to 0.4 sd).
constexpr double kScaleStartWeight = 0.8, kScaleStartWide = 1.1, kScaleStartNarrow = 0.35;

// What a replicate needs of its unrestricted end: the mixture, the
// objective, whether it has two modes, and (two sigmas) its two-mode
// interval, for the unimodal refits' sides (sides_in_reach).
struct End {
    Mixture m;
    double objective;
    bool two;
    std::optional<TwoSigmaBounds> bounds;
    bool counted() const { return counted_second_mode(two, m); }
};

// The End of a search. A Newton end already has the module's value
// (Local::reported): its mixture is then the family's map of theta, from
// the module's export on one observation, and no pass is made again; its
// modes are counted, not placed (locates_two_modes).
End finish_end(const Module &mod, const Objective &o, const Local &end, long long *evaluations) {
    if (!end.reported) {
        *evaluations += 1;
        const Fit fit = finish(mod, o, end);
        return {fit.m, fit.objective, two_modes(fit), std::nullopt};
    }
    Fit fit;
    fit.family = o.family;
    double one;
    o.family->evaluate(mod, end.theta.data(), o.x, 1, &one, &fit.m);
    TwoSigmaBounds bounds{};
    const bool two = locates_two_modes(mod, fit, &bounds);
    End e{fit.m, end.value, two, std::nullopt};
    if (!o.family->common_sigma()) e.bounds = bounds;
    return e;
}

// sides_in_reach of a replicate's unimodal start. The null is the same for
// every replicate of a test: its sides are kept from the last replicate the
// thread ran, for the same mixture to the bit.
SidesInReach start_sides(const Module &mod, const Mixture &m) {
    thread_local Mixture last{};
    thread_local SidesInReach sides{true, true};
    thread_local bool known = false;
    const double now[5] = {m.p, m.mu1, m.mu2, m.sigma1, m.sigma2};
    const double before[5] = {last.p, last.mu1, last.mu2, last.sigma1, last.sigma2};
    if (!known || std::memcmp(now, before, sizeof now) != 0) {
        sides = sides_in_reach(mod, m);
        last = m;
        known = true;
    }
    return sides;
}

// A unimodal refit from `start`: the module's objective at its end (-inf
// where it found none). A BOBYQA search of a sample in blocks has their sum,
// and its end is evaluated again as the module reports it.
double unimodal_end(const Objective &os, const Box &bb, const Mixture &start, long long *evaluations,
                    std::vector<Local> *ends = nullptr, double floor = -kInf) {
    Local l = search_local(os, bb, start, kFtolReplicate, ends, floor);
    *evaluations += l.evaluations;
    if (l.theta.empty()) return -kInf;
    if (ends && l.reported && std::isfinite(l.value)) ends->push_back(l);
    if (!l.reported && os.n > kEvalBlock) {
        Mixture mm;
        double ll;
        l.value = reported_objective(os, l.theta.data(), mm, ll);
        *evaluations += 1;
    }
    return l.value;
}

// The ends of the null's two-mode interval a large replicate's unimodal
// refit searches: the one nearer its proportion in log odds (the null is a
// unimodal maximum, the data's or, held to the range, the sample's as drawn
// within it: on that end), both where the ends are less than
// kLeanBothSides / sqrt(n) apart or there is no interval.
SidesInReach lean_sides(const Module &mod, const FamilyRow &f, const Mixture &m, int n) {
    double lower, upper;
    if (f.common_sigma()) {
        double d = std::fabs(m.mu1 - m.mu2) / (m.sigma1 + m.sigma1);
        mod.p_grenzen(&d, &lower, &upper);
    } else {
        const TwoSigmaBounds b = two_sigma_bounds(mod, m.mu1, m.mu2, m.sigma1, m.sigma2);
        if (!b.exists) return {true, true};
        lower = b.p_lower;
        upper = b.p_upper;
    }
    const double l = logit(m.p), lo = logit(lower), hi = logit(upper);
    if (!(std::fabs(hi - lo) >= kLeanBothSides / std::sqrt(static_cast<double>(n)))) return {true, true};
    const bool nearer_lower = std::fabs(l - lo) <= std::fabs(l - hi);
    return {nearer_lower, !nearer_lower};
}

// A large replicate's refits (lean_replicate): each family searched from the
// null alone, the unimodal one on the null's own end of the two-mode interval
// (on both where the interval is nearly closed there, near its cusp). A
// replicate of n values is drawn from the null, and its maxima lie within
// O(n^-1/2) of it: Newton from there settles in a few passes. The searches
// of the small replicates' path (the data's unrestricted fit, splits of the
// sorted replicate, bumps the one-mode maximum leaves) look for maxima on
// narrow components of a few close values; at this size a component the
// statistic counts holds a hundred values and more, which no chance excess
// of a sample drawn from the null gives (see kLeanReplicate).
ReplicateFits lean_fits(const Module &mod, const DataFits &fits, const ModelRow &model,
                        const Objective &ob, const Box &bb) {
    const Mixture null = fits.null;
    ReplicateFits r;
    const Local end = search_local(ob, bb, null, kFtolReplicate);
    r.evaluations += end.evaluations;
    const End alt_fit = finish_end(mod, ob, end, &r.evaluations);
    r.alt = alt_fit.objective;
    r.alt_two_modes = alt_fit.two;
    r.alt_counted = alt_fit.counted();
    if (!r.alt_counted) return r;
    const SidesInReach sides = lean_sides(mod, *ob.family, null, fits.n);
    r.uni = -kInf;
    for (vhf_family side : {model.below, model.above}) {
        if (!sides.side(side == model.above)) continue;
        Objective os = ob;
        os.family = &family_row(side);
        r.uni = std::max(r.uni, unimodal_end(os, bb, null, &r.evaluations));
    }
    r.lr = r.alt > r.uni ? 2 * (r.alt - r.uni) : 0.0;
    return r;
}

}  // namespace

std::vector<double> replicate_sample(const DataFits &fits, const Options &opt, int i) {
    std::vector<double> xs(static_cast<size_t>(fits.n));
    Rng rng(opt.seed, static_cast<std::uint64_t>(i));
    for (double &v : xs) v = draw(rng, fits.null);
    if (!fits.bounded) return xs;
    // Within the sample's range: each value outside drawn again (the fit
    // puts most of its mass inside; after kRedraws tries, the nearer end).
    for (double &v : xs)
        for (int k = 0; k < kRedraws && !(v >= fits.min && v <= fits.max); ++k) v = draw(rng, fits.null);
    for (double &v : xs) v = std::min(std::max(v, fits.min), fits.max);
    return xs;
}

bool lean_replicate(const DataFits &fits) {
    if (fits.n < kLeanReplicate) return false;
    if (!fits.bounded) return true;
    const double n = static_cast<double>(fits.n);
    const double outside = n * (fits.null.cdf(fits.min) + fits.null.sf(fits.max));
    return outside <= std::sqrt(n);
}

int replicate_workers(int n, int threads) {
    const double fit = kReplicateSampleBytes / (static_cast<double>(sizeof(double)) * std::max(n, 1));
    return std::max(1, std::min(threads, static_cast<int>(std::min(fit, 1e9))));
}

ReplicateFits replicate_fits(const Module &mod, const DataFits &fits, const Options &opt,
                             const std::vector<double> &xs) {
    return replicate_fits(mod, fits, opt, xs, lean_replicate(fits));
}

ReplicateFits replicate_fits(const Module &mod, const DataFits &fits, const Options &opt,
                             const std::vector<double> &xs, bool lean) {
    const ModelRow &model = opt.model ? *opt.model : default_model();
    const Mixture null = fits.unimodal.m, alt = fits.unrestricted.m;
    double lo = *std::min_element(xs.begin(), xs.end());
    double hi = *std::max_element(xs.begin(), xs.end());
    double m = mean_of(xs.data(), xs.data() + xs.size());
    double sd = std::sqrt(var_of(xs.data(), xs.data() + xs.size(), m));
    Box bb = make_box(lo, hi, sd);
    Objective ob{&mod, xs.data(), fits.n, &family_row(model.unrestricted), fits.a_n};
    ob.cancel = opt.cancel;
    ob.idle = opt.idle;
    if (ob.family->penalised) ob.variance = penalty_variance(xs.data(), fits.n);
    if (lean) return lean_fits(mod, fits, model, ob, bb);
    ReplicateFits r;
    // The unrestricted refit from the data's unrestricted fit and from the
    // null; the first best wins. The two-sigma likelihood has many local
    // maxima (a narrow component on a few close values), which the data's
    // fits do not lead to in another sample: its refits also start from
    // splits of the replicate at two quantiles and from a narrow core in a
    // wide normal (a scale mixture at the median: the best maximum of many a
    // replicate of a normal-like null, held to its range or not, which no
    // split leads to), and where all of those end on one mode, from the
    // bumps that maximum leaves (the data fits' five splits and moment start
    // reached fewer of the best maxima in the replicate check, at more
    // evaluations, than these; a third split at the median, in place of the
    // scale mixture, 11 misses of 900 against 6).
    std::vector<Mixture> starts{alt, null};
    std::vector<double> sorted;
    if (ob.family->penalised) {
        sorted = xs;
        radix_sort(sorted);
        for (const Mixture &st : split_starts(sorted, sd, false, {0.2, 0.8})) starts.push_back(st);
        const double median = sorted[sorted.size() / 2];
        starts.push_back({kScaleStartWeight, median, median, kScaleStartWide * sd, kScaleStartNarrow * sd});
    }
    Local best{{}, -kInf, 0};
    std::vector<Local> ends;  // the searches' ends so far, for the later ones to stop at
    auto search_from = [&](const std::vector<Mixture> &from) {
        for (const Mixture &start : from) {
            Local l = search_local(ob, bb, start, kFtolReplicate, &ends);
            r.evaluations += l.evaluations;
            if (!l.theta.empty() && std::isfinite(l.value)) ends.push_back(l);
            if (l.value > best.value) best = l;
        }
    };
    search_from(starts);
    End alt_fit = finish_end(mod, ob, best, &r.evaluations);
    // A one-mode maximum gives LR* = 0, and the wrong 0 where a narrow
    // component on a few close values has a higher, two-mode one: too small
    // an LR* makes the p-value too small. Those components sit where the
    // sample has more values than the one-mode fit gives it.
    if (ob.family->penalised && !alt_fit.two) {
        const double before = best.value;
        // A bump of well under the weight the statistic counts
        // (counted_second_mode) ends on a component it does not count.
        std::vector<Mixture> bumps;
        for (const Mixture &b : bump_starts(sorted, alt_fit.m, sd))
            if (std::min(b.p, 1 - b.p) >= kBumpWeightFloor) bumps.push_back(b);
        search_from(bumps);
        if (best.value > before) alt_fit = finish_end(mod, ob, best, &r.evaluations);
    }
    r.alt = alt_fit.objective;
    r.alt_two_modes = alt_fit.two;
    // A unimodal unrestricted maximum is a unimodal one: LR* = 0, and the
    // unimodal refit is not needed. So is a second mode the statistic does
    // not count (counted_second_mode), as for the data.
    r.alt_counted = alt_fit.counted();
    if (!r.alt_counted) return r;
    // The unimodal refit: each side of the two-mode interval from the
    // data's null (with two sigmas, also from the replicate's unrestricted
    // maximum, whose narrow component a unimodal fit may keep); the best
    // value whatever the side. A later search stops at an earlier one's end
    // on its side, or where it is not expected to reach the best so far
    // (newton_search's floor). (The unrestricted refits above stop at known
    // ends only: with a floor, 1 of 7363 replicates of 59 samples lost a
    // two-mode maximum that a start's quadratic model had put out of
    // reach, an LR* too small, and the floor saved half an evaluation a
    // replicate there.)
    std::vector<Mixture> uni_starts{null};
    if (ob.family->penalised) uni_starts.push_back(alt_fit.m);
    std::vector<SidesInReach> reach{ob.family->penalised ? start_sides(mod, null) : SidesInReach{true, true}};
    if (ob.family->penalised)
        reach.push_back(alt_fit.bounds ? sides_in_reach(*alt_fit.bounds, alt_fit.m)
                                       : sides_in_reach(mod, alt_fit.m));
    r.uni = -kInf;
    for (vhf_family side : {model.below, model.above}) {
        Objective os = ob;
        os.family = &family_row(side);
        std::vector<Local> side_ends;
        for (size_t k = 0; k < uni_starts.size(); ++k) {
            const Mixture &start = uni_starts[k];
            if (!reach[k].side(side == model.above)) continue;
            r.uni = std::max(r.uni, unimodal_end(os, bb, start, &r.evaluations, &side_ends, r.uni));
        }
    }
    r.lr = r.alt > r.uni ? 2 * (r.alt - r.uni) : 0.0;
    return r;
}

double replicate_lr(const Module &mod, const DataFits &fits, const Options &opt, int i,
                    long long *evals) {
    ReplicateFits r = replicate_fits(mod, fits, opt, replicate_sample(fits, opt, i));
    if (evals) *evals += r.evaluations;
    return r.lr;
}

}  // namespace vhf
