// Do the data fits of a large sample (n >= 32768: the searches that start on
// subsamples) reach the best maximum there is? Each fit is set against a
// multi-start search of the whole sample: from `starts` starting points
// (quantile splits with pooled and separate sigmas, then random draws) and
// starts / 2 more with a small component, a
// Newton search of the unrestricted family on every value (BOBYQA where it
// gives up), polished by BOBYQA at a tight tolerance. The engine's
// unrestricted objective must reach the best of those (within kAgreement;
// the engine's own fit counts as a known maximum) and its LR must be 0
// exactly when that best has one mode.
//
// Where the engine's fit has two modes, its unimodal fit is set against the
// same multi-start search of both restricted families (each start on the
// side of the two-mode interval it can reach, and the engine's unrestricted
// fit as a start too): it must reach the best of those within kAgreement.
//
// The samples: normal (three seeds), gamma(3), t with 5 degrees of freedom,
// normal values rounded to 0.01, a bimodal mixture, and normal values with
// two of them moved to -5.5 and -5.52 (a two-value spike far in a tail, which
// no subsample holds), each of n values; or one sample read from FILE. The
// spike's unimodal fit must also take at most kSpikeUnimodalEvaluations
// evaluations: with every start searched on the whole sample it took 2,412
// at n = 10^5 (and 70,254 on such a sample of 10^6), from subsample ends 476.
//
// usage: large_fit_test MODULE [N [STARTS [THREADS [FILE | @ROW]]]]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data_fits.hpp"
#include "sample_file.hpp"
#include "families.hpp"
#include "mixture.hpp"
#include "models.hpp"
#include "newton.hpp"
#include "options.hpp"
#include "parallel.hpp"
#include "rng.hpp"
#include "starts.hpp"

using namespace vhf;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kAgreement = 1e-6;
constexpr double kRefFtol = 1e-9;
constexpr long long kSpikeUnimodalEvaluations = 1500;

std::vector<Mixture> reference_starts(const std::vector<double> &x, int count, std::uint64_t seed) {
    std::vector<double> s(x);
    std::sort(s.begin(), s.end());
    const size_t n = s.size();
    const double mean = mean_of(s.data(), s.data() + n);
    const double sd = std::sqrt(var_of(s.data(), s.data() + n, mean));
    std::vector<Mixture> out;
    for (int k = 1; k <= 9 && static_cast<int>(out.size()) < count; ++k) {
        const size_t cut = n * static_cast<size_t>(k) / 10;
        const double *b = s.data(), *c = b + cut, *e = b + n;
        const double m1 = mean_of(b, c), m2 = mean_of(c, e);
        const double v1 = var_of(b, c, m1), v2 = var_of(c, e, m2);
        const double p = static_cast<double>(cut) / static_cast<double>(n);
        const double pooled = std::max(std::sqrt(p * v1 + (1 - p) * v2), 0.05 * sd);
        out.push_back({p, m1, m2, pooled, pooled});
        if (static_cast<int>(out.size()) < count)
            out.push_back({p, m1, m2, std::max(std::sqrt(v1), 0.05 * sd), std::max(std::sqrt(v2), 0.05 * sd)});
    }
    // Random starts up to `count`: a proportion in (0.05, 0.95), two means
    // drawn from the sample, each sd 0.05 to 1 of the sample's.
    Rng rng(seed, 1);
    while (static_cast<int>(out.size()) < count) {
        const double p = 0.05 + 0.9 * rng.uniform();
        const double m1 = s[static_cast<size_t>(rng.uniform() * static_cast<double>(n))];
        const double m2 = s[static_cast<size_t>(rng.uniform() * static_cast<double>(n))];
        out.push_back({p, m1, m2, sd * (0.05 + 0.95 * rng.uniform()), sd * (0.05 + 0.95 * rng.uniform())});
    }
    // Then count / 2 small components (weight 5/n to 0.01, sd 0.02 to 0.5
    // of the sample's, log-uniform) on a value drawn from the sample, beside
    // a component with the sample's mean and sd.
    Rng small(seed, 2);
    const double lw0 = std::log(5.0 / static_cast<double>(n)), lw1 = std::log(0.01);
    for (int k = 0; k < count / 2; ++k) {
        const double m1 = s[static_cast<size_t>(small.uniform() * static_cast<double>(n))];
        const double w = std::exp(lw0 + small.uniform() * (lw1 - lw0));
        const double sig = sd * std::exp(std::log(0.02) + small.uniform() * (std::log(0.5) - std::log(0.02)));
        out.push_back(m1 < mean ? Mixture{w, m1, mean, sig, sd} : Mixture{1 - w, mean, m1, sd, sig});
    }
    return out;
}

