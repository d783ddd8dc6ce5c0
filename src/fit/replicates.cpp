#include "replicates.hpp"

#include <algorithm>
#include <cmath>

#include "families.hpp"
#include "models.hpp"
#include "newton.hpp"
#include "rng.hpp"
#include "search_constants.hpp"
#include "starts.hpp"
#include "verdict.hpp"

namespace vhf {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Bump starts lighter than this are not searched: half the verdict's least
// weight, so that a search has room to grow its component past it.
constexpr double kBumpWeightFloor = kFragileWeight / 2;
constexpr int kRedraws = 1000;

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

ReplicateFits replicate_fits(const Module &mod, const DataFits &fits, const Options &opt,
                             const std::vector<double> &xs) {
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
    ReplicateFits r;
    // The unrestricted refit from the data's unrestricted fit and from the
    // null; the first best wins. The two-sigma likelihood has many local
    // maxima (a narrow component on a few close values), which the data's
    // fits do not lead to in another sample: its refits also start from
    // splits of the replicate at three quantiles, and where all of those end
    // on one mode, from the bumps that maximum leaves (the data fits' five
    // splits and moment start reached fewer of the best maxima in the
    // replicate check, at more evaluations, than these).
    std::vector<Mixture> starts{alt, null};
    std::vector<double> sorted;
    if (ob.family->penalised) {
        sorted = xs;
        std::sort(sorted.begin(), sorted.end());
        for (const Mixture &st : split_starts(sorted, sd, false, {0.2, 0.5, 0.8})) starts.push_back(st);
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
    Fit alt_fit = finish(mod, ob, best);
    r.evaluations += 1;
    // A one-mode maximum gives LR* = 0, and the wrong 0 where a narrow
    // component on a few close values has a higher, two-mode one: too small
    // an LR* makes the p-value too small. Those components sit where the
    // sample has more values than the one-mode fit gives it.
    if (ob.family->penalised && !two_modes(alt_fit)) {
        const double before = best.value;
        // A bump of well under the weight the statistic counts
        // (counted_second_mode) ends on a component it does not count.
        std::vector<Mixture> bumps;
        for (const Mixture &b : bump_starts(sorted, alt_fit.m, sd))
            if (std::min(b.p, 1 - b.p) >= kBumpWeightFloor) bumps.push_back(b);
        search_from(bumps);
        if (best.value > before) {
            alt_fit = finish(mod, ob, best);
            r.evaluations += 1;
        }
    }
    r.alt = alt_fit.objective;
    r.alt_two_modes = two_modes(alt_fit);
    // A unimodal unrestricted maximum is a unimodal one: LR* = 0, and the
    // unimodal refit is not needed. So is a second mode the statistic does
    // not count (counted_second_mode), as for the data.
    r.alt_counted = counted_second_mode(alt_fit);
    if (!r.alt_counted) return r;
    // The unimodal refit: each side of the two-mode interval from the
    // data's null (with two sigmas, also from the replicate's unrestricted
    // maximum, whose narrow component a unimodal fit may keep); the best
    // value whatever the side.
    std::vector<Mixture> uni_starts{null};
    if (ob.family->penalised) uni_starts.push_back(alt_fit.m);
    std::vector<SidesInReach> reach;
    for (const Mixture &start : uni_starts)
        reach.push_back(ob.family->penalised ? sides_in_reach(mod, start) : SidesInReach{true, true});
    r.uni = -kInf;
    for (vhf_family side : {model.below, model.above}) {
        Objective os = ob;
        os.family = &family_row(side);
        for (size_t k = 0; k < uni_starts.size(); ++k) {
            const Mixture &start = uni_starts[k];
            if (!reach[k].side(side == model.above)) continue;
            Local l = search_local(os, bb, start, kFtolReplicate);
            r.evaluations += l.evaluations;
            if (l.theta.empty()) continue;
            if (fits.n > kEvalBlock) {
                // As the module reports it: a BOBYQA search's value is a sum over blocks.
                Mixture mm;
                double ll;
                l.value = reported_objective(os, l.theta.data(), mm, ll);
                r.evaluations += 1;
            }
            r.uni = std::max(r.uni, l.value);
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
