// The pieces behind the Newton searches and the large-sample evaluation:
// the engine's derivative pass against finite differences of the module's
// log-likelihood, the edge searches against a dense one-dimensional
// profile, the engine's penalty against the module's, and the blocked
// evaluation against the thread count. The module is loaded by path (argv[1]).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mixture.hpp"
#include "families.hpp"
#include "loglik_derivatives.hpp"
#include "newton.hpp"
#include "data_fits.hpp"
#include "models.hpp"
#include "modes.hpp"
#include "options.hpp"
#include "parallel.hpp"
#include "rng.hpp"
#include "starts.hpp"
#include "two_sigma.hpp"

namespace {

std::string g_module_path;

const vhf::Module &mod() {
    static const vhf::Module m = vhf::load_module(g_module_path);
    return m;
}

std::vector<double> sample(const vhf::Mixture &m, int n, std::uint64_t seed) {
    vhf::Rng rng(seed, 0);
    std::vector<double> x(static_cast<size_t>(n));
    for (double &v : x) v = vhf::draw(rng, m);
    return x;
}

// A two-sigma search of x as a data fit sets it up: the sorted values, the
// sd, the box from the range and sd, the penalised objective (on x, which
// must outlive it).
struct TwoSigmaProblem {
    std::vector<double> sorted;
    double sd;
    vhf::Box box;
    vhf::Objective o;
};

TwoSigmaProblem two_sigma_problem(const std::vector<double> &x) {
    const int n = static_cast<int>(x.size());
    TwoSigmaProblem t{x, 0, {}, {&mod(), x.data(), n, &vhf::family_row(VHF_FAMILY_TWO_SIGMA),
                                 1.0 / std::sqrt(n)}};
    std::sort(t.sorted.begin(), t.sorted.end());
    const double m = vhf::mean_of(x.data(), x.data() + n);
    t.sd = std::sqrt(vhf::var_of(x.data(), x.data() + n, m));
    t.box = vhf::make_box(t.sorted.front(), t.sorted.back(), t.sd);
    t.o.variance = vhf::penalty_variance(x.data(), n);
    return t;
}

double module_loglik(const std::vector<double> &x, const double th[4]) {
    double ll, p, s;
    int n = static_cast<int>(x.size());
    mod().unres_equal(th, x.data(), &ll, &n, &p, &s);
    return ll;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Gradient and Hessian against central differences of the module's
// log-likelihood (step h: errors O(h^2) from the curvature, O(eps |L| / h)
// from rounding; h = 1e-4 keeps both near 1e-7 relative here), at points
// balanced, lopsided, overlapping and far apart.
TEST(Derivatives, MatchFiniteDifferencesOfTheModule) {
    struct Case { vhf::Mixture gen; double th[4]; } cases[] = {
        {{0.4, 0, 3, 1, 1}, {-0.3, 0.1, 2.8, 0.05}},
        {{0.1, 0, 4, 1, 1}, {-2.5, -0.3, 4.2, -0.1}},
        {{0.5, 0, 0.5, 1, 1}, {0.2, -0.4, 0.7, 0.02}},
        {{0.7, -5, 5, 0.5, 0.5}, {1.0, -5.1, 4.9, -0.6}},
    };
    const double h = 1e-4;
    // 500 in fours only; 3 and 130 with one to three observations after the last four.
    for (int n : {3, 130, 500})
    for (const Case &c : cases) {
        std::vector<double> x = sample(c.gen, n, 3);
        vhf::Derivatives d;
        ASSERT_TRUE(vhf::mixture_derivatives(x.data(), n, c.th[0], c.th[1], c.th[2], c.th[3], d));
        const double f0 = module_loglik(x, c.th);
        EXPECT_NEAR(d.value, f0, 1e-10 * std::fabs(f0));
        for (int i = 0; i < 4; ++i) {
            double a[4], b[4];
            std::memcpy(a, c.th, sizeof a);
            std::memcpy(b, c.th, sizeof b);
            a[i] += h;
            b[i] -= h;
            const double gi = (module_loglik(x, a) - module_loglik(x, b)) / (2 * h);
            EXPECT_NEAR(d.g[i], gi, 1e-5 * (1 + std::fabs(gi))) << "gradient " << i;
            for (int j = 0; j < 4; ++j) {
                double pp[4], pm[4], mp[4], mm[4];
                for (int k = 0; k < 4; ++k) pp[k] = pm[k] = mp[k] = mm[k] = c.th[k];
                pp[i] += h; pp[j] += h;
                pm[i] += h; pm[j] -= h;
                mp[i] -= h; mp[j] += h;
                mm[i] -= h; mm[j] -= h;
                const double hij = (module_loglik(x, pp) - module_loglik(x, pm) - module_loglik(x, mp) +
                                    module_loglik(x, mm)) / (4 * h * h);
                EXPECT_NEAR(d.h[i][j], hij, 2e-3 * (1 + std::fabs(hij))) << "Hessian " << i << "," << j;
            }
        }
    }
}

// Central differences of f at th in n coordinates: gradient and Hessian.
template <int N, typename F>
void central_differences(F f, const double (&th)[N], double h, double (&g)[N], double (&hs)[N][N]) {
    for (int i = 0; i < N; ++i) {
        double a[N], b[N];
        for (int k = 0; k < N; ++k) a[k] = b[k] = th[k];
        a[i] += h;
        b[i] -= h;
        g[i] = (f(a) - f(b)) / (2 * h);
        for (int j = 0; j < N; ++j) {
            double pp[N], pm[N], mp[N], mm[N];
            for (int k = 0; k < N; ++k) pp[k] = pm[k] = mp[k] = mm[k] = th[k];
            pp[i] += h; pp[j] += h;
            pm[i] += h; pm[j] -= h;
            mp[i] -= h; mp[j] += h;
            mm[i] -= h; mm[j] -= h;
            hs[i][j] = (f(pp) - f(pm) - f(mp) + f(mm)) / (4 * h * h);
        }
    }
}

// The two-sigma pass against central differences of the module's
// two-sigma log-likelihood, at balanced, lopsided and unequal-width points.
TEST(Derivatives, TwoSigmasMatchFiniteDifferencesOfTheModule) {
    struct Case { vhf::Mixture gen; double th[5]; } cases[] = {
        {{0.4, 0, 3, 1, 0.5}, {-0.3, 0.1, 2.8, 0.05, -0.6}},
        {{0.1, 0, 4, 1, 2}, {-2.5, -0.3, 4.2, -0.1, 0.7}},
        {{0.5, 0, 0.5, 1, 1}, {0.2, -0.4, 0.7, 0.02, 0.1}},
        {{0.97, 0, 3, 1, 0.2}, {3.0, 0.0, 3.1, 0.0, -1.5}},
    };
    const double h = 1e-4;
    // Sizes with one to three observations after the last four (the pass
    // goes four at a time, in runs of 64), and none: 2 has no four at all.
    for (int n : {2, 63, 130, 500, 501})
    for (const Case &c : cases) {
        std::vector<double> x = sample(c.gen, n, 3);
        auto f = [&](const double *th) {
            double ll, p, s1, s2;
            mod().unres_diff(th, x.data(), &ll, &n, &p, &s1, &s2);
            return ll;
        };
        vhf::Derivatives5 d;
        ASSERT_TRUE(vhf::mixture_derivatives_two_sigma(x.data(), n, c.th[0], c.th[1], c.th[2],
                                                       c.th[3], c.th[4], d));
        EXPECT_NEAR(d.value, f(c.th), 1e-10 * std::fabs(f(c.th))) << n;
        double g[5], hs[5][5];
        central_differences<5>(f, c.th, h, g, hs);
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(d.g[i], g[i], 1e-5 * (1 + std::fabs(g[i]))) << "gradient " << i;
            for (int j = 0; j < 5; ++j)
                EXPECT_NEAR(d.h[i][j], hs[i][j], 2e-3 * (1 + std::fabs(hs[i][j]))) << "Hessian " << i << "," << j;
        }
    }
}

// The end of the two-sigma interval as log odds of p, and its derivatives,
// against the interval's own ends (two_sigma_bounds) and their central
// differences: either component on the left, either end, a wider and a
// narrower right component.
TEST(Derivatives, TwoSigmaEdgeMatchesFiniteDifferencesOfTheInterval) {
    const double points[][4] = {
        {0.0, 3.0, 0.0, -0.3}, {3.0, 0.0, -0.3, 0.0}, {-1.0, 2.5, 0.2, 0.5}, {1.0, 5.0, 0.3, -0.2}};
    const double h = 1e-4;
    for (const auto &pt : points) {
        for (bool above : {false, true}) {
            auto f = [&](const double *th) {
                vhf::TwoSigmaBounds b =
                    vhf::two_sigma_bounds(mod(), th[0], th[1], std::exp(th[2]), std::exp(th[3]));
                const double p = above ? b.p_upper : b.p_lower;
                return std::log(p) - std::log1p(-p);
            };
            double th[4] = {pt[0], pt[1], pt[2], pt[3]};
            vhf::EdgeLogOdds e = vhf::two_sigma_edge(mod(), th[0], th[1], th[2], th[3], above);
            ASSERT_TRUE(e.ok);
            EXPECT_NEAR(e.value, f(th), 1e-9 * (1 + std::fabs(e.value)));
            double g[4], hs[4][4];
            central_differences<4>(f, th, h, g, hs);
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(e.g[i], g[i], 1e-5 * (1 + std::fabs(g[i]))) << above << " gradient " << i;
                for (int j = 0; j < 4; ++j)
                    EXPECT_NEAR(e.h[i][j], hs[i][j], 1e-3 * (1 + std::fabs(hs[i][j])))
                        << above << " Hessian " << i << "," << j;
            }
        }
    }
}

