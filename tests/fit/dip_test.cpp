// Hartigan's dip and its p-value: against R's diptest on a table of samples
// (tests/fit/dip_diptest.txt, made by dip_diptest.R: sizes 5 to 10^5, ties,
// real data sets), against the definition by brute force on small samples
// and values known from it, and the
// table's p-value against dip.test's. The fixture's path is argv[1].
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "dip.hpp"
#include "dip_table.hpp"
#include "rng.hpp"
#include "varnholt_fit.h"

namespace {

std::string g_fixture;

// The fixture's generator (dip_diptest.R): a congruential sequence in
// integers, each value of the sample a correctly rounded expression of two
// of its terms, the same bits in R and here.
std::vector<double> lcg_shape(const std::string &kind, long n, std::uint64_t seed) {
    std::vector<double> u(static_cast<size_t>(2 * n));
    std::uint64_t s = seed;
    for (double &v : u) {
        s = (69069 * s + 1) % 4294967296ULL;
        v = static_cast<double>(s) / 4294967296.0;
    }
    std::vector<double> x(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) {
        const double a = u[static_cast<size_t>(2 * i)], b = u[static_cast<size_t>(2 * i + 1)];
        const double half = static_cast<double>(i % 2);
        if (kind == "uniform") x[static_cast<size_t>(i)] = a;
        else if (kind == "skew") x[static_cast<size_t>(i)] = a * a * a;
        else if (kind == "triangle") x[static_cast<size_t>(i)] = a + b;
        else if (kind == "ties") x[static_cast<size_t>(i)] = std::floor(a * 7);
        else if (kind == "gap10") x[static_cast<size_t>(i)] = a + 1.1 * half;
        else if (kind == "gap30") x[static_cast<size_t>(i)] = a + 1.3 * half;
        else if (kind == "apart") x[static_cast<size_t>(i)] = a + 3 * half;
        else ADD_FAILURE() << "unknown shape " << kind;
    }
    return x;
}

struct Case {
    std::string name;
    std::vector<double> x;
    double dip, p;  // diptest's dip(x) and dip.test(x)$p.value
};

std::vector<Case> fixture() {
    std::ifstream in(g_fixture);
    EXPECT_TRUE(in) << "cannot read " << g_fixture;
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string what, name;
        long n = 0;
        Case c;
        f >> what >> name >> n;
        if (what == "lcg") {
            std::uint64_t seed = 0;
            f >> seed >> c.dip >> c.p;
            c.x = lcg_shape(name, n, seed);
            c.name = name + " n=" + std::to_string(n) + " seed " + std::to_string(seed);
        } else {
            f >> c.dip >> c.p;
            for (double v; f >> v;) c.x.push_back(v);
            EXPECT_EQ(static_cast<long>(c.x.size()), n) << name;
            c.name = name;
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

double dip_of(std::vector<double> x) {
    std::sort(x.begin(), x.end());
    return vhf::dip_statistic(x.data(), x.size());
}

TEST(Dip, EqualsDiptestOnTheTable) {
    const std::vector<Case> cases = fixture();
    ASSERT_GE(cases.size(), 90u);
    for (const Case &c : cases) EXPECT_NEAR(dip_of(c.x), c.dip, 1e-12) << c.name;
}

// The dip depends on the order of the values only through their positions:
// the same for a x + b (a > 0) and for -x, which runs the convex and the
// concave halves of the search on each other's data.
TEST(Dip, UnchangedByShiftScaleAndReflection) {
    for (const Case &c : fixture()) {
        if (c.x.size() > 10000) continue;
        std::vector<double> reflected(c.x), scaled(c.x);
        for (double &v : reflected) v = -v;
        for (double &v : scaled) v = 0.5 * v - 3;  // exact: halving and a shift within range
        const double d = dip_of(c.x);
        EXPECT_NEAR(dip_of(reflected), d, 1e-12) << c.name;
        EXPECT_NEAR(dip_of(scaled), d, 1e-12) << c.name;
    }
}

// Values from the definition, D = inf over unimodal G of sup |F_n - G|.
TEST(Dip, KnownValues) {
    struct Known {
        const char *what;
        std::vector<double> x;
        double dip;
    };
    std::vector<double> grid(40), halves, spike(9, 2.0);
    for (size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<double>(i);
    for (int i = 0; i < 6; ++i) halves.insert(halves.end(), {0.0, 1.0});
    spike.push_back(7.0);
    const std::vector<Known> known = {
        // One value, or all tied: the least dip, G through the middle of each jump.
        {"one value", {3.0}, 0.5},
        {"all tied", std::vector<double>(8, 1.5), 1.0 / 16},
        // Two or three values: a unimodal G passes within 1/(2n) of each jump.
        {"two values", {1.0, 5.0}, 0.25},
        {"three values", {0.0, 1.0, 100.0}, 1.0 / 6},
        // An even grid: the uniform's G through the jumps' midpoints.
        {"grid of 40", grid, 1.0 / 80},
        // Nine tied and one outlier: a spike with a tail, unimodal.
        {"spike and outlier", spike, 1.0 / 20},
        // Two equal tied halves: G(0) must lie within D of 0 and of 1/2, so D
        // >= 1/4, and G linear from 1/4 at 0 to 3/4 at 1 attains it (the largest
        // dip of any distribution).
        {"two tied halves", halves, 0.25},
    };
    for (const Known &k : known) EXPECT_NEAR(dip_of(k.x), k.dip, 1e-15) << k.what;
}

// P(D_n >= d) for n uniform observations, simulated afresh (its own seed,
// samples drawn and sorted the plain way): independent of the table.
double simulated_p(std::size_t n, double d, int reps) {
    vhf::Rng rng(7, n);
    std::vector<double> x(n);
    int hits = 0;
    for (int r = 0; r < reps; ++r) {
        for (double &v : x) v = rng.uniform();
        std::sort(x.begin(), x.end());
        if (vhf::dip_statistic(x.data(), n) >= d) ++hits;
    }
    return static_cast<double>(hits) / reps;
}

// The dip from its definition, by brute force: the best unimodal G may be
// taken linear between the sample's values (distinct, sorted), so the dip is
// the least D of a linear programme in (G_1, ..., G_n, D): G_i within D of
// F_n on both sides of its jump, i/n - D <= G_i <= (i - 1)/n + D; slopes of
// the chords c_i >= 0, nondecreasing up to a peak chord k and nonincreasing
// after it; G_1 >= 0, G_n <= 1. Its optimum lies at a vertex: every choice
// of n + 1 constraints held as equalities is solved and the least feasible D
// over every k is kept.
double dip_by_definition(const std::vector<double> &x) {
    const int n = static_cast<int>(x.size()), m = n + 1;  // unknowns: G_1..G_n, D
    struct Row {
        std::vector<double> a;  // a . v >= b
        double b;
    };
    double best = std::numeric_limits<double>::infinity();
    for (int k = 0; k + 1 < n; ++k) {
        std::vector<Row> rows;
        auto row = [&] { return Row{std::vector<double>(static_cast<size_t>(m), 0.0), 0.0}; };
        for (int i = 0; i < n; ++i) {
            Row lo = row(), hi = row();  // G_i + D >= (i+1)/n;  -G_i + D >= -i/n
            lo.a[static_cast<size_t>(i)] = 1, lo.a[static_cast<size_t>(n)] = 1, lo.b = (i + 1.0) / n;
            hi.a[static_cast<size_t>(i)] = -1, hi.a[static_cast<size_t>(n)] = 1, hi.b = -static_cast<double>(i) / n;
            rows.push_back(lo);
            rows.push_back(hi);
        }
        for (int i = 0; i + 1 < n; ++i) {  // c_i >= 0
            Row r = row();
            r.a[static_cast<size_t>(i + 1)] = 1, r.a[static_cast<size_t>(i)] = -1;
            rows.push_back(r);
        }
        for (int i = 0; i + 2 < n; ++i) {  // c_{i+1} - c_i >= 0 before the peak, <= 0 after
            const double w0 = 1 / (x[static_cast<size_t>(i + 1)] - x[static_cast<size_t>(i)]);
            const double w1 = 1 / (x[static_cast<size_t>(i + 2)] - x[static_cast<size_t>(i + 1)]);
            const double sign = i < k ? 1 : -1;
            Row r = row();
            r.a[static_cast<size_t>(i + 2)] += sign * w1;
            r.a[static_cast<size_t>(i + 1)] += -sign * (w1 + w0);
            r.a[static_cast<size_t>(i)] += sign * w0;
            rows.push_back(r);
        }
        Row g1 = row(), gn = row();
        g1.a[0] = 1;
        gn.a[static_cast<size_t>(n - 1)] = -1, gn.b = -1;
        rows.push_back(g1);
        rows.push_back(gn);
        const int r = static_cast<int>(rows.size());
        std::vector<int> pick(static_cast<size_t>(m));
        for (int i = 0; i < m; ++i) pick[static_cast<size_t>(i)] = i;
        std::vector<double> e(static_cast<size_t>(m * (m + 1))), v(static_cast<size_t>(m));
        auto at = [&](int i, int j) -> double & { return e[static_cast<size_t>(i * (m + 1) + j)]; };
        for (;;) {
            // Solve the picked rows as equalities (Gauss-Jordan, partial pivoting).
            for (int i = 0; i < m; ++i) {
                const Row &q = rows[static_cast<size_t>(pick[static_cast<size_t>(i)])];
                for (int j = 0; j < m; ++j) at(i, j) = q.a[static_cast<size_t>(j)];
                at(i, m) = q.b;
            }
            bool singular = false;
            for (int c = 0; c < m && !singular; ++c) {
                int p = c;
                for (int i = c + 1; i < m; ++i)
                    if (std::fabs(at(i, c)) > std::fabs(at(p, c))) p = i;
                if (std::fabs(at(p, c)) < 1e-12) {
                    singular = true;
                    break;
                }
                if (p != c)
                    for (int j = 0; j <= m; ++j) std::swap(at(p, j), at(c, j));
                for (int i = 0; i < m; ++i) {
                    if (i == c || at(i, c) == 0) continue;
                    const double f = at(i, c) / at(c, c);
                    for (int j = c; j <= m; ++j) at(i, j) -= f * at(c, j);
                }
            }
            if (!singular) {
                for (int i = 0; i < m; ++i) v[static_cast<size_t>(i)] = at(i, m) / at(i, i);
                bool feasible = v[static_cast<size_t>(n)] < best;
                for (const Row &q : rows) {
                    if (!feasible) break;
                    double s = 0;
                    for (int j = 0; j < m; ++j) s += q.a[static_cast<size_t>(j)] * v[static_cast<size_t>(j)];
                    feasible = s >= q.b - 1e-11;
                }
                if (feasible) best = v[static_cast<size_t>(n)];
            }
            // The next choice of m rows of r.
            int i = m - 1;
            while (i >= 0 && pick[static_cast<size_t>(i)] == r - m + i) --i;
            if (i < 0) break;
            ++pick[static_cast<size_t>(i)];
            for (int j = i + 1; j < m; ++j) pick[static_cast<size_t>(j)] = pick[static_cast<size_t>(j - 1)] + 1;
        }
    }
    return best;
}

TEST(Dip, EqualsItsDefinitionOnSmallSamples) {
    vhf::Rng rng(3, 0);
    int above_least = 0;  // samples whose dip is not the least, 1/(2n)
    for (int n = 4; n <= 6; ++n) {
        for (int rep = 0; rep < (n < 6 ? 8 : 4); ++rep) {  // n = 6: 1.2 million vertices a sample
            std::vector<double> x(static_cast<size_t>(n));
            // Uniform, and two clusters (a larger dip) in turn.
            for (size_t i = 0; i < x.size(); ++i) x[i] = rng.uniform() + (rep % 2 == 1 && i % 2 == 1 ? 2.0 : 0.0);
            std::sort(x.begin(), x.end());
            const double d = vhf::dip_statistic(x.data(), x.size());
            EXPECT_NEAR(d, dip_by_definition(x), 1e-10) << "n = " << n << ", sample " << rep;
            if (2 * n * d > 1 + 1e-9) ++above_least;
        }
    }
    EXPECT_GE(above_least, 10);
}

bool has_ties(std::vector<double> x) {
    std::sort(x.begin(), x.end());
    return std::adjacent_find(x.begin(), x.end()) != x.end();
}

// The table's p-value against dip.test's (its table, interpolated) on the
// samples of the fixture without ties (with ties the engine's p-value is of
// the sample with its ties spread: below). Where dip.test's p-value is below the table's
// floor the engine's is the bound. At the least dip, 1/(2n), every sample's
// dip is at least as large: p = 1 (dip.test gives 0.90 at n = 5, reading its
// table past the atom there). Up to n = 10 dip.test's table (26
// probabilities, linear between them) misses the null distribution's
// curvature by more than 0.01 (n = 6, D = 1/6: 0.046, simulated 0.035;
// n = 10, D = 0.1008: 0.432, simulated 0.420); there the engine's p-value is
// held to a fresh simulation instead, 2 x 10^5 samples (SE <= 0.0011).
TEST(DipPValue, AgreesWithDipTest) {
    int compared = 0;
    for (const Case &c : fixture()) {
        if (has_ties(c.x)) continue;
        const double d = dip_of(c.x);
        const std::size_t n = c.x.size();
        const vhf::DipPValue p = vhf::dip_p_value(d, n);
        if (2 * static_cast<double>(n) * d <= 1 + 1e-12) {
            EXPECT_EQ(p.p_value, 1.0) << c.name;
        } else if (n <= 10) {
            EXPECT_NEAR(p.p_value, simulated_p(n, d, 200000), 0.005) << c.name;
        } else {
            EXPECT_NEAR(p.p_value, c.p, 0.01) << c.name;
            if (c.p > 0.02 && c.p < 0.98) ++compared;
        }
        if (c.p < VHF_DIP_P_FLOOR / 2) {
            EXPECT_TRUE(p.bound) << c.name;
        }
    }
    EXPECT_GE(compared, 20);  // the fixture covers the body of the distribution
}

// The share of samples of n = 1000 with p <= 0.05, the p-value as the engine
// gives it (spread ties) or of the dip as it is; 300 samples a cell, fixed
// seeds, standard error at most 0.029.
double rate(int kind, double grid, bool spread) {
    vhf::Rng rng(11, static_cast<std::uint64_t>(kind * 1000 + grid * 100));
    int hits = 0;
    const int reps = 300, n = 1000;
    std::vector<double> x(n);
    for (int r = 0; r < reps; ++r) {
        for (int i = 0; i < n; ++i) {
            const double v = kind == 0 ? rng.uniform() : rng.normal() + (i % 2 ? 3.0 : 0.0);
            x[static_cast<size_t>(i)] = std::round(v / grid) * grid;
        }
        std::sort(x.begin(), x.end());
        const double p = spread ? vhf::dip_test(x.data(), x.size()).p.p_value
                                : vhf::dip_p_value(vhf::dip_statistic(x.data(), x.size()), x.size()).p_value;
        if (p <= 0.05) ++hits;
    }
    return static_cast<double>(hits) / reps;
}

// Rounded samples: the uniform on 21 values has a dip of its steps far
// beyond the continuous table (its raw p-value is below 0.05 in nearly every
// sample); with the ties spread it holds the level (at most 0.05 + 2 SE) and
// a mixture N(0, 1), N(3, 1) rounded to thirds keeps the power of the
// unrounded one (0.84 +- 0.02 at n = 1000, measured by the same code).
TEST(DipPValue, RoundedSamplesHoldTheLevelAndThePower) {
    EXPECT_GE(rate(0, 0.05, false), 0.9);
    EXPECT_LE(rate(0, 0.05, true), 0.05 + 2 * 0.0126);
    EXPECT_GE(rate(1, 1.0 / 3, true), 0.7);
    // Only tied values move, and each stays in its cell.
    const std::vector<double> x = {0.0, 1.0, 1.0, 1.0, 2.5, 4.0, 4.0};
    const std::vector<double> s = vhf::spread_ties(x.data(), x.size());
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    EXPECT_EQ(s[0], 0.0);
    EXPECT_EQ(s[4], 2.5);
    for (size_t i : {1u, 2u, 3u}) EXPECT_TRUE(s[i] > 0.5 && s[i] < 1.75) << s[i];
    for (size_t i : {5u, 6u}) EXPECT_TRUE(s[i] > 3.25 && s[i] < 4.75) << s[i];
}

TEST(DipPValue, TableAndItsReading) {
    ASSERT_EQ(vhf::kDipColumns, vhf::kDipProbabilityCount);
    for (int i = 0; i < vhf::kDipRows; ++i) {
        if (i > 0) {
            EXPECT_LT(vhf::kDipSizes[i - 1], vhf::kDipSizes[i]);
        }
        for (int k = 1; k < vhf::kDipProbabilityCount; ++k)
            EXPECT_LE(vhf::kDipQuantiles[i][k - 1], vhf::kDipQuantiles[i][k]) << "row " << i;
        // sqrt(n) D is at least 1/(2 sqrt(n)), the least dip.
        const double n = static_cast<double>(vhf::kDipSizes[i]);
        EXPECT_GE(vhf::kDipQuantiles[i][0], 0.5 / std::sqrt(n) - 1e-12) << "row " << i;
    }
    for (std::size_t n : {std::size_t{4}, std::size_t{9}, std::size_t{16}, std::size_t{333},
                          std::size_t{1000}, std::size_t{4444}, std::size_t{100000}, std::size_t{1000000}}) {
        const double least = 0.5 / static_cast<double>(n);
        EXPECT_EQ(vhf::dip_p_value(least, n).p_value, 1.0) << n;
        double before = 1;
        for (double d = least; d <= 0.25; d *= 1.05) {
            const vhf::DipPValue p = vhf::dip_p_value(d, n);
            EXPECT_LE(p.p_value, before) << n << " " << d;
            EXPECT_GE(p.p_value, VHF_DIP_P_FLOOR) << n << " " << d;
            before = p.p_value;
        }
        const vhf::DipPValue top = vhf::dip_p_value(0.25, n);
        EXPECT_TRUE(top.bound) << n;
        EXPECT_EQ(top.p_value, VHF_DIP_P_FLOOR) << n;
    }
    EXPECT_EQ(vhf::dip_p_value(1.0 / 6, 3).p_value, 1.0);  // below the table: any dip of three
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FIXTURE\n", argv[0]);
        return 2;
    }
    g_fixture = argv[1];
    return RUN_ALL_TESTS();
}
