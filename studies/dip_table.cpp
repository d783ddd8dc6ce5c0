// The null distribution of the dip for one sample size: `dip_table N REPS SEED`
// draws REPS samples of N uniform observations, computes sqrt(N) D of each
// and prints "N REPS q_1 ... q_K", the quantiles at the probabilities of
// kProbabilities (below). studies/dip_table.sh runs it for every size of the
// engine's table and writes src/fit/dip_table.cpp.
//
// A sorted uniform sample is drawn directly: the partial sums S_1 < ... < S_N
// of N + 1 unit exponentials, divided by S_{N+1}, are the order statistics of
// N uniforms; the dip is unchanged by a positive affine map, so the sums
// serve without the division (no sort, O(N) a sample).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dip.hpp"
#include "rng.hpp"

#include "dip_probabilities.inc"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: dip_table N REPS SEED\n");
        return 2;
    }
    const long n = std::atol(argv[1]), reps = std::atol(argv[2]);
    const unsigned long long seed = std::strtoull(argv[3], nullptr, 10);
    if (n < 1 || reps < 2) return 2;
    vhf::Rng rng(seed, static_cast<std::uint64_t>(n));
    std::vector<double> x(static_cast<size_t>(n)), s(static_cast<size_t>(reps));
    const double root_n = std::sqrt(static_cast<double>(n));
    for (long r = 0; r < reps; ++r) {
        double sum = 0;
        for (auto &v : x) {
            sum += -std::log(1 - rng.uniform());
            v = sum;
        }
        s[static_cast<size_t>(r)] = root_n * vhf::dip_statistic(x.data(), x.size());
    }
    std::sort(s.begin(), s.end());
    std::printf("%ld %ld", n, reps);
    for (double p : kDipProbabilities) {
        // The quantile interpolated between order statistics ((reps - 1) p).
        const double h = static_cast<double>(reps - 1) * p;
        const auto lo = static_cast<size_t>(std::floor(h));
        const size_t hi = std::min(lo + 1, s.size() - 1);
        const double q = s[lo] + (h - static_cast<double>(lo)) * (s[hi] - s[lo]);
        std::printf(" %.17g", q);
    }
    std::printf("\n");
    return 0;
}
