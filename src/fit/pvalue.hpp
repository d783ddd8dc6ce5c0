// The bootstrap p-value of LR from the replicates' LR*: with a fixed number
// of replicates, or sequentially (stopped once enough replicates reach LR,
// Besag and Clifford 1991), with a generalized Pareto tail beyond what the
// replicates can resolve (Knijnenburg et al. 2009).
#pragma once

#include <vector>

#include "options.hpp"
#include "varnholt_fit.h"

namespace vhf {

// Sequential replicates stop once this many of them reach LR.
constexpr int kSequentialHits = VHF_AUTO_HITS;
// The most replicates of a sequential p-value by default.
constexpr int kSequentialCap = VHF_DEFAULT_AUTO_CAP;
// The tail is fitted to the largest LR* only when at least this many
// replicates were run.
constexpr int kTailMinReplicates = VHF_AUTO_TAIL_MIN;
// ... to the largest min(kTailCount, N / 4) of N.
constexpr int kTailCount = 250;
// The tail is read as a p-value down to 1 / (kTailFloorFactor (N + 1)), a
// factor beyond the smallest p-value N replicates resolve; a tail estimate
// below that is reported as the bound p < 1 / (kTailFloorFactor (N + 1))
// (VHF_P_BOUND). Further out the fitted shape decides the estimate: two
// seeds of one sample gave estimates 30 orders of magnitude apart.
constexpr int kTailFloorFactor = VHF_TAIL_FLOOR_FACTOR;

struct PValue {
    int method = VHF_P_NONE;  // a vhf_p_method
    bool settled = false;     // no further replicate changes it
    int used = 0;             // the replicates it rests on, in index order
    int exceedances = 0;      // of those, LR* >= LR
    double p = 0;             // NaN until settled
    // The tail fit (methods VHF_P_TAIL and VHF_P_BOUND): exceedances over the threshold
    // among the used replicates, and the generalized Pareto scale and shape.
    int tail_count = 0;
    double tail_threshold = 0, tail_scale = 0, tail_shape = 0;
};

// The name of a vhf_p_method ("bootstrap", "sequential", ...).
const char *p_method_name(int method);

// The p-value of lr from lr_star[i] (NaN: not computed) with B replicates:
// (1 + k) / (B + 1) once all are done.
PValue fixed_p_value(const std::vector<double> &lr_star, double lr);

// Sequentially from the first replicates in index order: stopped at the
// first L where h of replicates 0..L-1 reach lr, p = h / L; at the cap
// N = lr_star.size() with k < h, (1 + k) / (N + 1), or the tail's estimate
// when N >= kTailMinReplicates. Depends on the replicates only through that
// prefix, so any order or split of the work gives the same bits.
PValue sequential_p_value(const std::vector<double> &lr_star, double lr, int h);

// The first replicate not yet computed of the prefix a sequential p-value
// still needs (lr_star.size() when settled).
int sequential_next(const std::vector<double> &lr_star, double lr, int h);

// P(LR* >= lr) from the largest values of lr_star (all computed, lr above
// the threshold): a generalized Pareto distribution fitted to the excesses
// over the threshold (Zhang and Stephens 2009), its shape not below 0 (an
// exponential tail at the lightest) so that the tail is not made lighter
// than the data show. Fills the tail fields of *out; below the floor
// tail_floor(N) the p-value is that floor as a bound (VHF_P_BOUND).
void tail_p_value(const std::vector<double> &lr_star, double lr, PValue *out);

// 1 / (kTailFloorFactor (N + 1)): the smallest p-value a tail of N
// replicates gives as an estimate.
double tail_floor(int N);

// 1/2 P(chi2_1 >= lr) for lr > 0, and 1 at lr = 0: the p-value of LR's
// limit 1/2 chi2(0) + 1/2 chi2(1) on the boundary.
double asymptotic_p_value(double lr);

// The test's p-value as the options ask for it: the asymptotic one; none
// with B = 0; 1 without replicates at LR = 0; else the bootstrap's from
// lr_star, with a fixed B or sequentially.
PValue test_p_value(const Options &opt, const std::vector<double> &lr_star, double lr);

}  // namespace vhf