// On an edge the search's optimum must be the best point of the family's
// edge: compared with the module's restricted export at t = +-30, maximised
// over a fine grid of sigma with the means fixed at the search's, and with
// perturbed means (nothing nearby is higher).
TEST(EdgeSearch, NoNearbyPointOfTheEdgeIsHigher) {
    for (vhf_family side : {VHF_FAMILY_BELOW, VHF_FAMILY_ABOVE}) {
        std::vector<double> x = sample({0.3, 0, 3, 1, 1}, 400, 5);
        vhf::Objective o{&mod(), x.data(), 400, &vhf::family_row(side), 0.05};
        vhf::Box box = vhf::make_box(-4, 7, 1.6);
        vhf::Mixture start = side == VHF_FAMILY_BELOW ? vhf::Mixture{0.2, 0.2, 3.2, 1.0, 1.0}
                                                      : vhf::Mixture{0.8, 3.2, 0.2, 1.0, 1.0};
        vhf::NewtonLocal r = vhf::newton_search(o, box, start, 1e-10);
        ASSERT_TRUE(r.ok) << "side " << side;
        const std::vector<double> &th = r.local.theta;
        EXPECT_EQ(th[0], side == VHF_FAMILY_BELOW ? vhf::kTBound : -vhf::kTBound);
        vhf::Mixture m;
        double ll;
        for (int k = -50; k <= 50; ++k) {
            for (double dm : {0.0, 1e-3, -1e-3}) {
                double q[4] = {th[0], th[1] + dm, th[2] - dm, th[3] + k * 2e-4};
                EXPECT_LE(vhf::evaluate(o, q, m, ll), r.local.value + 1e-9);
            }
        }
        EXPECT_LT(r.passes, 20);
    }
}

