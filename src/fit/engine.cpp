// The data fits and the bootstrap replicates of the test of one mode
// against two.
#include "engine.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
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
    return best;
}

bool two_modes(const Fit &f) { return f.modes.modes.size() >= 2; }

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
    const std::vector<Mixture> pooled = sample_starts(sorted, r.sd, true);
    const std::vector<Mixture> unpooled = sample_starts(sorted, r.sd, false);
    o.variance = penalty_variance(x.data(), r.n);
    Objective o2 = o;
    o2.family = &family_row(VHF_FAMILY_TWO_SIGMA);

    // The unrestricted fit. For a common sigma the two-sigma searches from
    // the sample's own starts, which need nothing else, run beside it; for
    // two sigmas the unrestricted fit is the two-sigma fit, from the
    // sample's starts of both kinds.
    std::vector<Mixture> starts = pooled;
    std::vector<Local> two_local(unpooled.size());
    if (unres.common_sigma()) {
        parallel_for(2, threads > 1 ? 2 : 1, [&](int k) {
            int share = threads > 1 ? std::max(1, threads / 2) : 1;
            if (k == 0) {
                r.unrestricted = fit_family(mod, o, box, starts, kFtolData, share);
            } else {
                parallel_for(static_cast<int>(unpooled.size()), share, [&](int i) {
                    two_local[static_cast<size_t>(i)] = maximise(
                        o2, box, to_theta(mod, *o2.family, unpooled[static_cast<size_t>(i)]), kFtolData);
                });
            }
        });
    } else {
        starts = unpooled;
        starts.insert(starts.end(), pooled.begin(), pooled.end() - 1);  // the moment start once
        r.unrestricted = fit_family(mod, o, box, starts, kFtolData, threads);
    }

    std::vector<Mixture> uni_starts = starts;
    uni_starts.push_back(r.unrestricted.m);
    r.unimodal = fit_unimodal(mod, model, o, box, uni_starts, kFtolData, threads);
    // The unimodal mixtures are among the unrestricted ones: if a restricted
    // search went further, start the unrestricted one again from there.
    if (r.unimodal.objective > r.unrestricted.objective) {
        Fit again = fit_family(mod, o, box, {r.unimodal.m}, kFtolData);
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
            more[static_cast<size_t>(i)] = maximise(
                o2, box, to_theta(mod, *o2.family, fit_starts[static_cast<size_t>(i)]), kFtolData);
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
    ReplicateFits r;
    // The unrestricted refit from the data's unrestricted fit and from the
    // null; the first best wins.
    Local best{{}, -kInf, 0};
    for (const Mixture &start : {alt, null}) {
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
    // data's null; the lower family on a tie.
    r.uni = -kInf;
    for (vhf_family side : {model.below, model.above}) {
        Objective os = ob;
        os.family = &family_row(side);
        Local l = search_local(os, bb, null, kFtolReplicate);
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
