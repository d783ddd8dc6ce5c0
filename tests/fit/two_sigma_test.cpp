// The two-mode interval of a two-sigma mixture and the restricted families
// built on it. The module is loaded by path (argv[1]) through vhf::load_module,
// as the engine loads it.
//
// Expected values come from outside the code under test: the closed form of
// the common-sigma interval, the closed form of mu0 in long double, a search
// for the extremes of log g in long double that never uses the cubic, and
// counts of the modes of the density on a fine grid.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "module.hpp"
#include "two_sigma.hpp"
#include "test_main.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
using ld = long double;

std::string g_module_path;

const vhf::Module &mod() {
    static const vhf::Module m = vhf::load_module(g_module_path);
    return m;
}

// mu0(r) by its closed form in long double.
ld mu0_ref(ld r) {
    const ld r2 = r * r, r4 = r2 * r2, r6 = r4 * r2;
    const ld q = r4 - r2 + 1;
    return std::sqrt(2 * q * std::sqrt(q) - (2 * r6 - 3 * r4 - 3 * r2 + 2)) / r;
}

ld log_g_ref(ld z, ld b, ld a) {
    return std::log((b - z) / (a * a * a * z)) + z * z / 2 - (z - b) * (z - b) / (2 * a * a);
}

// The local minimum and maximum of log g on (0, b), found without the cubic:
// log g on a grid, the first interior grid minimum and the grid maximum after
// it, each refined by golden section on its two neighbouring cells. The grid
// is dense at both ends (z = b (1 - cos(pi k / m)) / 2), where the extremes
// sit when b is large: about a^2 / b from 0 and 1 / b from b.
struct RefLogOdds {
    bool found;
    ld lmin, lmax;
};

RefLogOdds log_odds_ref(ld b, ld a) {
    const int m = 20000;
    const ld pi = std::acos(-1.0L);
    std::vector<ld> z(m + 1), v(m + 1);
    for (int k = 0; k <= m; ++k) z[k] = b * (1 - std::cos(pi * k / m)) / 2;
    for (int k = 1; k < m; ++k) v[k] = log_g_ref(z[k], b, a);
    auto refine = [&](int k, bool maximum) {
        ld lo = z[k - 1], hi = z[k + 1];
        const ld phi = (std::sqrt(5.0L) - 1) / 2;
        for (int i = 0; i < 200; ++i) {
            const ld x1 = hi - phi * (hi - lo), x2 = lo + phi * (hi - lo);
            const ld f1 = log_g_ref(x1, b, a), f2 = log_g_ref(x2, b, a);
            if ((f1 < f2) != maximum) hi = x2; else lo = x1;
        }
        return log_g_ref((lo + hi) / 2, b, a);
    };
    int kmin = 0, kmax = 0;
    for (int k = 2; k + 1 < m && kmin == 0; ++k)
        if (v[k] <= v[k - 1] && v[k] < v[k + 1]) kmin = k;
    for (int k = kmin + 1; kmin != 0 && k + 1 < m && kmax == 0; ++k)
        if (v[k] >= v[k - 1] && v[k] > v[k + 1]) kmax = k;
    if (kmin == 0 || kmax == 0) return {false, 0, 0};
    return {true, refine(kmin, false), refine(kmax, true)};
}

ld logistic_ref(ld L) { return 1 / (1 + std::exp(-L)); }

// Relative closeness that stays meaningful for subnormal values, whose
// spacing is fixed: a few of the smallest steps are allowed besides rel.
::testing::AssertionResult Close(double got, ld want, double rel) {
    const ld err = std::fabs(static_cast<ld>(got) - want);
    if (err <= rel * std::fabs(want) + 4 * static_cast<ld>(DBL_TRUE_MIN))
        return ::testing::AssertionSuccess();
    char buf[160];
    std::snprintf(buf, sizeof buf, "got %.17g, want %.20Lg (relative error %.3Lg)", got, want,
                  want != 0 ? err / std::fabs(want) : err);
    return ::testing::AssertionFailure() << buf;
}