// Where the maximum puts a sigma on the box's bound (a wide component for
// 1% of values spread over (-60, 60)), Newton holds that coordinate on the
// bound and settles, from every start of the data fits, at least as high as
// BOBYQA from the same start; it used to give up at the bound.
TEST(NewtonSearch, SettlesOnTheBoxsBound) {
    const int n = 1000;
    std::vector<double> x = sample({0.5, 0, 0, 1, 1}, n, 8);
    vhf::Rng rng(8, 1);
    for (int i = 0; i < n; i += 100) x[static_cast<size_t>(i)] = -60 + 120 * rng.uniform();
    const TwoSigmaProblem t = two_sigma_problem(x);
    const vhf::Objective &o = t.o;
    const vhf::Box &box = t.box;
    for (const vhf::Mixture &start : vhf::sample_starts(t.sorted, t.sd, false)) {
        vhf::NewtonLocal r = vhf::newton_search(o, box, start, 1e-10);
        ASSERT_TRUE(r.ok) << start.p;
        const std::vector<double> &th = r.local.theta;
        EXPECT_TRUE(th[3] == box.hi_ls || th[4] == box.hi_ls) << th[3] << " " << th[4];
        const vhf::Local b = vhf::maximise(o, box, vhf::to_theta(mod(), *o.family, start), 1e-10);
        EXPECT_GE(r.local.value, b.value - 1e-9) << start.p;
        EXPECT_LT(r.passes, 40) << start.p;
    }
}

// A search whose small component drains away (a weight of 2e-4 at -4.5 sd
// and below, where no value lies) ends at that edge's maximum, one normal
// with the sample's mean and variance, its value the closed form
// -n/2 (log(2 pi S) + 1) - 2 a_n, in a few passes; BOBYQA from the same
// start ends no higher. One that starts as light on three planted values
// at 8 sd gains there and keeps its component.
TEST(NewtonSearch, AnEmptiedComponentEndsAtTheOneNormal) {
    const int n = 20000;
    std::vector<double> x = sample({0.5, 0, 0, 1, 1}, n, 31);
    for (int i = 0; i < 3; ++i) x[static_cast<size_t>(i)] = 8.0 + 0.01 * i;
    const TwoSigmaProblem t = two_sigma_problem(x);
    double sum = 0;
    for (double v : x) sum += v;
    const long double mean = sum / n;
    long double ss = 0;
    for (double v : x) ss += (v - mean) * (v - mean);
    const long double S = ss / n;
    const double one_normal = static_cast<double>(
        -0.5L * n * (std::log(2 * 3.14159265358979323846L * S) + 1) - 2 * t.o.a_n);
    struct Case { vhf::Mixture start; bool empties; } cases[] = {
        {{2e-4, -7.0, 0.0, 0.05, 1.0}, true},
        {{1e-7, 8.01, 0.0, 0.01, 1.0}, false},
    };
    for (const Case &c : cases) {
        const vhf::NewtonLocal r = vhf::newton_search(t.o, t.box, c.start, 1e-10);
        ASSERT_TRUE(r.ok) << c.start.mu1;
        if (c.empties) {
            EXPECT_NEAR(r.local.value, one_normal, 1e-6 * std::fabs(one_normal));
            EXPECT_EQ(r.local.theta[1], r.local.theta[2]);
            EXPECT_NEAR(r.local.theta[1], static_cast<double>(mean), 1e-12);
            EXPECT_LT(r.passes, 60);
            const vhf::Local b =
                vhf::maximise(t.o, t.box, vhf::to_theta(mod(), *t.o.family, c.start), 1e-10);
            EXPECT_GE(r.local.value, b.value - 1e-9);
        } else {
            EXPECT_GT(r.local.value, one_normal + 1);
            EXPECT_NEAR(r.local.theta[1], 8.01, 0.05);
        }
    }
}

