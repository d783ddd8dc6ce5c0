// The engine's insides, behind the C interface of varnholt_fit.h: fits of
// the mixture families, the modes of a fit, the data fits and the bootstrap
// replicates of the test. Everything here may throw vhf::Error; api.cpp turns
// it into a status and a message.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "module.hpp"
#include "varnholt_fit.h"

namespace vhf {

struct Error : std::runtime_error {
    vhf_status status;
    Error(vhf_status s, const std::string &what) : std::runtime_error(what), status(s) {}
};

// A mixture p N(mu1, sigma1^2) + (1 - p) N(mu2, sigma2^2); with a common
// standard deviation sigma1 == sigma2.
struct Mixture {
    double p, mu1, mu2, sigma1, sigma2;
    double density(double x) const;
};

// The stationary points of a density: maxima and, between them, minima.
struct Modes {
    std::vector<double> modes;      // ascending
    std::vector<double> antimodes;  // ascending, one between each pair of modes
};

struct FamilyRow;  // families.hpp

struct Fit {
    const FamilyRow *family = nullptr;
    Mixture m{};
    double loglik = 0;     // the module's log-likelihood of the sample
    double objective = 0;  // what was maximised: loglik, plus penalties for two sigmas
    Modes modes;
    // Common sigma: the half-separation d and the two-mode interval of p.
    double d = 0, p_lower = 0.5, p_upper = 0.5;
    // Standardised to N(0, 1) and N(b, a^2) on the component with the
    // smaller mean: the separation b, the ratio a, and mu0(a).
    double b = 0, a = 1, mu0 = 2;
    long long evaluations = 0;
};

// How far the running stage is: done of total units (the data fits'
// searches, or replicates), for a host to poll from another thread.
struct Progress {
    std::atomic<long long> done{0}, total{0};
    void start(long long t) {
        done = 0;
        total = t;
    }
    void add(long long k = 1) { done.fetch_add(k, std::memory_order_relaxed); }
};

// A model under test: which families give the unrestricted and the unimodal
// fit (models.cpp).
struct ModelRow;

struct Options {
    int bootstrap = 999;
    int gof_bootstrap = 0;  // replicates of the goodness of fit; none unless asked for
    std::uint64_t seed = 1990;
    int threads = 0;      // 0: every usable core
    double penalty = -1;  // a_n; negative: the default 1 / sqrt(n)
    const ModelRow *model = nullptr;  // nullptr: the default model
    bool asymptotic_p = false;        // the p-value from LR's boundary limit, not the bootstrap
    bool sequential = false;          // stop the bootstrap early; bootstrap is then the cap
    // The handle's cancel request, seen by every search (families.hpp).
    const std::atomic<bool> *cancel = nullptr;
    Progress *progress = nullptr;  // counted by the data fits' searches
};

// 1/2 P(chi2_1 >= lr) for lr > 0, and 1 at lr = 0: the p-value of LR's
// limit 1/2 chi2(0) + 1/2 chi2(1) on the boundary.
double asymptotic_p_value(double lr);

// The fits to the data and what the replicates need of them.
struct DataFits {
    int n = 0;
    double mean = 0, sd = 0, min = 0, max = 0;  // sd with divisor n
    double a_n = 0;
    Fit unrestricted, unimodal, two_sigma;
    double lr = 0;  // 2 (objective unrestricted - objective unimodal), never negative
    double gof = 0; // the Anderson-Darling distance of the sample to the unrestricted fit
    // Observations on the smaller side of the unrestricted fit's antimode,
    // and whether that side is below it (verdict.hpp).
    int minor_support = 0;
    bool minor_below = true;
    long long evaluations = 0;
};

// The number of threads a count of 0 stands for: the usable cores.
int usable_cores();

// Runs fn(i) for i in [0, count) on up to `threads` threads; the first
// exception thrown is rethrown after all have stopped.
void parallel_for(int count, int threads, const std::function<void(int)> &fn);

DataFits fit_data(const Module &mod, const std::vector<double> &x, const Options &opt);

// LR* of replicate i: a sample of n drawn under the unimodal fit from the
// stream (seed, i), both models refitted. Adds its evaluations to *evals.
double replicate_lr(const Module &mod, const DataFits &fits, const Options &opt, int i,
                    long long *evals);

// Replicate i's sample: n draws under the unimodal fit from the stream (seed, i).
std::vector<double> replicate_sample(const DataFits &fits, const Options &opt, int i);

// Both refits of a replicate's sample xs. With a one-mode unrestricted
// maximum LR* = 0 and the unimodal refit is skipped (uni stays NaN).
struct ReplicateFits {
    double lr = 0;       // LR*
    double alt = 0;      // the unrestricted refit's objective
    bool alt_two_modes = false;
    double uni = std::numeric_limits<double>::quiet_NaN();  // the unimodal refit's
    long long evaluations = 0;
};
ReplicateFits replicate_fits(const Module &mod, const DataFits &fits, const Options &opt,
                             const std::vector<double> &xs);

// The modes of a fitted mixture and the geometry fields of fit (modes.cpp).
void locate_modes(const Module &mod, Fit &fit);

// 2 min(p, 1 - p), the module's folding.
double balance(const Module &mod, double p);

}  // namespace vhf