double normal_pdf(double x, double mu, double s) {
    const double z = (x - mu) / s;
    return std::exp(-0.5 * z * z) / (s * 2.5066282746310002);
}

// The number of modes of p N(mu1, s1^2) + r N(mu2, s2^2), r the complement of
// p given on its own (so that r keeps its digits when p is near 1), counted
// as strict local maxima on a grid of 200,001 points after runs of equal
// values are merged. Every stationary point lies between the two means (the
// two terms of the derivative share a sign outside), so the grid spans the
// means and one left standard deviation beyond each.
int count_modes(double p, double r, double mu1, double mu2, double s1, double s2) {
    const int n = 200001;
    const double s_left = mu1 <= mu2 ? s1 : s2;
    const double lo = std::fmin(mu1, mu2) - s_left, hi = std::fmax(mu1, mu2) + s_left;
    std::vector<double> f;
    f.reserve(n);
    for (int i = 0; i < n; ++i) {
        const double x = lo + (hi - lo) * i / (n - 1);
        const double v = p * normal_pdf(x, mu1, s1) + r * normal_pdf(x, mu2, s2);
        if (f.empty() || v != f.back()) f.push_back(v);
    }
    int modes = 0;
    for (size_t i = 1; i + 1 < f.size(); ++i)
        if (f[i] > f[i - 1] && f[i] > f[i + 1]) ++modes;
    return modes;
}

// The proportion of log odds L, for the probes of the mode counts.
double logistic(double L) {
    return L >= 0 ? 1 / (1 + std::exp(-L)) : std::exp(L) / (1 + std::exp(L));
}

const double kRatios[] = {0.2, 0.5, 0.8, 1.25, 2.0, 5.0};

// ---- the two-mode interval of q ------------------------------------------

// With a = 1 the cubic loses its cubic term and the interval must be the
// common-sigma one at d = b / 2: the closed form, and the module's own
// p_grenzen_equal_sigmas. The closed form's condition number grows like
// 2 d u (the exponent of A), hence the tolerance's factor.
TEST(TwoModeInterval, CommonSigmaIsTheClosedForm) {
    for (double d : {1.000001, 1.001, 1.1, 1.5, 2.0, 3.0, 5.0, 10.0, 18.0}) {
        SCOPED_TRACE("d = " + std::to_string(d));
        const ld u = std::sqrt(static_cast<ld>(d) * d - 1);
        const ld A = (d - u) * (d - u) * std::exp(2 * d * u);
        const vhf::TwoModeInterval iv = vhf::two_mode_interval(mod(), 2 * d, 1.0);
        ASSERT_TRUE(iv.exists);
        const double rel = 1e-13 * (1 + static_cast<double>(2 * d * u));
        EXPECT_TRUE(Close(iv.lower, 1 / (A + 1), rel));
        EXPECT_TRUE(Close(iv.upper, A / (A + 1), rel));
        double lo, hi;
        mod().p_grenzen(&d, &lo, &hi);
        EXPECT_TRUE(Close(iv.lower, lo, rel));
        EXPECT_TRUE(Close(iv.upper, hi, rel));
    }
    // d = 25: the true ends are e^-1228 from 0 and 1; the nearest doubles
    // are 0 and 1, and the interval (0, 1) holds every double proportion.
    const vhf::TwoModeInterval far = vhf::two_mode_interval(mod(), 50.0, 1.0);
    EXPECT_TRUE(far.exists);
    EXPECT_EQ(far.lower, 0.0);
    EXPECT_EQ(far.upper, 1.0);
}

