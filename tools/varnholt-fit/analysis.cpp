#include "analysis.hpp"

#include <nlopt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace vfit {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTBound = 30.0;  // |t| on the logistic scale: p within 1e-13 of 0 or 1

double logit(double p) { return std::log(p) - std::log1p(-p); }

double normal_pdf(double x, double mu, double s) {
    double z = (x - mu) / s;
    return std::exp(-0.5 * z * z) / (s * 2.5066282746310002);
}

// ---- the objectives ------------------------------------------------------

struct Objective {
    const Module *mod;
    const double *x;
    int n;
    Family family;
    double a_n;
};

// Evaluates theta; writes the natural parameters and the plain log-likelihood.
double evaluate(const Objective &o, const double *th, Mixture &m, double &loglik) {
    double p = kNaN, s1 = kNaN, s2 = kNaN;
    switch (o.family) {
    case Family::unrestricted: o.mod->unres_equal(th, o.x, &loglik, &o.n, &p, &s1); break;
    case Family::below: o.mod->res1_equal(th, o.x, &loglik, &o.n, &p, &s1); break;
    case Family::above: o.mod->res2_equal(th, o.x, &loglik, &o.n, &p, &s1); break;
    case Family::two_sigma: o.mod->unres_diff(th, o.x, &loglik, &o.n, &p, &s1, &s2); break;
    }
    if (o.family != Family::two_sigma) s2 = s1;
    m = Mixture{p, th[1], th[2], s1, s2};
    double value = loglik;
    if (o.family == Family::two_sigma) {
        double pen1, pen2;
        o.mod->penalty(o.x, &s1, &o.n, &pen1, &o.a_n);
        o.mod->penalty(o.x, &s2, &o.n, &pen2, &o.a_n);
        value = loglik + pen1 + pen2;
    }
    return value;
}

double nlopt_objective(unsigned, const double *th, double *, void *data) {
    const Objective &o = *static_cast<const Objective *>(data);
    Mixture m;
    double ll;
    double v = evaluate(o, th, m, ll);
    // A non-finite value (a point far outside the sample) is simply very bad.
    return std::isfinite(v) ? v : -1e300;
}

// The box the search stays in: proportions within 1e-13 of the ends, means
// within half the range outside the sample, standard deviations between a
// thousandth of the sample's and twice it.
struct Box {
    double lo_mu, hi_mu, lo_ls, hi_ls, step_mu;
};

Box make_box(double min, double max, double sd) {
    double range = max - min;
    return Box{min - 0.5 * range, max + 0.5 * range, std::log(sd * 1e-3), std::log(sd * 2.0),
               0.1 * sd};
}

// Natural parameters to the unconstrained vector of a family.
std::vector<double> to_theta(const Module &mod, Family f, const Mixture &m) {
    auto clamp = [](double w) { return std::min(std::max(w, 1e-6), 1.0 - 1e-6); };
    double t;
    if (f == Family::below || f == Family::above) {
        double d = std::fabs(m.mu1 - m.mu2) / (m.sigma1 + m.sigma1), lo, hi;
        mod.p_grenzen(&d, &lo, &hi);
        double w = f == Family::below ? m.p / lo : (m.p - hi) / (1.0 - hi);
        t = logit(clamp(std::isfinite(w) ? w : 0.5));
    } else {
        t = logit(std::min(std::max(m.p, 1e-9), 1.0 - 1e-9));
    }
    std::vector<double> th{t, m.mu1, m.mu2, std::log(m.sigma1)};
    if (f == Family::two_sigma) th.push_back(std::log(m.sigma2));
    return th;
}

struct Local {
    std::vector<double> theta;
    double value = -std::numeric_limits<double>::infinity();
};