struct End {
    double value = -kInf;
    bool two_modes = false;
    Mixture m{};
};

// The best end of the whole-sample searches, each of one objective from one
// start and polished by BOBYQA.
End best_end(const Module &mod, const Box &box, const std::vector<std::pair<Objective, Mixture>> &jobs,
             int threads) {
    std::vector<End> at(jobs.size());
    parallel_for(static_cast<int>(jobs.size()), threads, [&](int k) {
        const auto &[o, start] = jobs[static_cast<size_t>(k)];
        Local l = search_local(o, box, start, kRefFtol);
        if (l.theta.empty()) return;
        Local polish = maximise(o, box, l.theta, kRefFtol);
        if (!polish.theta.empty() && polish.value > l.value) l = polish;
        const Fit f = finish(mod, o, l);
        at[static_cast<size_t>(k)] = {f.objective, f.modes.modes.size() >= 2, f.m};
    });
    End best;
    for (const End &e : at)
        if (e.value > best.value) best = e;
    return best;
}

// The best end of the whole-sample searches from every start.
End reference(const Module &mod, const Objective &o, const Box &box, const std::vector<Mixture> &starts,
              int threads) {
    std::vector<std::pair<Objective, Mixture>> jobs;
    for (const Mixture &m : starts) jobs.push_back({o, m});
    return best_end(mod, box, jobs, threads);
}

// The best end of both restricted families' whole-sample searches from
// every start in reach of the family's side.
End unimodal_reference(const Module &mod, const Objective &o, const Box &box,
                       const std::vector<Mixture> &starts, int threads) {
    const ModelRow &model = *model_row("unequal");
    std::vector<std::pair<Objective, Mixture>> jobs;
    for (const Mixture &m : starts)
        for (vhf_family side : {model.below, model.above})
            if (sides_in_reach(mod, m).side(side == model.above)) {
                Objective os = o;
                os.family = &family_row(side);
                jobs.push_back({os, m});
            }
    return best_end(mod, box, jobs, threads);
}

std::vector<double> generate(const std::string &kind, int n, std::uint64_t seed) {
    Rng r(seed, 0);
    std::vector<double> x(static_cast<size_t>(n));
    auto chisq = [&](int df) {
        double c = 0;
        for (int k = 0; k < df; ++k) {
            const double z = r.normal();
            c += z * z;
        }
        return c;
    };
    for (double &v : x) {
        if (kind == "normal") v = r.normal();
        else if (kind == "gamma3") v = -std::log1p(-r.uniform()) - std::log1p(-r.uniform()) - std::log1p(-r.uniform());
        else if (kind == "t5") v = r.normal() / std::sqrt(chisq(5) / 5);
        else if (kind == "grid") v = std::round(100 * r.normal()) / 100;
        else if (kind == "spike") v = r.normal();
        else v = draw(r, {0.4, 0.0, 3.0, 1.0, 0.7});
    }
    if (kind == "spike") {
        x[0] = -5.5;
        x[1] = -5.52;
    }
    return x;
}