// A search that comes near the end of an earlier one stops there and
// reports that end, and only that one: an end 0.05 of its component's
// sigma away in one mean (five times what counts as near) is not taken,
// nor one of another family's dimension; the same with the sample moved
// to 10^4 (nearness is in the mixture's units, not relative to a mean's
// distance from 0).
TEST(NewtonSearch, StopsAtAKnownEndOnlyNearIt) {
    for (double shift : {0.0, 1e4}) {
        std::vector<double> x = sample({0.35, 2, 4.3, 0.25, 0.4}, 300, 12);
        for (double &v : x) v += shift;
        vhf::Objective o{&mod(), x.data(), 300, &vhf::family_row(VHF_FAMILY_TWO_SIGMA),
                         1.0 / std::sqrt(300.0)};
        o.variance = vhf::penalty_variance(x.data(), 300);
        const vhf::Box box = vhf::make_box(1.0 + shift, 5.5 + shift, 1.1);
        const vhf::Mixture start{0.4, 2.2 + shift, 4.1 + shift, 0.4, 0.5};
        const vhf::NewtonLocal alone = vhf::newton_search(o, box, start, 1e-10);
        ASSERT_TRUE(alone.ok) << shift;
        vhf::Local moved = alone.local, shorter = alone.local;
        moved.theta[1] += 0.25 * std::exp(moved.theta[3]);  // beyond kNearKnown's 0.1 sigma
        moved.value += 1.0;  // a value the search must not report
        shorter.theta.pop_back();
        const std::vector<vhf::Local> far{moved, shorter};
        const vhf::NewtonLocal not_near = vhf::newton_search(o, box, start, 1e-10, &far);
        ASSERT_TRUE(not_near.ok) << shift;
        EXPECT_EQ(not_near.local.theta, alone.local.theta) << shift;
        EXPECT_EQ(not_near.local.value, alone.local.value) << shift;
        const std::vector<vhf::Local> near{alone.local};
        const vhf::NewtonLocal stopped = vhf::newton_search(o, box, start, 1e-10, &near);
        ASSERT_TRUE(stopped.ok) << shift;
        EXPECT_EQ(stopped.local.theta, alone.local.theta) << shift;
        EXPECT_EQ(stopped.local.value, alone.local.value) << shift;
        EXPECT_LT(stopped.passes, alone.passes) << shift;
    }
}

// The same on an edge: a second search of the lower end stops at the first
// one's end. And a floor: a search given a floor its maximum cannot reach
// stops early with -inf (the value it would have reported is the exhaustive
// answer: far below that floor); given a floor just below its maximum, it
// goes on and reports the same end as without one.
TEST(NewtonSearch, EdgeSearchesStopAtKnownEndsAndBelowAFloor) {
    std::vector<double> x = sample({0.35, 2, 4.3, 0.25, 0.4}, 300, 12);
    vhf::Objective o{&mod(), x.data(), 300, &vhf::family_row(VHF_FAMILY_TWO_SIGMA_BELOW),
                     1.0 / std::sqrt(300.0)};
    o.variance = vhf::penalty_variance(x.data(), 300);
    const vhf::Box box = vhf::make_box(1.0, 5.5, 1.1);
    const vhf::Mixture start{0.45, 2.8, 4.3, 1.0, 0.43};
    const vhf::NewtonLocal alone = vhf::newton_search(o, box, start, 1e-10);
    ASSERT_TRUE(alone.ok);
    ASSERT_EQ(alone.local.theta.size(), 5u);
    const std::vector<vhf::Local> near{alone.local};
    const vhf::Mixture other{0.4, 2.7, 4.25, 0.9, 0.45};
    const vhf::NewtonLocal by_itself = vhf::newton_search(o, box, other, 1e-10);
    const vhf::NewtonLocal stopped = vhf::newton_search(o, box, other, 1e-10, &near);
    ASSERT_TRUE(by_itself.ok && stopped.ok);
    EXPECT_NEAR(by_itself.local.value, alone.local.value, 1e-9);
    EXPECT_EQ(stopped.local.theta, alone.local.theta);
    EXPECT_LT(stopped.passes, by_itself.passes);

    const double top = alone.local.value;
    const vhf::NewtonLocal under = vhf::newton_search(o, box, start, 1e-10, nullptr, top + 50);
    ASSERT_TRUE(under.ok);
    EXPECT_TRUE(under.local.theta.empty());
    EXPECT_EQ(under.local.value, -std::numeric_limits<double>::infinity());
    EXPECT_LT(under.passes, alone.passes);
    const vhf::NewtonLocal over = vhf::newton_search(o, box, start, 1e-10, nullptr, top - 1e-3);
    ASSERT_TRUE(over.ok);
    EXPECT_EQ(over.local.theta, alone.local.theta);
    EXPECT_EQ(over.local.value, top);
}