// One local maximisation by BOBYQA from `start`.
Local maximise(const Objective &o, const Box &box, std::vector<double> th, double ftol) {
    unsigned dim = static_cast<unsigned>(th.size());
    std::vector<double> lb{-kTBound, box.lo_mu, box.lo_mu, box.lo_ls};
    std::vector<double> ub{kTBound, box.hi_mu, box.hi_mu, box.hi_ls};
    std::vector<double> step{1.0, box.step_mu, box.step_mu, 0.2};
    if (dim == 5) {
        lb.push_back(box.lo_ls);
        ub.push_back(box.hi_ls);
        step.push_back(0.2);
    }
    for (unsigned i = 0; i < dim; ++i) th[i] = std::min(std::max(th[i], lb[i]), ub[i]);

    nlopt_opt opt = nlopt_create(NLOPT_LN_BOBYQA, dim);
    if (opt == nullptr) throw std::runtime_error("NLopt: cannot create the optimiser");
    nlopt_set_lower_bounds(opt, lb.data());
    nlopt_set_upper_bounds(opt, ub.data());
    nlopt_set_max_objective(opt, nlopt_objective, const_cast<Objective *>(&o));
    nlopt_set_initial_step(opt, step.data());
    nlopt_set_ftol_abs(opt, ftol);
    nlopt_set_xtol_rel(opt, 1e-10);
    nlopt_set_maxeval(opt, 4000);
    double f = -std::numeric_limits<double>::infinity();
    nlopt_result r = nlopt_optimize(opt, th.data(), &f);
    nlopt_destroy(opt);
    Local out;
    // A failure code still leaves the best point seen in th (roundoff-limited
    // ends are common near the optimum); keep it if it is a real value.
    if (r == NLOPT_INVALID_ARGS || r == NLOPT_OUT_OF_MEMORY) return out;
    out.theta = th;
    out.value = std::isfinite(f) && f > -1e299 ? f : -std::numeric_limits<double>::infinity();
    return out;
}

Fit finish(const Module &mod, const Objective &o, const Local &best) {
    Fit fit;
    fit.family = o.family;
    if (best.theta.empty()) throw std::runtime_error("the optimiser found no finite likelihood");
    fit.objective = evaluate(o, best.theta.data(), fit.m, fit.loglik);
    locate_modes(mod, fit);
    return fit;
}

// Best of several local maximisations within one family.
Fit fit_family(const Module &mod, const Objective &o, const Box &box,
               const std::vector<Mixture> &starts, double ftol) {
    Local best;
    for (const Mixture &s : starts) {
        Local l = maximise(o, box, to_theta(mod, o.family, s), ftol);
        if (l.value > best.value) best = l;
    }
    return finish(mod, o, best);
}

// The better unimodal fit of the two restricted families.
Fit fit_unimodal(const Module &mod, Objective o, const Box &box,
                 const std::vector<Mixture> &starts, double ftol) {
    o.family = Family::below;
    Fit below = fit_family(mod, o, box, starts, ftol);
    o.family = Family::above;
    Fit above = fit_family(mod, o, box, starts, ftol);
    return above.loglik > below.loglik ? above : below;
}

// Whether a common-sigma mixture has two modes, from its two-mode interval.
bool bimodal_common(const Module &mod, const Mixture &m) {
    double d = std::fabs(m.mu1 - m.mu2) / (m.sigma1 + m.sigma1), lo, hi;
    mod.p_grenzen(&d, &lo, &hi);
    return lo < m.p && m.p < hi;
}

// ---- starting points from the sample -------------------------------------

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

