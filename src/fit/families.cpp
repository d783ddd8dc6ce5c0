#include "families.hpp"

#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "error.hpp"
#include "modes.hpp"
#include "parallel.hpp"
#include "two_sigma.hpp"
#include "verdict.hpp"

namespace vhf {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The same for the restricted families' weight w within the allowed range:
// a start on the bound (w = 1) would have an infinite t.
constexpr double kStartWeightClamp = 1e-6;
// The value a search sees where the objective is not finite (a point far
// outside the sample): very bad, yet a number, which BOBYQA needs.
constexpr double kNonFiniteObjective = -1e300;
// Below this a value returned by a search is the sentinel above, not a fit.
constexpr double kNoFit = -1e299;
// BOBYQA's relative tolerance on theta and its budget of evaluations; a
// search that reaches either ends with the best point seen.
constexpr double kXtolRel = 1e-10;
constexpr int kMaxEval = 4000;

double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// ---- the rows ----------------------------------------------------------

// The three common-sigma rows differ only in the module's export they call.
template <LoglikEqual Module::*Export>
void eval_equal(const Module &mod, const double *th, const double *x, int n, double *ll,
                Mixture *m) {
    double p = kNaN, s = kNaN;
    (mod.*Export)(th, x, ll, &n, &p, &s);
    *m = Mixture{p, th[1], th[2], s, s};
}
constexpr auto eval_unres_equal = eval_equal<&Module::unres_equal>;
constexpr auto eval_res1_equal = eval_equal<&Module::res1_equal>;
constexpr auto eval_res2_equal = eval_equal<&Module::res2_equal>;
void eval_unres_diff(const Module &mod, const double *th, const double *x, int n, double *ll,
                     Mixture *m) {
    double p = kNaN, s1 = kNaN, s2 = kNaN;
    mod.unres_diff(th, x, ll, &n, &p, &s1, &s2);
    *m = Mixture{p, th[1], th[2], s1, s2};
}

// The restricted two-sigma families: theta's t is mapped into the allowed
// range of p as the module maps it for a common sigma, p = w p_lower or
// p = (1 - p_upper) w + p_upper with w = exp(t) / (exp(t) + 1), the interval's
// ends from the two-sigma geometry; the log-likelihood is the module's
// two-sigma one at that p (its own logistic of logit(p)).
void eval_restricted_diff(const Module &mod, const double *th, const double *x, int n, double *ll,
                          Mixture *m, bool above) {
    const double s1 = std::exp(th[3]), s2 = std::exp(th[4]);
    const TwoSigmaBounds bounds = two_sigma_bounds(mod, th[1], th[2], s1, s2);
    const double e = std::exp(th[0]);
    const double w = std::isinf(e) ? 1.0 : e / (e + 1.0);  // the module's limit where exp overflows
    const double p = restricted_p(bounds, above, w);
    const double mapped[5] = {std::log(p) - std::log1p(-p), th[1], th[2], th[3], th[4]};
    eval_unres_diff(mod, mapped, x, n, ll, m);
    if (std::isnan(p)) *ll = kNaN;
}
void eval_below_diff(const Module &mod, const double *th, const double *x, int n, double *ll,
                     Mixture *m) {
    eval_restricted_diff(mod, th, x, n, ll, m, false);
}
void eval_above_diff(const Module &mod, const double *th, const double *x, int n, double *ll,
                     Mixture *m) {
    eval_restricted_diff(mod, th, x, n, ll, m, true);
}

double t_free(const Module &, const Mixture &m) {
    return logit(clamp(m.p, kStartProportionClamp, 1.0 - kStartProportionClamp));
}

// The weight w of p within the allowed range of a restricted common-sigma
// family, on the logistic scale.
double t_restricted(const Module &mod, const Mixture &m, bool above) {
    double d = std::fabs(m.mu1 - m.mu2) / (m.sigma1 + m.sigma1), lo, hi;
    mod.p_grenzen(&d, &lo, &hi);
    double w = above ? (m.p - hi) / (1.0 - hi) : m.p / lo;
    return logit(clamp(std::isfinite(w) ? w : 0.5, kStartWeightClamp, 1.0 - kStartWeightClamp));
}
double t_below(const Module &mod, const Mixture &m) { return t_restricted(mod, m, false); }
double t_above(const Module &mod, const Mixture &m) { return t_restricted(mod, m, true); }

double t_restricted_diff(const Module &mod, const Mixture &m, bool above) {
    const TwoSigmaBounds b = two_sigma_bounds(mod, m.mu1, m.mu2, m.sigma1, m.sigma2);
    double w = above ? (m.p - b.p_upper) / (1.0 - b.p_upper) : m.p / b.p_lower;
    return logit(clamp(std::isfinite(w) ? w : 0.5, kStartWeightClamp, 1.0 - kStartWeightClamp));
}
double t_below_diff(const Module &mod, const Mixture &m) { return t_restricted_diff(mod, m, false); }
double t_above_diff(const Module &mod, const Mixture &m) { return t_restricted_diff(mod, m, true); }
// The Newton maps: the proportion free; on the lower end of the two-mode
// interval (the module's w = logistic(t) -> 1 at t = +kTBound); on its upper
// end (w -> 0 at t = -kTBound).
const NewtonMap kNewtonFree{0, 0.0};
const NewtonMap kNewtonLowerEdge{-1, kTBound};
const NewtonMap kNewtonUpperEdge{+1, -kTBound};

const FamilyRow kFamilies[] = {
    {VHF_FAMILY_UNRESTRICTED, "unrestricted", 4, false, eval_unres_equal, t_free, &kNewtonFree},
    {VHF_FAMILY_BELOW, "below", 4, false, eval_res1_equal, t_below, &kNewtonLowerEdge},
    {VHF_FAMILY_ABOVE, "above", 4, false, eval_res2_equal, t_above, &kNewtonUpperEdge},
    {VHF_FAMILY_TWO_SIGMA, "two_sigma", 5, true, eval_unres_diff, t_free, &kNewtonFree},
    {VHF_FAMILY_TWO_SIGMA_BELOW, "two_sigma_below", 5, true, eval_below_diff, t_below_diff,
     &kNewtonLowerEdge},
    {VHF_FAMILY_TWO_SIGMA_ABOVE, "two_sigma_above", 5, true, eval_above_diff, t_above_diff,
     &kNewtonUpperEdge},
};

struct SearchState {
    const Objective *o;
    long long evaluations;
    nlopt_opt opt;
};

double nlopt_objective(unsigned, const double *th, double *, void *data) {
    auto &state = *static_cast<SearchState *>(data);
    ++state.evaluations;
    if (state.o->cancel && state.o->cancel->load(std::memory_order_relaxed)) {
        nlopt_force_stop(state.opt);
        return kNonFiniteObjective;
    }
    Mixture m;
    double ll;
    double v = evaluate(*state.o, th, m, ll);
    return std::isfinite(v) ? v : kNonFiniteObjective;
}

}  // namespace

