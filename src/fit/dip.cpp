// Hartigan's dip (Hartigan and Hartigan 1985; the algorithm of Hartigan 1985,
// Applied Statistics AS 217). The empirical distribution function is unimodal
// on a modal interval [x_low, x_high] when it is convex left of it and
// concave right of it. Starting from the whole sample, each pass takes the
// greatest convex minorant (GCM) and the least concave majorant (LCM) of the
// points (x_i, i) on [low, high], finds where the two are furthest apart,
// narrows the interval to that place, and records the largest distance
// between the sample and the convex (concave) hull of each piece left
// outside it. The pass that leaves the interval as it was ends the search.
// Distances are counted in observations (one jump of F_n is 1, so twice
// n D) and divided by 2n at the end.
#include "dip.hpp"

#include "rng.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vhf {

// The stream of spread_ties: fixed, so that a sample has one answer.
constexpr std::uint64_t kSpreadSeed = 0x5D1F7E5ULL;

double dip_statistic(const double *xs, std::size_t size) {
    const long n = static_cast<long>(size);
    double dip = 1;  // the least: a continuous G passes through the middle of each jump
    if (n < 2 || xs[0] == xs[n - 1]) return dip / (2.0 * static_cast<double>(n));
    // 1-based, as the algorithm is written: X(i) is the i-th smallest value.
    auto X = [xs](long i) { return xs[i - 1]; };

    // mn[j]: the vertex before j on the GCM of points 1..j; mj[k]: the vertex
    // after k on the LCM of points k..n. Each hull of an interval [low, high]
    // is read off these by following the links from one end.
    std::vector<long> mn(static_cast<size_t>(n) + 1), mj(static_cast<size_t>(n) + 1);
    mn[1] = 1;
    for (long j = 2; j <= n; ++j) {
        mn[j] = j - 1;
        for (;;) {
            long mnj = mn[j], mnmnj = mn[mnj];
            if (mnj == 1 ||
                (X(j) - X(mnj)) * static_cast<double>(mnj - mnmnj) <
                    (X(mnj) - X(mnmnj)) * static_cast<double>(j - mnj))
                break;
            mn[j] = mnmnj;
        }
    }
    mj[n] = n;
    for (long k = n - 1; k >= 1; --k) {
        mj[k] = k + 1;
        for (;;) {
            long mjk = mj[k], mjmjk = mj[mjk];
            if (mjk == n ||
                (X(k) - X(mjk)) * static_cast<double>(mjk - mjmjk) <
                    (X(mjk) - X(mjmjk)) * static_cast<double>(k - mjk))
                break;
            mj[k] = mjmjk;
        }
    }

    std::vector<long> gcm(static_cast<size_t>(n) + 1), lcm(static_cast<size_t>(n) + 1);
    long low = 1, high = n;
    for (;;) {
        // The GCM of [low, high] from high down (gcm[1] = high, gcm[lgcm] =
        // low), the LCM from low up (lcm[1] = low, lcm[llcm] = high).
        long i = 1;
        gcm[1] = high;
        while (gcm[i] > low) {
            gcm[i + 1] = mn[gcm[i]];
            ++i;
        }
        const long lgcm = i;
        i = 1;
        lcm[1] = low;
        while (lcm[i] < high) {
            lcm[i + 1] = mj[lcm[i]];
            ++i;
        }
        const long llcm = i;

        // The largest distance between the hulls, at a vertex of one of
        // them, walking both from low to high; ig and ih are the vertices
        // that bound the new modal interval.
        long ig = lgcm, ih = llcm, ix = lgcm - 1, iv = 2;
        double d = 0;
        if (lgcm != 2 || llcm != 2) {
            do {
                const long gcmix = gcm[ix], lcmiv = lcm[iv];
                if (gcmix > lcmiv) {
                    // The LCM's vertex comes first: distance from the GCM's chord.
                    const long gcmi1 = gcm[ix + 1];
                    const double dx = static_cast<double>(lcmiv - gcmi1 + 1) -
                                      (X(lcmiv) - X(gcmi1)) * static_cast<double>(gcmix - gcmi1) /
                                          (X(gcmix) - X(gcmi1));
                    ++iv;
                    if (dx >= d) {
                        d = dx;
                        ig = ix + 1;
                        ih = iv - 1;
                    }
                } else {
                    // The GCM's vertex comes first: distance to the LCM's chord.
                    const long lcmiv1 = lcm[iv - 1];
                    const double dx = (X(gcmix) - X(lcmiv1)) * static_cast<double>(lcmiv - lcmiv1) /
                                          (X(lcmiv) - X(lcmiv1)) -
                                      static_cast<double>(gcmix - lcmiv1 - 1);
                    --ix;
                    if (dx >= d) {
                        d = dx;
                        ig = ix + 1;
                        ih = iv;
                    }
                }
                ix = std::max(ix, 1L);
                iv = std::min(iv, llcm);
            } while (gcm[ix] != lcm[iv]);
        } else {
            d = 1;  // the hulls are one chord: the interval cannot narrow
        }
        if (d < dip) break;

        // The dip of the convex part left of the new interval: the points'
        // greatest distance above each chord of the GCM ...
        double dip_l = 0;
        for (long j = ig; j < lgcm; ++j) {
            double max_t = 1;
            const long jb = gcm[j + 1], je = gcm[j];
            if (je - jb > 1 && X(je) != X(jb)) {
                const double c = static_cast<double>(je - jb) / (X(je) - X(jb));
                for (long jj = jb; jj <= je; ++jj) {
                    const double t = static_cast<double>(jj - jb + 1) - (X(jj) - X(jb)) * c;
                    if (max_t < t) max_t = t;
                }
            }
            dip_l = std::max(dip_l, max_t);
        }
        // ... and of the concave part right of it: below each chord of the LCM.
        double dip_u = 0;
        for (long j = ih; j < llcm; ++j) {
            double max_t = 1;
            const long jb = lcm[j], je = lcm[j + 1];
            if (je - jb > 1 && X(je) != X(jb)) {
                const double c = static_cast<double>(je - jb) / (X(je) - X(jb));
                for (long jj = jb; jj <= je; ++jj) {
                    const double t = (X(jj) - X(jb)) * c - static_cast<double>(jj - jb - 1);
                    if (max_t < t) max_t = t;
                }
            }
            dip_u = std::max(dip_u, max_t);
        }
        dip = std::max({dip, dip_l, dip_u});

        if (low == gcm[ig] && high == lcm[ih]) break;
        low = gcm[ig];
        high = lcm[ih];
    }
    return dip / (2.0 * static_cast<double>(n));
}

std::vector<double> spread_ties(const double *x, std::size_t n) {
    std::vector<double> out(x, x + n);
    Rng rng(kSpreadSeed, 0);
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && x[j] == x[i]) ++j;
        if (j - i >= 2 && (i > 0 || j < n)) {
            const double below = i > 0 ? x[i] - x[i - 1] : x[j] - x[i];
            const double above = j < n ? x[j] - x[i] : below;
            const double a = x[i] - below / 2, width = (below + above) / 2;
            for (std::size_t m = i; m < j; ++m) out[m] = a + width * rng.uniform();
            std::sort(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(j));
        }
        i = j;
    }
    return out;
}

}  // namespace vhf
