// The dip's p-value: its null distribution, simulated once from uniform
// samples (studies/dip_table.sh), read off the table at sqrt(n) D.
#include <cmath>
#include <vector>

#include "dip.hpp"
#include "dip_table.hpp"
#include "varnholt_fit.h"

namespace vhf {

namespace {

// P(sqrt(n) D >= s) from one row of quantiles q (ascending, at
// kDipProbabilities), linear between neighbouring quantiles; ties in the row
// (the atom at the least dip) are passed over to the last quantile below s.
DipPValue p_from_row(const double *q, double s) {
    const int last = kDipProbabilityCount - 1;
    if (s <= q[0]) return {1.0, false};
    if (s > q[last]) return {VHF_DIP_P_FLOOR, true};  // 1 - kDipProbabilities[last]
    int k = 0;  // the last quantile below s
    while (k + 1 <= last && q[k + 1] < s) ++k;
    const int j = k + 1;
    const double f = kDipProbabilities[k] +
                     (kDipProbabilities[j] - kDipProbabilities[k]) * (s - q[k]) / (q[j] - q[k]);
    return {1 - f, false};
}

}  // namespace

DipPValue dip_p_value(double d, std::size_t size) {
    static_assert(sizeof kDipProbabilities > 0, "the table's probabilities");
    const double n = static_cast<double>(size);
    // The least dip, 1/(2n), is that of every sample of three or fewer
    // values and the atom of the null distribution: its p-value is 1.
    if (size < static_cast<std::size_t>(kDipSizes[0]) || 2 * n * d <= 1 + 1e-9) return {1.0, false};
    const double s = std::sqrt(n) * d;
    int i = 0;  // the row at or below n
    while (i + 1 < kDipRows && static_cast<double>(kDipSizes[i + 1]) <= n) ++i;
    if (i + 1 == kDipRows || static_cast<double>(kDipSizes[i]) == n) return p_from_row(kDipQuantiles[i], s);
    // Between two sizes: the quantiles interpolated in 1/sqrt(n), the order of
    // sqrt(n) D's approach to its limit (and exact for the least dip).
    const double a = 1 / std::sqrt(static_cast<double>(kDipSizes[i])),
                 b = 1 / std::sqrt(static_cast<double>(kDipSizes[i + 1]));
    const double w = (a - 1 / std::sqrt(n)) / (a - b);
    double q[kDipProbabilityCount];
    for (int k = 0; k < kDipProbabilityCount; ++k)
        q[k] = (1 - w) * kDipQuantiles[i][k] + w * kDipQuantiles[i + 1][k];
    return p_from_row(q, s);
}

DipTest dip_test(const double *x, std::size_t n) {
    DipTest t{dip_statistic(x, n), {1.0, false}, false};
    bool tied = false;
    for (std::size_t i = 1; i < n && !tied; ++i) tied = x[i] == x[i - 1];
    if (!tied) {
        t.p = dip_p_value(t.statistic, n);
        return t;
    }
    const std::vector<double> spread = spread_ties(x, n);
    t.p = dip_p_value(dip_statistic(spread.data(), n), n);
    t.ties_spread = true;
    return t;
}

}  // namespace vhf