const FamilyRow &family_row(vhf_family id) {
    for (const FamilyRow &r : kFamilies)
        if (r.id == id) return r;
    throw Error(VHF_ERR_INTERNAL, "unknown mixture family");
}

double evaluate(const Objective &o, const double *th, Mixture &m, double &loglik) {
    if (o.n <= kEvalBlock) {
        o.family->evaluate(*o.mod, th, o.x, o.n, &loglik, &m);
    } else {
        const int blocks = eval_blocks(o.n);
        std::vector<double> part(static_cast<size_t>(blocks));
        std::vector<Mixture> mix(static_cast<size_t>(blocks));
        const int more = borrow(o.idle, blocks - o.threads);
        parallel_for(blocks, o.threads + more, [&](int b) {
            const int begin = b * kEvalBlock, len = std::min(kEvalBlock, o.n - begin);
            o.family->evaluate(*o.mod, th, o.x + begin, len, &part[static_cast<size_t>(b)],
                               &mix[static_cast<size_t>(b)]);
        });
        lend(o.idle, more);
        loglik = 0;
        for (double v : part) loglik += v;
        m = mix[0];
    }
    double v = loglik;
    if (o.family->penalised) {
        if (std::isnan(o.variance)) {
            double pen1, pen2;
            o.mod->penalty(o.x, &m.sigma1, &o.n, &pen1, &o.a_n);
            o.mod->penalty(o.x, &m.sigma2, &o.n, &pen2, &o.a_n);
            v = loglik + pen1 + pen2;
        } else {
            v = loglik + penalty_from_variance(o.variance, m.sigma1, o.a_n) +
                penalty_from_variance(o.variance, m.sigma2, o.a_n);
        }
    }
    if (std::isnan(o.within_lo)) return v;
    const double mass = 1 - m.cdf(o.within_lo) - m.sf(o.within_hi);
    return v - static_cast<double>(o.n) * std::log(mass);
}

