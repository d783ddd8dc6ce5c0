// The engine's C interface: every error path is a status with a message,
// nothing else; and a split of the replicates (ranges, threads, handles)
// gives the same bits as one run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "varnholt_fit.h"

namespace {

const char *g_module = nullptr;  // the module's path, from the command line
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two clusters of 60 points around 0 and 3 (sd about 0.6 each): bimodal, but
// not so far apart that every replicate's LR* is 0.
std::vector<double> two_clusters() {
    std::vector<double> x;
    for (int i = 0; i < 120; ++i) {
        double u = (i % 60 + 0.5) / 60.0;  // quantiles of a uniform, spread to about N(0, 0.6)
        double z = 0.6 * std::sqrt(12.0) * (u - 0.5);
        x.push_back((i < 60 ? 0.0 : 3.0) + z);
    }
    return x;
}

struct Handle {
    vhf_analysis *a = nullptr;
    Handle() {
        EXPECT_EQ(vhf_create(&a), VHF_OK);
        EXPECT_EQ(vhf_set_module(a, g_module), VHF_OK);
    }
    ~Handle() { vhf_destroy(a); }
    operator vhf_analysis *() const { return a; }
};

// A failed call: the status, a message, and the message gone after a success.
void expect_failure(vhf_analysis *a, vhf_status got, vhf_status want, const char *part) {
    EXPECT_EQ(got, want) << vhf_message(a);
    EXPECT_NE(std::strstr(vhf_message(a), part), nullptr) << vhf_message(a);
}

TEST(EngineApi, NullHandleAndOutputsAreArgumentErrors) {
    EXPECT_EQ(vhf_create(nullptr), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_set_bootstrap(nullptr, 9), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_fit(nullptr), VHF_ERR_ARGUMENT);
    EXPECT_STRNE(vhf_message(nullptr), "");
    vhf_destroy(nullptr);  // a no-op
    vhf_cancel(nullptr);
    Handle a;
    std::vector<double> x = two_clusters();
    ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
    ASSERT_EQ(vhf_set_bootstrap(a, 0), VHF_OK);
    ASSERT_EQ(vhf_fit(a), VHF_OK);
    expect_failure(a, vhf_get_summary(a, nullptr), VHF_ERR_ARGUMENT, "null");
    expect_failure(a, vhf_get_fit(a, VHF_FIT_UNIMODAL, nullptr), VHF_ERR_ARGUMENT, "null");
    expect_failure(a, vhf_get_json(a, 2, nullptr), VHF_ERR_ARGUMENT, "null");
    expect_failure(a, vhf_get_conclusion(a, nullptr), VHF_ERR_ARGUMENT, "null");
    expect_failure(a, vhf_set_label(a, nullptr), VHF_ERR_ARGUMENT, "null");
    expect_failure(a, vhf_set_model(a, nullptr), VHF_ERR_ARGUMENT, "null");
    vhf_fit_info f;
    expect_failure(a, vhf_get_fit(a, 7, &f), VHF_ERR_ARGUMENT, "unknown fit");
    EXPECT_EQ(vhf_get_fit(a, VHF_FIT_UNIMODAL, &f), VHF_OK);
    EXPECT_STREQ(vhf_message(a), "");
}

TEST(EngineApi, BadSamplesAreRefusedWithTheReason) {
    const double five[] = {1, 2, 3, 4, 5}, equal[] = {2, 2, 2, 2, 2, 2};
    const double with_nan[] = {1, 2, kNaN, 4, 5, 6}, with_inf[] = {1, 2, 3, -kInf, 5, 6};
    const double huge[] = {1e300, -1e300, 2e300, -2e300, 3e300, 0};
    struct Case {
        const double *x;
        int64_t n;
        vhf_status status;
        const char *message;
    } cases[] = {
        {five, -1, VHF_ERR_ARGUMENT, "negative"},
        {nullptr, 5, VHF_ERR_ARGUMENT, "null"},
        {five, 0, VHF_ERR_SAMPLE, "empty"},
        {five, 4, VHF_ERR_SAMPLE, "only 4 values"},
        {equal, 6, VHF_ERR_SAMPLE, "all values are equal"},
        {with_nan, 6, VHF_ERR_SAMPLE, "value 3 is not a finite number"},
        {with_inf, 6, VHF_ERR_SAMPLE, "value 4 is not a finite number"},
        {five, int64_t{1} << 31, VHF_ERR_SAMPLE, "more values than the module can take"},
    };
    for (const Case &c : cases) {
        Handle a;
        expect_failure(a, vhf_set_sample(a, c.x, c.n), c.status, c.message);
        expect_failure(a, vhf_fit(a), VHF_ERR_STATE, "no sample");
    }
    Handle a;  // accepted, but its variance overflows: refused by the fit
    ASSERT_EQ(vhf_set_sample(a, huge, 6), VHF_OK);
    expect_failure(a, vhf_fit(a), VHF_ERR_SAMPLE, "spread is out of range");
}

// The p quantile of N(0, 1), by bisection on erfc (to ~1e-15).
double normal_quantile(double p) {
    double lo = -40, hi = 40;
    for (int i = 0; i < 200; ++i) {
        double mid = 0.5 * (lo + hi);
        (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// n evenly spread quantiles of N(mu, sd^2): a sample without sampling noise.
std::vector<double> normal_quantiles(int n, double mu, double sd) {
    std::vector<double> x;
    for (int i = 0; i < n; ++i) x.push_back(mu + sd * normal_quantile((i + 0.5) / n));
    return x;
}

TEST(EngineApi, SamplesThatAreNotContinuousAreRefusedWithWhatIsWrong) {
    std::vector<double> spike(999, 0.0), zero_one, years, zeros_and_spread(500, 0.0);
    spike.push_back(1.0);
    for (int i = 0; i < 32; ++i) zero_one.push_back(i < 18 ? 0 : 1);
    for (int i = 0; i < 344; ++i) years.push_back(2007 + i % 3);
    for (double v : normal_quantiles(500, 5, 1)) zeros_and_spread.push_back(v);
    struct Case {
        std::vector<double> x;
        const char *message;
    } cases[] = {
        {spike, "1000 values take only 2 distinct values: 0 (999x), 1 (1x)"},
        {zero_one, "32 values take only 2 distinct values: 0 (18x), 1 (14x)"},
        {years, "only 3 distinct values: 2007 (115x), 2008 (115x), 2009 (114x)"},
        {zeros_and_spread, "500 of its 1000 values (50.0 %) are tied at 0"},
    };
    for (const char *model : {"equal", "unequal"}) {
        for (const Case &c : cases) {
            Handle a;
            ASSERT_EQ(vhf_set_sample(a, c.x.data(), static_cast<int64_t>(c.x.size())), VHF_OK);
            ASSERT_EQ(vhf_set_model(a, model), VHF_OK);
            expect_failure(a, vhf_fit(a), VHF_ERR_SAMPLE, c.message);
        }
    }
    // Few values, all distinct, are a small sample, not a discrete one.
    Handle a;
    const double six[] = {1, 2, 3, 4, 5.5, 6};
    ASSERT_EQ(vhf_set_sample(a, six, 6), VHF_OK);
    EXPECT_EQ(vhf_fit(a), VHF_OK) << vhf_message(a);
}

// The verdict from the p-value and the support of the second mode, and a
// conclusion that never states one mode as a finding.
TEST(EngineApi, VerdictNamesWhatTheTestFoundAndHowFirmly) {
    std::vector<double> two = normal_quantiles(150, 0, 1), one = normal_quantiles(300, 0, 1);
    for (double v : normal_quantiles(150, 6, 1)) two.push_back(v);
    std::vector<double> outliers = one;  // 4 values far out: a second mode on 4 observations
    for (double v : {10.0, 10.1, 10.2, 10.3}) outliers.push_back(v);
    std::vector<double> flat;  // evenly spread on (0, 1): two normals fit it as two bumps
    for (int i = 0; i < 600; ++i) flat.push_back((i + 0.5) / 600);
    struct Case {
        const char *name;
        std::vector<double> x;
        int B;
        const char *verdict, *conclusion;
    } cases[] = {
        {"two groups", two, 49, "two modes", "Two modes: "},
        {"no bootstrap", two, 0, "no p-value", "no bootstrap was run"},
        {"one normal", one, 49, "no evidence", "No evidence of a second mode"},
        {"four outliers", outliers, 49, "fragile", "rests on only 4 observations beyond the antimode"},
        {"flat", flat, 49, "fragile", "runs past the sample's end: it expects 15.7 observations"},
    };
    for (const Case &c : cases) {
        Handle a;
        ASSERT_EQ(vhf_set_sample(a, c.x.data(), static_cast<int64_t>(c.x.size())), VHF_OK);
        ASSERT_EQ(vhf_set_bootstrap(a, c.B), VHF_OK);
        ASSERT_EQ(vhf_set_threads(a, 2), VHF_OK);
        ASSERT_EQ(vhf_fit(a), VHF_OK) << c.name << ": " << vhf_message(a);
        ASSERT_EQ(vhf_run_replicates(a, 0, c.B), VHF_OK) << c.name;
        const char *verdict = nullptr, *conclusion = nullptr, *json = nullptr;
        ASSERT_EQ(vhf_get_verdict(a, &verdict), VHF_OK);
        EXPECT_STREQ(verdict, c.verdict) << c.name;
        ASSERT_EQ(vhf_get_conclusion(a, &conclusion), VHF_OK);
        std::string text = conclusion;
        EXPECT_NE(text.find(c.conclusion), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(text.find("One mode"), std::string::npos) << c.name << ": " << text;
        ASSERT_EQ(vhf_get_json(a, -1, &json), VHF_OK);
        EXPECT_NE(std::string(json).find(std::string("\"verdict\":\"") + c.verdict + "\""), std::string::npos)
            << c.name;
    }
}

TEST(EngineApi, OptionsOutOfRangeAreRefused) {
    Handle a;
    expect_failure(a, vhf_set_bootstrap(a, -1), VHF_ERR_ARGUMENT, "B = -1");
    expect_failure(a, vhf_set_bootstrap(a, 10000001), VHF_ERR_ARGUMENT, "from 0 to 10000000");
    expect_failure(a, vhf_set_threads(a, -2), VHF_ERR_ARGUMENT, "threads = -2");
    expect_failure(a, vhf_set_threads(a, 4097), VHF_ERR_ARGUMENT, "threads = 4097");
    for (double bad : {0.0, -1.0, kNaN, kInf})
        expect_failure(a, vhf_set_penalty(a, bad), VHF_ERR_ARGUMENT, "positive number");
    expect_failure(a, vhf_set_model(a, "bimodal"), VHF_ERR_ARGUMENT, "unknown model 'bimodal'");
    EXPECT_EQ(vhf_set_model(a, "equal"), VHF_OK);
    EXPECT_EQ(vhf_set_threads(a, 0), VHF_OK);
}

TEST(EngineApi, StagesOutOfOrderAndBadRanges) {
    Handle a;
    std::vector<double> x = two_clusters();
    vhf_summary s;
    double lr[4];
    const char *text;
    expect_failure(a, vhf_get_summary(a, &s), VHF_ERR_STATE, "not been fitted");
    expect_failure(a, vhf_run_replicates(a, 0, 1), VHF_ERR_STATE, "not been fitted");
    expect_failure(a, vhf_get_json(a, 2, &text), VHF_ERR_STATE, "not been fitted");
    ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
    ASSERT_EQ(vhf_set_bootstrap(a, 4), VHF_OK);
    ASSERT_EQ(vhf_fit(a), VHF_OK);
    expect_failure(a, vhf_run_replicates(a, 2, 1), VHF_ERR_ARGUMENT, "[2, 1)");
    expect_failure(a, vhf_run_replicates(a, -1, 2), VHF_ERR_ARGUMENT, "not within [0, 4)");
    expect_failure(a, vhf_run_replicates(a, 0, 5), VHF_ERR_ARGUMENT, "not within [0, 4)");
    expect_failure(a, vhf_get_replicates(a, 0, 5, lr), VHF_ERR_ARGUMENT, "not within");
    const double negative[] = {0.5, -1.0};
    expect_failure(a, vhf_put_replicates(a, 0, 2, negative), VHF_ERR_ARGUMENT, "replicate 1");
    // An option changed after the fit discards it.
    ASSERT_EQ(vhf_set_penalty(a, 0.5), VHF_OK);
    expect_failure(a, vhf_get_summary(a, &s), VHF_ERR_STATE, "not been fitted");
}

TEST(EngineApi, MissingModuleIsAModuleError) {
    vhf_analysis *a = nullptr;
    ASSERT_EQ(vhf_create(&a), VHF_OK);
    std::vector<double> x = two_clusters();
    ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
    ASSERT_EQ(vhf_set_module(a, "/nonexistent/libvarnholt.so.1"), VHF_OK);
    expect_failure(a, vhf_fit(a), VHF_ERR_MODULE, "cannot load the varnholt module");
    ASSERT_EQ(vhf_set_module(a, "libm.so.6"), VHF_OK);  // opened as ./libm.so.6, not searched
    expect_failure(a, vhf_fit(a), VHF_ERR_MODULE, "cannot load");
    vhf_destroy(a);
}

// The p-value and every LR* of one handle's run, for comparing runs.
struct Outcome {
    std::vector<double> lr;
    double stat, p;
    bool operator==(const Outcome &o) const {
        return std::memcmp(lr.data(), o.lr.data(), lr.size() * sizeof(double)) == 0 &&
               std::memcmp(&stat, &o.stat, sizeof stat) == 0 && std::memcmp(&p, &o.p, sizeof p) == 0;
    }
};

Outcome run(int threads, const std::vector<std::pair<int, int>> &ranges, int B) {
    Handle a;
    std::vector<double> x = two_clusters();
    EXPECT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
    EXPECT_EQ(vhf_set_bootstrap(a, B), VHF_OK);
    EXPECT_EQ(vhf_set_seed(a, 77), VHF_OK);
    EXPECT_EQ(vhf_set_threads(a, threads), VHF_OK);
    EXPECT_EQ(vhf_fit(a), VHF_OK);
    for (auto r : ranges) EXPECT_EQ(vhf_run_replicates(a, r.first, r.second), VHF_OK);
    Outcome o;
    o.lr.resize(static_cast<size_t>(B));
    EXPECT_EQ(vhf_get_replicates(a, 0, B, o.lr.data()), VHF_OK);
    vhf_summary s;
    EXPECT_EQ(vhf_get_summary(a, &s), VHF_OK);
    o.stat = s.lr;
    o.p = s.p_value;
    return o;
}

TEST(EngineApi, AnySplitOfTheReplicatesGivesTheSameBits) {
    const int B = 40;
    Outcome one = run(1, {{0, B}}, B);
    EXPECT_GT(one.stat, 0);
    int exceed = 0;
    for (double v : one.lr) exceed += v >= one.stat;
    EXPECT_EQ(one.p, (1.0 + exceed) / (B + 1.0));
    EXPECT_TRUE(one == run(4, {{0, B}}, B));
    EXPECT_TRUE(one == run(3, {{30, 40}, {0, 7}, {7, 30}, {5, 12}}, B));  // overlapping ranges too
    EXPECT_TRUE(one == run(0, {{0, 1}, {1, B}}, B));
    // Replicates computed by another handle (another process or machine).
    Handle a;
    std::vector<double> x = two_clusters();
    ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
    ASSERT_EQ(vhf_set_bootstrap(a, B), VHF_OK);
    ASSERT_EQ(vhf_set_seed(a, 77), VHF_OK);
    ASSERT_EQ(vhf_fit(a), VHF_OK);
    vhf_summary s;
    ASSERT_EQ(vhf_put_replicates(a, 0, 20, one.lr.data()), VHF_OK);
    ASSERT_EQ(vhf_get_summary(a, &s), VHF_OK);
    EXPECT_EQ(s.replicates_done, 20);
    EXPECT_TRUE(std::isnan(s.p_value));  // not all done
    ASSERT_EQ(vhf_put_replicates(a, 20, B, one.lr.data() + 20), VHF_OK);
    ASSERT_EQ(vhf_get_summary(a, &s), VHF_OK);
    EXPECT_EQ(s.p_value, one.p);
}

TEST(EngineApi, CancelStopsTheReplicatesWithAStatus) {
    Handle a;
    std::vector<double> x = two_clusters();
    ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
    ASSERT_EQ(vhf_set_bootstrap(a, 100000), VHF_OK);
    ASSERT_EQ(vhf_set_threads(a, 2), VHF_OK);
    ASSERT_EQ(vhf_fit(a), VHF_OK);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        vhf_cancel(a);
    });
    expect_failure(a, vhf_run_replicates(a, 0, 100000), VHF_ERR_INTERRUPTED, "interrupted");
    stopper.join();
    vhf_summary s;
    ASSERT_EQ(vhf_get_summary(a, &s), VHF_OK);
    EXPECT_GT(s.replicates_done, 0);  // what was done is kept
    EXPECT_LT(s.replicates_done, 100000);
    EXPECT_TRUE(std::isnan(s.p_value));
    EXPECT_EQ(vhf_run_replicates(a, 0, 10), VHF_OK);  // and the next stage runs
}

TEST(EngineApi, ZeroStatisticGivesPOneWithoutReplicates) {
    // One normal-looking sample (uniform quantiles through a logistic): the
    // best mixture is unimodal, LR = 0, and p = 1 exactly.
    std::vector<double> x;
    for (int i = 0; i < 200; ++i) {
        double u = (i + 0.5) / 200.0;
        x.push_back(std::log(u / (1 - u)));
    }
    Handle a;
    ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
    ASSERT_EQ(vhf_set_bootstrap(a, 999), VHF_OK);
    ASSERT_EQ(vhf_fit(a), VHF_OK);
    vhf_summary s;
    ASSERT_EQ(vhf_get_summary(a, &s), VHF_OK);
    ASSERT_EQ(s.lr, 0.0);
    EXPECT_EQ(s.p_value_without_replicates, 1);
    EXPECT_EQ(s.p_value, 1.0);
    EXPECT_EQ(s.exceedances, 999);
    EXPECT_EQ(s.evaluations_replicates, 0);
}

TEST(EngineScreen, SampleSeedsDependOnNameAndSeedOnly) {
    uint64_t a, b, c, d;
    ASSERT_EQ(vhf_sample_seed(1990, "gene_1", 6, &a), VHF_OK);
    ASSERT_EQ(vhf_sample_seed(1990, "gene_1", 6, &b), VHF_OK);
    ASSERT_EQ(vhf_sample_seed(1990, "gene_2", 6, &c), VHF_OK);
    ASSERT_EQ(vhf_sample_seed(1991, "gene_1", 6, &d), VHF_OK);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    ASSERT_EQ(vhf_sample_seed(1990, "a\0b", 3, &a), VHF_OK);  // every byte counts
    ASSERT_EQ(vhf_sample_seed(1990, "a\0c", 3, &b), VHF_OK);
    EXPECT_NE(a, b);
    EXPECT_EQ(vhf_sample_seed(1990, nullptr, 0, &a), VHF_OK);
    EXPECT_EQ(vhf_sample_seed(1990, nullptr, 3, &a), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_sample_seed(1990, "x", 1, nullptr), VHF_ERR_ARGUMENT);
}

TEST(EngineScreen, BenjaminiHochbergByHand) {
    // Worked by hand: sorted p 0.01, 0.02, 0.03, 0.5 (m = 4) give
    // 4 * p / rank = 0.04, 0.04, 0.04, 0.5, then the running minimum from
    // the top; NaN is left out of m.
    const double p[] = {0.5, 0.01, kNaN, 0.03, 0.02};
    double q[5];
    ASSERT_EQ(vhf_bh_adjust(p, 5, q), VHF_OK);
    EXPECT_DOUBLE_EQ(q[0], 0.5);
    EXPECT_DOUBLE_EQ(q[1], 0.04);
    EXPECT_TRUE(std::isnan(q[2]));
    EXPECT_DOUBLE_EQ(q[3], 0.04);
    EXPECT_DOUBLE_EQ(q[4], 0.04);
    const double big[] = {0.9, 0.95};  // capped at 1: 2 * 0.95 / 2 = 0.95, 2 * 0.9 = 1.8 -> 0.95
    ASSERT_EQ(vhf_bh_adjust(big, 2, q), VHF_OK);
    EXPECT_DOUBLE_EQ(q[0], 0.95);
    EXPECT_DOUBLE_EQ(q[1], 0.95);
    const double bad[] = {0.5, 1.5};
    EXPECT_EQ(vhf_bh_adjust(bad, 2, q), VHF_ERR_ARGUMENT);
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    g_module = argv[1];
    return RUN_ALL_TESTS();
}
