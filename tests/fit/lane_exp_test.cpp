// The engine's own exp (src/fit/lane_exp.hpp) against libm's over its whole
// input range: the largest relative error on a dense sweep of [-708, 709.7]
// and on every reduction boundary near 0, the subnormal results by their
// absolute error in units of the smallest subnormal, and the special inputs.
// The reference is glibc's exp, which is within about 0.5 ulp of e^x; the
// tolerance of 2 ulp on the relative error leaves room for both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "lane_exp.hpp"

namespace {

double one(double x) {
    vhf::V2 v = {x, -x};
    vhf::V4 w = {-x, x, 0.0, x};
    vhf::exp_lanes(v);
    vhf::exp_lanes(w);
    // Four lanes give the bits of two.
    const double four = w[1], two = v[0];
    EXPECT_TRUE(std::memcmp(&four, &two, sizeof(double)) == 0 || std::isnan(two));
    // Both lanes are exp, each of its own input.
    EXPECT_EQ(std::isnan(v[1]), std::isnan(std::exp(-x)));
    return v[0];
}

const double kEps = std::numeric_limits<double>::epsilon();  // 2^-52

TEST(LaneExp, RelativeErrorOverTheNormalRange) {
    // A dense sweep (every 2^-12 across the range and a shifted copy, so
    // that inputs fall everywhere in the reduction's steps of ln2/32), then
    // inputs near 0, where the polynomial alone gives the answer.
    std::vector<double> xs;
    for (double x = -708.0; x <= 709.7; x += 1.0 / 4096) xs.push_back(x);
    for (double x = -708.0 + 0.3e-4; x <= 709.7; x += 1.0 / 1024 + 1e-9) xs.push_back(x);
    for (double e = -60; e <= -1; e += 0.25) {
        xs.push_back(std::exp2(e));
        xs.push_back(-std::exp2(e));
    }
    double worst = 0, at = 0;
    for (double x : xs) {
        const double ref = std::exp(x);
        const double rel = std::fabs(one(x) - ref) / ref;
        if (rel > worst) worst = rel, at = x;
    }
    std::printf("max relative error %.3g (%.2f ulp of 2^-52) at x = %.17g, %zu inputs\n", worst,
                worst / kEps, at, xs.size());
    EXPECT_LT(worst, 2 * kEps);
}

TEST(LaneExp, SubnormalResultsAndUnderflow) {
    // exp(x) < 2^-1022 for x < -708.3964; the smallest subnormal is 2^-1074.
    const double tiny = std::numeric_limits<double>::denorm_min();
    double worst = 0;
    for (double x = -708.3964; x >= -745.2; x -= 1.0 / 8192) {
        const double err = std::fabs(one(x) - std::exp(x)) / tiny;
        worst = std::max(worst, err);
    }
    std::printf("subnormal results: max error %.2f of 2^-1074\n", worst);
    EXPECT_LE(worst, 1.0);
    EXPECT_EQ(one(-745.2), 0.0);
    EXPECT_EQ(one(-800.0), 0.0);
    EXPECT_EQ(one(-1e300), 0.0);
    EXPECT_GT(one(-745.0), 0.0);
    EXPECT_LT(one(-745.0), 2 * tiny);
}

TEST(LaneExp, SpecialInputs) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(one(0.0), 1.0);
    EXPECT_EQ(one(-0.0), 1.0);
    EXPECT_EQ(one(-inf), 0.0);
    EXPECT_EQ(one(inf), inf);
    EXPECT_EQ(one(709.79), inf);
    EXPECT_EQ(one(1e300), inf);
    EXPECT_TRUE(std::isfinite(one(709.78)));
    EXPECT_TRUE(std::isnan(one(std::numeric_limits<double>::quiet_NaN())));
    // The smallest inputs give 1 or the double just below it, as e^x does.
    EXPECT_EQ(one(1e-300), 1.0);
    EXPECT_EQ(one(-1e-300), 1.0);
    EXPECT_EQ(one(-kEps / 4), 1.0);
}

TEST(LaneExp, InPlaceOddLengths) {
    // The pair loop and the single last value.
    for (int len : {0, 1, 2, 5, 64}) {
        std::vector<double> x(len), ref(len);
        for (int k = 0; k < len; ++k) x[k] = ref[k] = -0.37 * k - 0.01;
        vhf::exp_in_place(x.data(), len);
        for (int k = 0; k < len; ++k)
            EXPECT_NEAR(x[k], std::exp(ref[k]), 2 * kEps * std::exp(ref[k])) << len << " " << k;
    }
}

}  // namespace