// The analysis works on the sample in ascending order (vhf_set_sample), so
// the fits here are made on the sorted values too.
bool check(const Module &mod, const char *name, std::vector<double> x, int starts, int threads) {
    std::sort(x.begin(), x.end());
    Options opt;
    opt.threads = threads;
    opt.model = model_row("unequal");
    const DataFits fits = fit_data(mod, x, opt);
    const Box box = make_box(fits.min, fits.max, fits.sd);
    Objective o{&mod, x.data(), fits.n, &family_row(model_row("unequal")->unrestricted), fits.a_n};
    o.variance = penalty_variance(x.data(), fits.n);
    const End ref = reference(mod, o, box, reference_starts(x, starts, 104729u), threads);
    End best = ref;
    const bool engine_two = fits.unrestricted.modes.modes.size() >= 2;
    if (fits.unrestricted.objective > best.value) best = {fits.unrestricted.objective, engine_two, fits.unrestricted.m};
    const bool ok = fits.unrestricted.objective >= best.value - kAgreement && (best.two_modes || fits.lr == 0.0);
    const Mixture &e = fits.unrestricted.m;
    std::printf("%-8s n = %7d  engine %.6f%s LR %.6f (%lld evaluations; p %.3g mu %.4g %.4g sigma %.4g %.4g); "
                "reference %.6f%s (p %.3g mu %.4g %.4g sigma %.4g %.4g)%s\n",
                name, fits.n, fits.unrestricted.objective, engine_two ? " (2 modes)" : "", fits.lr,
                fits.evaluations, e.p, e.mu1, e.mu2, e.sigma1, e.sigma2, ref.value, ref.two_modes ? " (2 modes)" : "", ref.m.p, ref.m.mu1,
                ref.m.mu2, ref.m.sigma1, ref.m.sigma2, ok ? "" : "  MISSED");
    std::fflush(stdout);
    if (!engine_two) return ok;
    std::vector<Mixture> uni_starts = reference_starts(x, starts, 104729u);
    uni_starts.push_back(fits.unrestricted.m);
    const End uref = unimodal_reference(mod, o, box, uni_starts, threads);
    const bool uni_ok = fits.unimodal.objective >= uref.value - kAgreement;
    const bool cheap = std::string(name) != "spike" || fits.unimodal.evaluations <= kSpikeUnimodalEvaluations;
    std::printf("%-8s unimodal engine %.6f (%lld evaluations%s); reference %.6f%s%s\n", name,
                fits.unimodal.objective, fits.unimodal.evaluations, cheap ? "" : ", TOO MANY", uref.value,
                uref.two_modes ? " (2 modes!)" : "", uni_ok ? "" : "  MISSED");
    std::fflush(stdout);
    return ok && uni_ok && cheap;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODULE [N [STARTS [THREADS [FILE]]]]\n", argv[0]);
        return 2;
    }
    const int n = argc > 2 ? std::atoi(argv[2]) : 40000;
    const int starts = argc > 3 ? std::atoi(argv[3]) : 30;
    const int threads = argc > 4 ? std::atoi(argv[4]) : usable_cores();
    Module mod = load_module(argv[1]);
    int missed = 0;
    // FILE "@K": only row K of the table.
    const int only = argc > 5 && argv[5][0] == '@' ? std::atoi(argv[5] + 1) : -1;
    if (argc > 5 && only < 0) {
        const std::vector<double> x = read_values(argv[5]);
        missed += check(mod, "file", x, starts, threads) ? 0 : 1;
    } else {
        const std::pair<const char *, std::uint64_t> table[] = {
            {"normal", 31}, {"normal", 32}, {"normal", 33}, {"gamma3", 34},
            {"t5", 35},     {"grid", 36},   {"bimodal", 37}, {"spike", 38}};
        for (int row = 0; row < 8; ++row) {
            if (only >= 0 && row != only) continue;
            const auto &[kind, seed] = table[row];
            missed += check(mod, kind, generate(kind, n, seed), starts, threads) ? 0 : 1;
        }
    }
    std::printf("large data fits: %d missed the best of %d starts\n", missed, starts);
    return missed == 0 ? 0 : 1;
}
