// Small helpers shared by the unit tests: bit patterns of doubles and
// one-line calls of the exports that return their outputs by value.
#ifndef VARNHOLT_TEST_BITS_HPP
#define VARNHOLT_TEST_BITS_HPP

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "varnholt.h"

namespace vt {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSqrt2Pi = 0x1.40d931ff62705p+1;  // the double sqrt of the double 2 pi

inline std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Same bits, with any NaN matching any NaN.
inline ::testing::AssertionResult SameBits(double got, double want) {
    if ((std::isnan(got) && std::isnan(want)) || bits(got) == bits(want)) {
        return ::testing::AssertionSuccess();
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "got %a (0x%016llx), want %a (0x%016llx)", got,
                  static_cast<unsigned long long>(bits(got)), want,
                  static_cast<unsigned long long>(bits(want)));
    return ::testing::AssertionFailure() << buf;
}

struct Fit {
    double loglik, p, sigma1, sigma2;
};

using EqualSigmasFn = void (*)(const double *, const double *, double *, const int *, double *,
                               double *);

inline Fit equal(EqualSigmasFn fn, const std::vector<double> &theta, const double *x, int n) {
    Fit f{-1.0, -1.0, -1.0, -1.0};
    fn(theta.data(), x, &f.loglik, &n, &f.p, &f.sigma1);
    f.sigma2 = f.sigma1;
    return f;
}

inline Fit diff(const std::vector<double> &theta, const double *x, int n) {
    Fit f{-1.0, -1.0, -1.0, -1.0};
    likelihood_unres_diff_sigmas(theta.data(), x, &f.loglik, &n, &f.p, &f.sigma1, &f.sigma2);
    return f;
}

struct Bounds {
    double lower, upper;
};

inline Bounds bounds(double d) {
    Bounds b{-1.0, -1.0};
    p_grenzen_equal_sigmas(&d, &b.lower, &b.upper);
    return b;
}

}  // namespace vt

#endif  // VARNHOLT_TEST_BITS_HPP
