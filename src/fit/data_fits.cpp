#include "data_fits.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "dip.hpp"
#include "error.hpp"
#include "families.hpp"
#include "gof.hpp"
#include "models.hpp"
#include "newton.hpp"
#include "parallel.hpp"
#include "sample_checks.hpp"
#include "search_constants.hpp"
#include "starts.hpp"
#include "verdict.hpp"

namespace vhf {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Two unimodal fits whose values agree to this (relative) and whose
// parameters agree to kTwinParameter (relative, or absolute near 0) are
// one mixture.
constexpr double kTwinValue = 1e-12;
constexpr double kTwinParameter = 1e-6;

bool near_twin(double a, double b) {
    return std::fabs(a - b) <= kTwinParameter * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}
// The whole-sample searches of a large sample from small components on its
// tails' clumps (small_component_starts).
constexpr int kClumpStarts = 3, kBodyClumpStarts = 2;

// The first best of searches' ends as a Fit; its evaluations are theirs
// and the reported value's; swapped as the best end was reported.
Fit best_found(const Module &mod, const Objective &o, const std::vector<Local> &found) {
    Local best{{}, -kInf, 0};
    long long evaluations = 0;
    for (const Local &l : found) {  // the first best start wins
        evaluations += l.evaluations;
        if (l.value > best.value) best = l;
    }
    Fit fit = finish(mod, o, best);
    fit.evaluations = evaluations + 1;
    fit.swapped = best.swapped;
    return fit;
}

// The starts of each unimodal family. With two sigmas a family searches only
// from the starts whose end of the interval it holds is in reach
// (sides_in_reach); with a common sigma both search from every start. The
// last start is the unrestricted fit: ends_with_fit says whether a family's
// list still ends with it.
struct SideStarts {
    std::vector<Mixture> below, above;
    bool below_ends_with_fit = false, above_ends_with_fit = false;
};

SideStarts side_starts(const Module &mod, const Objective &o, const std::vector<Mixture> &starts) {
    SideStarts s;
    for (size_t i = 0; i < starts.size(); ++i) {
        const Mixture &m = starts[i];
        const bool two = o.family->penalised, last = i + 1 == starts.size();
        const SidesInReach reach = two ? sides_in_reach(mod, m) : SidesInReach{true, true};
        if (reach.below) {
            s.below.push_back(m);
            s.below_ends_with_fit = last;
        }
        if (reach.above) {
            s.above.push_back(m);
            s.above_ends_with_fit = last;
        }
    }
    return s;
}

// One unimodal family, the best of its searches from `from` on `share`
// threads (-inf with none). A large sample's family searches on a subsample
// first (warm_searches), and from the unrestricted fit, when the list ends
// with it, on the whole sample at once; a smaller one searches each start
// as fit_family_newton does, noting whether the best end is a swapped one.
Fit fit_side(const Module &mod, const Objective &side, const Box &box, const std::vector<Mixture> &from,
             bool ends_with_fit, double ftol, int share) {
    if (from.empty()) {
        Fit none;
        none.objective = -kInf;
        return none;
    }
    if (warm_wanted(side)) {
        const WarmStart warm = warm_sample(side);
        const std::vector<Mixture> sample(from.begin(), from.end() - (ends_with_fit ? 1 : 0));
        std::vector<Local> found = warm_searches(mod, side, box, sample, ftol, &warm, share);
        if (ends_with_fit) {
            found.push_back(search_local(with_share(side, share, 1), box, from.back(), ftol));
            if (side.progress) side.progress->add();
        }
        return best_found(mod, side, found);
    }
    const Objective each = with_share(side, share, from.size());
    std::mutex lock;
    std::vector<std::vector<double>> swapped_ends;
    Fit f = best_of_starts(mod, side, from, share, [&](const Mixture &start) {
        Local l = search_local(each, box, start, ftol);
        if (l.swapped) {
            std::lock_guard<std::mutex> g(lock);
            swapped_ends.push_back(l.theta);
        }
        return l;
    });
    f.swapped = std::find(swapped_ends.begin(), swapped_ends.end(), f.theta) != swapped_ends.end();
    return f;
}

// The better of the two families' fits. A search of either family that
// climbs from the cusp across p = 1/2 ends in the other labelling of the
// same mixture, so both families may report one mixture, its components
// swapped, at values a rounding apart. Then the labelling a search reached
// without the swap is kept, whichever search ended a hair higher: the labels
// decide which draws make each replicate. Otherwise the higher objective,
// the lower family on a tie. Its evaluations are both families'.
Fit better_side(Fit &fb, Fit &fa) {
    const bool swapped_twins =
        std::isfinite(fa.objective) && std::isfinite(fb.objective) &&
        std::fabs(fa.objective - fb.objective) <= kTwinValue * (1.0 + std::fabs(fa.objective)) &&
        near_twin(fa.m.p, 1.0 - fb.m.p) && near_twin(fa.m.mu1, fb.m.mu2) &&
        near_twin(fa.m.mu2, fb.m.mu1) && near_twin(fa.m.sigma1, fb.m.sigma2) &&
        near_twin(fa.m.sigma2, fb.m.sigma1);
    Fit &best = swapped_twins && fa.swapped != fb.swapped ? (fa.swapped ? fb : fa)
                : fa.objective > fb.objective ? fa : fb;
    best.evaluations = fa.evaluations + fb.evaluations;
    return best;
}

// A Newton search stays on the interval's end; where the family's maximum
// lies where the interval closes (d -> 1 for a common sigma, the cusp
// b = mu0(a) for two), it stops short. BOBYQA from the best point finishes
// it: a few hundred evaluations, once, on every thread.
Fit polished(const Module &mod, const Objective &o, const Box &box, Fit best, double ftol, int threads) {
    Objective side = o;
    side.family = best.family;
    side.threads = std::max(side.threads, threads);  // the only search: every thread shares it
    Local polish = maximise(side, box, to_theta(mod, *best.family, best.m), ftol);
    best.evaluations += polish.evaluations;
    if (!polish.theta.empty()) {
        Fit f = finish(mod, side, polish);
        if (f.objective > best.objective) {
            f.evaluations = best.evaluations + 1;
            return f;
        }
    }
    return best;
}

// The better of the two unimodal families (better_side), each the best of
// its searches from `starts` (fit_side), both families' searches at once,
// then polished. The last start is the unrestricted fit.
//
// A two-sigma family of a large sample searches from the sample's starts on
// a subsample first (warm_searches: starts that end together there share one
// whole-sample search), and from the unrestricted fit on the whole sample
// at once: that fit may carry a component of a few values in a tail that no
// subsample holds, and the whole sample's restricted maximum is then near it.
// Searched on the whole sample, the sample's starts each climbed from the
// cusp towards such a component for thousands of evaluations (a million
// normal values with two values at -5.5 sd: 70,000 evaluations, 100 s) and
// ended lower than the search from the fit.
Fit fit_unimodal(const Module &mod, const ModelRow &model, Objective o, const Box &box,
                 const std::vector<Mixture> &starts, double ftol, int threads) {
    Objective below = o, above = o;
    below.family = &family_row(model.below);
    above.family = &family_row(model.above);
    const SideStarts from = side_starts(mod, o, starts);
    // The starts a family does not search count as done.
    if (o.progress)
        o.progress->add(static_cast<long long>(2 * starts.size() - from.below.size() - from.above.size()));
    Fit fb, fa;
    if (threads > 1) {
        int half = std::max(1, threads / 2);
        // A family that ends first lends its threads to the other's searches.
        IdleLoan loan(o.idle, threads);
        parallel_for(2, 2, [&](int k) {
            if (k == 0) fb = fit_side(mod, below, box, from.below, from.below_ends_with_fit, ftol, half);
            else fa = fit_side(mod, above, box, from.above, from.above_ends_with_fit, ftol, threads - half);
            lend(o.idle, k == 0 ? half : threads - half);
        });
    } else {
        fb = fit_side(mod, below, box, from.below, from.below_ends_with_fit, ftol, 1);
        fa = fit_side(mod, above, box, from.above, from.above_ends_with_fit, ftol, 1);
    }
    return polished(mod, o, box, better_side(fb, fa), ftol, threads);
}

// The sample's summary into r, its checks (a spread the box can hold, enough
// distinct values), and the penalty weight; returns the sorted sample.
std::vector<double> describe_sample(const std::vector<double> &x, const Options &opt, DataFits &r) {
    r.n = static_cast<int>(x.size());
    std::vector<double> sorted(x);
    // The analysis's sample comes sorted (vhf_set_sample): checked, not sorted again.
    if (!std::is_sorted(sorted.begin(), sorted.end(), sample_order)) std::sort(sorted.begin(), sorted.end(), sample_order);
    r.min = sorted.front();
    r.max = sorted.back();
    r.mean = mean_of(x.data(), x.data() + x.size());
    r.sd = std::sqrt(var_of(x.data(), x.data() + x.size(), r.mean));
    // The box of the searches needs log(sd * kSigmaFloor) to be finite.
    if (!std::isfinite(r.sd) || !std::isfinite(r.mean) || !(r.sd > 0) ||
        !std::isfinite(std::log(r.sd * kSigmaFloor)))
        throw Error(VHF_ERR_SAMPLE,
                    "the sample's spread is out of range (its variance overflows or underflows); "
                    "rescale the values");
    check_distinct(sorted);
    r.end_ties = end_ties(sorted);
    r.a_n = opt.penalty > 0 ? opt.penalty : 1.0 / std::sqrt(static_cast<double>(r.n));
    return sorted;
}

// What the stages of one data fit share.
struct Stage {
    const Module &mod;
    const ModelRow &model;
    const Options &opt;
    int threads;
    Box box;
    Objective o;  // the model's unrestricted family
    std::vector<Mixture> starts;  // the unrestricted searches' starts
    long long unimodal_searches;
};

// The unimodal fit into r, then LR. When the two-sigma maximum has one mode
// it is a unimodal mixture, so it is the unimodal maximum too, and LR = 0:
// the restricted searches (BOBYQA wherever Newton gives up, thousands of
// evaluations in five dimensions) are not run. The common-sigma ones are
// cheap and, through their BOBYQA fallbacks, sometimes lead the unrestricted
// search further (the refit below): they always run.
void fit_unimodal_and_lr(const Stage &st, DataFits &r) {
    const ModelRow &model = st.model;
    const Options &opt = st.opt;
    if (!st.o.family->common_sigma() && !two_modes(r.unrestricted)) {
        const FamilyRow &side = family_row(r.unrestricted.m.p < 0.5 ? model.below : model.above);
        r.unimodal = r.unrestricted;
        r.unimodal.family = &side;
        r.unimodal.evaluations = 0;
        if (opt.progress) opt.progress->add(st.unimodal_searches);
    } else {
        std::vector<Mixture> uni_starts = st.starts;
        uni_starts.push_back(r.unrestricted.m);
        Objective o = st.o;
        // A second mode the test does not count leaves LR = 0 whatever the
        // unimodal fit: it is fitted for the report only. Its searches then
        // end where Newton gives up, and the best of them is polished: on a
        // normal sample of 10^6 the BOBYQA searches after those that gave up
        // cost thousands of evaluations and never ended best.
        o.newton_only = !o.family->common_sigma() && !counted_second_mode(r.unrestricted);
        r.unimodal = fit_unimodal(st.mod, model, o, st.box, uni_starts, kFtolData, st.threads);
    }
    // The unimodal mixtures are among the unrestricted ones: if a restricted
    // search went further, start the unrestricted one again from there.
    if (r.unimodal.objective > r.unrestricted.objective) {
        if (opt.progress) opt.progress->total.fetch_add(1);
        Fit again = fit_family_newton(st.mod, st.o, st.box, {r.unimodal.m}, kFtolData, st.threads);
        r.unrestricted.evaluations += again.evaluations;
        if (again.objective > r.unrestricted.objective) {
            long long e = r.unrestricted.evaluations;
            r.unrestricted = again;
            r.unrestricted.evaluations = e;
        }
    }
    // When the unrestricted maximum has one mode it is the unimodal maximum too.
    if (!two_modes(r.unrestricted)) {
        const FamilyRow &side = family_row(r.unrestricted.m.p < 0.5 ? model.below : model.above);
        if (r.unrestricted.objective >= r.unimodal.objective) {
            long long e = r.unimodal.evaluations;
            r.unimodal = r.unrestricted;
            r.unimodal.family = &side;
            r.unimodal.evaluations = e;
        }
        r.lr = 0.0;
    } else {
        r.lr = counted_second_mode(r.unrestricted)
                   ? std::max(0.0, 2 * (r.unrestricted.objective - r.unimodal.objective))
                   : 0.0;
    }
}

// A common sigma's two-sigma fit: the searches from the sample's starts
// (two_local, already run), then the two common-sigma fits as starts; the
// first best wins.
Fit two_sigma_companion(const Stage &st, Objective o2, const WarmStart *w,
                        std::vector<Local> two_local, const DataFits &r) {
    std::vector<Mixture> fit_starts{r.unrestricted.m, r.unimodal.m};
    std::vector<Local> more(fit_starts.size());
    // Two searches on all threads: each evaluation's blocks shared out.
    o2.threads = std::max(1, st.threads / 2);
    parallel_for(2, st.threads, [&](int i) {
        more[static_cast<size_t>(i)] =
            warm_search(st.mod, o2, st.box, fit_starts[static_cast<size_t>(i)], kFtolData, w);
        if (st.opt.progress) st.opt.progress->add();
    });
    two_local.insert(two_local.end(), more.begin(), more.end());
    return best_found(st.mod, o2, two_local);
}

// The checks of the fits (no spike of tied values, finite log-likelihoods)
// and what the verdict and the goodness of fit read of them.
void check_and_describe_fits(const std::vector<double> &x, const std::vector<double> &sorted,
                             DataFits &r) {
    for (const Fit *f : {&r.unrestricted, &r.unimodal}) check_ties(sorted, *f);
    for (const Fit *f : {&r.unrestricted, &r.unimodal, &r.two_sigma})
        if (!std::isfinite(f->loglik))
            throw Error(VHF_ERR_NUMERIC, "no fit with a finite log-likelihood; rescale the values");
    const MinorSide side = minor_side(sorted, r.unrestricted);
    r.minor_support = side.support;
    r.minor_below = side.below;
    r.gof = anderson_darling(x, r.unrestricted.m);
}

// The starts of a refit of the unrestricted family to the sample as drawn
// within a range (gains_within). Held to a range the objective has maxima
// of shapes the whole line's has not: two components wider than the range,
// all but flat within it; a narrow component on a broad one; a component
// centred beyond an end whose tail, all of it that lies within the range,
// rises towards that end. The unrestricted fit climbs to the nearest
// maximum, often not the highest: on the hard-ends study's samples
// (studies/hard_ends.py) ten starts of such shapes gave 42 of the 9384
// samples with LR > 0 another decision than the fit alone, all of them
// two-sigma fits now held (22 flat: 10 triangular samples of 100 whose gain
// within the range went from 1.9-3.9 to 4.1-6.2, over the floor of 4; 20 of
// the bimodal cells), and these five starts the same 42. A flat sample's
// gain usually suffices at the first.
std::vector<Mixture> within_starts(const Stage &st, const DataFits &r) {
    const double half = 0.25 * (r.max - r.min);
    return {r.unrestricted.m,
            {0.5, r.mean - half, r.mean + half, 2 * half, 2 * half},
            {0.5, r.mean, r.mean, r.sd, 0.5 * r.sd},
            {0.5, r.mean, st.box.hi_mu, r.sd, r.sd},
            {0.5, st.box.lo_mu, r.mean, r.sd, r.sd}};
}

// Above twice this many values the refits from within_starts after the
// first search every (n / kWithinSubsample)-th value of the sorted sample
// and its maximum, and only the best of their ends is searched again on
// the whole sample: on a two-sigma sample of 10^4 values the four searches
// on the whole sample cost ten times the data's fits.
constexpr int kWithinSubsample = 1000;

// Whether the unrestricted family describes the sample as drawn within
// [lo, hi] better by more than `need` than as drawn from the whole line:
// the objective refitted with each value's density divided by the
// mixture's mass there, less the unrestricted objective. At the
// unrestricted fit itself the gain is -n log(F(hi) - F(lo)), about
// n (F(lo) + 1 - F(hi)); a refit starts there and gains at least that, so a
// gain that already suffices needs no refit (a large flat sample's), and
// the refits from within_starts stop at the first that gains enough. The
// decision only reads whether the gain passes `need`.
bool gains_within(const Stage &st, const DataFits &r, const std::vector<double> &sorted, double lo, double hi,
                  double need) {
    const Mixture &u = r.unrestricted.m;
    if (-static_cast<double>(r.n) * std::log1p(-(u.cdf(lo) + u.sf(hi))) > need) return true;
    Objective o = st.o;
    o.within_lo = lo;
    o.within_hi = hi;
    o.progress = nullptr;
    const auto gains = [&](const Objective &on, const Mixture &start) {
        const Fit f = fit_family(st.mod, on, st.box, {start}, kFtolData, st.threads);
        Mixture m;
        double ll;
        return std::make_pair(evaluate(on, f.theta.data(), m, ll), m);
    };
    const std::vector<Mixture> starts = within_starts(st, r);
    if (r.n <= 2 * kWithinSubsample) {
        for (const Mixture &start : starts)
            if (gains(o, start).first - r.unrestricted.objective > need) return true;
        return false;
    }
    if (gains(o, starts[0]).first - r.unrestricted.objective > need) return true;
    std::vector<double> sub;
    const size_t step = sorted.size() / kWithinSubsample;
    for (size_t i = 0; i < sorted.size(); i += step) sub.push_back(sorted[i]);
    if (sub.back() != sorted.back()) sub.push_back(sorted.back());
    Objective so = objective_on(o, sub);
    so.idle = nullptr;
    std::pair<double, Mixture> best{-kInf, u};
    for (size_t k = 1; k < starts.size(); ++k) best = std::max(best, gains(so, starts[k]),
                                                                [](const auto &a, const auto &b) { return a.first < b.first; });
    return gains(o, best.second).first - r.unrestricted.objective > need;
}

// Whether the sample has hard ends that normal tails do not describe
// (DataFits::bounded): refitted within the sample's range [min, max] it
// gains more than max(kBoundedGainFloor, kBoundedGainSlope sqrt(n)), and
// refitted above its minimum, and below its maximum, each end gains more
// than kBoundedEndSlope sqrt(n) alone, for a fit whose smaller component
// has at least kBoundedMinorFloor of the weight. Only a fit with a second
// mode the statistic counts needs it: with LR = 0 no replicate is drawn.
// Both ends at once: at n <= 200 the range's gain is about the sum of what
// each end gains refitted alone (within 1.1 in 0.80 of flat samples, within
// 0.3 in 0.89 of normal-tailed ones), so a sample with one hard end and one
// soft one, as a semicircle of 100 values often is, counts the hard end in
// full; the smaller of the two ends' gains, the test before, left such
// samples to normal tails.
bool hard_ends(const Stage &st, const DataFits &r, const std::vector<double> &sorted) {
    if (!(r.lr > 0)) return false;
    const double n = static_cast<double>(r.n);
    const Mixture &u = r.unrestricted.m;
    if (std::min(u.p, 1 - u.p) < kBoundedMinorFloor) return false;
    const double each = kBoundedEndSlope * std::sqrt(n);
    return gains_within(st, r, sorted, r.min, r.max, std::max(kBoundedGainFloor, kBoundedGainSlope * std::sqrt(n))) &&
           gains_within(st, r, sorted, r.min, kInf, each) && gains_within(st, r, sorted, -kInf, r.max, each);
}

// A bounded sample's null can be drawn from only where it puts some mass in
// the sample's range: the replicates redraw each value that falls outside
// (replicate_sample, at most 1000 tries), and below this mass some values
// would stay outside and be clamped to an end, piling ties there. A unimodal
// mixture within the range of a sample piled at both ends (the arcsine) is
// the far tail of a normal, monotone within the range, with a mass there of
// 1e-17 to 0.3: every value of a replicate ended clamped to the minimum, and
// the test failed for want of a finite likelihood.
constexpr double kNullMassFloor = 0.05;

// A bounded sample's null (DataFits::null): each unimodal family fitted to
// the sample's likelihood within [min, max], from the unimodal fit and from
// a wide, flat start; the better family's best end with at least
// kNullMassFloor of its mass in the range. Where a family's best end has
// less, each of its starts' ends is a candidate. None where no end has that
// mass: the sample keeps the ordinary null.
std::optional<Mixture> null_within_range(const Stage &st, const DataFits &r) {
    const double half = 0.25 * (r.max - r.min);
    const std::vector<Mixture> starts{r.unimodal.m,
                                      {0.5, r.mean - half, r.mean + half, 2 * half, 2 * half}};
    std::optional<Mixture> best;
    double best_value = -std::numeric_limits<double>::infinity();
    for (vhf_family side : {st.model.below, st.model.above}) {
        Objective o = st.o;
        o.family = &family_row(side);
        o.within_lo = r.min;
        o.within_hi = r.max;
        o.progress = nullptr;
        // The end of fit_family from `from`, kept if it beats the best so far
        // and has the mass; whether it has the mass.
        auto consider = [&](const std::vector<Mixture> &from) {
            const Fit f = fit_family(st.mod, o, st.box, from, kFtolData, st.threads);
            Mixture m;
            double ll;
            const double v = evaluate(o, f.theta.data(), m, ll);
            const bool drawable = 1 - m.cdf(r.min) - m.sf(r.max) >= kNullMassFloor;
            if (drawable && v > best_value) best_value = v, best = m;
            return drawable;
        };
        if (!consider(starts))
            for (const Mixture &start : starts) consider({start});
    }
    return best;
}

}  // namespace