// A restricted two-sigma search is made from a start only on the end of its
// two-mode interval within reach: a component of weight 1e-4 far out has
// p_upper near 1 and p_lower near 1e-250 (only the upper end), its mirror
// image only the lower one; balanced components, or none with an interval,
// both.
// A replicate counts its unrestricted end's modes without placing them
// (locates_two_modes): the count must be locate_modes's, also where p sits
// within a few ulps of either end of the two-mode interval, where the root
// searches decide, and where a component is empty or the means coincide.
TEST(ModeCount, SameAsLocatingTheModes) {
    const struct {
        double mu1, mu2, s1, s2;
    } shapes[] = {
        {0.0, 3.0, 1.0, 1.0},  {0.0, 2.1, 1.0, 1.0}, {0.0, 4.0, 1.0, 2.5}, {1.0, -2.0, 0.3, 1.0},
        {0.0, 2.0, 1.0, 1.0},  {0.0, 1.0, 1.0, 1.0}, {0.0, 0.0, 1.0, 3.0}, {0.0, 30.0, 1.0, 5.0},
        {0.0, 2.6, 1.0, 0.05},
    };
    int two = 0, cases = 0;
    for (const vhf_family fam : {VHF_FAMILY_TWO_SIGMA, VHF_FAMILY_UNRESTRICTED}) {
        const bool common = fam == VHF_FAMILY_UNRESTRICTED;
        for (const auto &sh : shapes) {
            vhf::Fit fit;
            fit.family = &vhf::family_row(fam);
            fit.m = {0.5, sh.mu1, sh.mu2, sh.s1, common ? sh.s1 : sh.s2};
            // p on a grid and at the interval's ends and their neighbours.
            std::vector<double> ps{0.0, 1e-300, 0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99, 1.0};
            vhf::Fit probe = fit;
            vhf::locate_modes(mod(), probe);
            for (double end : {probe.p_lower, probe.p_upper}) {
                if (!(end > 0 && end < 1)) continue;
                double below = end, above = end;
                for (int k = 0; k < 4; ++k) {
                    below = std::nextafter(below, 0.0);
                    above = std::nextafter(above, 1.0);
                    ps.push_back(below);
                    ps.push_back(above);
                }
                ps.push_back(end);
            }
            for (double p : ps) {
                SCOPED_TRACE(std::string(common ? "common" : "two") + " p = " + std::to_string(p) +
                             " mu = " + std::to_string(sh.mu1) + ", " + std::to_string(sh.mu2) +
                             " sigma = " + std::to_string(sh.s1) + ", " + std::to_string(sh.s2));
                vhf::Fit f = fit;
                f.m.p = p;
                vhf::TwoSigmaBounds counted{}, full{};
                const bool quick = vhf::locates_two_modes(mod(), f, &counted);
                vhf::locate_modes(mod(), f);
                EXPECT_EQ(quick, vhf::two_modes(f));
                if (!common) {
                    full = vhf::two_sigma_bounds(mod(), f.m.mu1, f.m.mu2, f.m.sigma1, f.m.sigma2);
                    EXPECT_EQ(counted.exists, full.exists);
                    EXPECT_EQ(counted.p_lower, full.p_lower);
                    EXPECT_EQ(counted.p_upper, full.p_upper);
                }
                two += quick;
                ++cases;
            }
        }
    }
    // Both answers occur, many times each.
    EXPECT_GT(two, 40);
    EXPECT_GT(cases - two, 40);
}

TEST(Starts, RestrictedSidesInReach) {
    struct Case { vhf::Mixture m; bool below, above; } cases[] = {
        {{0.9999, 0, 4.8, 1, 0.14}, false, true},
        {{0.0001, 4.8, 0, 0.14, 1}, true, false},
        {{0.5, 0, 4, 1, 1}, true, true},
        {{0.3, 0, 0.5, 1, 1.2}, true, true},  // one mode for every p
    };
    for (const Case &c : cases) {
        const vhf::SidesInReach reach = vhf::sides_in_reach(mod(), c.m);
        EXPECT_EQ(reach.below, c.below) << c.m.p << " " << c.m.mu2;
        EXPECT_EQ(reach.above, c.above) << c.m.p << " " << c.m.mu2;
    }
}

// The engine's penalty is the module's, bit for bit, over samples of