double reported_objective(const Objective &o, const double *th, Mixture &m, double &loglik) {
    o.family->evaluate(*o.mod, th, o.x, o.n, &loglik, &m);
    if (!o.family->penalised) return loglik;
    double pen1, pen2;
    o.mod->penalty(o.x, &m.sigma1, &o.n, &pen1, &o.a_n);
    o.mod->penalty(o.x, &m.sigma2, &o.n, &pen2, &o.a_n);
    return loglik + pen1 + pen2;
}

double penalty_variance(const double *x, int n) {
    double t = 0.0;
    for (int i = 0; i < n; ++i) t = t + x[i];
    const double m = t / static_cast<double>(n);
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        const double dev = x[i] - m;
        s = s + dev * dev;
    }
    return s / static_cast<double>(n);
}

double penalty_from_variance(double variance, double sigma, double a_n) {
    const double v = sigma * sigma;
    return -a_n * (variance / v + std::log(v / variance));
}

// Means within half the sample's range outside it; standard deviations
// between kSigmaFloor of the sample's and twice it; the initial step of a
// mean a tenth of the sample's standard deviation.
Box make_box(double min, double max, double sd) {
    double range = max - min;
    return Box{min - 0.5 * range, max + 0.5 * range, std::log(sd * kSigmaFloor),
               std::log(sd * 2.0), 0.1 * sd};
}

std::vector<double> to_theta(const Module &mod, const FamilyRow &f, const Mixture &m) {
    std::vector<double> th{f.mixing_parameter(mod, m), m.mu1, m.mu2, std::log(m.sigma1)};
    if (f.dim == 5) th.push_back(std::log(m.sigma2));
    return th;
}

namespace {

// The box's bounds of each coordinate of a theta of dim values.
struct BoxBounds {
    std::vector<double> lb, ub;
};
BoxBounds box_bounds(const Box &box, size_t dim) {
    BoxBounds b{{-kTBound, box.lo_mu, box.lo_mu, box.lo_ls}, {kTBound, box.hi_mu, box.hi_mu, box.hi_ls}};
    if (dim == 5) {
        b.lb.push_back(box.lo_ls);
        b.ub.push_back(box.hi_ls);
    }
    return b;
}

}  // namespace

void hold_to_box(const Box &box, std::vector<double> &th) {
    const BoxBounds b = box_bounds(box, th.size());
    for (size_t i = 0; i < th.size(); ++i) th[i] = clamp(th[i], b.lb[i], b.ub[i]);
}

