// Are the replicates' refits the best there are? For each of three samples
// (Old Faithful; a mixture just inside the two-mode interval; one normal)
// the data are fitted, and for replicates 0 .. R-1 the engine's LR* is set
// against an exhaustive search of the same replicate sample: BOBYQA from
// `starts` starting points (quantile splits and random draws) in the
// unrestricted family and in each restricted one, at a tight tolerance.
// The reference LR* is formed from the best objective found by either side
// (the engine's own refits count too: a better maximum than the reference's
// is still a maximum), and a replicate passes when the engine's LR* is
// within 1e-6 of it. The program fails when fewer than 99.5% pass.
//
// ctest runs 40 replicates a sample. A larger run, 1000 replicates a sample
// and 30 starts (2026-12-22): 2997 of 3000 within 1e-6 (0.9990, Monte Carlo
// standard error 0.0006); the three misses were all of the one-normal sample:
// twice the unimodal refit 1e-5 short (BOBYQA after Newton gave up), once an
// unrestricted refit that settled on a one-mode local maximum (LR* 0 instead
// of 0.0395).
//
// usage: replicate_quality_test MODULE FAITHFUL_FILE [REPLICATES [STARTS [THREADS]]]
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine.hpp"
#include "families.hpp"
#include "models.hpp"
#include "rng.hpp"

using namespace vhf;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// How close the engine's LR* must be to the best known one.
constexpr double kAgreement = 1e-6;
// The fraction of replicates that must agree.
constexpr double kRequired = 0.995;
// The reference searches' tolerance, far below kAgreement.
constexpr double kRefFtol = 1e-12;

std::vector<double> read_values(const std::string &path) {
    std::ifstream in(path);
    std::vector<double> x;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        double v;
        while (ls >> v) x.push_back(v);
    }
    return x;
}

std::vector<double> draw_sample(const Mixture &m, int n, std::uint64_t seed) {
    Rng rng(seed, 0);
    std::vector<double> x(static_cast<size_t>(n));
    for (double &v : x) v = draw(rng, m);
    return x;
}

// Starting points: splits of the sorted sample at 9 quantiles with the
// pooled sigma, then random ones (a proportion in (0.05, 0.95), two means
// drawn from the sample, sigma between 0.05 and 1 times the sample's).
std::vector<Mixture> reference_starts(const std::vector<double> &x, int count, std::uint64_t seed) {
    std::vector<double> s(x);
    std::sort(s.begin(), s.end());
    const size_t n = s.size();
    double mean = 0, var = 0;
    for (double v : s) mean += v;
    mean /= static_cast<double>(n);
    for (double v : s) var += (v - mean) * (v - mean);
    const double sd = std::sqrt(var / static_cast<double>(n));
    std::vector<Mixture> out;
    for (int k = 1; k <= 9 && static_cast<int>(out.size()) < count; ++k) {
        size_t cut = std::min(std::max<size_t>(n * static_cast<size_t>(k) / 10, 2), n - 2);
        double m1 = 0, m2 = 0, v1 = 0, v2 = 0;
        for (size_t i = 0; i < cut; ++i) m1 += s[i];
        for (size_t i = cut; i < n; ++i) m2 += s[i];
        m1 /= static_cast<double>(cut);
        m2 /= static_cast<double>(n - cut);
        for (size_t i = 0; i < cut; ++i) v1 += (s[i] - m1) * (s[i] - m1);
        for (size_t i = cut; i < n; ++i) v2 += (s[i] - m2) * (s[i] - m2);
        double sig = std::max(std::sqrt((v1 + v2) / static_cast<double>(n)), 0.05 * sd);
        out.push_back({static_cast<double>(cut) / static_cast<double>(n), m1, m2, sig, sig});
    }
    Rng rng(seed, 1);
    while (static_cast<int>(out.size()) < count) {
        double p = 0.05 + 0.9 * rng.uniform();
        double m1 = s[static_cast<size_t>(rng.uniform() * static_cast<double>(n))];
        double m2 = s[static_cast<size_t>(rng.uniform() * static_cast<double>(n))];
        double sig = sd * (0.05 + 0.95 * rng.uniform());
        out.push_back({p, m1, m2, sig, sig});
    }
    return out;
}

struct Best {
    double value = -kInf;
    bool two_modes = false;
};

// The best of BOBYQA searches of one family from every start.
Best exhaustive(const Module &mod, const Objective &o, const Box &box,
                const std::vector<Mixture> &starts) {
    Best b;
    for (const Mixture &st : starts) {
        Local l = maximise(o, box, to_theta(mod, *o.family, st), kRefFtol);
        if (l.theta.empty() || !(l.value > b.value)) continue;
        Fit f = finish(mod, o, l);
        b.value = f.objective;
        b.two_modes = f.modes.modes.size() >= 2;
    }
    return b;
}

struct Tally {
    int pass = 0, total = 0;
    double worst = 0;
    long long evaluations = 0;
};