// A bump start sits on the values a one-mode fit leaves unexplained: eight
// values planted 0.01 apart in a normal sample of 300 (in a tail, on a
// shoulder, on the left), with the sample's own normal as the fit. Some
// start has its narrow component's mean within 0.15 sd of the planted ones',
// its sd below a quarter of the sample's and a weight of a few values (the
// window takes in some of the sample's own values too); a sample
// with no room for a window of three values gives none.
TEST(Starts, BumpsOnPlantedValues) {
    for (double at : {2.2, 1.0, -1.8}) {
        std::vector<double> x = sample({0.5, 0, 0, 1, 1}, 300, 31);
        for (int k = 0; k < 8; ++k) x[static_cast<size_t>(k)] = at + 0.01 * k;
        std::sort(x.begin(), x.end());
        const double m = vhf::mean_of(x.data(), x.data() + x.size());
        const double sd = std::sqrt(vhf::var_of(x.data(), x.data() + x.size(), m));
        const std::vector<vhf::Mixture> st = vhf::bump_starts(x, {0.5, m, m, sd, sd}, sd);
        ASSERT_FALSE(st.empty());
        bool found = false;
        for (const vhf::Mixture &s : st)
            found = found || (std::fabs(s.mu1 - (at + 0.035)) < 0.15 * sd && s.sigma1 < 0.25 * sd &&
                              s.p * 300 >= 2 && s.p * 300 <= 16);
        std::string got;
        for (const vhf::Mixture &s : st)
            got += " (" + std::to_string(s.p * 300) + ", " + std::to_string(s.mu1) + ", " + std::to_string(s.sigma1) + ")";
        EXPECT_TRUE(found) << "planted at " << at << ": starts (values, mean, sd)" << got;
    }
    std::vector<double> spread;
    for (int k = 0; k < 20; ++k) spread.push_back(k);  // 1 apart: no window of a quarter sd holds three
    EXPECT_TRUE(vhf::bump_starts(spread, {0.5, 9.5, 9.5, 0.3, 0.3}, 0.3).empty());
}
// several sizes and scales, sigmas and weights.
TEST(Penalty, SameBitsAsTheModule) {
    for (int n : {5, 272, 10007}) {
        for (double scale : {1e-3, 1.0, 1e4}) {
            std::vector<double> x = sample({0.4, 0, 3 * scale, scale, scale}, n, 9);
            const double var = vhf::penalty_variance(x.data(), n);
            for (double sigma : {1e-3 * scale, 0.37 * scale, 2.5 * scale}) {
                for (double a_n : {1.0 / std::sqrt(n), 0.5}) {
                    double want;
                    mod().penalty(x.data(), &sigma, &n, &want, &a_n);
                    EXPECT_TRUE(same_bits(vhf::penalty_from_variance(var, sigma, a_n), want))
                        << n << " " << scale << " " << sigma;
                }
            }
        }
    }
}

// A large sample is evaluated in fixed blocks: the same bits for any thread
// count, close to the module's one call on the whole sample, and a sample
// of at most one block is exactly the one call.
TEST(BlockedEvaluation, IndependentOfThreadsAndCloseToOneCall) {
    const int n = 3 * vhf::kEvalBlock + 17;
    std::vector<double> x = sample({0.4, 0, 3, 1, 1}, n, 4);
    for (vhf_family f : {VHF_FAMILY_UNRESTRICTED, VHF_FAMILY_BELOW, VHF_FAMILY_TWO_SIGMA}) {
        vhf::Objective o{&mod(), x.data(), n, &vhf::family_row(f), 1.0 / std::sqrt(n)};
        o.variance = vhf::penalty_variance(x.data(), n);
        double th[5] = {-0.2, 0.1, 2.9, 0.02, -0.05};
        vhf::Mixture m;
        double ll1, ll;
        const double v1 = vhf::evaluate(o, th, m, ll1);
        for (int t : {2, 3, 8}) {
            o.threads = t;
            EXPECT_TRUE(same_bits(vhf::evaluate(o, th, m, ll), v1)) << t;
        }
        const double whole = vhf::reported_objective(o, th, m, ll);
        EXPECT_NEAR(v1, whole, 1e-12 * std::fabs(whole));
        o.n = vhf::kEvalBlock;
        o.variance = vhf::penalty_variance(x.data(), o.n);
        EXPECT_TRUE(same_bits(vhf::evaluate(o, th, m, ll), vhf::reported_objective(o, th, m, ll1)));
    }
}

