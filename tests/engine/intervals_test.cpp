// vhf_mode_intervals: its errors, the same bits for any thread count, and
// limits that are the percentiles of the replicates it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "varnholt_fit.h"
#include "test_main.hpp"

namespace {

// Fits small deterministic samples through the C interface and checks the limits that
// vhf_mode_intervals gives for the modes and the antimode. Each sample comes from groups and goes
// into a Fitted, which sets a handle up and fits it. The call then fills limits and, on request,
// the replicates behind them, from which the tests work the limits out again with type7. g_module
// must hold the module's path before the first Fitted is built.
const char *g_module = nullptr;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Two groups of n/2 at quantiles of logistic distributions (sd about 1)
// centred on 0 and on shift; with shift 0, n quantiles of one.
std::vector<double> groups(double shift, int n) {
    std::vector<double> x;
    for (int i = 0; i < n; ++i) {
        // i / 2 is an integer division, so neighbours share a quantile and i % 2 puts one in each
        // group: at n = 200, i = 0 and 1 both have u = 0.005. With a shift n must be even: at n =
        // 5, i = 4 would give u = 2.5 / 2 and the log of a negative number.
        const double u = shift == 0 ? (i + 0.5) / n : (i / 2 + 0.5) / (n / 2);
        x.push_back(0.55 * std::log(u / (1 - u)) + (i % 2 ? shift : 0.0));
    }
    return x;
}

// Owns its handle, and a copy would destroy it twice, so the tests pass f.a. A failed step is
// reported but does not stop the constructor.
struct Fitted {
    vhf_analysis *a = nullptr;
    Fitted(const std::vector<double> &x, const char *model, int threads) {
        EXPECT_EQ(vhf_create(&a), VHF_OK);
        EXPECT_EQ(vhf_set_module(a, g_module), VHF_OK);
        EXPECT_EQ(vhf_set_model(a, model), VHF_OK);
        EXPECT_EQ(vhf_set_threads(a, threads), VHF_OK);
        EXPECT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
        EXPECT_EQ(vhf_fit(a), VHF_OK) << vhf_message(a);
    }
    ~Fitted() { vhf_destroy(a); }
};

// The q-quantile by R's type 7, written out here: x[(k-1)q] read linearly.
double type7(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    // For 5 values and q = 0.05, h = 0.2: a fifth of the way from the first to the second. v must
    // not be empty; the callers assert that first.
    double h = (static_cast<double>(v.size()) - 1) * q;
    size_t i = static_cast<size_t>(h);
    return i + 1 < v.size() ? v[i] + (h - static_cast<double>(i)) * (v[i + 1] - v[i]) : v.back();
}

// Compares bytes, since a NaN in a replicate is unequal to itself under ==.
bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(ModeIntervals, ArgumentsAndState) {
    vhf_analysis *a = nullptr;
    ASSERT_EQ(vhf_create(&a), VHF_OK);
    double iv[6];
    int k = 0;
    EXPECT_EQ(vhf_mode_intervals(a, 9, 0.95, iv, &k, nullptr), VHF_ERR_STATE);
    EXPECT_NE(std::strstr(vhf_message(a), "vhf_fit"), nullptr) << vhf_message(a);
    vhf_destroy(a);
    EXPECT_EQ(vhf_mode_intervals(nullptr, 9, 0.95, iv, &k, nullptr), VHF_ERR_ARGUMENT);

    Fitted f(groups(4, 200), "unequal", 2);
    // Each row spoils one argument, and says is a piece of the message expected. NaN is there
    // because it compares false with both ends of the range.
    struct Case { int B; double level; bool outputs; const char *says; } cases[] = {
        {0, 0.95, true, "B = 0"}, {VHF_MAX_REPLICATES + 1, 0.95, true, "replicates"},
        {9, 0.0, true, "level"}, {9, 1.0, true, "level"}, {9, kNaN, true, "level"},
        {9, 0.95, false, "null pointer"}};
    for (const Case &c : cases) {
        EXPECT_EQ(vhf_mode_intervals(f.a, c.B, c.level, c.outputs ? iv : nullptr, &k, nullptr),
                  VHF_ERR_ARGUMENT) << c.says;
        EXPECT_NE(std::strstr(vhf_message(f.a), c.says), nullptr) << vhf_message(f.a);
    }
}

TEST(ModeIntervals, PercentilesOfTheReplicatesForAnyThreadCount) {
    for (const char *model : {"unequal", "equal"}) {
        const int B = 60;
        const std::vector<double> x = groups(4, 200);
        Fitted one(x, model, 1), four(x, model, 4);
        double iv1[6], iv4[6], iv0[6];
        int k1 = -1, k4 = -1, k0 = -1;
        // Three values a replicate: first mode, second mode, antimode.
        std::vector<double> r1(3 * B), r4(3 * B);
        ASSERT_EQ(vhf_mode_intervals(one.a, B, 0.9, iv1, &k1, r1.data()), VHF_OK) << vhf_message(one.a);
        ASSERT_EQ(vhf_mode_intervals(four.a, B, 0.9, iv4, &k4, r4.data()), VHF_OK);
        ASSERT_EQ(vhf_mode_intervals(four.a, B, 0.9, iv0, &k0, nullptr), VHF_OK);
        EXPECT_TRUE(same_bits(r1, r4)) << model;
        EXPECT_EQ(std::memcmp(iv1, iv4, sizeof iv1), 0) << model;
        EXPECT_EQ(std::memcmp(iv1, iv0, sizeof iv1), 0) << model;
        EXPECT_EQ(k1, k4);
        // The fit has two modes: the limits over the replicates with two.
        vhf_fit_info u;
        ASSERT_EQ(vhf_get_fit(one.a, VHF_FIT_UNRESTRICTED, &u), VHF_OK);
        ASSERT_EQ(u.n_modes, 2);
        std::vector<double> cols[3];
        int two = 0;
        for (int j = 0; j < B; ++j) {
            // A NaN second mode marks a replicate with one mode, which has no part in the limits
            // of a fit with two.
            if (std::isnan(r1[3 * j + 1])) continue;
            ++two;
            for (int c = 0; c < 3; ++c) cols[c].push_back(r1[3 * j + c]);
        }
        EXPECT_EQ(k1, two);
        ASSERT_GT(two, B / 2) << model;
        // In the order of the replicates' columns; iv holds a lower and an upper limit for each.
        const double est[3] = {u.modes[0], u.modes[1], u.antimodes[0]};
        for (int c = 0; c < 3; ++c) {
            // Level 0.9 leaves 0.05 in each tail.
            EXPECT_DOUBLE_EQ(iv1[2 * c], type7(cols[c], 0.05)) << model << " " << c;
            EXPECT_DOUBLE_EQ(iv1[2 * c + 1], type7(cols[c], 0.95)) << model << " " << c;
            EXPECT_LT(iv1[2 * c], est[c]);
            EXPECT_GT(iv1[2 * c + 1], est[c]);
        }
    }
}

TEST(ModeIntervals, AUnimodalFitHasAnIntervalForItsOneMode) {
    const int B = 40;
    Fitted f(groups(0, 200), "equal", 2);
    vhf_fit_info u;
    ASSERT_EQ(vhf_get_fit(f.a, VHF_FIT_UNRESTRICTED, &u), VHF_OK);
    ASSERT_EQ(u.n_modes, 1);
    double iv[6];
    int k = -1;
    std::vector<double> r(3 * B);
    ASSERT_EQ(vhf_mode_intervals(f.a, B, 0.95, iv, &k, r.data()), VHF_OK) << vhf_message(f.a);
    std::vector<double> ones;
    for (int j = 0; j < B; ++j)
        if (std::isnan(r[3 * j + 1])) ones.push_back(r[3 * j]);
    // k counts the replicates with two modes here too, not those the limits come from.
    EXPECT_EQ(k, B - static_cast<int>(ones.size()));
    ASSERT_FALSE(ones.empty());
    EXPECT_DOUBLE_EQ(iv[0], type7(ones, 0.025));
    EXPECT_DOUBLE_EQ(iv[1], type7(ones, 0.975));
    EXPECT_LT(iv[0], u.modes[0]);
    EXPECT_GT(iv[1], u.modes[0]);
    // The pairs for the second mode and the antimode, which this fit does not have.
    for (int c = 2; c < 6; ++c) EXPECT_TRUE(std::isnan(iv[c])) << c;
}

}  // namespace

VARNHOLT_TEST_MAIN("MODULE", g_module)
