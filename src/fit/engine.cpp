// The data fits and the bootstrap replicates of the test of one mode
// against two.
#include "engine.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "families.hpp"
#include "gof.hpp"
#include "models.hpp"
#include "newton.hpp"
#include "rng.hpp"
#include "sample_checks.hpp"
#include "verdict.hpp"

namespace vhf {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Absolute tolerance on the objective of a search: the data fits settle
// to 1e-10 in log-likelihood, the replicates to 1e-8 (their LR* is compared
// with the data's LR, which no replicate needs to 1e-10).
constexpr double kFtolData = 1e-10;
constexpr double kFtolReplicate = 1e-8;
// The quantiles at which the sorted sample is split into two starting
// components.
const double kStartQuantiles[] = {0.2, 0.35, 0.5, 0.65, 0.8};
// A start's standard deviation is at least this fraction of the sample's,
// so that a tight part of the sample does not start a collapsed component.
constexpr double kStartSigmaFloor = 0.05;

const ModelRow kModels[] = {
    {"equal", "common sigma", VHF_FAMILY_UNRESTRICTED, VHF_FAMILY_BELOW, VHF_FAMILY_ABOVE},
    {"unequal", "two sigmas", VHF_FAMILY_TWO_SIGMA, VHF_FAMILY_TWO_SIGMA_BELOW,
     VHF_FAMILY_TWO_SIGMA_ABOVE},
};

double mean_of(const double *b, const double *e) {
    double s = 0;
    for (const double *p = b; p != e; ++p) s += *p;
    return s / static_cast<double>(e - b);
}
double var_of(const double *b, const double *e, double m) {
    double s = 0;
    for (const double *p = b; p != e; ++p) s += (*p - m) * (*p - m);
    return s / static_cast<double>(e - b);
}

// Splits of the sorted sample at the start quantiles, each part a component
// (its mean and standard deviation, pooled for a common sigma), and a moment
// start: two components a standard deviation apart with the sample's mean
// and variance.
std::vector<Mixture> sample_starts(const std::vector<double> &sorted, double sd, bool pooled) {
    size_t n = sorted.size();
    double floor = kStartSigmaFloor * sd;
    std::vector<Mixture> out;
    for (double q : kStartQuantiles) {
        size_t k = static_cast<size_t>(std::lround(q * static_cast<double>(n)));
        k = std::min(std::max<size_t>(k, 2), n - 2);
        const double *b = sorted.data(), *mid = b + k, *e = b + n;
        double m1 = mean_of(b, mid), m2 = mean_of(mid, e);
        double v1 = var_of(b, mid, m1), v2 = var_of(mid, e, m2);
        double p = static_cast<double>(k) / static_cast<double>(n);
        if (pooled) {
            double s = std::max(std::sqrt(p * v1 + (1 - p) * v2), floor);
            out.push_back({p, m1, m2, s, s});
        } else {
            out.push_back({p, m1, m2, std::max(std::sqrt(v1), floor), std::max(std::sqrt(v2), floor)});
        }
    }
    double m = mean_of(sorted.data(), sorted.data() + n);
    double s = sd * std::sqrt(0.75);
    out.push_back({0.5, m - 0.5 * sd, m + 0.5 * sd, s, s});
    return out;
}

// The better of the two unimodal families (by objective; the lower family
// on a tie), each the best of its searches from `starts`; both families'
// searches run at once.
Fit fit_unimodal(const Module &mod, const ModelRow &model, Objective o, const Box &box,
                 const std::vector<Mixture> &starts, double ftol, int threads) {
    Objective below = o, above = o;
    below.family = &family_row(model.below);
    above.family = &family_row(model.above);
    Fit fb, fa;
    if (threads > 1) {
        int half = std::max(1, threads / 2);
        parallel_for(2, 2, [&](int k) {
            if (k == 0) fb = fit_family_newton(mod, below, box, starts, ftol, half);
            else fa = fit_family_newton(mod, above, box, starts, ftol, threads - half);
        });
    } else {
        fb = fit_family_newton(mod, below, box, starts, ftol);
        fa = fit_family_newton(mod, above, box, starts, ftol);
    }
    Fit &best = fa.objective > fb.objective ? fa : fb;
    best.evaluations = fa.evaluations + fb.evaluations;
    // A Newton search stays on the interval's end; where the family's
    // maximum lies where the interval closes (d -> 1 for a common sigma, the
    // cusp b = mu0(a) for two), it stops short. BOBYQA from the best point
    // finishes it: a few hundred evaluations, once.
    Objective side = o;
    side.family = best.family;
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

bool two_modes(const Fit &f) { return f.modes.modes.size() >= 2; }

// A two-sigma search of a large sample starts on a subsample: every k-th
// value (k = n / m, in sample order, so the same for any thread count), its
// penalty weight scaled by the subsample's share so that the objective keeps
// its shape. The search there takes the many passes a far start needs on a
// flat likelihood, each cheap; the search on the whole sample then starts at
// its end and settles in a few. m is kWarmSample, or eight times that for
// n from 32 kWarmSample on, which then starts on a subsample of its own.
constexpr int kWarmSample = 8192;

struct WarmStart {
    std::vector<double> x;
    Objective o;
    Box box;
    std::shared_ptr<const WarmStart> inner;  // the subsample's own subsample, if any
};

bool warm_wanted(const Objective &o) {
    return !o.family->common_sigma() && o.n >= 4 * kWarmSample;
}

WarmStart warm_sample(const Objective &o) {
    WarmStart w{{}, o, {}, nullptr};
    const int size = o.n >= 32 * kWarmSample ? 8 * kWarmSample : kWarmSample;
    const int step = o.n / size;
    for (int i = 0; i < o.n; i += step) w.x.push_back(o.x[i]);
    w.o.x = w.x.data();
    w.o.n = static_cast<int>(w.x.size());
    w.o.a_n = o.a_n * static_cast<double>(w.o.n) / static_cast<double>(o.n);
    w.o.variance = penalty_variance(w.o.x, w.o.n);
    w.o.threads = 1;
    const auto [lo, hi] = std::minmax_element(w.x.begin(), w.x.end());
    const double m = mean_of(w.x.data(), w.x.data() + w.x.size());
    w.box = make_box(*lo, *hi, std::sqrt(var_of(w.x.data(), w.x.data() + w.x.size(), m)));
    if (warm_wanted(w.o)) w.inner = std::make_shared<const WarmStart>(warm_sample(w.o));
    return w;
}

// search_local on o, from the end of the same search on the subsample when
// one is given (a failed subsample search falls back to the start itself).
Local warm_search(const Module &mod, const Objective &o, const Box &box, const Mixture &start,
                  double ftol, const WarmStart *warm) {
    if (warm == nullptr) return search_local(o, box, start, ftol);
    Local sub = search_local(warm->o, warm->box, start, ftol);
    const long long spent = sub.evaluations * warm->o.n / std::max(1, o.n);  // in whole-sample passes
    Mixture from = start;
    if (!sub.theta.empty() && std::isfinite(sub.value)) from = finish(mod, warm->o, sub).m;
    Local l = search_local(o, box, from, ftol);
    l.evaluations += spent;
    return l;
}

// warm_search from every start, on up to `threads` threads, each start's
// search in its slot. With a subsample, starts whose subsample searches end
// at the same point (every coordinate within kSameEnd, relative) share one
// search of the whole sample, the first such start's: on a flat likelihood
// most starts end together, and the whole-sample searches are the dear ones.
// Which starts share depends only on the subsample's results, never on the
// thread count.
constexpr double kSameEnd = 1e-6;

std::vector<Local> warm_searches(const Module &mod, const Objective &o, const Box &box,
                                 const std::vector<Mixture> &starts, double ftol,
                                 const WarmStart *warm, int threads) {
    const int k = static_cast<int>(starts.size());
    std::vector<Local> out(static_cast<size_t>(k));
    if (warm == nullptr) {
        parallel_for(k, threads, [&](int i) {
            out[static_cast<size_t>(i)] = search_local(o, box, starts[static_cast<size_t>(i)], ftol);
            if (o.progress) o.progress->add();
        });
        return out;
    }
    // The subsample's searches (from its own subsample, if it has one) count
    // as searches of their own.
    if (o.progress) o.progress->total.fetch_add(k);
    std::vector<Local> sub =
        warm_searches(mod, warm->o, warm->box, starts, ftol, warm->inner.get(), threads);
    std::vector<Mixture> from(starts);
    parallel_for(k, threads, [&](int i) {
        Local &s = sub[static_cast<size_t>(i)];
        if (!s.theta.empty() && std::isfinite(s.value))
            from[static_cast<size_t>(i)] = finish(mod, warm->o, s).m;
        else
            s.theta.clear();
    });
    std::vector<int> leader(static_cast<size_t>(k));
    std::vector<int> leaders;
    for (int i = 0; i < k; ++i) {
        leader[static_cast<size_t>(i)] = i;
        const Local &s = sub[static_cast<size_t>(i)];
        if (s.theta.empty()) {
            leaders.push_back(i);
            continue;
        }
        for (int j : leaders) {
            const Local &t = sub[static_cast<size_t>(j)];
            if (t.theta.empty() || t.theta.size() != s.theta.size()) continue;
            bool same = true;
            for (size_t c = 0; c < s.theta.size() && same; ++c)
                same = std::fabs(s.theta[c] - t.theta[c]) <= kSameEnd * (1.0 + std::fabs(t.theta[c]));
            if (same) {
                leader[static_cast<size_t>(i)] = j;
                break;
            }
        }
        if (leader[static_cast<size_t>(i)] == i) leaders.push_back(i);
    }
    // The threads the whole-sample searches leave idle share each one's blocks.
    const int searches = static_cast<int>(leaders.size());
    Objective whole = o;
    whole.threads = std::max(o.threads, threads / std::max(1, searches));
    parallel_for(searches, threads, [&](int m) {
        const int i = leaders[static_cast<size_t>(m)];
        out[static_cast<size_t>(i)] = search_local(whole, box, from[static_cast<size_t>(i)], ftol);
        if (o.progress) o.progress->add();
    });
    for (int i = 0; i < k; ++i) {
        // In whole-sample passes: the subsample's, scaled by its share.
        const long long spent = sub[static_cast<size_t>(i)].evaluations * warm->o.n / std::max(1, o.n);
        if (leader[static_cast<size_t>(i)] != i) {
            out[static_cast<size_t>(i)] = out[static_cast<size_t>(leader[static_cast<size_t>(i)])];
            out[static_cast<size_t>(i)].evaluations = 0;
        }
        out[static_cast<size_t>(i)].evaluations += spent;
    }
    if (o.progress) o.progress->add(k - static_cast<long long>(leaders.size()));
    return out;
}

}  // namespace

const ModelRow *model_row(const std::string &name) {
    for (const ModelRow &r : kModels)
        if (name == r.name) return &r;
    return nullptr;
}
// Two sigmas by default: a common sigma reads skew and heavy tails as a
// second mode (docs/level-and-power.md, "Shapes outside the model").
const ModelRow &default_model() { return kModels[1]; }
std::string model_names() {
    std::string s;
    for (const ModelRow &r : kModels) s += (s.empty() ? "" : ", ") + std::string(r.name);
    return s;
}

double asymptotic_p_value(double lr) {
    // P(chi2_1 >= lr) = P(|Z| >= sqrt(lr)) = erfc(sqrt(lr / 2)).
    return lr > 0 ? 0.5 * std::erfc(std::sqrt(0.5 * lr)) : 1.0;
}

int usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int c = CPU_COUNT(&set);
        if (c > 0) return c;
    }
    unsigned h = std::thread::hardware_concurrency();
    return h > 0 ? static_cast<int>(h) : 1;
}