// The ends against the extremes of log g found by search, and the interval
// against the modes the density has: two just inside each end, one just
// outside, in both labellings of the components (component 1 left or right).
TEST(TwoModeInterval, EndsAreWhereTheModeCountChanges) {
    const double step = 1e-3;  // in the log odds: the odds move by 0.1%
    for (double a : kRatios) {
        for (double factor : {1.02, 1.5, 3.0, 10.0}) {
            const double b = static_cast<double>(mu0_ref(a)) * factor;
            SCOPED_TRACE("a = " + std::to_string(a) + ", b = " + std::to_string(b));
            const vhf::TwoModeInterval iv = vhf::two_mode_interval(mod(), b, a);
            ASSERT_TRUE(iv.exists);
            const RefLogOdds ref = log_odds_ref(b, a);
            ASSERT_TRUE(ref.found);
            // log g carries an absolute error of about eps b^2 / 2 (its
            // quadratic terms); the ends inherit it as a relative one.
            const double rel = 1e-14 * (1 + b * b);
            EXPECT_TRUE(Close(iv.lower, logistic_ref(ref.lmin), rel));
            EXPECT_TRUE(Close(iv.upper, logistic_ref(ref.lmax), rel));

            // Natural units: left component N(-1.3, 0.7^2), right N(-1.3 + 0.7 b, (0.7 a)^2).
            const double muL = -1.3, sL = 0.7, muR = muL + sL * b, sR = sL * a;
            for (bool first_left : {true, false}) {
                SCOPED_TRACE(first_left ? "component 1 left" : "component 1 right");
                const double mu1 = first_left ? muL : muR, s1 = first_left ? sL : sR;
                const double mu2 = first_left ? muR : muL, s2 = first_left ? sR : sL;
                const vhf::TwoSigmaBounds bd = vhf::two_sigma_bounds(mod(), mu1, mu2, s1, s2);
                const vhf::TwoSigmaBounds sw = vhf::two_sigma_bounds(mod(), mu2, mu1, s2, s1);
                ASSERT_TRUE(bd.exists && sw.exists);
                // Log odds of the ends; 1 - p_lower is the other labelling's
                // p_upper, kept with its digits where p_lower is near 1.
                const double l_lo = std::log(bd.p_lower) - std::log(sw.p_upper);
                const double l_hi = std::log(bd.p_upper) - std::log(sw.p_lower);
                ASSERT_LT(l_lo, l_hi);
                const double inward = std::fmin(step, 0.1 * (l_hi - l_lo));
                const struct {
                    double L;
                    int modes;
                } probes[] = {{l_lo - step, 1}, {l_lo + inward, 2},
                              {l_hi - inward, 2}, {l_hi + step, 1}};
                for (const auto &pr : probes)
                    EXPECT_EQ(count_modes(logistic(pr.L), logistic(-pr.L), mu1, mu2, s1, s2),
                              pr.modes)
                        << "log odds " << pr.L << " (ends " << l_lo << ", " << l_hi << ")";
            }
        }
    }
}

// At or below mu0(a) no proportion gives two modes: no interval, and one
// mode on the grid for proportions swept across (0, 1), through the value
// where the two modes appear just above mu0. Just above, the interval exists.
TEST(TwoModeInterval, NoneAtOrBelowMu0) {
    for (double a : {0.2, 0.5, 0.8, 1.0, 1.25, 2.0, 5.0}) {
        SCOPED_TRACE("a = " + std::to_string(a));
        const double m0 = static_cast<double>(mu0_ref(a));
        const double below = m0 * (1 - 1e-3);
        const vhf::TwoModeInterval iv = vhf::two_mode_interval(mod(), below, a);
        EXPECT_FALSE(iv.exists);
        EXPECT_TRUE(std::isnan(iv.lower) && std::isnan(iv.upper));
        // Within 1e-9 (relative) of mu0 on either side the cubic decides as
        // the closed form of mu0 does.
        EXPECT_FALSE(vhf::two_mode_interval(mod(), m0 * (1 - 1e-9), a).exists);
        const vhf::TwoModeInterval birth = vhf::two_mode_interval(mod(), m0 * (1 + 1e-9), a);
        ASSERT_TRUE(birth.exists);
        // The sweep, and the log odds at which the modes are born above mu0,
        // where a flat shoulder is nearest to a second mode.
        std::vector<double> sweep;
        for (double L = -12; L <= 12; L += 0.5) sweep.push_back(L);
        const double born = std::log(birth.lower) - std::log1p(-birth.lower);
        for (double dl : {-0.05, 0.0, 0.05}) sweep.push_back(born + dl);
        for (double L : sweep)
            EXPECT_EQ(count_modes(logistic(L), logistic(-L), 0.0, below, 1.0, a), 1)
                << "log odds " << L;
    }
}

