// Do a large replicate's refits from the null alone (lean_replicate) reach
// the maxima of the small replicates' multi-start searches? For samples
// inside and outside the model (balanced and unbalanced bimodal mixtures, a
// mixture just inside the two-mode interval and one just bimodal, a narrow
// minor bump, a normal sample with far outliers, a skewed and a
// heavy-tailed sample, one cut short at both ends whose null is held to its
// range), for each model: replicates 0 .. R-1 refitted both ways on the
// same draw. The reference
// LR* is formed from the best objective either way found (a higher maximum
// than the multi-start search's is still a maximum); a replicate passes
// when the lean LR* is within 1e-6 of it. Every replicate must pass, and a
// flat sample (uniform), whose null puts a few percent outside its range,
// must take the small replicates' searches instead.
//
// ctest runs n = 10^4 (kLeanReplicate), 100 replicates a sample, and
// n = 10^5 (evaluated in blocks), 6 replicates. Larger runs (2027-01-01,
// without the near-cusp sample): 4800 of 4800 at 10^4 (400 a sample), 480
// of 480 at 10^5 (40), 192 of 192 at 10^6 (16); below the threshold 2400 of
// 2400 at 5,000 and 2399 of 2400 at 2,000 (200 a sample; the program takes
// any N once kLeanReplicate is lowered). With it: 2800 of 2800 at 10^4
// (200 a sample), 280 of 280 at 10^5 (20); with the minor bump and the
// outliers too, 3600 of 3600 at 10^4 (200 a sample).
//
// usage: lean_replicate_test MODULE [N [REPLICATES [THREADS [MODEL]]]]
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data_fits.hpp"
#include "error.hpp"
#include "mixture.hpp"
#include "models.hpp"
#include "options.hpp"
#include "parallel.hpp"
#include "replicates.hpp"
#include "rng.hpp"

using namespace vhf;