void parallel_for(int count, int threads, const std::function<void(int)> &fn) {
    int k = std::max(1, std::min(threads, count));
    if (k == 1) {
        for (int i = 0; i < count; ++i) fn(i);
        return;
    }
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first;
    std::mutex lock;
    auto worker = [&]() {
        for (int i; !failed && (i = next.fetch_add(1)) < count;) {
            try {
                fn(i);
            } catch (...) {
                std::lock_guard<std::mutex> g(lock);
                if (!failed.exchange(true)) first = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    try {
        for (int t = 1; t < k; ++t) pool.emplace_back(worker);
    } catch (...) {
        failed = true;  // no thread could be started: stop those that were
        for (auto &t : pool) t.join();
        throw Error(VHF_ERR_MEMORY, "cannot start a thread");
    }
    worker();
    for (auto &t : pool) t.join();
    if (first) std::rethrow_exception(first);
}

DataFits fit_data(const Module &mod, const std::vector<double> &x, const Options &opt) {
    const ModelRow &model = opt.model ? *opt.model : default_model();
    const int threads = opt.threads > 0 ? opt.threads : usable_cores();
    DataFits r;
    r.n = static_cast<int>(x.size());
    std::vector<double> sorted(x);
    std::sort(sorted.begin(), sorted.end());
    r.min = sorted.front();
    r.max = sorted.back();
    r.mean = mean_of(x.data(), x.data() + x.size());
    r.sd = std::sqrt(var_of(x.data(), x.data() + x.size(), r.mean));
    // The box of the searches needs log(sd / 1000) to be finite.
    if (!std::isfinite(r.sd) || !std::isfinite(r.mean) || !(r.sd > 0) ||
        !std::isfinite(std::log(r.sd * 1e-3)))
        throw Error(VHF_ERR_SAMPLE,
                    "the sample's spread is out of range (its variance overflows or underflows); "
                    "rescale the values");
    check_distinct(sorted);
    r.a_n = opt.penalty > 0 ? opt.penalty : 1.0 / std::sqrt(static_cast<double>(r.n));

    const Box box = make_box(r.min, r.max, r.sd);
    const FamilyRow &unres = family_row(model.unrestricted);
    Objective o{&mod, x.data(), r.n, &unres, r.a_n};
    o.cancel = opt.cancel;
    o.progress = opt.progress;
    const std::vector<Mixture> pooled = sample_starts(sorted, r.sd, true);
    const std::vector<Mixture> unpooled = sample_starts(sorted, r.sd, false);
    // The searches planned: the unrestricted starts, both unimodal families
    // from those and the unrestricted fit, and for a common sigma the
    // two-sigma searches from the sample's starts and the two fits.
    const long long unrestricted_starts = static_cast<long long>(
        unres.common_sigma() ? pooled.size() : unpooled.size() + pooled.size() - 1);
    const long long unimodal_searches = 2 * (unrestricted_starts + 1);
    if (opt.progress)
        opt.progress->start(unrestricted_starts + unimodal_searches +
                            (unres.common_sigma() ? static_cast<long long>(unpooled.size()) + 2 : 0));
    o.variance = penalty_variance(x.data(), r.n);
    Objective o2 = o;
    o2.family = &family_row(VHF_FAMILY_TWO_SIGMA);

    // The unrestricted fit. For a common sigma the two-sigma searches from
    // the sample's own starts, which need nothing else, run beside it; for
    // two sigmas the unrestricted fit is the two-sigma fit, from the
    // sample's starts of both kinds.
    std::vector<Mixture> starts = pooled;
    std::vector<Local> two_local(unpooled.size());
    std::optional<WarmStart> warm;
    if (warm_wanted(o2)) warm = warm_sample(o2);
    const WarmStart *w = warm ? &*warm : nullptr;
    if (unres.common_sigma()) {
        parallel_for(2, threads > 1 ? 2 : 1, [&](int k) {
            int share = threads > 1 ? std::max(1, threads / 2) : 1;
            if (k == 0) {
                r.unrestricted = fit_family(mod, o, box, starts, kFtolData, share);
            } else {
                two_local = warm_searches(mod, o2, box, unpooled, kFtolData, w, share);
            }
        });
    } else {
        starts = unpooled;
        starts.insert(starts.end(), pooled.begin(), pooled.end() - 1);  // the moment start once
        const std::vector<Local> found = warm_searches(mod, o, box, starts, kFtolData, w, threads);
        Local best{{}, -kInf, 0};
        long long evaluations = 0;
        for (const Local &l : found) {  // the first best start wins
            evaluations += l.evaluations;
            if (l.value > best.value) best = l;
        }
        r.unrestricted = finish(mod, o, best);
        r.unrestricted.evaluations = evaluations + 1;
    }

    // When the two-sigma maximum has one mode it is a unimodal mixture, so
    // it is the unimodal maximum too, and LR = 0: the restricted searches
    // (BOBYQA wherever Newton gives up, thousands of evaluations in five
    // dimensions) are not run. The common-sigma ones are cheap and, through
    // their BOBYQA fallbacks, sometimes lead the unrestricted search further
    // (the refit below): they always run.
    if (!unres.common_sigma() && !two_modes(r.unrestricted)) {
        const FamilyRow &side = family_row(r.unrestricted.m.p < 0.5 ? model.below : model.above);
        r.unimodal = r.unrestricted;
        r.unimodal.family = &side;
        r.unimodal.evaluations = 0;
        if (opt.progress) opt.progress->add(unimodal_searches);
    } else {
        std::vector<Mixture> uni_starts = starts;
        uni_starts.push_back(r.unrestricted.m);
        r.unimodal = fit_unimodal(mod, model, o, box, uni_starts, kFtolData, threads);
    }
    // The unimodal mixtures are among the unrestricted ones: if a restricted
    // search went further, start the unrestricted one again from there.
    if (r.unimodal.objective > r.unrestricted.objective) {
        if (opt.progress) opt.progress->total.fetch_add(1);
        Fit again = fit_family_newton(mod, o, box, {r.unimodal.m}, kFtolData);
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
        r.lr = std::max(0.0, 2 * (r.unrestricted.objective - r.unimodal.objective));
    }

    if (unres.common_sigma()) {
        // The two-sigma fit: the sample's starts searched above, then the two
        // common-sigma fits as starts; the first best wins.
        std::vector<Mixture> fit_starts{r.unrestricted.m, r.unimodal.m};
        std::vector<Local> more(fit_starts.size());
        // Two searches on all threads: each evaluation's blocks shared out.
        o2.threads = std::max(1, threads / 2);
        parallel_for(2, threads, [&](int i) {
            more[static_cast<size_t>(i)] =
                warm_search(mod, o2, box, fit_starts[static_cast<size_t>(i)], kFtolData, w);
            if (opt.progress) opt.progress->add();
        });
        two_local.insert(two_local.end(), more.begin(), more.end());
        Local best{{}, -kInf, 0};
        long long two_evals = 0;
        for (const Local &l : two_local) {
            two_evals += l.evaluations;
            if (l.value > best.value) best = l;
        }
        r.two_sigma = finish(mod, o2, best);
        r.two_sigma.evaluations = two_evals + 1;
    } else {
        r.two_sigma = r.unrestricted;
    }

    for (const Fit *f : {&r.unrestricted, &r.unimodal}) check_ties(sorted, *f);
    for (const Fit *f : {&r.unrestricted, &r.unimodal, &r.two_sigma})
        if (!std::isfinite(f->loglik))
            throw Error(VHF_ERR_NUMERIC, "no fit with a finite log-likelihood; rescale the values");
    const MinorSide side = minor_side(sorted, r.unrestricted);
    r.minor_support = side.support;
    r.minor_below = side.below;
    r.gof = anderson_darling(x, r.unrestricted.m);
    r.evaluations = r.unrestricted.evaluations + r.unimodal.evaluations +
                    (unres.common_sigma() ? r.two_sigma.evaluations : 0);
    return r;
}

std::vector<double> replicate_sample(const DataFits &fits, const Options &opt, int i) {
    std::vector<double> xs(static_cast<size_t>(fits.n));
    Rng rng(opt.seed, static_cast<std::uint64_t>(i));
    for (double &v : xs) v = draw(rng, fits.unimodal.m);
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
    if (ob.family->penalised) ob.variance = penalty_variance(xs.data(), fits.n);
    ReplicateFits r;
    // The unrestricted refit from the data's unrestricted fit and from the
    // null; the first best wins. The two-sigma likelihood has many local
    // maxima (a narrow component on a few close values), which the data's
    // fits do not lead to in another sample: its refits also start from the
    // replicate's own quantile splits, as the data fits do.
    std::vector<Mixture> starts{alt, null};
    if (ob.family->penalised) {
        std::vector<double> sorted(xs);
        std::sort(sorted.begin(), sorted.end());
        for (const Mixture &st : sample_starts(sorted, sd, false)) starts.push_back(st);
    }
    Local best{{}, -kInf, 0};
    for (const Mixture &start : starts) {
        Local l = search_local(ob, bb, start, kFtolReplicate);
        r.evaluations += l.evaluations;
        if (l.value > best.value) best = l;
    }
    Fit alt_fit = finish(mod, ob, best);
    r.evaluations += 1;
    r.alt = alt_fit.objective;
    r.alt_two_modes = two_modes(alt_fit);
    // A unimodal unrestricted maximum is a unimodal one: LR* = 0, and the
    // unimodal refit is not needed.
    if (!r.alt_two_modes) return r;
    // The unimodal refit: each side of the two-mode interval from the
    // data's null (with two sigmas, also from the replicate's unrestricted
    // maximum, whose narrow component a unimodal fit may keep); the best
    // value whatever the side.
    std::vector<Mixture> uni_starts{null};
    if (ob.family->penalised) uni_starts.push_back(alt_fit.m);
    r.uni = -kInf;
    for (vhf_family side : {model.below, model.above}) {
        Objective os = ob;
        os.family = &family_row(side);
        for (const Mixture &start : uni_starts) {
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