// A large sample's data fits share each evaluation's blocks among idle
// threads: the fits are the same bits on 1, 3 and 15 threads, and the
// log-likelihood each reports is the module's one call on the whole sample
// at the fit's end, not the blocks' sum. Both models, on a bimodal sample so
// that the unimodal searches run (LR > 0).
TEST(BlockedEvaluation, LargeSampleFitsAreTheSameOnAnyThreadsAndReportTheModulesCall) {
    const int n = vhf::kEvalBlock + 4099;
    std::vector<double> x = sample({0.35, 0, 4, 1, 1}, n, 21);
    for (const char *model : {"unequal", "equal"}) {
        vhf::Options opt;
        opt.model = vhf::model_row(model);
        std::vector<vhf::DataFits> runs;
        for (int t : {1, 3, 15}) {
            opt.threads = t;
            runs.push_back(vhf::fit_data(mod(), x, opt));
        }
        const vhf::DataFits &one = runs[0];
        EXPECT_GT(one.lr, 0) << model;
        for (const vhf::DataFits &r : runs) {
            EXPECT_TRUE(same_bits(r.lr, one.lr)) << model;
            const vhf::Fit *a[] = {&one.unrestricted, &one.unimodal, &one.two_sigma};
            const vhf::Fit *b[] = {&r.unrestricted, &r.unimodal, &r.two_sigma};
            for (int k = 0; k < 3; ++k) {
                EXPECT_TRUE(same_bits(b[k]->objective, a[k]->objective)) << model << " " << k;
                EXPECT_TRUE(same_bits(b[k]->loglik, a[k]->loglik)) << model << " " << k;
                for (double vhf::Mixture::*f : {&vhf::Mixture::p, &vhf::Mixture::mu1,
                                                 &vhf::Mixture::mu2, &vhf::Mixture::sigma1,
                                                 &vhf::Mixture::sigma2})
                    EXPECT_TRUE(same_bits(b[k]->m.*f, a[k]->m.*f)) << model << " " << k;
            }
        }
        // The module's own exports, called here on the whole sample.
        for (const vhf::Fit *f : {&one.unrestricted, &one.unimodal, &one.two_sigma}) {
            ASSERT_EQ(f->theta.size(), static_cast<size_t>(f->family->dim)) << model;
            double ll = 0, p, s1, s2;
            int nn = n;
            switch (f->family->id) {
            case VHF_FAMILY_UNRESTRICTED: mod().unres_equal(f->theta.data(), x.data(), &ll, &nn, &p, &s1); break;
            case VHF_FAMILY_BELOW: mod().res1_equal(f->theta.data(), x.data(), &ll, &nn, &p, &s1); break;
            case VHF_FAMILY_ABOVE: mod().res2_equal(f->theta.data(), x.data(), &ll, &nn, &p, &s1); break;
            case VHF_FAMILY_TWO_SIGMA:
                mod().unres_diff(f->theta.data(), x.data(), &ll, &nn, &p, &s1, &s2);
                break;
            default: {  // the restricted two-sigma families map t to p, then call the module
                vhf::Mixture m;
                f->family->evaluate(mod(), f->theta.data(), x.data(), n, &ll, &m);
            }
            }
            EXPECT_TRUE(same_bits(f->loglik, ll)) << model << " " << f->family->name;
        }
    }
}

// mu0(a) by its closed form in long double.
double mu0_closed(double a) {
    const long double r2 = static_cast<long double>(a) * a, r4 = r2 * r2, r6 = r4 * r2;
    const long double q = r4 - r2 + 1;
    return static_cast<double>(std::sqrt(2 * q * std::sqrt(q) - (2 * r6 - 3 * r4 - 3 * r2 + 2)) / a);
}

// The penalised two-sigma objective (the module's) at the cusp point of
// (mu_l, log s_l, alpha): b0 from the closed form of mu0, the proportion
// where the module's interval has just opened above it.
double cusp_objective(const vhf::Objective &two, double m, double s, double alpha) {
    const double a = std::exp(alpha), b0 = mu0_closed(a);
    const vhf::TwoModeInterval in = vhf::two_mode_interval(mod(), b0 * (1 + 1e-9), a);
    if (!in.exists) return -std::numeric_limits<double>::infinity();
    const double q = 0.5 * (in.lower + in.upper);
    const double th[5] = {std::log(q) - std::log1p(-q), m, m + b0 * std::exp(s), s, s + alpha};
    vhf::Mixture mm;
    double ll;
    return vhf::evaluate(two, th, mm, ll);
}