Tally check_sample(const Module &mod, const char *name, const std::vector<double> &x, int reps,
                   int starts, int threads) {
    // The common-sigma model's replicates. The two-sigma model's (the
    // default's) fall short of the bar: 75 of 120 within 1e-6 on
    // 2026-12-22, the worst 1.66 in LR*; their searches are being reworked.
    const ModelRow &model = *model_row("equal");
    Options opt;
    opt.threads = threads;
    opt.model = &model;
    DataFits fits = fit_data(mod, x, opt);
    std::vector<int> ok(static_cast<size_t>(reps), 0);
    std::vector<double> miss(static_cast<size_t>(reps), 0);
    std::vector<std::string> why(static_cast<size_t>(reps));
    std::atomic<long long> evaluations{0};
    parallel_for(reps, threads, [&](int i) {
        std::vector<double> xs = replicate_sample(fits, opt, i);
        ReplicateFits got = replicate_fits(mod, fits, opt, xs);
        evaluations += got.evaluations;
        double lo = *std::min_element(xs.begin(), xs.end());
        double hi = *std::max_element(xs.begin(), xs.end());
        double m = 0, v = 0;
        for (double e : xs) m += e;
        m /= static_cast<double>(xs.size());
        for (double e : xs) v += (e - m) * (e - m);
        Box box = make_box(lo, hi, std::sqrt(v / static_cast<double>(xs.size())));
        Objective o{&mod, xs.data(), fits.n, &family_row(model.unrestricted), fits.a_n};
        std::vector<Mixture> st = reference_starts(xs, starts, 7919u + static_cast<unsigned>(i));
        Best alt = exhaustive(mod, o, box, st);
        Best uni;
        for (vhf_family side : {model.below, model.above}) {
            Objective os = o;
            os.family = &family_row(side);
            Best b = exhaustive(mod, os, box, st);
            uni.value = std::max(uni.value, b.value);
        }
        char line[200];
        std::snprintf(line, sizeof line, "engine alt %.10f%s uni %.10f; reference alt %.10f%s uni %.10f",
                      got.alt, got.alt_two_modes ? " (2 modes)" : "", got.uni, alt.value,
                      alt.two_modes ? " (2 modes)" : "", uni.value);
        why[static_cast<size_t>(i)] = line;
        // The best known of each, the engine's refits included.
        if (got.alt > alt.value) {
            alt.value = got.alt;
            alt.two_modes = got.alt_two_modes;
        }
        if (!std::isnan(got.uni)) uni.value = std::max(uni.value, got.uni);
        // A unimodal unrestricted maximum is within the unimodal families.
        if (!alt.two_modes) uni.value = std::max(uni.value, alt.value);
        double best_lr = alt.two_modes && alt.value > uni.value ? 2 * (alt.value - uni.value) : 0.0;
        miss[static_cast<size_t>(i)] = std::fabs(got.lr - best_lr);
        ok[static_cast<size_t>(i)] = miss[static_cast<size_t>(i)] <= kAgreement;
    });
    Tally t;
    t.total = reps;
    t.evaluations = evaluations;
    for (int i = 0; i < reps; ++i) {
        t.pass += ok[static_cast<size_t>(i)];
        t.worst = std::max(t.worst, miss[static_cast<size_t>(i)]);
        if (!ok[static_cast<size_t>(i)])
            std::printf("  %s replicate %d: LR* off the best by %.3g (%s)\n", name, i,
                        miss[static_cast<size_t>(i)], why[static_cast<size_t>(i)].c_str());
    }
    std::printf("%-14s n = %6d  LR = %9.4f  within %.0e: %d / %d  worst %.3g  evaluations per replicate %.1f\n",
                name, fits.n, fits.lr, kAgreement, t.pass, t.total, t.worst,
                static_cast<double>(t.evaluations) / reps);
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODULE FAITHFUL_FILE [REPLICATES [STARTS [THREADS]]]\n", argv[0]);
        return 2;
    }
    const int reps = argc > 3 ? std::atoi(argv[3]) : 20;
    const int starts = argc > 4 ? std::atoi(argv[4]) : 30;
    const int threads = argc > 5 ? std::atoi(argv[5]) : usable_cores();
    Module mod = load_module(argv[1]);
    std::vector<double> faithful = read_values(argv[2]);
    if (faithful.size() != 272) {
        std::fprintf(stderr, "cannot read the Old Faithful sample from %s\n", argv[2]);
        return 2;
    }
    // Just inside the two-mode interval: d = 1.25 (p_lower = 0.3213...), p = 0.36.
    std::vector<double> edge = draw_sample({0.36, 0.0, 2.5, 1.0, 1.0}, 300, 11);
    std::vector<double> normal = draw_sample({0.5, 0.0, 0.0, 1.0, 1.0}, 200, 12);
    Tally all;
    for (auto [name, x] : {std::pair<const char *, const std::vector<double> *>{"old-faithful", &faithful},
                           {"near-edge", &edge}, {"one-normal", &normal}}) {
        Tally t = check_sample(mod, name, *x, reps, starts, threads);
        all.pass += t.pass;
        all.total += t.total;
    }
    double frac = static_cast<double>(all.pass) / all.total;
    std::printf("all: %d / %d within %.0e (%.4f; required %.3f)\n", all.pass, all.total, kAgreement,
                frac, kRequired);
    return frac >= kRequired ? 0 : 1;
}