// Just above mu0 the min and max of g are born together (a cusp): the width
// of the interval in the log odds grows like (b - mu0)^(3/2), so 100 times
// closer to mu0 is 1000 times narrower, up to relative corrections O(b - mu0).
TEST(TwoModeInterval, WidthNearMu0IsACusp) {
    for (double a : {0.2, 0.5, 0.8, 1.0, 1.25, 2.0, 5.0}) {
        SCOPED_TRACE("a = " + std::to_string(a));
        const ld m0 = mu0_ref(a);
        auto width = [&](double eps) {
            const double b = static_cast<double>(m0 * (1 + static_cast<ld>(eps)));
            const vhf::TwoSigmaBounds left = vhf::two_sigma_bounds(mod(), 0.0, b, 1.0, a);
            const vhf::TwoSigmaBounds right = vhf::two_sigma_bounds(mod(), b, 0.0, a, 1.0);
            EXPECT_TRUE(left.exists && right.exists);
            return (std::log(left.p_upper) - std::log(right.p_lower)) -
                   (std::log(left.p_lower) - std::log(right.p_upper));
        };
        EXPECT_NEAR(width(1e-4) / width(1e-6), 1000.0, 10.0);
    }
}

// Far apart, g overflows (b above about 38) and the ends approach 0 and 1.
// The end that stays a normal double is checked against the search; the
// other is the nearest double, 0 or 1.
TEST(TwoModeInterval, FarApartWhereGOverflows) {
    const struct {
        double b, a;
    } cases[] = {{40.0, 5.0}, {40.0, 2.0}, {60.0, 5.0}, {150.0, 5.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE("a = " + std::to_string(c.a) + ", b = " + std::to_string(c.b));
        const RefLogOdds ref = log_odds_ref(c.b, c.a);
        ASSERT_TRUE(ref.found);
        ASSERT_GT(ref.lmax, std::log(static_cast<ld>(DBL_MAX)));  // g(z2) overflows
        const vhf::TwoModeInterval iv = vhf::two_mode_interval(mod(), c.b, c.a);
        ASSERT_TRUE(iv.exists);
        EXPECT_TRUE(Close(iv.lower, logistic_ref(ref.lmin), 1e-14 * (1 + c.b * c.b)));
        EXPECT_EQ(iv.upper, 1.0);
    }
    for (double a : {0.2, 1.0, 5.0}) {
        for (double b : {1e3, 1e6, 1e100, kInf, -1e6}) {
            const vhf::TwoModeInterval iv = vhf::two_mode_interval(mod(), b, a);
            EXPECT_TRUE(iv.exists) << "a = " << a << ", b = " << b;
            EXPECT_EQ(iv.lower, 0.0);
            EXPECT_EQ(iv.upper, 1.0);
        }
    }
}

// Above a = 2000 calc_mu0_func returns the constant 2.598449, above the true
// threshold (3 sqrt(3) / 2 + O(1/a^2)); between the two the interval exists,
// and a = 1e-3, where the closed form loses half its digits, still gets its
// interval just above the true mu0.
TEST(TwoModeInterval, DecidedByTheCubicNotTheMu0Constant) {
    const double a = 2500.0;
    double module_mu0;
    mod().mu0(&a, &module_mu0);
    const double b = static_cast<double>((mu0_ref(a) + module_mu0) / 2);
    ASSERT_LT(b, module_mu0);
    const vhf::TwoModeInterval iv = vhf::two_mode_interval(mod(), b, a);
    EXPECT_TRUE(iv.exists);
    const RefLogOdds ref = log_odds_ref(b, a);
    ASSERT_TRUE(ref.found);
    EXPECT_TRUE(Close(iv.lower, logistic_ref(ref.lmin), 1e-9));
    EXPECT_TRUE(Close(iv.upper, logistic_ref(ref.lmax), 1e-9));

    const double small = 1e-3, m0_small = static_cast<double>(mu0_ref(small));
    EXPECT_TRUE(vhf::two_mode_interval(mod(), m0_small * 1.01, small).exists);
    EXPECT_FALSE(vhf::two_mode_interval(mod(), m0_small * 0.99, small).exists);
}

TEST(TwoModeInterval, SpecialCases) {
    const struct {
        const char *what;
        double b, a;
    } none[] = {
        {"common mean", 0.0, 2.0},  {"NaN b", kNaN, 2.0},     {"NaN a", 3.0, kNaN},
        {"a = 0", 3.0, 0.0},        {"negative a", 3.0, -2.0}, {"a = inf", 3.0, kInf},
        {"cubic overflows", 1e200, 1.0},
        // the right mode lies about a = 1e-60 below b, within an ulp of it:
        // log g there cannot be had from any double z
        {"unresolvable spike", 3.0, 1e-60},
    };
    for (const auto &c : none) {
        const vhf::TwoModeInterval iv = vhf::two_mode_interval(mod(), c.b, c.a);
        EXPECT_FALSE(iv.exists) << c.what;
        EXPECT_TRUE(std::isnan(iv.lower) && std::isnan(iv.upper)) << c.what;
    }
    // A negative b is the mirror image: the same interval of q.
    const vhf::TwoModeInterval pos = vhf::two_mode_interval(mod(), 4.0, 1.5);
    const vhf::TwoModeInterval neg = vhf::two_mode_interval(mod(), -4.0, 1.5);
    EXPECT_TRUE(pos.exists && neg.exists);
    EXPECT_EQ(pos.lower, neg.lower);
    EXPECT_EQ(pos.upper, neg.upper);
}

// ---- the interval of p and the restricted families -----------------------

// Relabelling the components maps p to 1 - p: the ends swap and reflect.
// Shifting and scaling both components together changes nothing.
TEST(TwoSigmaBounds, RelabellingAndAffineInvariance) {
    const struct {
        double mu1, mu2, s1, s2;
    } cases[] = {
        {0.0, 3.0, 1.0, 2.0},   {0.0, 3.0, 2.0, 1.0},    {-1.0, 0.8, 0.3, 0.15},
        {5.0, -2.0, 1.0, 4.0},  {0.0, 30.0, 1.0, 5.0},   {0.0, 1.0, 1.0, 1.0},
        {2.0, 2.0, 1.0, 3.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.mu1) + ", " + std::to_string(c.mu2) + ", " +
                     std::to_string(c.s1) + ", " + std::to_string(c.s2));
        const vhf::TwoSigmaBounds bd = vhf::two_sigma_bounds(mod(), c.mu1, c.mu2, c.s1, c.s2);
        const vhf::TwoSigmaBounds sw = vhf::two_sigma_bounds(mod(), c.mu2, c.mu1, c.s2, c.s1);
        EXPECT_EQ(bd.exists, sw.exists);
        EXPECT_LE(bd.p_lower, bd.p_upper);
        // logistic(-L) and 1 - logistic(L) differ by rounding only.
        EXPECT_NEAR(sw.p_lower, 1 - bd.p_upper, 2 * DBL_EPSILON);
        EXPECT_NEAR(sw.p_upper, 1 - bd.p_lower, 2 * DBL_EPSILON);
        const vhf::TwoSigmaBounds moved = vhf::two_sigma_bounds(
            mod(), 7.0 - 2.5 * c.mu1, 7.0 - 2.5 * c.mu2, 2.5 * c.s1, 2.5 * c.s2);
        EXPECT_EQ(moved.exists, bd.exists);
        EXPECT_TRUE(Close(moved.p_lower, bd.p_lower, 1e-12));
        EXPECT_TRUE(Close(moved.p_upper, bd.p_upper, 1e-12));
    }
}