Local maximise(const Objective &o, const Box &box, std::vector<double> th, double ftol) {
    const unsigned dim = static_cast<unsigned>(th.size());
    // Initial steps: one unit of t, a tenth of a standard deviation for the
    // means, 0.2 on the log scale of a sigma.
    const BoxBounds b = box_bounds(box, dim);
    const std::vector<double> &lb = b.lb, &ub = b.ub;
    std::vector<double> step{1.0, box.step_mu, box.step_mu, 0.2};
    if (dim == 5) step.push_back(0.2);
    hold_to_box(box, th);

    Local out{{}, -kInf, 0};
    nlopt_opt opt = nlopt_create(NLOPT_LN_BOBYQA, dim);
    if (opt == nullptr) throw Error(VHF_ERR_MEMORY, "NLopt cannot create an optimiser");
    SearchState state{&o, 0, opt};
    nlopt_set_lower_bounds(opt, lb.data());
    nlopt_set_upper_bounds(opt, ub.data());
    nlopt_set_max_objective(opt, nlopt_objective, &state);
    nlopt_set_initial_step(opt, step.data());
    nlopt_set_ftol_abs(opt, ftol);
    nlopt_set_xtol_rel(opt, kXtolRel);
    nlopt_set_maxeval(opt, kMaxEval);
    double f = -kInf;
    nlopt_result r = nlopt_optimize(opt, th.data(), &f);
    nlopt_destroy(opt);
    out.evaluations = state.evaluations;
    if (o.cancel && o.cancel->load(std::memory_order_relaxed))
        throw Error(VHF_ERR_INTERRUPTED, "interrupted");
    // A failure code still leaves the best point seen in th (ends limited by
    // roundoff are common near the optimum); keep it if it is a real value.
    if (r == NLOPT_INVALID_ARGS || r == NLOPT_OUT_OF_MEMORY) return out;
    out.theta = th;
    out.value = std::isfinite(f) && f > kNoFit ? f : -kInf;
    return out;
}

Fit finish(const Module &mod, const Objective &o, const Local &best) {
    if (best.theta.empty())
        throw Error(VHF_ERR_NUMERIC,
                    "no search found a finite likelihood: under every start some value's density "
                    "underflows to 0 (values too far apart for mixtures whose sigmas are at most "
                    "twice the sample's sd); analyse the far values apart from the others");
    Fit fit;
    fit.family = o.family;
    fit.objective = reported_objective(o, best.theta.data(), fit.m, fit.loglik);
    fit.theta = best.theta;
    locate_modes(mod, fit);
    return fit;
}

Fit best_of_starts(const Module &mod, const Objective &o, const std::vector<Mixture> &starts,
                   int threads, const std::function<Local(const Mixture &)> &search) {
    std::vector<Local> found(starts.size());
    parallel_searches(with_share(o, threads, starts.size()), static_cast<int>(starts.size()), threads, [&](int i) {
        found[static_cast<size_t>(i)] = search(starts[static_cast<size_t>(i)]);
        if (o.progress) o.progress->add();
    });
    Local best{{}, -kInf, 0};
    long long evaluations = 0;
    for (const Local &l : found) {
        evaluations += l.evaluations;
        if (l.value > best.value) best = l;
    }
    Fit fit = finish(mod, o, best);
    fit.evaluations = evaluations + 1;
    return fit;
}

void parallel_searches(const Objective &o, int count, int threads,
                       const std::function<void(int)> &search) {
    if (o.idle == nullptr) {
        parallel_for(count, threads, search);
        return;
    }
    const int share = std::max(1, o.threads);
    const int workers = std::max(1, std::min(count, threads / share));
    IdleLoan loan(o.idle, std::max(threads, workers * share));
    lend(o.idle, threads - workers * share);
    std::atomic<int> next{0};
    parallel_for(workers, workers, [&](int) {
        struct Lend {
            std::atomic<int> *idle;
            int share;
            ~Lend() { lend(idle, share); }
        } done{o.idle, share};
        for (int i; (i = next.fetch_add(1)) < count;) search(i);
    });
}

Objective with_share(const Objective &o, int threads, size_t searches) {
    Objective each = o;
    each.threads = std::max(o.threads, threads / std::max(1, static_cast<int>(searches)));
    return each;
}

Fit fit_family(const Module &mod, const Objective &o, const Box &box,
               const std::vector<Mixture> &starts, double ftol, int threads) {
    const Objective each = with_share(o, threads, starts.size());
    return best_of_starts(mod, o, starts, threads, [&](const Mixture &start) {
        return maximise(each, box, to_theta(mod, *o.family, start), ftol);
    });
}

}  // namespace vhf