// Splits of the sorted sample at quantiles, each part a component (its mean
// and standard deviation, pooled for a common sigma), and a moment start: two
// components a standard deviation apart with the sample's mean and variance.
std::vector<Mixture> sample_starts(const std::vector<double> &sorted, double sd, bool pooled,
                                   const std::vector<double> &quantiles) {
    size_t n = sorted.size();
    double floor = 0.05 * sd;
    std::vector<Mixture> out;
    for (double q : quantiles) {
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

// ---- random numbers for the bootstrap ------------------------------------
// xoshiro256** seeded by splitmix64: the same stream on every platform, one
// stream a replicate, derived from the seed and the replicate's number only.

std::uint64_t splitmix64(std::uint64_t &s) {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

struct Rng {
    std::uint64_t s[4];
    Rng(std::uint64_t seed, std::uint64_t stream) {
        std::uint64_t x = seed ^ splitmix64(stream);
        for (auto &w : s) w = splitmix64(x);
    }
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t next() {
        std::uint64_t r = rotl(s[1] * 5, 7) * 9, t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return r;
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    double normal() {  // Marsaglia's polar method
        for (;;) {
            double u = 2 * uniform() - 1, v = 2 * uniform() - 1, q = u * u + v * v;
            if (q > 0 && q < 1) return u * std::sqrt(-2 * std::log(q) / q);
        }
    }
};

}  // namespace

double Mixture::density(double x) const {
    return p * normal_pdf(x, mu1, sigma1) + (1 - p) * normal_pdf(x, mu2, sigma2);
}

double balance(const Module &mod, double p) {
    double r;
    mod.palpha(&p, &r);
    return r;
}

// ---- modes ---------------------------------------------------------------

void locate_modes(const Module &mod, Fit &fit) {
    const Mixture &m = fit.m;
    const bool common = fit.family != Family::two_sigma;
    // The component with the smaller mean is A, the other B; qB = 1 - pA.
    const bool first_left = m.mu1 <= m.mu2;
    const double pA = first_left ? m.p : 1 - m.p, qB = first_left ? 1 - m.p : m.p;
    const double muA = first_left ? m.mu1 : m.mu2, sA = first_left ? m.sigma1 : m.sigma2;
    const double muB = first_left ? m.mu2 : m.mu1, sB = first_left ? m.sigma2 : m.sigma1;
    const double b = (muB - muA) / sA, a = sB / sA;
    fit.b = b;
    fit.a = a;
    mod.mu0(&a, &fit.mu0);
    bool two_by_interval = false;
    if (common) {
        fit.d = std::fabs(m.mu1 - m.mu2) / (m.sigma1 + m.sigma1);
        mod.p_grenzen(&fit.d, &fit.p_lower, &fit.p_upper);
        two_by_interval = fit.p_lower < m.p && m.p < fit.p_upper;
    }
    Modes &out = fit.modes;
    out = Modes{};
    if (!(b > 0) || !(pA > 0) || !(qB > 0)) {  // coinciding means, or one component
        out.modes.push_back(!(qB > 0) || !(pA > 0) ? (pA > 0 ? muA : muB) : muA);
        return;
    }

    // In z = (x - muA) / sA the density is pA N(0, 1) + qB N(b, a^2); its
    // stationary points are the roots in (0, b) of
    //   h(z) = log((b - z) / (a^3 z)) + z^2 / 2 - (z - b)^2 / (2 a^2) - log(pA / qB),
    // and h is monotone between the turning points, the roots in (0, b) of the cubic.
    const double c = std::log(pA) - std::log(qB), a2 = a * a;
    auto h = [&](double z) {
        return std::log((b - z) / (a2 * a * z)) + 0.5 * z * z - (z - b) * (z - b) / (2 * a2) - c;
    };
    auto cubic = [&](double z) {
        double r;
        mod.pol(&z, &b, &a, &r);
        return r;
    };
    // Bisection for a sign change of f on (lo, hi), f(lo) of sign s_lo.
    auto bisect = [](auto &&f, double lo, double hi, bool lo_positive) {
        for (int i = 0; i < 200; ++i) {
            double mid = 0.5 * (lo + hi);
            if (!(mid > lo && mid < hi)) break;
            double v = f(mid);
            if (v == 0) return mid;
            if ((v > 0) == lo_positive) lo = mid; else hi = mid;
        }
        return 0.5 * (lo + hi);
    };

    // Whether g may turn at all: a common sigma turns exactly when d > 1,
    // two sigmas when b exceeds mu0(a); otherwise one stationary point.
    std::vector<double> turning;
    if (common ? fit.d > 1 : b > fit.mu0) {
        // The cubic is positive at 0 and at b (a^2 b); split (0, b) where it
        // turns (roots of its derivative) and bracket each sign change.
        std::vector<double> edges{0.0};
        double A = 3 * (a2 - 1), B = -2 * (a2 - 2) * b, C = -b * b;
        std::vector<double> crit;
        if (A == 0) {
            crit.push_back(-C / B);
        } else {
            double disc = B * B - 4 * A * C;
            if (disc >= 0) {
                double r = std::sqrt(disc);
                crit.push_back((-B - r) / (2 * A));
                crit.push_back((-B + r) / (2 * A));
            }
        }
        std::sort(crit.begin(), crit.end());
        for (double z : crit)
            if (z > 0 && z < b) edges.push_back(z);
        edges.push_back(b);
        for (size_t i = 0; i + 1 < edges.size(); ++i) {
            double lo = edges[i], hi = edges[i + 1], vlo = cubic(lo), vhi = cubic(hi);
            if ((vlo > 0) != (vhi > 0) && vlo != 0 && vhi != 0)
                turning.push_back(bisect(cubic, lo, hi, vlo > 0));
        }
    }

    // h runs from +inf at 0 to -inf at b; one root on each monotone piece
    // whose ends differ in sign. Maxima and minima of the density alternate.
    std::vector<double> edges{0.0}, hv{std::numeric_limits<double>::infinity()};
    for (double z : turning) {
        edges.push_back(z);
        hv.push_back(h(z));
    }
    edges.push_back(b);
    hv.push_back(-std::numeric_limits<double>::infinity());
    std::vector<double> stationary;
    for (size_t i = 0; i + 1 < edges.size(); ++i)
        if ((hv[i] > 0 && hv[i + 1] < 0) || (hv[i] < 0 && hv[i + 1] > 0))
            stationary.push_back(bisect(h, edges[i], edges[i + 1], hv[i] > 0));
    for (size_t i = 0; i < stationary.size(); ++i)
        (i % 2 == 0 ? out.modes : out.antimodes).push_back(muA + sA * stationary[i]);

    if (common) {
        // The count is the two-mode interval's; where p sits within rounding
        // of a bound the root search may see the merging pair either way.
        size_t want = two_by_interval ? 2 : 1;
        if (out.modes.size() > want) {
            double keep = m.density(out.modes[0]) >= m.density(out.modes[1]) ? out.modes[0]
                                                                              : out.modes[1];
            out = Modes{{keep}, {}};
        } else if (out.modes.size() < want && !turning.empty()) {
            // Mode and antimode merge at the turning point nearest to h = 0.
            size_t j = turning.size() > 1 && std::fabs(hv[2]) < std::fabs(hv[1]) ? 1 : 0;
            double z = muA + sA * turning[j];
            out.modes.push_back(z);
            std::sort(out.modes.begin(), out.modes.end());
            out.antimodes = {z};
        }
    }
}

// ---- the analysis --------------------------------------------------------

Analysis analyse(const Module &mod, const std::vector<double> &x, const Settings &set) {
    Analysis r{};
    r.n = static_cast<int>(x.size());
    std::vector<double> sorted(x);
    std::sort(sorted.begin(), sorted.end());
    r.min = sorted.front();
    r.max = sorted.back();
    r.mean = mean_of(x.data(), x.data() + x.size());
    r.sd = std::sqrt(var_of(x.data(), x.data() + x.size(), r.mean));
    if (!std::isfinite(r.sd) || !std::isfinite(r.mean) || !(r.sd > 0) ||
        !std::isfinite(std::log(r.sd * 1e-3)))
        throw std::runtime_error(
            "the sample's spread is out of range (its variance overflows or underflows); "
            "rescale the values");
    r.a_n = set.penalty >= 0 ? set.penalty : 1.0 / std::sqrt(static_cast<double>(r.n));
    r.bootstrap = set.bootstrap;
    r.seed = set.seed;

    const double ftol = 1e-10;
    Box box = make_box(r.min, r.max, r.sd);
    Objective o{&mod, x.data(), r.n, Family::unrestricted, r.a_n};
    const std::vector<double> q{0.2, 0.35, 0.5, 0.65, 0.8};
    std::vector<Mixture> starts = sample_starts(sorted, r.sd, true, q);

    r.unrestricted = fit_family(mod, o, box, starts, ftol);
    std::vector<Mixture> uni_starts = starts;
    uni_starts.push_back(r.unrestricted.m);
    r.unimodal = fit_unimodal(mod, o, box, uni_starts, ftol);
    // The unimodal mixtures are among the unrestricted ones: if a restricted
    // search went further, start the unrestricted one again from there.
    if (r.unimodal.loglik > r.unrestricted.loglik) {
        Fit again = fit_family(mod, o, box, {r.unimodal.m}, ftol);
        if (again.loglik > r.unrestricted.loglik) r.unrestricted = again;
    }
    // When the unrestricted maximum has one mode it is the unimodal maximum too.
    if (r.unrestricted.modes.modes.size() < 2) {
        Family side = r.unrestricted.m.p < 0.5 ? Family::below : Family::above;
        if (r.unrestricted.loglik >= r.unimodal.loglik) {
            r.unimodal = r.unrestricted;
            r.unimodal.family = side;
        }
        r.lr = 0.0;
    } else {
        r.lr = std::max(0.0, 2 * (r.unrestricted.loglik - r.unimodal.loglik));
    }

    o.family = Family::two_sigma;
    std::vector<Mixture> two_starts = sample_starts(sorted, r.sd, false, q);
    two_starts.push_back(r.unrestricted.m);
    two_starts.push_back(r.unimodal.m);
    r.two_sigma = fit_family(mod, o, box, two_starts, ftol);

    for (const Fit *f : {&r.unrestricted, &r.unimodal, &r.two_sigma})
        if (!std::isfinite(f->loglik))
            throw std::runtime_error("no fit with a finite log-likelihood; rescale the values");

    r.exceed = 0;
    r.p_value = kNaN;
    if (set.bootstrap <= 0) return r;

    // The parametric bootstrap under the fitted unimodal mixture. Each
    // replicate draws its sample from its own stream and refits both models,
    // warm-started from the fits to the data, so its LR* depends on nothing
    // but the seed and its number.
    const Mixture null = r.unimodal.m, alt = r.unrestricted.m;
    const int B = set.bootstrap;
    std::vector<double> lr_star(static_cast<size_t>(B));
    std::atomic<int> next{0}, done{0};
    std::atomic<bool> failed{false};
    std::string failure;
    auto worker = [&]() {
        std::vector<double> xs(x.size());
        try {
            for (int i; (i = next.fetch_add(1)) < B && !failed;) {
                Rng rng(set.seed, static_cast<std::uint64_t>(i));
                for (double &v : xs) {
                    bool first = rng.uniform() < null.p;
                    double z = rng.normal();
                    v = first ? null.mu1 + null.sigma1 * z : null.mu2 + null.sigma2 * z;
                }
                double lo = *std::min_element(xs.begin(), xs.end());
                double hi = *std::max_element(xs.begin(), xs.end());
                double m = mean_of(xs.data(), xs.data() + xs.size());
                double sd = std::sqrt(var_of(xs.data(), xs.data() + xs.size(), m));
                Box bb = make_box(lo, hi, sd);
                Objective ob{&mod, xs.data(), r.n, Family::unrestricted, r.a_n};
                Fit uni = fit_unimodal(mod, ob, bb, {null}, 1e-8);
                ob.family = Family::unrestricted;
                Local best;
                for (const Mixture &s : {uni.m, alt, null}) {
                    Local l = maximise(ob, bb, to_theta(mod, Family::unrestricted, s), 1e-8);
                    if (l.value > best.value) best = l;
                }
                if (best.theta.empty()) throw std::runtime_error("the optimiser failed on a replicate");
                // A unimodal unrestricted maximum is a unimodal one: LR* = 0.
                Mixture bm;
                double ll_alt;
                evaluate(ob, best.theta.data(), bm, ll_alt);
                bool two = bimodal_common(mod, bm) && ll_alt > uni.loglik;
                lr_star[static_cast<size_t>(i)] = two ? 2 * (ll_alt - uni.loglik) : 0.0;
                done.fetch_add(1);
            }
        } catch (const std::exception &e) {
            if (!failed.exchange(true)) failure = e.what();
        }
    };
    int nthreads = std::max(1, std::min(set.threads, B));
    std::vector<std::thread> pool;
    for (int t = 1; t < nthreads; ++t) pool.emplace_back(worker);
    if (set.progress) {
        // The main thread draws the progress while the others work, then helps.
        std::thread last(worker);
        while (done.load() < B && !failed) {
            set.progress(done.load(), B);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        last.join();
        set.progress(done.load(), B);
    } else {
        worker();
    }
    for (auto &t : pool) t.join();
    if (failed) throw std::runtime_error("bootstrap: " + failure);

    for (double v : lr_star) r.exceed += v >= r.lr ? 1 : 0;
    r.p_value = (1.0 + r.exceed) / (B + 1.0);
    return r;
}

}  // namespace vfit