TEST(TwoSigmaBounds, SpecialCases) {
    const struct {
        const char *what;
        double mu1, mu2, s1, s2;
        bool nan;  // invalid (NaN ends) rather than one mode for every p (0.5)
    } cases[] = {
        {"below mu0", 0.0, 2.0, 1.0, 1.3, false}, {"common mean", 1.0, 1.0, 1.0, 0.2, false},
        {"NaN mean", kNaN, 1.0, 1.0, 1.0, true},  {"infinite mean", 0.0, kInf, 1.0, 1.0, true},
        {"s1 = 0", 0.0, 3.0, 0.0, 1.0, true},     {"negative s2", 0.0, 3.0, 1.0, -1.0, true},
        {"infinite s2", 0.0, 3.0, 1.0, kInf, true}, {"NaN s1", 0.0, 3.0, kNaN, 1.0, true},
        {"ratio overflows", 0.0, 3.0, 1e-300, 1e300, true},
    };
    for (const auto &c : cases) {
        const vhf::TwoSigmaBounds bd = vhf::two_sigma_bounds(mod(), c.mu1, c.mu2, c.s1, c.s2);
        EXPECT_FALSE(bd.exists) << c.what;
        if (c.nan) {
            EXPECT_TRUE(std::isnan(bd.p_lower) && std::isnan(bd.p_upper)) << c.what;
            EXPECT_TRUE(std::isnan(vhf::restricted_p(bd, false, 0.5))) << c.what;
            EXPECT_TRUE(std::isnan(vhf::restricted_p(bd, true, 0.5))) << c.what;
        } else {
            EXPECT_EQ(bd.p_lower, 0.5) << c.what;
            EXPECT_EQ(bd.p_upper, 0.5) << c.what;
        }
    }
}

