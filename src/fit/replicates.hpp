// The bootstrap replicates of the test: a sample drawn under the data's
// unimodal fit, and both refits of it.
#pragma once

#include <limits>
#include <vector>

#include "data_fits.hpp"
#include "module.hpp"
#include "options.hpp"

namespace vhf {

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
    bool alt_counted = false;  // its second mode counts (counted_second_mode)
    double uni = std::numeric_limits<double>::quiet_NaN();  // the unimodal refit's
    long long evaluations = 0;
};
ReplicateFits replicate_fits(const Module &mod, const DataFits &fits, const Options &opt,
                             const std::vector<double> &xs);

// From this many values on, a replicate's refits start from the null alone
// (lean_replicate): its maxima lie within O(n^-1/2) of it, and a second
// mode the statistic counts (a component of at least kFragileWeight, 100
// values and more here) is no chance excess of a sample drawn from it, which
// the small replicates' further starts look for. Measured against those
// searches on the same draws (lean_replicate_test, six samples, both
// models): no miss in 1,200 replicates at 10^4 nor 2,400 at 5,000, the
// first at 2,000 (1 in 2,400).
constexpr int kLeanReplicate = 10000;
// Whether the replicates of these fits take the large replicates' refits:
// at least kLeanReplicate values, and a null that puts at most sqrt(n) of
// them outside the sample's range where the draws are held to it (less than
// the sample's own noise; a flat sample's null, which puts a few percent
// there, is no start next to the replicates' maxima).
bool lean_replicate(const DataFits &fits);
// Replicates that run at once on `threads` threads: each holds its sample
// of n values, together at most kReplicateSampleBytes (at n = 10^7 ten of
// them, 800 MB); the threads beyond lend themselves to the blocks of their
// evaluations.
constexpr double kReplicateSampleBytes = 768.0 * 1024 * 1024;
int replicate_workers(int n, int threads);
// replicate_fits with the path chosen: lean, the large replicates' refits,
// or the small replicates' searches (whatever the size, for comparing them).
ReplicateFits replicate_fits(const Module &mod, const DataFits &fits, const Options &opt,
                             const std::vector<double> &xs, bool lean);

}  // namespace vhf