// A component of under 1 % is never counted as a mode by the verdict; a
// normal sample's two-sigma maximum often has one in a tail (n = 10^5: a
// weight of 5e-4, 50 values of sd 0.04, LR 0.5), whose bootstrap p-value
// (about 0.15) would measure that component, at the cost of a full
// bootstrap of refits that find the like of it. The statistic leaves such
// maxima out, in the replicates too, so that its p-value speaks of the
// second modes the verdict can call.
bool counted_second_mode(bool two, const Mixture &m) {
    return two && std::min(m.p, 1 - m.p) >= kFragileWeight;
}

bool counted_second_mode(const Fit &f) { return counted_second_mode(two_modes(f), f.m); }

DataFits fit_data(const Module &mod, const std::vector<double> &x, const Options &opt) {
    const ModelRow &model = opt.model ? *opt.model : default_model();
    const int threads = opt.threads > 0 ? opt.threads : usable_cores();
    DataFits r;
    const std::vector<double> sorted = describe_sample(x, opt, r);
    const DipTest dip = dip_test(sorted.data(), sorted.size());
    r.dip = dip.statistic;
    r.dip_p_value = dip.p.p_value;
    r.dip_p_bound = dip.p.bound;
    r.dip_ties_spread = dip.ties_spread;

    const FamilyRow &unres = family_row(model.unrestricted);
    Stage st{mod, model, opt, threads, make_box(r.min, r.max, r.sd),
             Objective{&mod, x.data(), r.n, &unres, r.a_n}, {}, 0};
    Objective &o = st.o;
    // The threads no search holds, which the searches' evaluations borrow.
    std::atomic<int> idle{0};
    if (r.n > kEvalBlock) o.idle = &idle;
    o.cancel = opt.cancel;
    o.progress = opt.progress;
    const std::vector<Mixture> pooled = sample_starts(sorted, r.sd, true);
    const std::vector<Mixture> unpooled = sample_starts(sorted, r.sd, false);
    // The searches planned: the unrestricted starts, both unimodal families
    // from those and the unrestricted fit, and for a common sigma the
    // two-sigma searches from the sample's starts and the two fits.
    const long long unrestricted_starts = static_cast<long long>(
        unres.common_sigma() ? pooled.size() : unpooled.size() + pooled.size() - 1);
    st.unimodal_searches = 2 * (unrestricted_starts + 1);
    if (opt.progress)
        opt.progress->start(unrestricted_starts + st.unimodal_searches +
                            (unres.common_sigma() ? static_cast<long long>(unpooled.size()) + 2 : 0));
    o.variance = penalty_variance(x.data(), r.n);
    Objective o2 = o;
    o2.family = &family_row(VHF_FAMILY_TWO_SIGMA);

    // The unrestricted fit. For a common sigma the two-sigma searches from
    // the sample's own starts, which need nothing else, run beside it; for
    // two sigmas the unrestricted fit is the two-sigma fit, from the
    // sample's starts of both kinds.
    st.starts = pooled;
    std::vector<Local> two_local(unpooled.size());
    std::optional<WarmStart> warm;
    if (warm_wanted(o2)) warm = warm_sample(o2);
    const WarmStart *w = warm ? &*warm : nullptr;
    if (unres.common_sigma()) {
        parallel_for(2, threads > 1 ? 2 : 1, [&](int k) {
            int share = threads > 1 ? std::max(1, threads / 2) : 1;
            if (k == 0) {
                r.unrestricted = fit_family(mod, o, st.box, st.starts, kFtolData, share);
            } else {
                two_local = warm_searches(mod, o2, st.box, unpooled, kFtolData, w, share);
            }
        });
    } else {
        st.starts = unpooled;
        st.starts.insert(st.starts.end(), pooled.begin(), pooled.end() - 1);  // the moment start once
        std::vector<Local> found = warm_searches(mod, o, st.box, st.starts, kFtolData, w, threads);
        if (w != nullptr) {
            // A large sample's subsample misses components of a few dozen
            // values in its tails, which may carry the whole sample's
            // maximum: search from the most promising such clumps on the
            // whole sample too (after the others, so that they win a tie).
            const std::vector<Mixture> clumps =
                small_component_starts(sorted, r.mean, r.sd, r.a_n, o.variance, kClumpStarts, kBodyClumpStarts);
            const int k = static_cast<int>(clumps.size());
            if (opt.progress) opt.progress->total.fetch_add(k);
            std::vector<Local> more(clumps.size());
            const Objective each = with_share(o, threads, clumps.size());
            parallel_searches(each, k, threads, [&](int i) {
                more[static_cast<size_t>(i)] = search_local(each, st.box, clumps[static_cast<size_t>(i)], kFtolData);
                if (opt.progress) opt.progress->add();
            });
            found.insert(found.end(), more.begin(), more.end());
        }
        r.unrestricted = best_found(mod, o, found);
    }

    fit_unimodal_and_lr(st, r);
    r.two_sigma = unres.common_sigma() ? two_sigma_companion(st, o2, w, std::move(two_local), r)
                                       : r.unrestricted;
    check_and_describe_fits(x, sorted, r);
    const std::optional<Mixture> within = hard_ends(st, r, sorted) ? null_within_range(st, r) : std::nullopt;
    r.bounded = within.has_value();
    r.null = within.value_or(r.unimodal.m);
    r.evaluations = r.unrestricted.evaluations + r.unimodal.evaluations +
                    (unres.common_sigma() ? r.two_sigma.evaluations : 0);
    return r;
}

}  // namespace vhf