// The families stay outside the interval for every w in [0, 1] and reach its
// ends and the ends of (0, 1) at w = 0 and w = 1.
TEST(RestrictedP, StaysOutsideAndReachesTheEnds) {
    const struct {
        double mu1, mu2, s1, s2;
    } cases[] = {
        {0.0, 3.0, 1.0, 2.0},  {3.0, 0.0, 2.0, 1.0}, {0.0, 1.2, 1.0, 0.2},
        {0.0, 2.0, 1.0, 1.3},  {0.0, 1e6, 1.0, 1.0},
    };
    const double ws[] = {0.0, DBL_TRUE_MIN, 1e-300, 1e-9, 0.25, 0.5, 0.75,
                         1 - 1e-9, 1 - DBL_EPSILON / 2, 1.0};
    for (const auto &c : cases) {
        const vhf::TwoSigmaBounds bd = vhf::two_sigma_bounds(mod(), c.mu1, c.mu2, c.s1, c.s2);
        for (double w : ws) {
            const double below = vhf::restricted_p(bd, false, w);
            const double above = vhf::restricted_p(bd, true, w);
            EXPECT_TRUE(0 <= below && below <= bd.p_lower) << "w = " << w;
            EXPECT_TRUE(bd.p_upper <= above && above <= 1) << "w = " << w;
        }
        EXPECT_EQ(vhf::restricted_p(bd, false, 0.0), 0.0);
        EXPECT_EQ(vhf::restricted_p(bd, false, 1.0), bd.p_lower);
        EXPECT_EQ(vhf::restricted_p(bd, true, 0.0), bd.p_upper);
        EXPECT_EQ(vhf::restricted_p(bd, true, 1.0), 1.0);
    }
}

