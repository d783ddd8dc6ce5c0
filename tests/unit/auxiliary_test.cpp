// Edge cases of the penalty, the folding and the unequal-variance mode
// quantities. Expected values are closed forms, identities or limits.
#include <cfloat>
#include <cmath>
#include <vector>

#include "bits.hpp"

using vt::kInf;
using vt::kNaN;
using vt::SameBits;

namespace {

double penalty(const std::vector<double> &x, double sigma, int n, double a_n) {
    double r = 12345.0;
    penalty_func(x.empty() ? nullptr : x.data(), &sigma, &n, &r, &a_n);
    return r;
}

double fold(double a) {
    double r = 12345.0;
    palpha(&a, &r);
    return r;
}

double pol(double x, double b, double a) {
    double r = 12345.0;
    pol_func(&x, &b, &a, &r);
    return r;
}

double mu0(double r) {
    double out = 12345.0;
    calc_mu0_func(&r, &out);
    return out;
}

// {1, 2, 3, 4, 5}: mean 3, variance (4 + 1 + 0 + 1 + 4) / 5 = 2 (divisor n).
const std::vector<double> kFive = {1.0, 2.0, 3.0, 4.0, 5.0};

TEST(Penalty, LargestAtSampleVariance) {
    // samples whose variance is a square: {0, 2} has mean 1 and S = 1
    EXPECT_TRUE(SameBits(penalty({0.0, 2.0}, 1.0, 2, 0.75), -0.75));
    EXPECT_TRUE(SameBits(penalty({-1.0, 1.0, -1.0, 1.0}, -1.0, 4, 3.0), -3.0));
    // away from S the penalty is lower on both sides
    const double at = penalty(kFive, std::sqrt(2.0), 5, 1.0);
    EXPECT_NEAR(at, -1.0, 1e-15);
    EXPECT_LT(penalty(kFive, 0.9, 5, 1.0), at);
    EXPECT_LT(penalty(kFive, 2.5, 5, 1.0), at);
    // the closed form at another sigma: -(S / v + log(v / S)) with S = 2, v = 4
    EXPECT_NEAR(penalty(kFive, 2.0, 5, 1.0), -(0.5 + std::log(2.0)), 1e-15);
}

TEST(Penalty, SpecialCases) {
    const struct {
        const char *what;
        std::vector<double> x;
        double sigma;
        int n;
        double a_n, want;
    } cases[] = {
        {"a_n = 0 gives negative zero", kFive, 1.3, 5, 0.0, -0.0},
        {"n = 0: S = 0/0", {}, 1.0, 0, 1.0, kNaN},
        {"n < 0: S = -0, log of -inf", {}, 1.0, -4, 1.0, kNaN},
        {"sigma = 0 with S > 0", kFive, 0.0, 5, 1.0, kNaN},
        {"sigma squares to 0", kFive, 1e-170, 5, 1.0, kNaN},
        {"single observation: S = 0, a_n > 0", {3.5}, 1.0, 1, 2.0, -kInf},
        {"single observation: S = 0, a_n < 0", {3.5}, 1.0, 1, -2.0, kInf},
        {"single observation: S = 0, a_n = 0", {3.5}, 1.0, 1, 0.0, kNaN},
        {"S = 0 and sigma = 0", {3.5, 3.5}, 0.0, 2, 1.0, kNaN},
        {"NaN observation", {1.0, kNaN}, 1.0, 2, 1.0, kNaN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(SameBits(penalty(c.x, c.sigma, c.n, c.a_n), c.want));
    }
    // only the first n observations count
    EXPECT_TRUE(SameBits(penalty({0.0, 2.0, 1e300}, 1.0, 2, 0.75), -0.75));
}

TEST(Penalty, NegativeSigmaActsAsItsMagnitude) {
    for (double s : {0.3, 1.0, 1.7, 40.0}) {
        EXPECT_TRUE(SameBits(penalty(kFive, -s, 5, 1.25), penalty(kFive, s, 5, 1.25))) << s;
    }
}

TEST(Palpha, FoldsAboutOneHalf) {
    const struct {
        double alpha, want;
    } cases[] = {
        {0.0, 0.0},
        {1.0, 0.0},
        {0.5, 1.0},
        {0.25, 0.5},
        {0.75, 0.5},
        {-1.0, -2.0},
        {2.0, -2.0},
        {0.1, 0x1.9999999999998p-3},  // the double just below 0.2, not 0.2
        {1e-17, 0.0},                 // far below the rounding unit of 1.0
        {kInf, -kInf},
        {-kInf, -kInf},
        {kNaN, kNaN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.alpha);
        EXPECT_TRUE(SameBits(fold(c.alpha), c.want));
    }
    EXPECT_LT(0x1.9999999999998p-3, 0.2);
}

TEST(Palpha, InPlaceReplacesAlphaByItsFold) {
    for (double a : {0.1, 0.37, 0.9, -3.0}) {
        double v = a;
        palpha(&v, &v);
        EXPECT_TRUE(SameBits(v, fold(a))) << a;
    }
}

TEST(PolFunc, SpecialForms) {
    const double xs[] = {-2.5, -0.3, 0.0, 0.4, 1.7};
    const double bs[] = {-1.5, 0.5, 2.0, 3.25};
    for (double x : xs) {
        for (double b : bs) {
            // a = 1: the cubic term vanishes, b x^2 - b^2 x + b remains
            EXPECT_NEAR(pol(x, b, 1.0), b * x * x - b * b * x + b, 1e-12) << x << " " << b;
        }
    }
    for (double b : bs) {
        for (double a : {0.5, 1.0, 2.0, 3.0}) {
            EXPECT_TRUE(SameBits(pol(0.0, b, a), (a * a) * b)) << b << " " << a;  // x = 0: a^2 b
        }
    }
    // negative x: pow(x, 3) is the negative cube, not NaN; with b = 0 the
    // result is (a^2 - 1) x^3 exactly
    EXPECT_TRUE(SameBits(pol(-2.0, 0.0, 3.0), -64.0));
    EXPECT_TRUE(SameBits(pol(-0.5, 0.0, 2.0), -0.375));
    EXPECT_TRUE(std::isnan(pol(kNaN, 1.0, 2.0)));
}

// The cubic's roots in (0, b) are the turning points of g: check one root
// found by bisection against a sign change of g's log-derivative.
TEST(PolFunc, RootIsTurningPointOfTheRatio) {
    const double a = 0.5, b = 3.0;
    auto log_g = [&](double x) {
        return std::log((b - x) / (a * a * a * x)) + x * x / 2 - (x - b) * (x - b) / (2 * a * a);
    };
    double lo = 0.05, hi = 1.0;  // the cubic is 0.3 at 0.05 and -3.75 at 1
    ASSERT_LT(pol(lo, b, a) * pol(hi, b, a), 0.0);
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (pol(mid, b, a) * pol(lo, b, a) > 0 ? lo : hi) = mid;
    }
    const double h = 1e-5;
    EXPECT_NEAR((log_g(lo + h) - log_g(lo - h)) / (2 * h), 0.0, 1e-4);
}

TEST(Mu0, ValuesAndCutOff) {
    const double formula_2000 = std::sqrt(2 * std::pow(2000.0 * 2000 * 2000 * 2000 - 2000.0 * 2000 + 1, 1.5) -
                                          (2 * std::pow(2000.0, 6) - 3 * std::pow(2000.0, 4) -
                                           3 * 2000.0 * 2000 + 2)) / 2000;
    const struct {
        const char *what;
        double r, want;
    } cases[] = {
        {"r = 1: sqrt(4) / 1", 1.0, 2.0},
        {"r = -1", -1.0, -2.0},
        {"r = 0: 0 / 0", 0.0, 0.0},
        {"NaN r", kNaN, 0.0},
        {"just above the cut-off", std::nextafter(2000.0, kInf), 2.598449},
        {"far above", 1e300, 2.598449},
        {"+inf", kInf, 2.598449},
        {"-inf: inf - inf", -kInf, 0.0},
        {"radicand cancels: r = 1e-5", 1e-5, 0.0},
        {"radicand cancels to exactly 0: r = -1e-5, 0 / r", -1e-5, -0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(SameBits(mu0(c.r), c.want));
    }
    // r = 2000 takes the formula, not the limit, and lands near 3 sqrt(3) / 2
    EXPECT_NE(mu0(2000.0), 2.598449);
    EXPECT_NEAR(mu0(2000.0), formula_2000, 1e-3);
    EXPECT_NEAR(mu0(2000.0), 3 * std::sqrt(3.0) / 2, 1e-3);
    // the large-ratio limit of the formula, 3 sqrt 3 / 2, is approached from below
    EXPECT_NEAR(mu0(100.0), 3 * std::sqrt(3.0) / 2, 1e-3);
    EXPECT_LT(mu0(100.0), 3 * std::sqrt(3.0) / 2);
}

TEST(Mu0, OddInTheRatio) {
    for (double r : {0.2, 0.5, 0.9, 1.3, 2.0, 7.5, 150.0, 1999.0}) {
        EXPECT_TRUE(SameBits(mu0(-r), -mu0(r))) << r;
    }
    // below -2000 no cut-off applies: the formula, negated
    EXPECT_NEAR(mu0(-2500.0), -3 * std::sqrt(3.0) / 2, 1e-2);
    EXPECT_NE(mu0(-2500.0), -2.598449);
}

}  // namespace
