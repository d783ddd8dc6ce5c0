// Intervals for the modes and the antimode of the unrestricted fit: a
// parametric bootstrap of that fit. Replicate j draws n values from the fit
// (its own stream of the analysis's seed), refits them in the unrestricted
// family from the fit itself, and takes the refit's modes; the intervals are
// percentiles of the replicates' modes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "data_fits.hpp"
#include "error.hpp"
#include "gof.hpp"
#include "modes.hpp"
#include "options.hpp"
#include "parallel.hpp"
#include "varnholt_fit.h"

namespace vhf {

// The handle's module, fits, options and progress under its guard, after
// vhf_fit (api.cpp).
vhf_status with_fits(vhf_analysis *a,
                     const std::function<void(const Module &, const DataFits &, Options &, Progress &)> &body);

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The streams of these replicates: the top two bits set, apart from the
// test's replicates (below 2^63) and the goodness of fit's (2^63 + j, j
// below 2^31).
constexpr std::uint64_t kIntervalStream = std::uint64_t{3} << 62;

// Replicate j's first mode, second mode and antimode (NaN for those its refit
// lacks).
void interval_replicate(const Module &mod, const DataFits &fits, const Options &opt, int j,
                        double *out) {
    std::vector<double> xs;
    Fit refit = refit_unrestricted(mod, fits, opt, kIntervalStream | static_cast<std::uint64_t>(j), xs);
    locate_modes(mod, refit);
    const auto &modes = refit.modes.modes;
    out[0] = modes.empty() ? kNaN : modes[0];
    out[1] = modes.size() >= 2 ? modes[1] : kNaN;
    out[2] = refit.modes.antimodes.empty() ? kNaN : refit.modes.antimodes[0];
}

// The q-quantile of v (sorted, not empty), interpolated between order
// statistics: v[h] with h = (k - 1) q read linearly.
double quantile(const std::vector<double> &v, double q) {
    const double h = static_cast<double>(v.size() - 1) * q;
    const size_t i = static_cast<size_t>(std::floor(h));
    if (i + 1 >= v.size()) return v.back();
    return v[i] + (h - static_cast<double>(i)) * (v[i + 1] - v[i]);
}

}  // namespace
}  // namespace vhf

extern "C" vhf_status vhf_mode_intervals(vhf_analysis *a, int B, double level, double *intervals,
                                         int *two_modes, double *replicates) {
    return vhf::with_fits(a, [&](const vhf::Module &mod, const vhf::DataFits &fits, vhf::Options &opt,
                                 vhf::Progress &progress) {
        if (!(B >= 1 && B <= VHF_MAX_REPLICATES))
            throw vhf::Error(VHF_ERR_ARGUMENT, "B = " + std::to_string(B) + ": the intervals need from 1 to " +
                                                   std::to_string(VHF_MAX_REPLICATES) + " replicates");
        if (!(level > 0 && level < 1))
            throw vhf::Error(VHF_ERR_ARGUMENT, "level = " + std::to_string(level) +
                                                   ": a confidence level is between 0 and 1");
        if (intervals == nullptr || two_modes == nullptr)
            throw vhf::Error(VHF_ERR_ARGUMENT, "the output is a null pointer");
        std::vector<double> star(3 * static_cast<size_t>(B), vhf::kNaN);
        progress.start(B);
        const int threads = opt.threads > 0 ? opt.threads : vhf::usable_cores();
        std::atomic<int> next{0};
        vhf::parallel_for(threads, threads, [&](int) {
            for (int j; (j = next.fetch_add(1)) < B;) {
                if (opt.cancel->load(std::memory_order_relaxed))
                    throw vhf::Error(VHF_ERR_INTERRUPTED, "interrupted");
                vhf::interval_replicate(mod, fits, opt, j, &star[3 * static_cast<size_t>(j)]);
                progress.add();
            }
        });
        // The intervals over the replicates with as many modes as the fit.
        const bool two = vhf::two_modes(fits.unrestricted);
        int k2 = 0;
        std::vector<double> column[3];
        for (int j = 0; j < B; ++j) {
            const double *r = &star[3 * static_cast<size_t>(j)];
            const bool r2 = !std::isnan(r[1]);
            k2 += r2 ? 1 : 0;
            if (r2 != two) continue;
            for (int c = 0; c < 3; ++c)
                if (!std::isnan(r[c])) column[c].push_back(r[c]);
        }
        for (int c = 0; c < 3; ++c) {
            std::sort(column[c].begin(), column[c].end());
            const bool none = column[c].empty();
            intervals[2 * c] = none ? vhf::kNaN : vhf::quantile(column[c], (1 - level) / 2);
            intervals[2 * c + 1] = none ? vhf::kNaN : vhf::quantile(column[c], (1 + level) / 2);
        }
        *two_modes = k2;
        if (replicates != nullptr) std::copy(star.begin(), star.end(), replicates);
    });
}
