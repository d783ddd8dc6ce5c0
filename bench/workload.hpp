// The sample every benchmark works on, and the floor loop's arguments derived
// from it. A fixed seed, so runs differ only by the machine.
#ifndef VARNHOLT_BENCH_WORKLOAD_HPP
#define VARNHOLT_BENCH_WORKLOAD_HPP

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

// The mixture the sample is drawn from, as natural parameters; the parameter
// vectors below describe the same mixture.
constexpr double kP = 0.3, kMu1 = -1.0, kSigma1 = 1.2, kMu2 = 2.0, kSigma2 = 1.5;

// theta for the common-sigma exports (t, mu1, mu2, log sigma) and for the
// two-sigma export (t, mu1, mu2, log sigma1, log sigma2); t = logit(0.3).
inline std::vector<double> theta_equal() {
    return {std::log(kP / (1.0 - kP)), kMu1, kMu2, std::log(kSigma1)};
}
inline std::vector<double> theta_diff() {
    return {std::log(kP / (1.0 - kP)), kMu1, kMu2, std::log(kSigma1), std::log(kSigma2)};
}

inline std::vector<double> make_sample(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::bernoulli_distribution first(kP);
    std::normal_distribution<double> z(0.0, 1.0);
    std::vector<double> x(n);
    for (auto &v : x) {
        v = first(rng) ? kMu1 + kSigma1 * z(rng) : kMu2 + kSigma2 * z(rng);
    }
    return x;
}

// What exp and log are called on inside the two-sigma log-likelihood at these
// parameters: the two exponents (-0.5 z) z and the mixture density.
struct FloorArgs {
    std::vector<double> a, b, c;
};

inline FloorArgs floor_args(const std::vector<double> &x) {
    const double k = 2.5066282746310002;
    FloorArgs f{std::vector<double>(x.size()), std::vector<double>(x.size()),
                std::vector<double>(x.size())};
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double z1 = (x[i] - kMu1) / kSigma1, z2 = (x[i] - kMu2) / kSigma2;
        f.a[i] = (-0.5 * z1) * z1;
        f.b[i] = (-0.5 * z2) * z2;
        f.c[i] = kP * std::exp(f.a[i]) / (kSigma1 * k) +
                 (1.0 - kP) * std::exp(f.b[i]) / (kSigma2 * k);
    }
    return f;
}

}  // namespace bench

#endif