namespace {

constexpr double kAgreement = 1e-6;

std::vector<double> drawn(std::uint64_t seed, int n, double (*f)(Rng &)) {
    Rng rng(seed, 0);
    std::vector<double> x(static_cast<size_t>(n));
    for (double &v : x) v = f(rng);
    return x;
}

double mixture_draw(Rng &r, const Mixture &m) { return draw(r, m); }

struct Count {
    int pass = 0, total = 0;
    long long lean_evals = 0, full_evals = 0;
    bool skipped = false;
};

Count check(const Module &mod, const ModelRow &model, const char *name, const std::vector<double> &x,
            int reps, int threads) {
    Options opt;
    opt.threads = threads;
    opt.model = &model;
    const DataFits fits = fit_data(mod, x, opt);
    Count c;
    if (!lean_replicate(fits)) {
        // The null puts too much outside the sample's range: its replicates
        // take the small replicates' searches.
        std::printf("%-7s %-12s n = %7d LR = %10.3f (null within range, %.0f values expected outside):"
                    " the small replicates' searches\n",
                    model.name, name, fits.n, fits.lr,
                    fits.n * (fits.null.cdf(fits.min) + fits.null.sf(fits.max)));
        c.skipped = true;
        return c;
    }
    std::vector<int> ok(static_cast<size_t>(reps), 0);
    std::vector<std::string> why(static_cast<size_t>(reps));
    std::atomic<long long> lean_evals{0}, full_evals{0};
    parallel_for(reps, threads, [&](int i) {
        const std::vector<double> xs = replicate_sample(fits, opt, i);
        const ReplicateFits lean = replicate_fits(mod, fits, opt, xs, true);
        const ReplicateFits full = replicate_fits(mod, fits, opt, xs, false);
        lean_evals += lean.evaluations;
        full_evals += full.evaluations;
        // The best of both: the unrestricted maximum and whether its second
        // mode counts, the unimodal maximum (a one-mode unrestricted
        // maximum is one too).
        const ReplicateFits &top = lean.alt >= full.alt ? lean : full;
        double uni = std::max(std::isnan(lean.uni) ? -INFINITY : lean.uni,
                              std::isnan(full.uni) ? -INFINITY : full.uni);
        if (!top.alt_two_modes) uni = std::max(uni, top.alt);
        const double best = top.alt_counted && top.alt > uni ? 2 * (top.alt - uni) : 0.0;
        ok[static_cast<size_t>(i)] = std::fabs(lean.lr - best) <= kAgreement;
        char line[256];
        std::snprintf(line, sizeof line, "lean alt %.8f uni %.8f LR* %.6f; full alt %.8f uni %.8f LR* %.6f",
                      lean.alt, lean.uni, lean.lr, full.alt, full.uni, full.lr);
        why[static_cast<size_t>(i)] = line;
    });
    c.total = reps;
    c.lean_evals = lean_evals;
    c.full_evals = full_evals;
    for (int i = 0; i < reps; ++i) {
        c.pass += ok[static_cast<size_t>(i)];
        if (!ok[static_cast<size_t>(i)])
            std::printf("  %s replicate %d: %s\n", name, i, why[static_cast<size_t>(i)].c_str());
    }
    std::printf("%-7s %-12s n = %7d LR = %10.3f%s: %d / %d within %.0e; evaluations a replicate %.1f lean, %.1f full\n",
                model.name, name, fits.n, fits.lr, fits.bounded ? " (null within range)" : "", c.pass, c.total,
                kAgreement, static_cast<double>(c.lean_evals) / reps, static_cast<double>(c.full_evals) / reps);
    return c;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODULE [N [REPLICATES [THREADS [MODEL]]]]\n", argv[0]);
        return 2;
    }
    const int n = argc > 2 ? std::atoi(argv[2]) : kLeanReplicate;
    const int reps = argc > 3 ? std::atoi(argv[3]) : 6;
    const int threads = argc > 4 ? std::atoi(argv[4]) : usable_cores();
    const std::string models = argc > 5 ? argv[5] : "both";
    if (n < kLeanReplicate || reps < 1) {
        std::fprintf(stderr, "N must be at least %d and REPLICATES at least 1\n", kLeanReplicate);
        return 2;
    }
    Module mod = load_module(argv[1]);
    const std::pair<const char *, std::vector<double>> table[] = {
        {"bimodal", drawn(31, n, [](Rng &r) { return mixture_draw(r, {0.5, 0, 3, 1, 1}); })},
        {"unbalanced", drawn(32, n, [](Rng &r) { return mixture_draw(r, {0.8, 0, 3, 1, 0.6}); })},
        {"near-edge", drawn(33, n, [](Rng &r) { return mixture_draw(r, {0.36, 0, 2.5, 1, 1}); })},
        // Just bimodal (d = 1.15): a null near the cusp, where both ends of
        // its interval are searched.
        {"near-cusp", drawn(38, n, [](Rng &r) { return mixture_draw(r, {0.5, 0, 2.3, 1, 1}); })},
        // A narrow bump of 5 % beside the main component.
        {"minor-bump", drawn(39, n, [](Rng &r) { return mixture_draw(r, {0.95, 0, 3.5, 1, 0.4}); })},
        // A normal sample with 1 % of values scattered far out.
        {"outliers", drawn(40, n, [](Rng &r) { return r.uniform() < 0.01 ? 8 + 3 * r.normal() : r.normal(); })},
        {"lognormal", drawn(34, n, [](Rng &r) { return std::exp(0.5 * r.normal()); })},
        {"t5", drawn(35, n, [](Rng &r) {  // heavy tails: Student's t, 5 df
             double c = 0;
             for (int k = 0; k < 5; ++k) {
                 const double z = r.normal();
                 c += z * z;
             }
             return r.normal() / std::sqrt(c / 5);
         })},
        // The bimodal mixture without its values beyond -3.5 and 6.5 (about one
        // in 4300): a null held to the range that puts some values outside.
        {"bimodal-cut", [&] {
             std::vector<double> x;
             Rng rng(37, 0);
             while (static_cast<int>(x.size()) < n) {
                 const double v = mixture_draw(rng, {0.5, 0, 3, 1, 1});
                 if (v >= -3.5 && v <= 6.5) x.push_back(v);
             }
             return x;
         }()},
        // A flat sample: its null puts a few percent outside; not lean.
        {"uniform", drawn(36, n, [](Rng &r) { return r.uniform(); })},
    };
    int pass = 0, total = 0;
    for (const char *model : {"equal", "unequal"}) {
        if (models != "both" && models != model) continue;
        for (const auto &[name, x] : table) {
            const Count c = check(mod, *model_row(model), name, x, reps, threads);
            pass += c.pass;
            total += c.total;
            // The uniform sample must not take the lean refits; every other must.
            if (c.skipped != (std::string(name) == "uniform")) {
                std::printf("  %s: %s\n", name, c.skipped ? "expected the lean refits" : "expected the small replicates' searches");
                total += 1;
            }
        }
    }
    std::printf("lean refits: %d / %d within %.0e of the best of both\n", pass, total, kAgreement);
    return pass == total ? 0 : 1;
}