// Where an edge search of a restricted two-sigma family runs into the cusp
// (normal samples: a start's split walks the two components together), the
// cusp search ends at a unimodal mixture of the family, by the module's
// geometry, reported with the module's value, at least as high as a compass
// search on the cusp set from the same point and from the end finds, and at
// least as high as BOBYQA from the start.
TEST(CuspSearch, AtLeastTheCuspsBestAndUnimodal) {
    int handed = 0;
    for (std::uint64_t seed : {2u}) {
        const int n = 1000;
        std::vector<double> x = sample({0.5, 0, 0, 1, 1}, n, seed);
        const TwoSigmaProblem t = two_sigma_problem(x);
        const vhf::Objective &two = t.o;
        const vhf::Box &box = t.box;
        for (vhf_family side : {VHF_FAMILY_TWO_SIGMA_BELOW, VHF_FAMILY_TWO_SIGMA_ABOVE}) {
            vhf::Objective o = two;
            o.family = &vhf::family_row(side);
            for (const vhf::Mixture &start : vhf::sample_starts(t.sorted, t.sd, false)) {
                const vhf::NewtonLocal e = vhf::newton_search(o, box, start, 1e-10);
                if (e.ok || !e.near_cusp) continue;
                const vhf::NewtonLocal c = vhf::cusp_search(o, box, e.last, 1e-10);
                if (!c.ok) continue;
                ++handed;
                vhf::Mixture mm;
                double ll;
                const std::vector<double> &th = c.local.theta;
                EXPECT_EQ(c.local.value, vhf::reported_objective(o, th.data(), mm, ll));
                const vhf::TwoSigmaBounds b = vhf::two_sigma_bounds(mod(), mm.mu1, mm.mu2, mm.sigma1, mm.sigma2);
                EXPECT_TRUE(!b.exists || mm.p <= b.p_lower || mm.p >= b.p_upper);
                // Compass search on the cusp set from the edge's last point and from the end.
                const bool first_left = e.last.mu1 <= e.last.mu2;
                const vhf::Mixture &l0 = e.last;
                double best = -std::numeric_limits<double>::infinity();
                const double sl = std::log(first_left ? l0.sigma1 : l0.sigma2);
                const double sr = std::log(first_left ? l0.sigma2 : l0.sigma1);
                const double from[2][3] = {{first_left ? l0.mu1 : l0.mu2, sl, sr - sl},
                                           {mm.mu1 <= mm.mu2 ? mm.mu1 : mm.mu2,
                                            std::log(mm.mu1 <= mm.mu2 ? mm.sigma1 : mm.sigma2),
                                            std::log(mm.sigma2 / mm.sigma1) * (mm.mu1 <= mm.mu2 ? 1 : -1)}};
                for (const auto &f : from) {
                    double pt[3] = {f[0], f[1], f[2]};
                    double v = cusp_objective(two, pt[0], pt[1], pt[2]);
                    for (double step = 0.05; step > 1e-6; step *= 0.25) {
                        for (bool moved = true; moved;) {
                            moved = false;
                            for (int i = 0; i < 3; ++i)
                                for (double dir : {step, -step}) {
                                    double q[3] = {pt[0], pt[1], pt[2]};
                                    q[i] += dir;
                                    const double w = cusp_objective(two, q[0], q[1], q[2]);
                                    if (w > v) {
                                        v = w;
                                        std::copy(q, q + 3, pt);
                                        moved = true;
                                    }
                                }
                        }
                    }
                    best = std::max(best, v);
                }
                EXPECT_GE(c.local.value, best - 1e-6) << "seed " << seed << " side " << side;
                const vhf::Local bob = vhf::maximise(o, box, vhf::to_theta(mod(), *o.family, start), 1e-8);
                EXPECT_GE(c.local.value, bob.value - 1e-6) << "seed " << seed << " side " << side;
            }
        }
    }
    EXPECT_GT(handed, 0);
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    g_module_path = argv[1];
    return RUN_ALL_TESTS();
}

// A sample is sorted on the threads in force: chunks sorted apart, then
// merged. Every thread count gives the same doubles as one sort by the
// same order, ties and zeros of both signs included, -0 before +0 (so
// that any order of the same values sorts to the same bits); sizes below,
// at and past the size where it splits, and one that splits unevenly.
TEST(ParallelSort, SameDoublesOnAnyThreadsMinusZeroFirst) {
    for (size_t n : {size_t{1000}, size_t{1} << 16, size_t{200003}}) {
        vhf::Rng rng(41, n);
        std::vector<double> x(n);
        for (size_t i = 0; i < n; ++i) {
            const double u = rng.uniform();
            x[i] = i % 7 == 0 ? (i % 2 ? 0.0 : -0.0) : std::round(100 * rng.normal()) / 10 + (u < 0.5 ? 0 : u);
        }
        std::vector<double> one = x;
        std::sort(one.begin(), one.end(), [](double a, double b) {
            return a < b || (a == b && std::signbit(a) && !std::signbit(b));
        });
        const auto zero = std::find(one.begin(), one.end(), 0.0);
        ASSERT_TRUE(zero != one.end());
        EXPECT_TRUE(std::signbit(*zero)) << n;
        for (int threads : {1, 2, 3, 7, 15}) {
            std::vector<double> v = x;
            vhf::parallel_sort(v, threads);
            EXPECT_EQ(0, std::memcmp(v.data(), one.data(), n * sizeof(double))) << n << " " << threads;
        }
    }
}

// The replicates' radix sort gives the doubles the comparison sort gives:
// negatives, both zeros, subnormals, infinities, ties, and keys alike in
// every byte but one (a pass skipped or not).
TEST(ParallelSort, RadixSortSameDoublesAsTheComparisonSort) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<double>> fixed{
        {},
        {3.0},
        {-0.0, 0.0, 0.0, -0.0, -tiny, tiny, -inf, inf, 1e308, -1e308, 2.5, 2.5, -2.5},
        {1.0, std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), 1.0 + 256 * DBL_EPSILON, 1.0},
    };
    std::vector<std::vector<double>> cases = fixed;
    for (size_t n : {size_t{2}, size_t{272}, size_t{5000}}) {
        vhf::Rng rng(43, n);
        std::vector<double> x(n);
        for (size_t i = 0; i < n; ++i)
            x[i] = i % 11 == 0 ? -x[i / 2] : (i % 5 == 0 ? std::round(rng.normal()) : 3 * rng.normal() + 1);
        cases.push_back(x);
    }
    for (const std::vector<double> &x : cases) {
        std::vector<double> one = x, v = x;
        std::sort(one.begin(), one.end(), vhf::sample_order);
        vhf::radix_sort(v);
        ASSERT_EQ(v.size(), one.size());
        if (!v.empty()) {
            EXPECT_EQ(0, std::memcmp(v.data(), one.data(), v.size() * sizeof(double))) << x.size();
        }
    }
}
