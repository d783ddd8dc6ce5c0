// Edge cases of the log-likelihoods and the two-mode interval. Expected values
// are closed forms, identities or limits, never the module's own output.
#include <cfloat>
#include <cmath>
#include <vector>

#include "bits.hpp"

using vt::bits;
using vt::kInf;
using vt::kNaN;
using vt::SameBits;

namespace {

const double kLogStdNormalAt0 = std::log(1.0 / vt::kSqrt2Pi);

struct EqualExport {
    const char *name;
    vt::EqualSigmasFn fn;
};
const EqualExport kEqualExports[] = {
    {"unres", likelihood_unres_equal_sigmas},
    {"res1", likelihood_res1_equal_sigmas},
    {"res2", likelihood_res2_equal_sigmas},
};

// With n <= 0 nothing is read (x may be null) and the log-likelihood is +0.0,
// while the proportion and sigma still come from theta.
TEST(LogLikelihood, EmptySampleGivesZeroAndStillWritesParameters) {
    for (int n : {0, -1, -2147483647 - 1}) {
        for (const auto &e : kEqualExports) {
            SCOPED_TRACE(e.name);
            const vt::Fit f = vt::equal(e.fn, {0.0, 0.0, 0.0, std::log(2.0)}, nullptr, n);
            EXPECT_TRUE(SameBits(f.loglik, 0.0));
            EXPECT_TRUE(vt::LibmBits(f.sigma1, std::exp(std::log(2.0))));
            EXPECT_GT(f.p, 0.0);
        }
        const vt::Fit f = vt::diff({kNaN, 1.0, 2.0, 0.0, std::log(3.0)}, nullptr, n);
        EXPECT_TRUE(SameBits(f.loglik, 0.0));
        EXPECT_TRUE(std::isnan(f.p));
        EXPECT_EQ(f.sigma1, 1.0);
        EXPECT_TRUE(vt::LibmBits(f.sigma2, std::exp(std::log(3.0))));
        // a NaN theta does not reach an empty log-likelihood
        const vt::Fit g = vt::equal(likelihood_unres_equal_sigmas, {kNaN, kNaN, kNaN, kNaN}, nullptr, n);
        EXPECT_TRUE(SameBits(g.loglik, 0.0));
    }
}

// theta = 0 and x = {0}: both components are the standard normal.
TEST(LogLikelihood, OnePointStandardNormal) {
    const double x[] = {0.0};
    const struct {
        const char *name;
        vt::EqualSigmasFn fn;
        double p;
    } cases[] = {
        {"unres", likelihood_unres_equal_sigmas, 0.5},
        {"res1", likelihood_res1_equal_sigmas, 0.25},
        {"res2", likelihood_res2_equal_sigmas, 0.75},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const vt::Fit f = vt::equal(c.fn, {0.0, 0.0, 0.0, 0.0}, x, 1);
        EXPECT_TRUE(vt::LibmBits(f.loglik, kLogStdNormalAt0));
        EXPECT_TRUE(SameBits(f.p, c.p));
        EXPECT_TRUE(SameBits(f.sigma1, 1.0));
    }
    const vt::Fit f = vt::diff({0.0, 0.0, 0.0, 0.0, 0.0}, x, 1);
    EXPECT_TRUE(vt::LibmBits(f.loglik, kLogStdNormalAt0));
    EXPECT_TRUE(SameBits(f.p, 0.5));
}

// Equal means (and equal sigmas): the mixture is one normal whatever theta0.
TEST(LogLikelihood, EqualComponentsDoNotDependOnMixingParameter) {
    const std::vector<double> x = {-1.3, 0.2, 0.9, 2.75, 4.1, -0.05, 1.6};
    const int n = static_cast<int>(x.size());
    const double base = vt::equal(likelihood_unres_equal_sigmas, {0.0, 0.8, 0.8, 0.3}, x.data(), n).loglik;
    const double base2 = vt::diff({0.0, 0.8, 0.8, 0.3, 0.3}, x.data(), n).loglik;
    for (double t0 : {-700.0, -36.0, -2.5, 0.0, 0.7, 20.0, 709.0}) {
        SCOPED_TRACE(t0);
        EXPECT_NEAR(vt::equal(likelihood_unres_equal_sigmas, {t0, 0.8, 0.8, 0.3}, x.data(), n).loglik,
                    base, 1e-13 * std::fabs(base));
        EXPECT_NEAR(vt::diff({t0, 0.8, 0.8, 0.3, 0.3}, x.data(), n).loglik, base2,
                    1e-13 * std::fabs(base2));
    }
}

// The two-sigma outputs follow theta3 and theta4; swapping them and the means
// (and replacing p by 1 - p) describes the same mixture.
TEST(LogLikelihood, SwappedLogSigmasSwapOutputs) {
    const std::vector<double> x = {0.4, 1.1, 3.3, 5.0, 2.2};
    const vt::Fit a = vt::diff({0.0, 1.0, 4.0, std::log(0.5), std::log(2.0)}, x.data(), 5);
    const vt::Fit b = vt::diff({0.0, 4.0, 1.0, std::log(2.0), std::log(0.5)}, x.data(), 5);
    EXPECT_TRUE(vt::LibmBits(a.sigma1, std::exp(std::log(0.5))));
    EXPECT_TRUE(vt::LibmBits(a.sigma2, std::exp(std::log(2.0))));
    EXPECT_TRUE(SameBits(b.sigma1, a.sigma2));
    EXPECT_TRUE(SameBits(b.sigma2, a.sigma1));
    EXPECT_NEAR(a.loglik, b.loglik, 1e-13 * std::fabs(a.loglik));
}

// Non-finite outcomes, as IEEE arithmetic gives them; one row a case.
TEST(LogLikelihood, NonFiniteOutcomes) {
    const struct {
        const char *what;
        std::vector<double> theta;  // t, mu1, mu2, log sigma
        std::vector<double> x;
        double loglik;
    } cases[] = {
        {"both densities underflow: log 0", {0.0, 0.0, 1.0, 0.0}, {0.5, 1e6, 0.1}, -kInf},
        {"both densities just underflow: exp(-800), exp(-760.5)", {0.0, 0.0, 1.0, 0.0}, {0.5, 40.0}, -kInf},
        {"sigma underflows to 0: density NaN", {0.0, 0.0, 1.0, -800.0}, {0.5}, kNaN},
        {"sigma = +inf: density 0", {0.0, 0.0, 1.0, 800.0}, {0.5}, -kInf},
        {"tiny sigma, x on a mean: inf factor times 1", {0.0, 0.5, 0.5, -720.0}, {0.5}, kInf},
        {"tiny sigma, x off the means: inf times 0", {0.0, 0.5, 0.5, -720.0}, {0.6}, kNaN},
        {"-inf term then NaN term", {0.0, 0.0, 1.0, 0.0}, {1e6, kNaN}, kNaN},
        {"NaN mean", {0.0, kNaN, 1.0, 0.0}, {0.5}, kNaN},
        {"NaN mixing parameter", {kNaN, 0.0, 1.0, 0.0}, {0.5}, kNaN},
        {"NaN observation", {0.0, 0.0, 1.0, 0.0}, {0.5, kNaN, 0.7}, kNaN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.x.size());
        EXPECT_TRUE(SameBits(vt::equal(likelihood_unres_equal_sigmas, c.theta, c.x.data(), n).loglik,
                             c.loglik));
        const std::vector<double> t5 = {c.theta[0], c.theta[1], c.theta[2], c.theta[3], c.theta[3]};
        EXPECT_TRUE(SameBits(vt::diff(t5, c.x.data(), n).loglik, c.loglik));
    }
}

// An observation whose density's exponent is beyond exp's range: the density
// is +0.0, as exp gives it, whether or not the C runtime's exp is called for
// it. One observation at z standard deviations from both means (a common
// sigma of 1), so the log-likelihood is log(phi) = -z^2/2 - log sqrt(2 pi)
// while the density is a normal number, log(subnormal) near exp's end, and
// -inf past it; z^2/2 spans the cut-off 1075 ln 2 = 745.1332.
TEST(LogLikelihood, DensitiesAtTheEndOfExpsRange) {
    const double cut = 1075.0 * std::log(2.0);
    for (double half_z2 : {700.0, 708.0, 744.0, 745.0, 745.13, cut - 1e-9, cut + 1e-9, 745.2, 745.25, 745.3,
                           746.0, 800.0, 1e4, 1e300}) {
        SCOPED_TRACE(half_z2);
        const double z = std::sqrt(2.0 * half_z2);
        const double x[] = {z};
        const double loglik = vt::equal(likelihood_unres_equal_sigmas, {0.0, 0.0, 0.0, 0.0}, x, 1).loglik;
        // The module's own operations on the same operands: the exponent, its
        // exp from libm, the factor.
        const double u = (-0.5 * z) * z;
        const double f = (1.0 / (1.0 * vt::kSqrt2Pi)) * std::exp(u);
        const double expected = std::log(f * 0.5 + 0.5 * f);
        if (half_z2 > cut + 1e-6) {
            EXPECT_TRUE(SameBits(loglik, -kInf));
        } else if (half_z2 < 708.0) {
            EXPECT_NEAR(loglik, -half_z2 - std::log(vt::kSqrt2Pi), 1e-9 * half_z2);
        }
        if (vt::CrtExpUnderflowsFromFar()) EXPECT_TRUE(SameBits(loglik, expected));
    }
}

// The proportion: the quotient exp(t) / (exp(t) + 1), 1.0 where exp overflows.
TEST(LogLikelihood, MixingProportionLimits) {
    const double x[] = {0.0};
    const struct {
        double t, p;
    } cases[] = {
        {0.0, 0.5},
        {-746.0, 0.0},  // exp underflows: 0 / 1
        {-kInf, 0.0},
        {709.0, 1.0},   // finite exp: e / (e + 1) rounds to 1
        {709.782712893384, 1.0},
        {709.7827128933841, 1.0},  // exp overflows: the limit, not inf / inf
        {1e308, 1.0},
        {kInf, 1.0},
        {kNaN, kNaN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_TRUE(SameBits(vt::equal(likelihood_unres_equal_sigmas, {c.t, 0, 0, 0}, x, 1).p, c.p));
        EXPECT_TRUE(SameBits(vt::diff({c.t, 0, 0, 0, 0}, x, 1).p, c.p));
    }
    // the quotient form, not 1 / (1 + exp(-t)): they differ at t = 1.1
    const double e = std::exp(1.1);
    EXPECT_TRUE(vt::LibmBits(vt::equal(likelihood_unres_equal_sigmas, {1.1, 0, 0, 0}, x, 1).p, e / (e + 1.0)));
    EXPECT_NE(bits(e / (e + 1.0)), bits(1.0 / (1.0 + std::exp(-1.1))));
}

// ---- the two-mode interval ------------------------------------------------

TEST(TwoModeBounds, HalfAtOrBelowOne) {
    for (double d : {1.0, 0.999999, 0.5, 0.0, -0.0, -3.0, -kInf}) {
        SCOPED_TRACE(d);
        const vt::Bounds b = vt::bounds(d);
        EXPECT_TRUE(SameBits(b.lower, 0.5));
        EXPECT_TRUE(SameBits(b.upper, 0.5));
    }
}

TEST(TwoModeBounds, JustAboveOneStaysWithinAHairOfHalf) {
    for (double d : {1.000001, 1.0 + 1e-9, std::nextafter(1.0, 2.0)}) {
        SCOPED_TRACE(d);
        const vt::Bounds b = vt::bounds(d);
        EXPECT_LE(b.lower, 0.5);
        EXPECT_GE(b.upper, 0.5);
        EXPECT_NEAR(b.lower, 0.5, 1e-8);
        EXPECT_NEAR(b.upper, 0.5, 1e-8);
    }
    const vt::Bounds b = vt::bounds(1.000001);
    EXPECT_LT(b.lower, 0.5);
    EXPECT_GT(b.upper, 0.5);
}

// d = 2: A = (2 - sqrt 3)^2 e^(4 sqrt 3), in long double as an independent check.
TEST(TwoModeBounds, ClosedFormAtTwo) {
    const long double s3 = std::sqrt(3.0L);
    const long double a = (2.0L - s3) * (2.0L - s3) * std::exp(4.0L * s3);
    const vt::Bounds b = vt::bounds(2.0);
    EXPECT_NEAR(b.lower, static_cast<double>(1.0L / (a + 1.0L)), 4 * DBL_EPSILON * b.lower);
    EXPECT_NEAR(b.upper, static_cast<double>(a / (a + 1.0L)), 4 * DBL_EPSILON);
    EXPECT_NEAR(b.lower + b.upper, 1.0, 2 * DBL_EPSILON);
}

// Growing d: lower falls towards 0 and stays positive up to the overflow of
// the exponential (d > 18.851835684277173); upper rounds to 1 long before.
TEST(TwoModeBounds, LargeSeparationsAndOverflowLimits) {
    double previous = 0.5;
    for (double d = 1.01; d < 18.85; d *= 1.07) {
        const vt::Bounds b = vt::bounds(d);
        EXPECT_LT(b.lower, previous) << d;
        EXPECT_GT(b.lower, 0.0) << d;
        previous = b.lower;
    }
    EXPECT_EQ(vt::bounds(10.0).upper, 1.0);
    EXPECT_GT(vt::bounds(18.851835684277173).lower, 0.0);
    for (double d : {18.851835684277177, 19.0, 1e8, 1e200, DBL_MAX, kInf}) {
        SCOPED_TRACE(d);
        const vt::Bounds b = vt::bounds(d);
        EXPECT_TRUE(SameBits(b.lower, 0.0));
        EXPECT_TRUE(SameBits(b.upper, 1.0));
    }
    const vt::Bounds b = vt::bounds(kNaN);
    EXPECT_TRUE(std::isnan(b.lower));
    EXPECT_TRUE(std::isnan(b.upper));
}

// ---- the restricted log-likelihoods ----------------------------------------

TEST(RestrictedLogLikelihood, ProportionsAtSeparationTwo) {
    const double x[] = {0.3, -1.0, 2.2};
    const vt::Bounds b = vt::bounds(2.0);
    const vt::Fit r1 = vt::equal(likelihood_res1_equal_sigmas, {0.0, -2.0, 2.0, 0.0}, x, 3);
    const vt::Fit r2 = vt::equal(likelihood_res2_equal_sigmas, {0.0, -2.0, 2.0, 0.0}, x, 3);
    EXPECT_TRUE(SameBits(r1.p, 0.5 * b.lower));
    EXPECT_TRUE(SameBits(r2.p, 0.5 + 0.5 * b.upper));
    EXPECT_EQ(r1.sigma1, 1.0);
    // the restricted fit is the unrestricted one at the proportion it chose
    const double t1 = std::log(r1.p / (1.0 - r1.p));
    const vt::Fit u = vt::equal(likelihood_unres_equal_sigmas, {t1, -2.0, 2.0, 0.0}, x, 3);
    EXPECT_NEAR(u.loglik, r1.loglik, 1e-12 * std::fabs(u.loglik));
}

// The proportion reaches its end points in double precision, and inherits the
// limits of the proportion and of the bounds where an exponential overflows.
TEST(RestrictedLogLikelihood, EndPointsAndInheritedLimits) {
    const double x[] = {0.1};
    const double lower = vt::bounds(2.0).lower;
    const double upper = vt::bounds(2.0).upper;
    const struct {
        const char *what;
        std::vector<double> theta;
        double p1, p2;  // res1, res2
    } cases[] = {
        {"w rounds to 1", {40.0, -2.0, 2.0, 0.0}, lower, 1.0},
        {"exp(t0) overflows", {1000.0, -2.0, 2.0, 0.0}, lower, 1.0},
        {"exp(t0) underflows", {-1000.0, -2.0, 2.0, 0.0}, 0.0, upper},
        {"bounds overflow: d = 100", {0.0, -100.0, 100.0, 0.0}, 0.0, 1.0},
        {"infinite d: sigma = 0, distinct means", {0.0, -1.0, 1.0, -800.0}, 0.0, 1.0},
        {"NaN d: sigma = 0, equal means", {0.0, 1.0, 1.0, -800.0}, kNaN, kNaN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(SameBits(vt::equal(likelihood_res1_equal_sigmas, c.theta, x, 1).p, c.p1));
        EXPECT_TRUE(SameBits(vt::equal(likelihood_res2_equal_sigmas, c.theta, x, 1).p, c.p2));
    }
    EXPECT_TRUE(std::isnan(vt::equal(likelihood_res1_equal_sigmas, {0.0, 1.0, 1.0, -800.0}, x, 1).loglik));
}

// Over a grid of theta, res1 never puts p above p_lower nor res2 below p_upper.
TEST(RestrictedLogLikelihood, ProportionsNeverCrossTheirBound) {
    const double x[] = {0.0};
    for (double t0 = -40.0; t0 <= 40.0; t0 += 0.73) {
        for (double sep = 0.0; sep <= 45.0; sep += 0.37) {
            for (double ls : {-1.1, 0.0, 0.6}) {
                const std::vector<double> theta = {t0, -sep / 2, sep / 2, ls};
                const double sigma = std::exp(ls);
                const vt::Bounds b = vt::bounds(std::fabs(theta[1] - theta[2]) / (sigma + sigma));
                const double p1 = vt::equal(likelihood_res1_equal_sigmas, theta, x, 1).p;
                const double p2 = vt::equal(likelihood_res2_equal_sigmas, theta, x, 1).p;
                ASSERT_LE(p1, b.lower) << t0 << " " << sep << " " << ls;
                ASSERT_GE(p2, b.upper) << t0 << " " << sep << " " << ls;
                ASSERT_LE(p1, 0.5 + DBL_EPSILON);
                ASSERT_GE(p2, 0.5 - DBL_EPSILON);
            }
        }
    }
}

}  // namespace