// With one sigma for both components the families are the module's
// common-sigma ones: p from likelihood_res1/res2_equal_sigmas at the same
// theta, exactly where d <= 1 (ends 0.5 in both) and to the closed form's
// rounding above.
TEST(RestrictedP, CommonSigmaMatchesTheModule) {
    const struct {
        double mu1, mu2, log_s;
    } cases[] = {{0.0, 1.5, 0.0}, {0.0, 2.0, 0.0}, {1.0, -2.0, 0.0}, {0.0, 3.0, -0.2},
                 {4.0, 0.0, 0.3}, {0.0, 12.0, 0.0}};
    for (const auto &c : cases) {
        const double s = std::exp(c.log_s);
        const vhf::TwoSigmaBounds bd = vhf::two_sigma_bounds(mod(), c.mu1, c.mu2, s, s);
        const double d = std::fabs(c.mu1 - c.mu2) / (s + s);
        EXPECT_EQ(bd.exists, d > 1);
        for (double t : {-30.0, -2.0, 0.0, 1.5, 30.0}) {
            const double theta[4] = {t, c.mu1, c.mu2, c.log_s};
            const double x = 0.0;
            const int n = 1;
            double ll, p_below, p_above, sigma;
            mod().res1_equal(theta, &x, &ll, &n, &p_below, &sigma);
            mod().res2_equal(theta, &x, &ll, &n, &p_above, &sigma);
            const double w = std::exp(t) / (std::exp(t) + 1);
            const double rel = d > 1 ? 1e-12 : 0.0;
            EXPECT_TRUE(Close(vhf::restricted_p(bd, false, w), p_below, rel))
                << "d " << d << " t " << t;
            EXPECT_TRUE(Close(vhf::restricted_p(bd, true, w), p_above, rel))
                << "d " << d << " t " << t;
        }
    }
}

// The cusp curve a search of the restricted families walks on: b0 against
// the closed form of mu0 in long double (its derivatives by central
// differences of that form), the log odds against the extremes of log g just
// above b0, where the interval has nearly closed onto the double root, and
// the module's interval absent just below b0 and present just above it.
TEST(CuspCurve, IsWhereTheIntervalCloses) {
    for (double alpha : {-3.0, -1.5, -0.9, -0.2, 0.0, 0.3, 0.7, 1.5, 3.0}) {
        SCOPED_TRACE(alpha);
        const vhf::CuspCurve c = vhf::cusp_curve(alpha);
        ASSERT_TRUE(c.ok);
        const ld a = std::exp(static_cast<ld>(alpha)), h = 1e-4L;
        const ld b0 = mu0_ref(a);
        const ld up = mu0_ref(std::exp(static_cast<ld>(alpha) + h));
        const ld down = mu0_ref(std::exp(static_cast<ld>(alpha) - h));
        EXPECT_NEAR(c.b, static_cast<double>(b0), 1e-12 * static_cast<double>(b0));
        EXPECT_NEAR(c.db, static_cast<double>((up - down) / (2 * h)), 1e-6 * (1 + std::fabs(c.db)));
        EXPECT_NEAR(c.ddb, static_cast<double>((up - 2 * b0 + down) / (h * h)),
                    1e-4 * (1 + std::fabs(c.ddb)));
        const RefLogOdds ref = log_odds_ref(b0 * (1 + 1e-6L), a);
        ASSERT_TRUE(ref.found);
        EXPECT_NEAR(c.lq, static_cast<double>(ref.lmin), 1e-6 * (1 + std::fabs(c.lq)));
        EXPECT_NEAR(c.lq, static_cast<double>(ref.lmax), 1e-6 * (1 + std::fabs(c.lq)));
        const double ad = static_cast<double>(a);
        EXPECT_FALSE(vhf::two_mode_interval(mod(), c.b * (1 - 1e-6), ad).exists);
        const vhf::TwoModeInterval in = vhf::two_mode_interval(mod(), c.b * (1 + 1e-6), ad);
        ASSERT_TRUE(in.exists);
        const double q = 1 / (1 + std::exp(-c.lq));
        EXPECT_NEAR(in.lower, q, 1e-6);
        EXPECT_NEAR(in.upper, q, 1e-6);
    }
    // a = 1: b0 = 2 and the double root at q = 1/2 (the common-sigma d = 1).
    const vhf::CuspCurve one = vhf::cusp_curve(0.0);
    EXPECT_NEAR(one.b, 2.0, 1e-14);
    EXPECT_NEAR(one.lq, 0.0, 1e-14);
    EXPECT_FALSE(vhf::cusp_curve(kInf).ok);
    EXPECT_FALSE(vhf::cusp_curve(kNaN).ok);
}

}  // namespace

VARNHOLT_TEST_MAIN("PATH-OF-THE-MODULE", g_module_path)
