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
// The exponential tail beyond the replicates (VHF_P_EXP_TAIL). LR's limit on
// the edge of the unimodal set, 1/2 chi2(0) + 1/2 chi2(1), has the survival
// function of x^(-1/2) exp(-x / 2): an exponential tail whose mean excess
// rises to 2 and never exceeds it. Beyond the anchor (the largest fifth of
// the tail's LR*, 50 of 1999) P(LR* >= x) is taken as P^(LR* >= u)
// exp(-(x - u) / beta), beta the first rung of the ladder 2, 3, 4.5, ... that
// the row's own LR* do not reject (their mean excess over the tail's and the
// anchor's threshold, one-sided at 0.001) with the fitted generalized Pareto
// shape at most kExpTailShapeMax. A fixed rung, not a fitted scale: far
// beyond the replicates log p is (u - x) / beta, and a scale estimated from
// 250 values would move it by a decade or more from one seed to the next.
// Where no rung stands the generalized Pareto tail below decides, with its
// own floor.
constexpr double kExpTailBase = 2.0;
constexpr double kExpTailRatio = 1.5;
constexpr int kExpTailRungs = 5;
// z of the one-sided test of a rung (P(Z > z) = 0.001).
constexpr double kExpTailZ = 3.090232306167813;
// The largest fitted shape an exponential tail is taken for: null rows of
// both models reach 0.27 (studies/tail_pvalues.py).
constexpr double kExpTailShapeMax = 0.35;
// The anchor: the largest (tail count) / kExpTailAnchorDivisor LR*.
constexpr int kExpTailAnchorDivisor = 5;
// Estimates of the exponential tail stop at VHF_EXP_TAIL_FLOOR; below it the
// row is that bound.
constexpr double kExpTailFloor = VHF_EXP_TAIL_FLOOR;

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
    // The tail fit (methods VHF_P_TAIL, VHF_P_EXP_TAIL and VHF_P_BOUND): exceedances
    // over the threshold among the used replicates, and the generalized Pareto
    // (or, for VHF_P_EXP_TAIL, exponential: shape 0) scale and shape.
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
// (tail_p_value) when N >= kTailMinReplicates. Depends on the replicates only through that
// prefix, so any order or split of the work gives the same bits.
PValue sequential_p_value(const std::vector<double> &lr_star, double lr, int h);

// The first replicate not yet computed of the prefix a sequential p-value
// still needs (lr_star.size() when settled).
int sequential_next(const std::vector<double> &lr_star, double lr, int h);

// P(LR* >= lr) from the largest values of lr_star (all computed, lr above
// the threshold): the exponential tail of a rung of the ladder where the
// largest LR* leave one standing (above), down to kExpTailFloor; else a
// generalized Pareto distribution fitted to the excesses over the threshold
// (Zhang and Stephens 2009), its shape not below 0 (an exponential tail at
// the lightest) so that the tail is not made lighter than the data show,
// down to tail_floor(N). Fills the tail fields of *out; below the method's
// floor the p-value is that floor as a bound (VHF_P_BOUND).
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
