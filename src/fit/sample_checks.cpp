/*
 * Screens an ascending sample for repeated values that normal densities cannot describe. Two of
 * the checks throw VHF_ERR_SAMPLE with a message naming the values: one needs only the sample, the
 * other also a finished fit, whose components it searches for spikes. The third never rejects; it
 * returns a sentence about piles at the extremes, or an empty string. All of them count ties by
 * binary search or by comparing neighbours, so unsorted input would give wrong counts.
 */
#include "sample_checks.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "error.hpp"

namespace vhf {
namespace {

std::string g(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

std::string percent(long long k, long long n) {
    char buf[40];
    double r = 100.0 * static_cast<double>(k) / static_cast<double>(n);
    // Shares below 1 get a second decimal so that small ones stay readable: 3 of 1000 gives 0.30
    // %, 12 of 1000 gives 1.2 %.
    std::snprintf(buf, sizeof buf, r < 1 ? "%.2f %%" : "%.1f %%", r);
    return buf;
}

}  // namespace

void check_distinct(const std::vector<double> &sorted) {
    std::vector<double> values;
    for (double v : sorted)
        if (values.empty() || v != values.back()) {
            values.push_back(v);
            // Stops at the kMinDistinct-th distinct value, so a continuous sample costs only a
            // short scan and the list in the message stays short.
            if (values.size() >= static_cast<size_t>(kMinDistinct)) return;
        }
    // Few distinct values are accepted when the sample is merely small: 3 distinct among 5 pass (6
    // > 5), 3 among 6 do not.
    if (2 * values.size() > sorted.size()) return;
    std::string list;
    for (size_t i = 0; i < values.size(); ++i) {
        auto k = std::upper_bound(sorted.begin(), sorted.end(), values[i]) -
                 std::lower_bound(sorted.begin(), sorted.end(), values[i]);
        list += (i ? ", " : "") + g(values[i]) + " (" + std::to_string(k) + "x)";
    }
    throw Error(VHF_ERR_SAMPLE,
                "the sample's " + std::to_string(sorted.size()) + " values take only " +
                    std::to_string(values.size()) + " distinct values: " + list +
                    "; it is a discrete variable, and mixtures of normal densities describe "
                    "continuous ones (at least " + std::to_string(kMinDistinct) +
                    " distinct values are needed)");
}

void check_ties(const std::vector<double> &sorted, const Fit &fit) {
    const long long n = static_cast<long long>(sorted.size());
    const double w[2] = {fit.m.p, 1 - fit.m.p};
    const double mu[2] = {fit.m.mu1, fit.m.mu2};
    const double s[2] = {fit.m.sigma1, fit.m.sigma2};
    for (int c = 0; c < 2; ++c) {
        // A component without weight describes no values, so its mean and sd are not examined.
        if (!(w[c] > 0)) continue;
        auto lo = std::lower_bound(sorted.begin(), sorted.end(), mu[c] - 2 * s[c]);
        auto hi = std::upper_bound(sorted.begin(), sorted.end(), mu[c] + 2 * s[c]);
        long long covered = hi - lo, distinct = 0, most = 0;
        double at = 0;
        // Jumps from one run of equal values to the next; the strict comparison keeps the smallest
        // value when runs are equally long.
        for (auto it = lo; it != hi;) {
            auto next = std::upper_bound(it, hi, *it);
            ++distinct;
            if (next - it > most) most = next - it, at = *it;
            it = next;
        }
        // With 40 values at 5.0 and one at 5.1 in the window, covered is 41 and distinct 2, so the
        // sample is rejected; an empty window passes as 0 <= 0.
        if (distinct >= 3 || covered <= distinct) continue;  // a spread, or distinct values only
        throw Error(VHF_ERR_SAMPLE,
                    "the sample is not continuous: " + std::to_string(most) + " of its " +
                        std::to_string(n) + " values (" + percent(most, n) + ") are tied at " +
                        g(at) + ", and the best fit puts a component of sd " + g(s[c]) +
                        " on them; a mixture of normal densities cannot describe such a spike "
                        "(analyse the tied values apart from the others)");
    }
}

// Needs a non-empty sample, since front() and back() are read unchecked.
std::string end_ties(const std::vector<double> &sorted) {
    const long long n = static_cast<long long>(sorted.size());
    std::string out;
    for (bool top : {false, true}) {
        const double at = top ? sorted.back() : sorted.front();
        const long long k = top ? sorted.end() - std::lower_bound(sorted.begin(), sorted.end(), at)
                                : std::upper_bound(sorted.begin(), sorted.end(), at) - sorted.begin();
        // A pile is reported only if it reaches both the absolute count and the share of n.
        if (k < kEndTies || static_cast<double>(k) < kEndTiesShare * static_cast<double>(n)) continue;
        out += (out.empty() ? "" : "; ") + std::to_string(k) + " values, " + percent(k, n) + ", tied at the " +
               (top ? "maximum " : "minimum ") + g(at);
    }
    if (out.empty()) return out;
    return "The sample has " + out +
           " (top-coding, a detection limit or censoring?): they are fitted as measured values, and a "
           "pile at an end can make or carry a second mode; analyse the values apart from them to see "
           "what they do.";
}

}  // namespace vhf
