// The engine's C interface: every error path is a status with a message,
// nothing else; and a split of the replicates (ranges, threads, handles)
// gives the same bits as one run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <chrono>
#include <vector>

#include "varnholt_fit.h"
#include "test_main.hpp"

namespace {

// Shared by the whole program: the constructor of Handle passes it to vhf_set_module, so it has to
// be filled in before the first Handle is built. The tests that need a module that cannot be
// loaded set a path of their own instead of changing this one.
const char *g_module = nullptr;  // the module's path, from the command line
// NaN compares unequal even to itself, so a result that should be NaN is checked with std::isnan
// and not with EXPECT_EQ against this constant.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two clusters of 60 points around 0 and 3 (sd about 0.6 each): bimodal, but
// not so far apart that every replicate's LR* is 0.
std::vector<double> two_clusters() {
    // Nothing here is random, so every call returns the same 120 doubles. The tests that compare
    // separate handles bit by bit rely on that, as they build the sample anew for each handle.
    std::vector<double> x;
    for (int i = 0; i < 120; ++i) {
        double u = (i % 60 + 0.5) / 60.0;  // quantiles of a uniform, spread to about N(0, 0.6)
        // A uniform variable of width 1 has standard deviation 1 / sqrt(12), so the factor
        // sqrt(12) brings it to 1 and 0.6 sets the spread. With u from 0.5 / 60 to 59.5 / 60, z
        // runs from about -1.02 to 1.02: the first cluster ends near 1.02 and the second starts
        // near 1.98, which leaves a gap between them.
        double z = 0.6 * std::sqrt(12.0) * (u - 0.5);
        x.push_back((i < 60 ? 0.0 : 3.0) + z);
    }
    return x;
}

// Owns one vhf_analysis from construction to the end of the scope. The checks in the constructor
// are EXPECT and not ASSERT, because a fatal assertion returns from the function it stands in and
// GoogleTest does not allow that in a constructor. Hand it on through the conversion below and not
// by value, so that one Handle owns each pointer.
struct Handle {
    vhf_analysis *a = nullptr;
    Handle() {
        EXPECT_EQ(vhf_create(&a), VHF_OK);
        EXPECT_EQ(vhf_set_module(a, g_module), VHF_OK);
    }
    // Also runs when an ASSERT leaves the test early, so the tests that use Handle need no cleanup
    // of their own.
    ~Handle() { vhf_destroy(a); }
    // Lets a Handle stand wherever the C interface takes a vhf_analysis pointer. The conversion
    // applies only where that pointer type is asked for; where a type is deduced, as in a braced
    // list, the member a has to be named.
    operator vhf_analysis *() const { return a; }
};

// A failed call: the status, a message, and the message gone after a success.
void expect_failure(vhf_analysis *a, vhf_status got, vhf_status want, const char *part) {
    // The call under test is written as the argument got, so it has finished before this body runs
    // and vhf_message still describes it. Another call on the same handle in between could replace
    // the message.
    EXPECT_EQ(got, want) << vhf_message(a);
    // Only a part of the message is compared, so the wording around it may change without breaking
    // the tests.
    EXPECT_NE(std::strstr(vhf_message(a), part), nullptr) << vhf_message(a);
}

// The calls with a null handle come first, since they need no state. The null outputs are then
// tried on a fitted handle, so that the null pointer is the only thing left to refuse.
TEST(EngineApi, NullHandleAndOutputsAreArgumentErrors) {
    EXPECT_EQ(vhf_create(nullptr), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_set_bootstrap(nullptr, 9), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_fit(nullptr), VHF_ERR_ARGUMENT);
    EXPECT_STRNE(vhf_message(nullptr), "");
    vhf_destroy(nullptr);  // a no-op
    // No status is read here: the check is that the call returns at all.
    vhf_cancel(nullptr);
    Handle a;
    std::vector<double> x = two_clusters();
    // Without a sample and a fit the getters below would answer VHF_ERR_STATE, as
    // StagesOutOfOrderAndBadRanges shows, and the null check would not be reached. B = 0 keeps the
    // handle free of replicates.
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
    // The same output variable with a known fit succeeds after the refusal, and the success has to
    // clear the message that the refusal left behind.
    EXPECT_EQ(vhf_get_fit(a, VHF_FIT_UNIMODAL, &f), VHF_OK);
    EXPECT_STREQ(vhf_message(a), "");
}

TEST(EngineApi, BadSamplesAreRefusedWithTheReason) {
    // The array five is valid in itself; the cases reuse it with lengths that are not. With n = 4
    // it is one value short, and with n = 0 it is empty although the pointer is good.
    const double five[] = {1, 2, 3, 4, 5}, equal[] = {2, 2, 2, 2, 2, 2};
    // Messages count the values from 1: the NaN at index 2 is reported as value 3, and the -inf at
    // index 3 as value 4.
    const double with_nan[] = {1, 2, kNaN, 4, 5, 6}, with_inf[] = {1, 2, 3, -kInf, 5, 6};
    // Each value is finite, so the sample passes the check in vhf_set_sample. The squares are of
    // the order of 1e600, far past the largest double of about 1.8e308, so the variance cannot be
    // formed.
    const double huge[] = {1e300, -1e300, 2e300, -2e300, 3e300, 0};
    // A length that makes no sense or a null pointer is an argument error; a readable sample that
    // cannot be analysed is a sample error. The last length, 2^31, is one more than the largest
    // int and must be refused before the data is read, since five holds only 5 values.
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
    // Each case gets a new handle, so the second check shows that the refused sample was not kept:
    // the fit finds no sample at all, not a bad one.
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
    // Starts from an interval that holds the quantile of every p met here. The loop keeps the
    // normal distribution function at lo below p and at hi at or above p, which needs 0 < p < 1.
    double lo = -40, hi = 40;
    // The width of 80 halves with each step until lo and hi are neighbouring doubles, well before
    // 200 steps; the remaining steps change nothing. For p = 0.5 the first mid is 0, where 0.5 *
    // erfc(0) = 0.5 is not below p, so hi becomes 0 and lo then climbs towards it.
    for (int i = 0; i < 200; ++i) {
        double mid = 0.5 * (lo + hi);
        (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// n evenly spread quantiles of N(mu, sd^2): a sample without sampling noise.
std::vector<double> normal_quantiles(int n, double mu, double sd) {
    std::vector<double> x;
    // The points (i + 0.5) / n lie strictly between 0 and 1, so every quantile is finite. For n =
    // 2 they are 0.25 and 0.75, which gives mu - 0.674 sd and mu + 0.674 sd.
    for (int i = 0; i < n; ++i) x.push_back(mu + sd * normal_quantile((i + 0.5) / n));
    return x;
}

TEST(EngineApi, SamplesThatAreNotContinuousAreRefusedWithWhatIsWrong) {
    // The first three samples have too few distinct values. The fourth has hundreds of them, and
    // is refused because half of the sample sits on one value.
    std::vector<double> spike(999, 0.0), zero_one, years, zeros_and_spread(500, 0.0);
    spike.push_back(1.0);
    for (int i = 0; i < 32; ++i) zero_one.push_back(i < 18 ? 0 : 1);
    // 344 = 3 * 114 + 2, so the remainders 0 and 1 occur 115 times and the remainder 2 occurs 114
    // times. These are the counts in the expected message.
    for (int i = 0; i < 344; ++i) years.push_back(2007 + i % 3);
    // The smallest of these quantiles is about 5 - 3.09 = 1.91, so none of them adds to the 500
    // zeros and the tied share stays at exactly 50.0 %.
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
    // The check belongs to the sample and not to the model, so both models must give the same
    // message.
    for (const char *model : {"equal", "unequal"}) {
        for (const Case &c : cases) {
            Handle a;
            // Setting such a sample succeeds. The refusal comes from vhf_fit, unlike that of NaN
            // or too few values, which vhf_set_sample reports itself.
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
        int reason, p_method;
        int run = -1;  // replicates run; -1: all B
        bool asymptotic = false;
    } cases[] = {
        {"two groups", two, 49, "two modes", "Two modes: ", VHF_REASON_STURDY, VHF_P_BOOTSTRAP},
        {"no bootstrap", two, 0, "no p-value", "no bootstrap was run", VHF_REASON_NO_TEST, VHF_P_NONE},
        {"half the bootstrap", two, 49, "no p-value", "not complete (24 of 49", VHF_REASON_INCOMPLETE,
         VHF_P_NONE, 24},
        {"asymptotic", two, 0, "two modes", "from the asymptotic limit", VHF_REASON_STURDY, VHF_P_ASYMPTOTIC, 0,
         true},
        {"one normal", one, 49, "no evidence", "No evidence of a second mode", VHF_REASON_UNIMODAL_FIT,
         VHF_P_LR_ZERO},
        {"four outliers", outliers, 49, "fragile", "rests on only 4 observations beyond the antimode",
         VHF_REASON_FEW_OBSERVATIONS, VHF_P_BOOTSTRAP},
        // Its fit runs past both ends (15.7 observations expected below 0):
        // the null is drawn within the range, and flat data are no evidence.
        {"flat", flat, 49, "no evidence", "it expects 15.7 observations below the smallest value",
         VHF_REASON_NOT_SIGNIFICANT, VHF_P_BOOTSTRAP},
    };
    for (const Case &c : cases) {
        Handle a;
        ASSERT_EQ(vhf_set_sample(a, c.x.data(), static_cast<int64_t>(c.x.size())), VHF_OK);
        ASSERT_EQ(vhf_set_bootstrap(a, c.B), VHF_OK);
        ASSERT_EQ(vhf_set_threads(a, 2), VHF_OK);
        if (c.asymptotic) ASSERT_EQ(vhf_set_p_value_method(a, "asymptotic"), VHF_OK);
        ASSERT_EQ(vhf_fit(a), VHF_OK) << c.name << ": " << vhf_message(a);
        ASSERT_EQ(vhf_run_replicates(a, 0, c.run < 0 ? c.B : c.run), VHF_OK) << c.name;
        // The reason, as data and in words, and the p-value's method: the
        // engine's, whatever a host would guess from B.
        vhf_verdict_info info;
        ASSERT_EQ(vhf_get_verdict_info(a, &info), VHF_OK);
        EXPECT_EQ(info.reason, c.reason) << c.name;
        EXPECT_STREQ(info.verdict, c.verdict) << c.name;
        EXPECT_STREQ(vhf_reason_verdict(info.reason), c.verdict) << c.name;
        EXPECT_STREQ(info.reason_name, vhf_reason_name(c.reason)) << c.name;
        EXPECT_EQ(info.p_method, c.p_method) << c.name;
        EXPECT_STREQ(info.p_method_name, vhf_p_method_name(c.p_method)) << c.name;
        EXPECT_EQ(info.has_p_value, c.p_method != VHF_P_NONE) << c.name;
        EXPECT_EQ(std::isnan(info.p_value), c.p_method == VHF_P_NONE) << c.name;
        EXPECT_EQ(info.level, VHF_LEVEL);
        const size_t len = strnlen(info.sentence, sizeof info.sentence);
        EXPECT_TRUE(len > 0 && len < sizeof info.sentence && info.sentence[len - 1] == '.') << c.name;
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

// No sample is set in this test: the setters have to judge their arguments on their own, before
// any data is there.
TEST(EngineApi, OptionsOutOfRangeAreRefused) {
    Handle a;
    expect_failure(a, vhf_set_bootstrap(a, -1), VHF_ERR_ARGUMENT, "B = -1");
    expect_failure(a, vhf_set_bootstrap(a, 10000001), VHF_ERR_ARGUMENT, "from 0 to 10000000");
    expect_failure(a, vhf_set_threads(a, -2), VHF_ERR_ARGUMENT, "threads = -2");
    expect_failure(a, vhf_set_threads(a, 4097), VHF_ERR_ARGUMENT, "threads = 4097");
    // NaN and infinity are listed because a plain test for bad <= 0 catches neither of them: every
    // ordered comparison with NaN is false, and infinity is greater than 0.
    for (double bad : {0.0, -1.0, kNaN, kInf})
        expect_failure(a, vhf_set_penalty(a, bad), VHF_ERR_ARGUMENT, "positive number");
    expect_failure(a, vhf_set_model(a, "bimodal"), VHF_ERR_ARGUMENT, "unknown model 'bimodal'");
    EXPECT_EQ(vhf_set_model(a, "equal"), VHF_OK);
    // Zero threads is a valid setting although negative numbers are refused; the split test below
    // runs its replicates with it.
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
    double dip = 0;
    expect_failure(a, vhf_get_dip(a, &dip, nullptr), VHF_ERR_STATE, "not been fitted");
    ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
    ASSERT_EQ(vhf_set_bootstrap(a, 4), VHF_OK);
    ASSERT_EQ(vhf_fit(a), VHF_OK);
    EXPECT_EQ(vhf_get_dip(a, nullptr, nullptr), VHF_OK);  // either output may be NULL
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
    // Built without Handle, so that the working module path is never set on this handle. That is
    // why it is destroyed by hand at the end.
    vhf_analysis *a = nullptr;
    ASSERT_EQ(vhf_create(&a), VHF_OK);
    std::vector<double> x = two_clusters();
    ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
    // Setting a path succeeds whatever it names. The module is opened by vhf_fit, so that is where
    // the failure shows, and a second fit tries again with the new path.
    ASSERT_EQ(vhf_set_module(a, "/nonexistent/libvarnholt.so.1"), VHF_OK);
    expect_failure(a, vhf_fit(a), VHF_ERR_MODULE, "cannot load the varnholt module");
    // The dynamic loader looks up a name without a slash in the system's library directories,
    // where libm.so.6 is normally found. The expected failure shows that this search is not used.
    ASSERT_EQ(vhf_set_module(a, "libm.so.6"), VHF_OK);  // opened as ./libm.so.6, not searched
    expect_failure(a, vhf_fit(a), VHF_ERR_MODULE, "cannot load");
    vhf_destroy(a);
}

// The p-value and every LR* of one handle's run, for comparing runs.
struct Outcome {
    // Indexed by replicate number from 0 to B - 1, whatever order the replicates were computed in.
    std::vector<double> lr;
    double stat, p;
    // Compares bytes and not values: 0.0 and -0.0 differ here, while two NaN with the same bits
    // are equal. Both sides must come from runs with the same B, since the length is taken from
    // the left one.
    bool operator==(const Outcome &o) const {
        return std::memcmp(lr.data(), o.lr.data(), lr.size() * sizeof(double)) == 0 &&
               std::memcmp(&stat, &o.stat, sizeof stat) == 0 && std::memcmp(&p, &o.p, sizeof p) == 0;
    }
};

// Runs one analysis from sample to p-value and varies only how the replicates are divided. The
// ranges have to cover [0, B) between them, or the p-value stays NaN. The checks are EXPECT
// because a fatal assertion cannot stand in a function that returns a value.
Outcome run(int threads, const std::vector<std::pair<int, int>> &ranges, int B,
            const std::vector<double> &x = two_clusters()) {
    Handle a;
    EXPECT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
    EXPECT_EQ(vhf_set_bootstrap(a, B), VHF_OK);
    // A fixed seed is what makes two runs comparable: the replicates then depend on the seed and
    // their number, not on the thread or the range that computes them.
    EXPECT_EQ(vhf_set_seed(a, 77), VHF_OK);
    EXPECT_EQ(vhf_set_threads(a, threads), VHF_OK);
    EXPECT_EQ(vhf_fit(a), VHF_OK);
    for (auto r : ranges) EXPECT_EQ(vhf_run_replicates(a, r.first, r.second), VHF_OK);
    Outcome o;
    // vhf_get_replicates writes one double for each replicate of the range, so the vector needs
    // its full size beforehand.
    o.lr.resize(static_cast<size_t>(B));
    EXPECT_EQ(vhf_get_replicates(a, 0, B, o.lr.data()), VHF_OK);
    vhf_summary s;
    EXPECT_EQ(vhf_get_summary(a, &s), VHF_OK);
    o.stat = s.lr;
    o.p = s.p_value;
    return o;
}

// Takes one run on one thread as the reference, then compares other threads and ranges, replicates
// carried over from another handle, and the single call vhf_run_test with it.
TEST(EngineApi, AnySplitOfTheReplicatesGivesTheSameBits) {
    const int B = 40;
    Outcome one = run(1, {{0, B}}, B);
    // With LR = 0 the p-value is 1 without any replicate, and the comparisons below would show
    // nothing about the split.
    EXPECT_GT(one.stat, 0);
    // Recounts the p-value by hand. A replicate equal to LR counts as reaching it, and the
    // observed sample adds 1 to both parts of the fraction: 3 exceedances would give 4 / 41, about
    // 0.098. Without the added 1 the p-value could be 0.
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
    // The array passed in begins with the value of the first replicate of the range and not with
    // replicate 0, hence the offset of 20.
    ASSERT_EQ(vhf_put_replicates(a, 20, B, one.lr.data() + 20), VHF_OK);
    ASSERT_EQ(vhf_get_summary(a, &s), VHF_OK);
    EXPECT_EQ(s.p_value, one.p);
    // The whole stage in one call.
    Handle c;
    // The refusal must leave the handle usable: the same handle gets its sample next and runs the
    // whole stage.
    EXPECT_EQ(vhf_run_test(c), VHF_ERR_STATE);  // no fits yet
    ASSERT_EQ(vhf_set_sample(c, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
    ASSERT_EQ(vhf_set_bootstrap(c, B), VHF_OK);
    ASSERT_EQ(vhf_set_seed(c, 77), VHF_OK);
    ASSERT_EQ(vhf_fit(c), VHF_OK);
    ASSERT_EQ(vhf_run_test(c), VHF_OK);
    std::vector<double> lr(B);
    ASSERT_EQ(vhf_get_replicates(c, 0, B, lr.data()), VHF_OK);
    EXPECT_EQ(0, std::memcmp(lr.data(), one.lr.data(), B * sizeof(double)));
    ASSERT_EQ(vhf_get_summary(c, &s), VHF_OK);
    EXPECT_EQ(s.p_value, one.p);
}

// Past one evaluation block (65536 values) the replicates' evaluations run
// their blocks on the threads that have no replicate left: 5 replicates on
// 6 threads lend one from the start, on 3 at the tail. The same bits.
TEST(EngineApi, LargeSampleReplicatesGiveTheSameBitsOnAnyThreads) {
    // The C++ standard fixes the numbers of mt19937_64 but not how normal_distribution uses them,
    // so the sample may differ between standard libraries. The test therefore compares runs only
    // with each other and not with stored values.
    std::mt19937_64 gen(5);
    std::normal_distribution<double> z;
    // 70000 values fill one block of 65536 and leave 4464 for a second, so an evaluation has more
    // than one block to share out.
    std::vector<double> x(70000);
    // Two in five values are centred at 0 and three in five at 2.5, both with standard deviation
    // 1.
    for (size_t i = 0; i < x.size(); ++i) x[i] = (i % 5 < 2 ? 0.0 : 2.5) + z(gen);
    const int B = 5;
    Outcome one = run(1, {{0, B}}, B, x);
    EXPECT_GT(one.stat, 0);
    // The comparison of bytes would take two equal NaN for a match, so runs that failed in the
    // same way would pass without this line.
    for (double v : one.lr) EXPECT_FALSE(std::isnan(v));
    EXPECT_TRUE(one == run(3, {{0, B}}, B, x));
    EXPECT_TRUE(one == run(6, {{0, B}}, B, x));
}

TEST(EngineApi, AnyOrderOfTheValuesGivesTheSameBits) {
    // Reversed, interleaved and rotated orders of one sample: the fits, LR
    // and the replicates are functions of the values, not of their order.
    std::vector<double> x = two_clusters();
    // Analyses one order of the values and gathers everything that has to agree. No seed is set,
    // so every handle uses the same default and the replicates are comparable.
    auto result = [](const std::vector<double> &v, std::vector<double> *lr, vhf_fit_info *fit) {
        Handle a;
        EXPECT_EQ(vhf_set_sample(a, v.data(), static_cast<int64_t>(v.size())), VHF_OK);
        EXPECT_EQ(vhf_set_bootstrap(a, 12), VHF_OK);
        EXPECT_EQ(vhf_fit(a), VHF_OK);
        EXPECT_EQ(vhf_run_replicates(a, 0, 12), VHF_OK);
        lr->resize(12);
        EXPECT_EQ(vhf_get_replicates(a, 0, 12, lr->data()), VHF_OK);
        EXPECT_EQ(vhf_get_fit(a, VHF_FIT_UNRESTRICTED, fit), VHF_OK);
        vhf_summary s;
        EXPECT_EQ(vhf_get_summary(a, &s), VHF_OK);
        // The vector ends with 15 entries, the 12 replicates followed by LR, mean and standard
        // deviation, so a single memcmp covers them all. The mean is a sensitive check, since a
        // plain sum of doubles depends on the order of its terms.
        lr->push_back(s.lr);
        lr->push_back(s.mean);
        lr->push_back(s.sd);
    };
    std::vector<double> base;
    vhf_fit_info f0;
    result(x, &base, &f0);
    std::vector<std::vector<double>> orders;
    orders.emplace_back(x.rbegin(), x.rend());
    std::vector<double> woven;
    // Takes one value from the front and one from the back in turn: x[0], x[119], x[1], x[118] and
    // so on. The 60 pairs use each of the 120 values once.
    for (size_t i = 0; i < 60; ++i) { woven.push_back(x[i]); woven.push_back(x[119 - i]); }
    orders.push_back(woven);
    // Starts at index 37, so the first cluster is cut: its last 23 values come first, then the
    // second cluster, then the 37 values that were skipped.
    std::vector<double> rotated(x.begin() + 37, x.end());
    rotated.insert(rotated.end(), x.begin(), x.begin() + 37);
    orders.push_back(rotated);
    for (const auto &v : orders) {
        std::vector<double> other;
        vhf_fit_info f;
        result(v, &other, &f);
        EXPECT_EQ(0, std::memcmp(base.data(), other.data(), base.size() * sizeof(double)));
        // Reads five doubles in a row from p onwards, which the layout test below lists as p, mu1,
        // mu2, sigma1 and sigma2. A field inserted among them would change what is compared here.
        EXPECT_EQ(0, std::memcmp(&f0.p, &f.p, 5 * sizeof(double)));
        EXPECT_EQ(0, std::memcmp(f0.modes, f.modes, sizeof f.modes));
        EXPECT_EQ(0, std::memcmp(f0.antimodes, f.antimodes, sizeof f.antimodes));
    }
}

// A fitted handle of two_clusters() with a sequential bootstrap of at most cap.
void fit_sequential(vhf_analysis *a, int cap, double *lr, std::vector<double> x = two_clusters()) {
    ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
    ASSERT_EQ(vhf_set_bootstrap_auto(a, cap), VHF_OK);
    ASSERT_EQ(vhf_fit(a), VHF_OK);
    vhf_summary s;
    ASSERT_EQ(vhf_get_summary(a, &s), VHF_OK);
    ASSERT_GT(s.lr, 0);
    ASSERT_EQ(s.bootstrap, cap);
    *lr = s.lr;
}

TEST(EngineApi, SequentialBootstrapStopsAtTheTenthReplicateToReachLr) {
    // LR* put by hand: every third replicate reaches LR, so the 10th such is
    // replicate 29 (the 30th): p = 10 / 30, whatever lies beyond.
    Handle a;
    double lr = 0;
    fit_sequential(a, 100, &lr);
    std::vector<double> lrs(100);
    // The replicates 2, 5, 8 and so on lie above LR, the others at half of it. The tenth is number
    // 2 + 9 * 3 = 29, so the rule has to stop after 30 replicates although 100 are allowed.
    for (int i = 0; i < 100; ++i) lrs[static_cast<size_t>(i)] = i % 3 == 2 ? lr + 1 : lr / 2;
    int begin = -1, end = -1;
    // This call only proposes the next range, at most 8 long here. It runs nothing; the replicates
    // have to be run or put before the proposal moves on.
    ASSERT_EQ(vhf_next_replicates(a, 8, &begin, &end), VHF_OK);
    EXPECT_EQ(begin, 0);
    EXPECT_EQ(end, 8);
    ASSERT_EQ(vhf_put_replicates(a, 0, 20, lrs.data()), VHF_OK);
    ASSERT_EQ(vhf_put_replicates(a, 40, 50, lrs.data() + 40), VHF_OK);  // out of order: not read yet
    ASSERT_EQ(vhf_next_replicates(a, 50, &begin, &end), VHF_OK);
    EXPECT_EQ(begin, 20);
    EXPECT_EQ(end, 40);  // up to the first replicate already there
    vhf_p_value_info info;
    ASSERT_EQ(vhf_get_p_value_info(a, &info), VHF_OK);
    // Of the replicates 0 to 19, only the six numbered 2, 5, 8, 11, 14 and 17 reach LR. That is
    // short of ten, and 20 to 39 are still open, so there is no p-value yet.
    EXPECT_EQ(info.settled, 0);
    EXPECT_TRUE(std::isnan(info.p_value));
    // Closes the gap, so replicates 0 to 49 are now in one piece and the tenth to reach LR, number
    // 29, can be found.
    ASSERT_EQ(vhf_put_replicates(a, 20, 40, lrs.data() + 20), VHF_OK);
    ASSERT_EQ(vhf_next_replicates(a, 50, &begin, &end), VHF_OK);
    EXPECT_EQ(begin, end);  // settled
    ASSERT_EQ(vhf_get_p_value_info(a, &info), VHF_OK);
    EXPECT_EQ(info.method, VHF_P_SEQUENTIAL);
    EXPECT_STREQ(vhf_p_method_name(info.method), "sequential");
    // Counts only the replicates up to the stopping point, not the 50 that are stored. What lies
    // behind number 29 must not change the result, or it would depend on how far ahead a run had
    // worked.
    EXPECT_EQ(info.replicates, 30);
    EXPECT_EQ(info.exceedances, 10);
    EXPECT_EQ(info.p_value, 10.0 / 30.0);
    vhf_summary s;
    ASSERT_EQ(vhf_get_summary(a, &s), VHF_OK);
    EXPECT_EQ(s.p_value, 10.0 / 30.0);
    EXPECT_EQ(s.exceedances, 10);

    // At a cap below the tail's minimum with 2 reaching LR: (1 + 2) / (N + 1).
    Handle b;
    fit_sequential(b, 60, &lr);
    std::vector<double> few(60, lr / 2);
    // Exactly equal to LR, which counts as reaching it. The two give p = (1 + 2) / (60 + 1).
    few[5] = few[50] = lr;
    ASSERT_EQ(vhf_put_replicates(b, 0, 60, few.data()), VHF_OK);
    ASSERT_EQ(vhf_get_p_value_info(b, &info), VHF_OK);
    EXPECT_EQ(info.method, VHF_P_SEQUENTIAL);
    EXPECT_EQ(info.replicates, 60);
    EXPECT_EQ(info.p_value, 3.0 / 61.0);
    // vhf_set_bootstrap returns to a fixed B.
    ASSERT_EQ(vhf_set_bootstrap(b, 60), VHF_OK);
    // The change to a fixed B keeps both the fit and the 60 replicates already put, so the p-value
    // is there at once. Only the method it is reported under differs.
    ASSERT_EQ(vhf_get_p_value_info(b, &info), VHF_OK);
    EXPECT_EQ(info.method, VHF_P_BOOTSTRAP);
    EXPECT_EQ(info.p_value, 3.0 / 61.0);
}

// A sample far from one mode: two clusters 6 apart, LR near 200.
std::vector<double> far_clusters() {
    std::vector<double> x = two_clusters();
    for (size_t i = 60; i < x.size(); ++i) x[i] += 3.0;
    return x;
}

TEST(EngineApi, TailBeyondTheReplicatesFollowsTheirLaw) {
    // LR* = s0 + the quantiles of a law, in a scrambled order, none reaching
    // LR, s0 put so that the law's own P(LR* >= LR) is `p_true` (closed
    // forms, not the code's output). An exponential tail of mean 2 is read
    // as such (the ladder's first rung); one of mean 4 by the first rung
    // above it that its mean excess leaves standing, 4.5, conservatively;
    // beyond 1e-12 the bound; a generalized Pareto tail of shape 0.5 is not
    // taken for exponential, and gets the fitted tail with its own floor.
    const int N = 1999;
    struct Case {
        const char *name;
        double mean;   // exponential mean; 0: generalized Pareto, shape 0.5, scale 0.2
        double p_true;
        int method;
        double scale;  // the rung expected (0: not the exponential tail)
    };
    const Case cases[] = {
        {"exponential, mean 2, p 1e-8", 2.0, 1e-8, VHF_P_EXP_TAIL, 2.0},
        {"exponential, mean 4, p 1e-8", 4.0, 1e-8, VHF_P_EXP_TAIL, 4.5},
        {"exponential, mean 2, p 1e-18", 2.0, 1e-18, VHF_P_BOUND, 2.0},
        {"Pareto shape 0.5, p 1e-4", 0.0, 1e-4, VHF_P_TAIL, 0.0},
    };
    for (const Case &c : cases) {
        Handle a;
        double lr = 0;
        fit_sequential(a, N, &lr, far_clusters());
        // The law's quantile function and the distance from s0 to LR.
        auto quantile = [&](double sf) {
            return c.mean > 0 ? -c.mean * std::log(sf) : 0.4 * (std::pow(sf, -0.5) - 1.0);
        };
        const double s0 = lr - quantile(c.p_true);
        ASSERT_GT(s0, 0) << c.name << ": LR " << lr;
        std::vector<double> q(static_cast<size_t>(N));
        for (int i = 0; i < N; ++i) {
            const int k = static_cast<int>((1LL * i * 769) % N);  // 769 is prime to 1999
            q[static_cast<size_t>(i)] = s0 + quantile(1.0 - (k + 0.5) / N);
        }
        ASSERT_EQ(vhf_put_replicates(a, 0, N, q.data()), VHF_OK);
        vhf_p_value_info info;
        ASSERT_EQ(vhf_get_p_value_info(a, &info), VHF_OK);
        EXPECT_EQ(info.replicates, N) << c.name;
        EXPECT_EQ(info.exceedances, 0) << c.name;
        ASSERT_EQ(info.method, c.method) << c.name << ": p " << info.p_value;
        if (c.scale > 0) {
            EXPECT_EQ(info.tail_scale, c.scale) << c.name;
            EXPECT_EQ(info.tail_count, 50) << c.name;
            EXPECT_EQ(info.tail_shape, 0.0) << c.name;
            // The anchor is the law's quantile at 50 / N; beyond it the rung's
            // exponential: at the law's own p for the first rung, above it
            // for a lighter law.
            const double u = s0 + quantile(50.0 / N);
            const double want = std::max(50.0 / N * std::exp(-(lr - u) / c.scale), VHF_EXP_TAIL_FLOOR);
            EXPECT_NEAR(info.p_value / want, 1.0, 0.1) << c.name;
            EXPECT_GE(info.p_value, c.p_true) << c.name;
            if (c.method == VHF_P_BOUND) {
                EXPECT_EQ(info.p_value, VHF_EXP_TAIL_FLOOR);
            }
        } else {
            EXPECT_GT(info.tail_shape, 0.35) << c.name;
            EXPECT_NEAR(std::log10(info.p_value / c.p_true), 0.0, 0.3) << c.name << ": p " << info.p_value;
            EXPECT_EQ(info.tail_count, 250) << c.name;
        }
    }
}

TEST(EngineApi, SequentialBootstrapGivesTheSameBitsForAnySplit) {
    // Run through the engine with different threads and range lengths: the
    // stopping point and the p-value are the same.
    // max 0: the whole stage in one vhf_run_test, whose progress is full
    // once it has stopped.
    auto run_with = [](int threads, int max) {
        Handle a;
        double lr = 0;
        fit_sequential(a, 300, &lr);
        EXPECT_EQ(vhf_set_threads(a, threads), VHF_OK);
        if (max == 0) {
            EXPECT_EQ(vhf_run_test(a), VHF_OK);
            long long done = 0, total = 0;
            EXPECT_EQ(vhf_get_progress(a, &done, &total), VHF_OK);
            EXPECT_EQ(done, total);
            EXPECT_EQ(total, 300);
        }
        for (;;) {
            int begin = 0, end = 0;
            EXPECT_EQ(vhf_next_replicates(a, max > 0 ? max : 1, &begin, &end), VHF_OK);
            if (begin == end) break;
            EXPECT_EQ(max > 0, true) << "vhf_run_test left replicates the p-value needs";
            EXPECT_EQ(vhf_run_replicates(a, begin, end), VHF_OK);
        }
        vhf_p_value_info info;
        EXPECT_EQ(vhf_get_p_value_info(a, &info), VHF_OK);
        return std::vector<double>{static_cast<double>(info.method), static_cast<double>(info.replicates),
                                   info.p_value};
    };
    std::vector<double> one = run_with(1, 1);
    EXPECT_EQ(one, run_with(4, 7));
    EXPECT_EQ(one, run_with(2, 300));
    EXPECT_EQ(one, run_with(3, 0));

    // What vhf_run_test leaves is the prefix the rule read, whatever the
    // threads ran past it meanwhile: the same replicates, NaN beyond.
    auto held = [](int threads) {
        Handle a;
        double lr = 0;
        fit_sequential(a, 300, &lr);
        EXPECT_EQ(vhf_set_threads(a, threads), VHF_OK);
        EXPECT_EQ(vhf_run_test(a), VHF_OK);
        std::vector<double> v(300);
        EXPECT_EQ(vhf_get_replicates(a, 0, 300, v.data()), VHF_OK);
        vhf_p_value_info info;
        EXPECT_EQ(vhf_get_p_value_info(a, &info), VHF_OK);
        int done = 0;
        for (double x : v) done += std::isnan(x) ? 0 : 1;
        EXPECT_EQ(done, info.replicates);
        for (int i = 0; i < info.replicates; ++i) EXPECT_FALSE(std::isnan(v[static_cast<size_t>(i)]));
        return v;
    };
    const std::vector<double> serial = held(1), parallel = held(8);
    EXPECT_EQ(0, std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(double)));
}

TEST(EngineApi, CancelStopsTheReplicatesWithAStatus) {
    Handle a;
    std::vector<double> x = two_clusters();
    ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
    // Enough replicates to be far from finished when the request comes after 200 ms. The wait in
    // turn is there so that some replicates are done by then, as the checks at the end require.
    ASSERT_EQ(vhf_set_bootstrap(a, 100000), VHF_OK);
    ASSERT_EQ(vhf_set_threads(a, 2), VHF_OK);
    ASSERT_EQ(vhf_fit(a), VHF_OK);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        vhf_cancel(a);
    });
    expect_failure(a, vhf_run_replicates(a, 0, 100000), VHF_ERR_INTERRUPTED, "interrupted");
    // Must be reached before the thread object goes out of scope, since destroying a joinable
    // std::thread ends the program. expect_failure uses only EXPECT, so a failed check does not
    // return before this line.
    stopper.join();
    vhf_summary s;
    ASSERT_EQ(vhf_get_summary(a, &s), VHF_OK);
    EXPECT_GT(s.replicates_done, 0);  // what was done is kept
    EXPECT_LT(s.replicates_done, 100000);
    EXPECT_TRUE(std::isnan(s.p_value));
    EXPECT_EQ(vhf_run_replicates(a, 0, 10), VHF_OK);  // and the next stage runs
}

// A cancel that comes while no stage runs (a host's Ctrl-C while it starts
// the stage's thread) stops the next stage before it does anything, and
// ends with it: the stage after runs.
TEST(EngineApi, CancelBeforeAStageIsKeptUntilThatStageEnds) {
    Handle a;
    std::vector<double> x = two_clusters();
    ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
    ASSERT_EQ(vhf_set_bootstrap(a, 20), VHF_OK);
    ASSERT_EQ(vhf_set_gof_bootstrap(a, 4), VHF_OK);
    ASSERT_EQ(vhf_set_threads(a, 2), VHF_OK);
    vhf_cancel(a);
    vhf_summary s;
    ASSERT_EQ(vhf_set_seed(a, 3), VHF_OK);  // other calls leave the request alone
    expect_failure(a, vhf_fit(a), VHF_ERR_INTERRUPTED, "interrupted");
    EXPECT_EQ(vhf_get_summary(a, &s), VHF_ERR_STATE);  // nothing ran
    ASSERT_EQ(vhf_fit(a), VHF_OK) << vhf_message(a);
    struct Stage {
        const char *name;
        vhf_status (*run)(vhf_analysis *);
    };
    const Stage stages[] = {
        {"run_replicates", [](vhf_analysis *h) { return vhf_run_replicates(h, 0, 20); }},
        {"run_test", vhf_run_test},
        {"run_gof", [](vhf_analysis *h) { return vhf_run_gof(h, 0, 4); }},
        {"run_gof_all", vhf_run_gof_all},
    };
    for (const Stage &st : stages) {
        vhf_cancel(a);
        expect_failure(a, st.run(a), VHF_ERR_INTERRUPTED, "interrupted");
        vhf_gof g;
        ASSERT_EQ(vhf_get_summary(a, &s), VHF_OK);
        ASSERT_EQ(vhf_get_gof(a, &g), VHF_OK);
        EXPECT_EQ(s.replicates_done, 0) << st.name;
        EXPECT_EQ(g.replicates_done, 0) << st.name;
    }
    for (const Stage &st : stages) EXPECT_EQ(st.run(a), VHF_OK) << st.name << ": " << vhf_message(a);
    ASSERT_EQ(vhf_get_summary(a, &s), VHF_OK);
    EXPECT_EQ(s.replicates_done, 20);
}

// What a setter called after the fit keeps and discards, as the header says
// setter by setter; and what it keeps is what a handle given the option
// before the fit computes: after the stages run again the two give the
// same JSON, bit for bit.
TEST(EngineApi, SettersAfterTheFitDiscardWhatTheyChange) {
    const std::vector<double> x = two_clusters();
    const int B = 20, G = 5;
    struct Case {
        const char *name;
        void (*set)(vhf_analysis *);
        bool fits_kept;
        int test_done, gof_done;  // replicates kept
    };
    const Case cases[] = {
        {"sample", [](vhf_analysis *a) {
             std::vector<double> y = two_clusters();
             for (double &v : y) v = 2 * v + 1;
             ASSERT_EQ(vhf_set_sample(a, y.data(), static_cast<int64_t>(y.size())), VHF_OK);
         }, false, 0, 0},
        {"model", [](vhf_analysis *a) { ASSERT_EQ(vhf_set_model(a, "equal"), VHF_OK); }, false, 0, 0},
        {"same model", [](vhf_analysis *a) { ASSERT_EQ(vhf_set_model(a, "unequal"), VHF_OK); }, true, B, G},
        {"penalty", [](vhf_analysis *a) { ASSERT_EQ(vhf_set_penalty(a, 0.5), VHF_OK); }, false, 0, 0},
        {"default penalty", [](vhf_analysis *a) { ASSERT_EQ(vhf_set_penalty(a, 1 / std::sqrt(120.0)), VHF_OK); },
         true, B, G},
        {"same module", [](vhf_analysis *a) { ASSERT_EQ(vhf_set_module(a, g_module), VHF_OK); }, true, B, G},
        {"smaller B", [](vhf_analysis *a) { ASSERT_EQ(vhf_set_bootstrap(a, 12), VHF_OK); }, true, 12, G},
        {"larger B", [](vhf_analysis *a) { ASSERT_EQ(vhf_set_bootstrap(a, 30), VHF_OK); }, true, B, G},
        {"sequential", [](vhf_analysis *a) { ASSERT_EQ(vhf_set_bootstrap_auto(a, 300), VHF_OK); }, true, B, G},
        {"smaller G", [](vhf_analysis *a) { ASSERT_EQ(vhf_set_gof_bootstrap(a, 3), VHF_OK); }, true, B, 3},
        {"seed", [](vhf_analysis *a) { ASSERT_EQ(vhf_set_seed(a, 7), VHF_OK); }, true, 0, 0},
        {"same seed", [](vhf_analysis *a) { ASSERT_EQ(vhf_set_seed(a, 11), VHF_OK); }, true, B, G},
        {"threads", [](vhf_analysis *a) { ASSERT_EQ(vhf_set_threads(a, 1), VHF_OK); }, true, B, G},
        // A test without replicates: the summary counts none (B = 0), and
        // they are kept for a return to "bootstrap" (below).
        {"asymptotic", [](vhf_analysis *a) { ASSERT_EQ(vhf_set_p_value_method(a, "asymptotic"), VHF_OK); },
         true, 0, G},
        {"label", [](vhf_analysis *a) { ASSERT_EQ(vhf_set_label(a, "other"), VHF_OK); }, true, B, G},
    };
    auto prepare = [&](vhf_analysis *a) {
        ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
        ASSERT_EQ(vhf_set_bootstrap(a, B), VHF_OK);
        ASSERT_EQ(vhf_set_gof_bootstrap(a, G), VHF_OK);
        ASSERT_EQ(vhf_set_seed(a, 11), VHF_OK);
        ASSERT_EQ(vhf_set_threads(a, 2), VHF_OK);
    };
    auto run = [](vhf_analysis *a) {
        vhf_summary s;
        if (vhf_get_summary(a, &s) == VHF_ERR_STATE) ASSERT_EQ(vhf_fit(a), VHF_OK) << vhf_message(a);
        ASSERT_EQ(vhf_run_test(a), VHF_OK) << vhf_message(a);
        ASSERT_EQ(vhf_run_gof_all(a), VHF_OK) << vhf_message(a);
    };
    auto json = [](vhf_analysis *a) {
        const char *j = nullptr;
        EXPECT_EQ(vhf_get_json(a, -1, &j), VHF_OK) << vhf_message(a);
        return std::string(j ? j : "");
    };
    for (const Case &c : cases) {
        Handle before, after;
        prepare(before);
        c.set(before);
        run(before);
        prepare(after);
        run(after);
        c.set(after);
        vhf_summary s;
        vhf_gof g;
        const vhf_status st = vhf_get_summary(after, &s);
        EXPECT_EQ(st, c.fits_kept ? VHF_OK : VHF_ERR_STATE) << c.name;
        EXPECT_EQ(vhf_get_gof(after, &g), st) << c.name;
        if (st == VHF_OK) {
            EXPECT_EQ(s.replicates_done, c.test_done) << c.name;
            EXPECT_EQ(g.replicates_done, c.gof_done) << c.name;
        }
        run(after);
        EXPECT_EQ(json(after), json(before)) << c.name;
        if (std::string(c.name) == "asymptotic") {
            ASSERT_EQ(vhf_set_p_value_method(after, "bootstrap"), VHF_OK);
            ASSERT_EQ(vhf_get_summary(after, &s), VHF_OK);
            EXPECT_EQ(s.replicates_done, B);
        }
    }
}

// The goodness of fit by default: where the bootstrap test needs no
// replicates (a unimodal fit, LR = 0) the check runs in their place; with
// LR > 0, B = 0 or the asymptotic p-value only when asked for; a G set, 0
// included, holds whatever the fit; and a screen's rows never get it unasked.
TEST(EngineApi, GoodnessOfFitRunsByDefaultWhereTheTestRunsNoReplicates) {
    long long lr0_limit = 0;
    ASSERT_EQ(vhf_get_limit(VHF_LIMIT_DEFAULT_GOF_LR_ZERO, &lr0_limit), VHF_OK);
    const int lr0 = static_cast<int>(lr0_limit);
    ASSERT_GT(lr0, 99);  // enough to reach below VHF_GOF_LEVEL
    struct Case {
        const char *name;
        bool unimodal;  // a normal sample (LR = 0), else two clusters (LR > 0)
        int B;
        bool asymptotic;
        int G;  // -1: not set
        int want;
        bool large = false;  // the normal sample one value past VHF_DEFAULT_GOF_MAX_SAMPLE
    } cases[] = {
        {"LR = 0", true, 99, false, -1, lr0},
        {"LR = 0, G = 0", true, 99, false, 0, 0},
        {"LR = 0, G = 7", true, 99, false, 7, 7},
        {"LR = 0, B = 0", true, 0, false, -1, 0},
        {"LR = 0, asymptotic", true, 99, true, -1, 0},
        {"LR = 0, a large sample", true, 99, false, -1, 0, true},
        {"LR = 0, a large sample, G = 7", true, 99, false, 7, 7, true},
        {"LR > 0", false, 19, false, -1, 0},
        {"LR > 0, G = 7", false, 19, false, 7, 7},
    };
    const std::vector<double> normal = normal_quantiles(200, 0, 1), two = two_clusters(),
                              large = normal_quantiles(VHF_DEFAULT_GOF_MAX_SAMPLE + 1, 0, 1);
    for (const Case &c : cases) {
        Handle a;
        const std::vector<double> &x = c.large ? large : c.unimodal ? normal : two;
        ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
        ASSERT_EQ(vhf_set_bootstrap(a, c.B), VHF_OK);
        if (c.asymptotic) ASSERT_EQ(vhf_set_p_value_method(a, "asymptotic"), VHF_OK);
        if (c.G >= 0) ASSERT_EQ(vhf_set_gof_bootstrap(a, c.G), VHF_OK);
        ASSERT_EQ(vhf_fit(a), VHF_OK) << vhf_message(a);
        vhf_summary s;
        ASSERT_EQ(vhf_get_summary(a, &s), VHF_OK);
        ASSERT_EQ(s.lr == 0, c.unimodal) << c.name << ": LR = " << s.lr;
        ASSERT_EQ(vhf_run_test(a), VHF_OK);
        vhf_gof g;
        ASSERT_EQ(vhf_get_gof(a, &g), VHF_OK);
        EXPECT_EQ(g.bootstrap, c.want) << c.name;
        int begin = -1, end = -1;
        ASSERT_EQ(vhf_next_gof_replicates(a, 1000000, &begin, &end), VHF_OK);
        EXPECT_EQ(end - begin, c.want) << c.name;
        ASSERT_EQ(vhf_run_gof_all(a), VHF_OK);
        ASSERT_EQ(vhf_get_gof(a, &g), VHF_OK);
        EXPECT_EQ(g.replicates_done, c.want) << c.name;
        EXPECT_EQ(std::isfinite(g.p_value), c.want > 0) << c.name;
    }

    // The default follows the test: B = 0 after the fit drops its replicates,
    // a B again asks for them anew; the asymptotic p-value likewise.
    Handle a;
    ASSERT_EQ(vhf_set_sample(a, normal.data(), static_cast<int64_t>(normal.size())), VHF_OK);
    ASSERT_EQ(vhf_fit(a), VHF_OK);
    ASSERT_EQ(vhf_run_gof_all(a), VHF_OK);
    vhf_gof g;
    ASSERT_EQ(vhf_get_gof(a, &g), VHF_OK);
    ASSERT_EQ(g.replicates_done, lr0);
    ASSERT_EQ(vhf_set_bootstrap(a, 0), VHF_OK);
    ASSERT_EQ(vhf_get_gof(a, &g), VHF_OK);
    EXPECT_EQ(g.bootstrap, 0);
    EXPECT_TRUE(std::isnan(g.p_value));
    ASSERT_EQ(vhf_set_bootstrap(a, 99), VHF_OK);
    ASSERT_EQ(vhf_get_gof(a, &g), VHF_OK);
    EXPECT_EQ(g.bootstrap, lr0);
    EXPECT_EQ(g.replicates_done, 0);
    ASSERT_EQ(vhf_set_p_value_method(a, "asymptotic"), VHF_OK);
    ASSERT_EQ(vhf_get_gof(a, &g), VHF_OK);
    EXPECT_EQ(g.bootstrap, 0);

    // A screen of the same unimodal sample: no check unless G is set.
    Handle options;
    ASSERT_EQ(vhf_set_bootstrap(options, 19), VHF_OK);
    vhf_screen *sc = nullptr;
    ASSERT_EQ(vhf_screen_create(options, &sc), VHF_OK);
    ASSERT_EQ(vhf_screen_add(sc, "normal", 6, normal.data(), static_cast<int64_t>(normal.size()), nullptr),
              VHF_OK);
    ASSERT_EQ(vhf_screen_start(sc), VHF_OK);
    size_t done = 0;
    int finished = 0;
    while (!finished) ASSERT_EQ(vhf_screen_wait(sc, 50, &done, &finished), VHF_OK);
    vhf_screen_row row{};
    row.size = sizeof row;
    ASSERT_EQ(vhf_screen_get_row(sc, 0, &row), VHF_OK);
    EXPECT_EQ(row.lr, 0.0);
    EXPECT_TRUE(std::isnan(row.gof_p_value));
    vhf_screen_destroy(sc);
}

// Each text getter has its own buffer: reading one leaves the text behind
// another's pointer as it was; and none gives NULL.
TEST(EngineApi, TextGettersKeepTheirOwnText) {
    Handle a;
    std::vector<double> x = two_clusters();
    ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
    ASSERT_EQ(vhf_set_bootstrap(a, 19), VHF_OK);
    ASSERT_EQ(vhf_set_gof_bootstrap(a, 0), VHF_OK);
    ASSERT_EQ(vhf_fit(a), VHF_OK);
    ASSERT_EQ(vhf_run_test(a), VHF_OK);
    const char *conclusion = nullptr, *json = nullptr, *warning = nullptr;
    ASSERT_EQ(vhf_get_conclusion(a, &conclusion), VHF_OK);
    const std::string c0 = conclusion;
    ASSERT_EQ(vhf_get_gof_warning(a, &warning), VHF_OK);
    ASSERT_NE(warning, nullptr);
    EXPECT_STREQ(warning, "");  // no goodness of fit asked for: not poor
    ASSERT_EQ(vhf_get_json(a, 2, &json), VHF_OK);
    const std::string j0 = json;
    vhf_summary s;
    ASSERT_EQ(vhf_get_summary(a, &s), VHF_OK);
    ASSERT_EQ(vhf_get_json(a, -1, &json), VHF_OK);  // another text in the JSON's buffer
    EXPECT_EQ(std::string(conclusion), c0);
    EXPECT_STREQ(warning, "");
    ASSERT_EQ(vhf_get_conclusion(a, &conclusion), VHF_OK);
    EXPECT_NE(std::string(json).find("\"conclusion\":"), std::string::npos);
    EXPECT_EQ(std::string(json).find('\n'), std::string::npos);  // still the one-line JSON
    EXPECT_EQ(std::string(conclusion), c0);
}

// The data fits of a large sample report progress while they run (from
// another thread) and stop within a second of vhf_cancel, in either model;
// the handle then has no fits, and the next vhf_fit runs.
TEST(EngineApi, CancelStopsTheDataFitsAndProgressMovesDuringThem) {
    // 400,000 values from two overlapping normals (Box-Muller on a fixed
    // sequence): several seconds of data fits on one thread.
    std::vector<double> x(400000);
    std::uint64_t state = 12345;
    // The shift leaves 53 bits, as many as a double holds, and the factor 2^-53 brings them to the
    // unit interval. The added 0.5 keeps the result above 0, so the logarithm below is finite.
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (static_cast<double>(state >> 11) + 0.5) * 0x1.0p-53;
    };
    for (size_t i = 0; i < x.size(); ++i) {
        const double z = std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
        // Every third value is centred at 2.2 and the others at 0, so about a third of the sample
        // belongs to the smaller group.
        x[i] = (i % 3 == 0 ? 2.2 : 0.0) + z;
    }
    // Any value of the variable selects the longer limit, even an empty one, since only its
    // presence is tested. Instrumented builds run slower and need longer to notice the request.
    const double limit = std::getenv("VARNHOLT_SANITIZED") ? 10.0 : 1.0;
    for (const char *model : {"equal", "unequal"}) {
        Handle a;
        ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
        ASSERT_EQ(vhf_set_model(a, model), VHF_OK);
        ASSERT_EQ(vhf_set_threads(a, 1), VHF_OK);
        // Written by the stopper thread alone while the fit runs. This thread reads done, total
        // and cancelled only after the join, which is what makes the unguarded access well
        // defined.
        long long done = 0, total = 0;
        std::chrono::steady_clock::time_point cancelled;
        // The request is sent as soon as the count has moved, so it reaches a fit that is under
        // way. The limit of 20 s keeps the test from hanging if the count stays at 0.
        std::thread stopper([&] {
            const auto t0 = std::chrono::steady_clock::now();
            // Until a search has ended (or 20 s): the count moves during vhf_fit.
            while (done == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                EXPECT_EQ(vhf_get_progress(a, &done, &total), VHF_OK);
            }
            cancelled = std::chrono::steady_clock::now();
            vhf_cancel(a);
        });
        const vhf_status st = vhf_fit(a);
        // Taken before the join, so the time the stopper needs to end is not counted as a delay of
        // the fit.
        const auto returned = std::chrono::steady_clock::now();
        stopper.join();
        const double late = std::chrono::duration<double>(returned - cancelled).count();
        EXPECT_GT(done, 0) << model;
        // The fit still had searches ahead when the request came. If the two were equal, there
        // would have been nothing left to cancel.
        EXPECT_GT(total, done) << model;
        expect_failure(a, st, VHF_ERR_INTERRUPTED, "interrupted");
        EXPECT_LT(late, limit) << model;
        vhf_summary s;
        EXPECT_EQ(vhf_get_summary(a, &s), VHF_ERR_STATE);
        std::vector<double> small = two_clusters();
        // A small sample, so the fit that follows is quick. It also shows that the earlier request
        // is used up and does not stop the next fit.
        ASSERT_EQ(vhf_set_sample(a, small.data(), static_cast<int64_t>(small.size())), VHF_OK);
        EXPECT_EQ(vhf_fit(a), VHF_OK);
        EXPECT_EQ(vhf_get_progress(a, &done, &total), VHF_OK);
        EXPECT_EQ(done, total);
    }
    long long d, t;
    EXPECT_EQ(vhf_get_progress(nullptr, &d, &t), VHF_ERR_ARGUMENT);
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
    // No replicate was computed: none done, none exceeding, whatever B.
    ASSERT_EQ(vhf_run_test(a), VHF_OK);
    ASSERT_EQ(vhf_get_summary(a, &s), VHF_OK);
    EXPECT_EQ(s.replicates_done, 0);
    EXPECT_EQ(s.exceedances, 0);
    EXPECT_EQ(s.evaluations_replicates, 0);
    const char *json = nullptr;
    ASSERT_EQ(vhf_get_json(a, -1, &json), VHF_OK);
    EXPECT_NE(std::strstr(json, "\"exceedances\":0,"), nullptr) << json;
}

TEST(EngineApi, VersionNumbersAreTheHeadersAndTheString) {
    int major = -1, minor = -1, patch = -1;
    vhf_version_numbers(&major, &minor, &patch);
    EXPECT_EQ(major, VHF_VERSION_MAJOR);
    EXPECT_EQ(minor, VHF_VERSION_MINOR);
    EXPECT_EQ(patch, VHF_VERSION_PATCH);
    EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch),
              vhf_version());
    // The one number a preprocessor compares: 1.0.0 is 10000, 1.2.3 would be 10203.
    EXPECT_EQ(VHF_VERSION_NUMBER, major * 10000 + minor * 100 + patch);
#if VHF_VERSION_NUMBER < 10000 || VHF_VERSION_NUMBER >= 20000
    ADD_FAILURE() << "VHF_VERSION_NUMBER " << VHF_VERSION_NUMBER << " is not of version 1";
#endif
    int only = -1;
    vhf_version_numbers(nullptr, &only, nullptr);  // NULL pointers are skipped
    EXPECT_EQ(only, VHF_VERSION_MINOR);
}

// The published limits are the bounds the setters enforce: each limit is
// taken, one past it refused.
TEST(EngineApi, PublishedLimitsAreTheSettersBounds) {
    auto limit = [](int which) {
        long long v = -1;
        EXPECT_EQ(vhf_get_limit(which, &v), VHF_OK) << which;
        return v;
    };
    const struct {
        int which;
        long long macro;
    } macros[] = {{VHF_LIMIT_MIN_SAMPLE, VHF_MIN_SAMPLE},
                  {VHF_LIMIT_MAX_SAMPLE, VHF_MAX_SAMPLE},
                  {VHF_LIMIT_MAX_REPLICATES, VHF_MAX_REPLICATES},
                  {VHF_LIMIT_MAX_THREADS, VHF_MAX_THREADS},
                  {VHF_LIMIT_MAX_INDENT, VHF_MAX_INDENT},
                  {VHF_LIMIT_DEFAULT_BOOTSTRAP, VHF_DEFAULT_BOOTSTRAP},
                  {VHF_LIMIT_DEFAULT_AUTO_CAP, VHF_DEFAULT_AUTO_CAP},
                  {VHF_LIMIT_AUTO_HITS, VHF_AUTO_HITS},
                  {VHF_LIMIT_DEFAULT_SEED, VHF_DEFAULT_SEED},
                  {VHF_LIMIT_DEFAULT_GOF_BOOTSTRAP, VHF_DEFAULT_GOF_BOOTSTRAP},
                  {VHF_LIMIT_AUTO_TAIL_MIN, VHF_AUTO_TAIL_MIN},
                  {VHF_LIMIT_DEFAULT_GOF_LR_ZERO, VHF_DEFAULT_GOF_LR_ZERO},
                  {VHF_LIMIT_DEFAULT_GOF_MAX_SAMPLE, VHF_DEFAULT_GOF_MAX_SAMPLE}};
    for (const auto &m : macros) EXPECT_EQ(limit(m.which), m.macro) << m.which;
    long long v = 0;
    EXPECT_EQ(vhf_get_limit(13, &v), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_get_limit(-1, &v), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_get_limit(VHF_LIMIT_MIN_SAMPLE, nullptr), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_level(), VHF_LEVEL);

    Handle a;
    const int reps = static_cast<int>(limit(VHF_LIMIT_MAX_REPLICATES));
    EXPECT_EQ(vhf_set_bootstrap(a, reps), VHF_OK);
    EXPECT_EQ(vhf_set_bootstrap(a, reps + 1), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_set_bootstrap_auto(a, reps), VHF_OK);
    EXPECT_EQ(vhf_set_bootstrap_auto(a, reps + 1), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_set_gof_bootstrap(a, reps), VHF_OK);
    EXPECT_EQ(vhf_set_gof_bootstrap(a, reps + 1), VHF_ERR_ARGUMENT);
    const int threads = static_cast<int>(limit(VHF_LIMIT_MAX_THREADS));
    EXPECT_EQ(vhf_set_threads(a, threads), VHF_OK);
    EXPECT_EQ(vhf_set_threads(a, threads + 1), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_set_threads(a, 2), VHF_OK);
    // The smallest sample is taken, one fewer refused; one more than the
    // largest is refused before a value is read (the buffer is small).
    const std::vector<double> x = {0.1, 1.7, 0.4, 2.9, 1.1, 0.8};
    const long long fewest = limit(VHF_LIMIT_MIN_SAMPLE);
    EXPECT_EQ(vhf_set_sample(a, x.data(), fewest), VHF_OK);
    expect_failure(a, vhf_set_sample(a, x.data(), fewest - 1), VHF_ERR_SAMPLE, "at least 5");
    expect_failure(a, vhf_set_sample(a, x.data(), limit(VHF_LIMIT_MAX_SAMPLE) + 1), VHF_ERR_SAMPLE,
                   "at most 2147483647");

    // The defaults are those of a handle nothing was set on.
    Handle fresh;
    const std::vector<double> y = two_clusters();
    ASSERT_EQ(vhf_set_sample(fresh, y.data(), static_cast<int64_t>(y.size())), VHF_OK);
    ASSERT_EQ(vhf_fit(fresh), VHF_OK);
    vhf_summary sum;
    vhf_gof gof;
    ASSERT_EQ(vhf_get_summary(fresh, &sum), VHF_OK);
    ASSERT_EQ(vhf_get_gof(fresh, &gof), VHF_OK);
    EXPECT_EQ(sum.bootstrap, limit(VHF_LIMIT_DEFAULT_BOOTSTRAP));
    EXPECT_EQ(static_cast<long long>(sum.seed), limit(VHF_LIMIT_DEFAULT_SEED));
    EXPECT_EQ(gof.bootstrap, limit(VHF_LIMIT_DEFAULT_GOF_BOOTSTRAP));
    EXPECT_EQ(gof.level, VHF_GOF_LEVEL);
    const char *json = nullptr;
    const int indent = static_cast<int>(limit(VHF_LIMIT_MAX_INDENT));
    EXPECT_EQ(vhf_get_json(fresh, indent, &json), VHF_OK);
    EXPECT_EQ(vhf_get_json(fresh, indent + 1, &json), VHF_ERR_ARGUMENT);
    ASSERT_EQ(vhf_set_bootstrap_auto(fresh, 0), VHF_OK);
    ASSERT_EQ(vhf_get_summary(fresh, &sum), VHF_OK);
    EXPECT_EQ(sum.bootstrap, limit(VHF_LIMIT_DEFAULT_AUTO_CAP));
}

// The sequential rule's published numbers: it settles at the AUTO_HITS-th
// replicate to reach LR, and below a cap of AUTO_TAIL_MIN it never fits a tail.
TEST(EngineApi, SequentialLimitsAreTheRulesNumbers) {
    long long hits = 0, tail_min = 0;
    ASSERT_EQ(vhf_get_limit(VHF_LIMIT_AUTO_HITS, &hits), VHF_OK);
    ASSERT_EQ(vhf_get_limit(VHF_LIMIT_AUTO_TAIL_MIN, &tail_min), VHF_OK);
    {
        Handle a;
        double lr = 0;
        fit_sequential(a, 100, &lr);
        const std::vector<double> reach(static_cast<size_t>(hits), 2 * lr);
        vhf_p_value_info info;
        ASSERT_EQ(vhf_put_replicates(a, 0, static_cast<int>(hits) - 1, reach.data()), VHF_OK);
        ASSERT_EQ(vhf_get_p_value_info(a, &info), VHF_OK);
        EXPECT_EQ(info.settled, 0);
        ASSERT_EQ(vhf_put_replicates(a, static_cast<int>(hits) - 1, static_cast<int>(hits), reach.data()),
                  VHF_OK);
        ASSERT_EQ(vhf_get_p_value_info(a, &info), VHF_OK);
        EXPECT_EQ(info.settled, 1);
        EXPECT_EQ(info.method, VHF_P_SEQUENTIAL);
        EXPECT_EQ(info.p_value, 1.0);  // h / L with L = h
    }
    // LR* spread below LR up to the cap: the tail from AUTO_TAIL_MIN on.
    for (const long long cap : {tail_min - 1, tail_min}) {
        Handle a;
        double lr = 0;
        fit_sequential(a, static_cast<int>(cap), &lr);
        std::vector<double> below(static_cast<size_t>(cap));
        for (size_t i = 0; i < below.size(); ++i) below[i] = lr * (0.5 + 0.4 * ((i * 37) % cap) / cap);
        ASSERT_EQ(vhf_put_replicates(a, 0, static_cast<int>(cap), below.data()), VHF_OK);
        vhf_p_value_info info;
        ASSERT_EQ(vhf_get_p_value_info(a, &info), VHF_OK);
        // Spread evenly: a light tail, which the exponential tail's first rung takes.
        EXPECT_EQ(info.method, cap < tail_min ? VHF_P_SEQUENTIAL : VHF_P_EXP_TAIL) << cap;
    }
}

TEST(EngineApi, NamesOfEveryFamilyAndModel) {
    const char *families[] = {"unrestricted",    "below", "above", "two_sigma", "two_sigma_below",
                              "two_sigma_above"};
    // The position in the array is the family's number, so reordering the names means a change to
    // the interface. The numbers on either side, -1 and 6, must give a name too and not a null
    // pointer.
    for (int f = 0; f < 6; ++f) EXPECT_STREQ(vhf_family_name(f), families[f]) << f;
    EXPECT_STREQ(vhf_family_name(-1), "unknown");
    EXPECT_STREQ(vhf_family_name(6), "unknown");

    std::vector<std::string> models;
    // The way to list the models without knowing how many there are: count up from 0 until a null
    // pointer comes back.
    for (int i = 0; vhf_model_name(i) != nullptr; ++i) models.push_back(vhf_model_name(i));
    EXPECT_EQ(models, (std::vector<std::string>{"equal", "unequal"}));
    EXPECT_EQ(vhf_model_name(-1), nullptr);
    EXPECT_STREQ(vhf_default_model(), "unequal");

    // The model in force, and each fit's family named as the JSON names it.
    Handle a;
    const char *model = nullptr;
    ASSERT_EQ(vhf_get_model(a, &model), VHF_OK);
    EXPECT_STREQ(model, vhf_default_model());
    expect_failure(a, vhf_get_model(a, nullptr), VHF_ERR_ARGUMENT, "null");
    const std::vector<double> x = two_clusters();
    ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
    ASSERT_EQ(vhf_set_bootstrap(a, 0), VHF_OK);
    for (const std::string &m : models) {
        ASSERT_EQ(vhf_set_model(a, m.c_str()), VHF_OK);
        ASSERT_EQ(vhf_get_model(a, &model), VHF_OK);
        EXPECT_EQ(model, m);
        // The fit is repeated for each model, and the JSON is read after it, so that the family in
        // the text and the one in vhf_fit_info come from the same fit.
        ASSERT_EQ(vhf_fit(a), VHF_OK);
        const char *json = nullptr;
        ASSERT_EQ(vhf_get_json(a, -1, &json), VHF_OK);
        for (int which : {VHF_FIT_UNRESTRICTED, VHF_FIT_UNIMODAL}) {
            vhf_fit_info f;
            ASSERT_EQ(vhf_get_fit(a, which, &f), VHF_OK);
            const std::string named = std::string("\"family\":\"") + vhf_family_name(f.family) + "\"";
            EXPECT_NE(std::strstr(json, named.c_str()), nullptr) << m << " " << named;
        }
    }
}

// The sum of a struct's fields' sizes: equal to its size when nothing is padded.
#define VHF_FIELDS_SIZE(T, ...) fields_size<T>([](const T &v) { return std::vector<size_t>{__VA_ARGS__}; })
// T is named at the call and only the type of the lambda is deduced. The object T{} gives the
// lambda something to name the fields on; sizeof does not read it.
template <typename T, typename F>
size_t fields_size(F &&sizes) {
    size_t total = 0;
    for (size_t s : sizes(T{})) total += s;
    return total;
}
// Works only within VHF_FIELDS_SIZE, whose lambda calls its parameter v. The name is so short that
// it is undefined again right after the test.
#define S(f) sizeof v.f

TEST(EngineApi, StructSizesAreTheLibrarysAndNothingIsPadded) {
    EXPECT_EQ(vhf_struct_size(VHF_STRUCT_FIT_INFO), sizeof(vhf_fit_info));
    EXPECT_EQ(vhf_struct_size(VHF_STRUCT_SUMMARY), sizeof(vhf_summary));
    EXPECT_EQ(vhf_struct_size(VHF_STRUCT_P_VALUE_INFO), sizeof(vhf_p_value_info));
    EXPECT_EQ(vhf_struct_size(VHF_STRUCT_GOF), sizeof(vhf_gof));
    EXPECT_EQ(vhf_struct_size(VHF_STRUCT_SCREEN_ROW), sizeof(vhf_screen_row));
    EXPECT_EQ(vhf_struct_size(VHF_STRUCT_VERDICT_INFO), sizeof(vhf_verdict_info));
    EXPECT_EQ(vhf_struct_size(6), 0u);
    EXPECT_EQ(vhf_struct_size(-1), 0u);
    if (sizeof(void *) != 8) GTEST_SKIP() << "the layout is fixed for 64-bit platforms";
    EXPECT_EQ(sizeof(vhf_fit_info),
              VHF_FIELDS_SIZE(vhf_fit_info, S(family), S(two_sigmas), S(n_modes), S(n_antimodes), S(p), S(mu1),
                              S(mu2), S(sigma1), S(sigma2), S(loglik), S(objective), S(balance), S(modes),
                              S(antimodes), S(d), S(p_lower), S(p_upper), S(b), S(a), S(mu0), S(evaluations)));
    EXPECT_EQ(sizeof(vhf_summary),
              VHF_FIELDS_SIZE(vhf_summary, S(n), S(mean), S(sd), S(min), S(max), S(penalty), S(lr), S(bootstrap),
                              S(replicates_done), S(p_value_without_replicates), S(reserved0), S(seed),
                              S(exceedances), S(reserved1), S(p_value), S(evaluations_fits),
                              S(evaluations_replicates)));
    EXPECT_EQ(sizeof(vhf_p_value_info),
              VHF_FIELDS_SIZE(vhf_p_value_info, S(method), S(settled), S(replicates), S(exceedances), S(p_value),
                              S(tail_count), S(reserved0), S(tail_threshold), S(tail_scale), S(tail_shape)));
    EXPECT_EQ(sizeof(vhf_gof),
              VHF_FIELDS_SIZE(vhf_gof, S(statistic), S(bootstrap), S(replicates_done), S(exceedances),
                              S(reserved0), S(p_value), S(level), S(poor_fit), S(reserved1)));
    EXPECT_EQ(sizeof(vhf_screen_row),
              VHF_FIELDS_SIZE(vhf_screen_row, S(size), S(name), S(name_len), S(status), S(reserved0), S(error), S(n), S(lr),
                              S(p_value), S(q_value), S(p_method), S(replicates), S(n_modes), S(reserved1),
                              S(modes), S(antimode), S(minor_proportion), S(gof_p_value), S(verdict),
                              S(fragile), S(reserved2), S(dip), S(dip_p_value), S(reason),
                              S(fragile_reason)));
    EXPECT_EQ(sizeof(vhf_verdict_info),
              VHF_FIELDS_SIZE(vhf_verdict_info, S(reason), S(n_modes), S(has_p_value), S(p_method), S(verdict),
                              S(reason_name), S(p_method_name), S(p_value), S(level), S(support), S(fragile),
                              S(weight), S(dip), S(below_min), S(above_max), S(minor_mode), S(sentence)));
}
#undef S

// Goodness-of-fit replicates split over handles (next, run, get, put) give
// the bits of one handle that runs them all.
TEST(EngineApi, GofReplicatesSplitAcrossHandlesGiveTheSameBits) {
    const std::vector<double> x = two_clusters();
    const int G = 9;
    auto fitted = [&](vhf_analysis *a) {
        ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
        ASSERT_EQ(vhf_set_bootstrap(a, 0), VHF_OK);
        ASSERT_EQ(vhf_set_gof_bootstrap(a, G), VHF_OK);
        ASSERT_EQ(vhf_set_seed(a, 77), VHF_OK);
        ASSERT_EQ(vhf_fit(a), VHF_OK);
    };
    Handle whole, first, second, gathered;
    for (vhf_analysis *a : {whole.a, first.a, second.a, gathered.a}) fitted(a);
    ASSERT_EQ(vhf_set_threads(whole, 3), VHF_OK);
    ASSERT_EQ(vhf_run_gof(whole, 0, G), VHF_OK);
    std::vector<double> all(G);
    ASSERT_EQ(vhf_get_gof_replicates(whole, 0, G, all.data()), VHF_OK);
    {  // every replicate in one call: the same bits
        Handle one_call;
        fitted(one_call);
        ASSERT_EQ(vhf_run_gof_all(one_call), VHF_OK);
        std::vector<double> same(G);
        ASSERT_EQ(vhf_get_gof_replicates(one_call, 0, G, same.data()), VHF_OK);
        EXPECT_EQ(0, std::memcmp(all.data(), same.data(), G * sizeof(double)));
        long long done = 0, total = 0;
        ASSERT_EQ(vhf_get_progress(one_call, &done, &total), VHF_OK);
        EXPECT_EQ(done, G);
        EXPECT_EQ(total, G);
    }

    // One handle takes what next gives it in ranges of 2, up to 4; the other the rest.
    ASSERT_EQ(vhf_set_threads(first, 1), VHF_OK);
    int begin = -1, end = -1;
    for (;;) {
        ASSERT_EQ(vhf_next_gof_replicates(first, 2, &begin, &end), VHF_OK);
        ASSERT_LE(end - begin, 2);
        if (begin >= 4) break;
        ASSERT_EQ(vhf_run_gof(first, begin, end), VHF_OK);
    }
    EXPECT_EQ(begin, 4);
    ASSERT_EQ(vhf_run_gof(second, 4, G), VHF_OK);
    std::vector<double> part(G, kNaN);
    ASSERT_EQ(vhf_get_gof_replicates(first, 0, G, part.data()), VHF_OK);
    EXPECT_TRUE(std::isnan(part[4]) && std::isnan(part[G - 1]));
    ASSERT_EQ(vhf_put_gof_replicates(gathered, 0, 4, part.data()), VHF_OK);
    ASSERT_EQ(vhf_get_gof_replicates(second, 4, G, part.data() + 4), VHF_OK);
    ASSERT_EQ(vhf_put_gof_replicates(gathered, 4, G, part.data() + 4), VHF_OK);
    std::vector<double> got(G);
    ASSERT_EQ(vhf_get_gof_replicates(gathered, 0, G, got.data()), VHF_OK);
    EXPECT_EQ(0, std::memcmp(all.data(), got.data(), G * sizeof(double)));
    vhf_gof one, split;
    ASSERT_EQ(vhf_get_gof(whole, &one), VHF_OK);
    ASSERT_EQ(vhf_get_gof(gathered, &split), VHF_OK);
    EXPECT_EQ(split.replicates_done, G);
    EXPECT_EQ(0, std::memcmp(&one, &split, sizeof one));
    ASSERT_EQ(vhf_next_gof_replicates(gathered, 5, &begin, &end), VHF_OK);
    EXPECT_EQ(begin, end);  // nothing left

    // A bad value refuses the whole range; bad ranges and outputs are refused.
    Handle fresh;
    fitted(fresh);
    const double bad[] = {0.3, kInf};
    expect_failure(fresh, vhf_put_gof_replicates(fresh, 0, 2, bad), VHF_ERR_ARGUMENT, "replicate 1");
    double back[2];
    ASSERT_EQ(vhf_get_gof_replicates(fresh, 0, 2, back), VHF_OK);
    EXPECT_TRUE(std::isnan(back[0]) && std::isnan(back[1]));
    expect_failure(fresh, vhf_get_gof_replicates(fresh, 0, G + 1, nullptr), VHF_ERR_ARGUMENT, "not within");
    expect_failure(fresh, vhf_next_gof_replicates(fresh, 0, &begin, &end), VHF_ERR_ARGUMENT, "at least 1");
    Handle unfitted;
    expect_failure(unfitted, vhf_get_gof_replicates(unfitted, 0, 0, back), VHF_ERR_STATE, "not been fitted");
}

TEST(EngineApi, PValueMethodIsTheOneInForce) {
    Handle a;
    const std::vector<double> x = two_clusters();
    ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
    ASSERT_EQ(vhf_set_bootstrap(a, 0), VHF_OK);
    ASSERT_EQ(vhf_fit(a), VHF_OK);
    vhf_p_value_info info;
    ASSERT_EQ(vhf_set_p_value_method(a, "asymptotic"), VHF_OK);
    ASSERT_EQ(vhf_get_p_value_info(a, &info), VHF_OK);
    EXPECT_EQ(info.method, VHF_P_ASYMPTOTIC);
    ASSERT_EQ(vhf_set_p_value_method(a, "bootstrap"), VHF_OK);
    ASSERT_EQ(vhf_get_p_value_info(a, &info), VHF_OK);
    EXPECT_EQ(info.method, VHF_P_NONE);  // B = 0
    expect_failure(a, vhf_set_p_value_method(a, "exact"), VHF_ERR_ARGUMENT, "unknown p-value 'exact'");
}

// A null screen and null outputs, as a null analysis handle and its outputs.
TEST(EngineScreen, NullScreenAndOutputsAreArgumentErrors) {
    size_t n = 0;
    int finished = 0;
    const char *text = nullptr;
    vhf_screen_row row{};
    row.size = sizeof row;
    const vhf_status null_screen[] = {vhf_screen_create(nullptr, nullptr),
                                      vhf_screen_add(nullptr, "a", 1, nullptr, 0, "x"),
                                      vhf_screen_put_row(nullptr, &row),
                                      vhf_screen_start(nullptr),
                                      vhf_screen_wait(nullptr, 0, &n, &finished),
                                      vhf_screen_size(nullptr, &n),
                                      vhf_screen_get_row(nullptr, 0, &row),
                                      vhf_screen_count(nullptr, "fragile", &n),
                                      vhf_screen_get_summary(nullptr, &text)};
    for (vhf_status st : null_screen) EXPECT_EQ(st, VHF_ERR_ARGUMENT);
    EXPECT_STRNE(vhf_screen_message(nullptr), "");
    vhf_screen_cancel(nullptr);   // no-ops
    vhf_screen_destroy(nullptr);
    Handle options;
    ASSERT_EQ(vhf_set_bootstrap(options, 0), VHF_OK);
    vhf_screen *s = nullptr;
    ASSERT_EQ(vhf_screen_create(options, &s), VHF_OK);
    EXPECT_EQ(vhf_screen_add(s, nullptr, 3, nullptr, 0, "x"), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_screen_put_row(s, nullptr), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_screen_size(s, nullptr), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_screen_wait(s, 0, &n, &finished), VHF_ERR_STATE);  // not started
    ASSERT_EQ(vhf_screen_add(s, "a", 1, nullptr, -1, "unreadable"), VHF_OK);
    ASSERT_EQ(vhf_screen_start(s), VHF_OK);
    while (!finished) ASSERT_EQ(vhf_screen_wait(s, 50, &n, &finished), VHF_OK);
    EXPECT_EQ(vhf_screen_get_row(s, 0, nullptr), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_screen_count(s, nullptr, &n), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_screen_count(s, "fragile", nullptr), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_screen_get_summary(s, nullptr), VHF_ERR_ARGUMENT);
    EXPECT_NE(std::strstr(vhf_screen_message(s), "null"), nullptr) << vhf_screen_message(s);
    ASSERT_EQ(vhf_screen_get_row(s, 0, &row), VHF_OK);
    EXPECT_STREQ(vhf_screen_message(s), "");
    vhf_screen_destroy(s);
}

TEST(EngineScreen, SampleSeedsDependOnNameAndSeedOnly) {
    // The results are compared only with each other, so the test fixes what a seed depends on and
    // not its value.
    uint64_t a, b, c, d;
    ASSERT_EQ(vhf_sample_seed(1990, "gene_1", 6, &a), VHF_OK);
    ASSERT_EQ(vhf_sample_seed(1990, "gene_1", 6, &b), VHF_OK);
    ASSERT_EQ(vhf_sample_seed(1990, "gene_2", 6, &c), VHF_OK);
    ASSERT_EQ(vhf_sample_seed(1991, "gene_1", 6, &d), VHF_OK);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    // The names are given with their length and hold a zero byte. Code that stopped at that byte
    // would see the same name twice and return equal seeds.
    ASSERT_EQ(vhf_sample_seed(1990, "a\0b", 3, &a), VHF_OK);  // every byte counts
    ASSERT_EQ(vhf_sample_seed(1990, "a\0c", 3, &b), VHF_OK);
    EXPECT_NE(a, b);
    // A null pointer is accepted for an empty name, since there is nothing to read. With a length
    // of 3 it is refused.
    EXPECT_EQ(vhf_sample_seed(1990, nullptr, 0, &a), VHF_OK);
    EXPECT_EQ(vhf_sample_seed(1990, nullptr, 3, &a), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_sample_seed(1990, "x", 1, nullptr), VHF_ERR_ARGUMENT);
}

TEST(EngineScreen, BenjaminiHochbergByHand) {
    // Worked by hand: sorted p 0.01, 0.02, 0.03, 0.5 (m = 4) give
    // 4 * p / rank = 0.04, 0.04, 0.04, 0.5, then the running minimum from
    // the top; NaN is left out of m.
    const double p[] = {0.5, 0.01, kNaN, 0.03, 0.02};
    // The results keep the order of the input and not the sorted one: q[1] belongs to 0.01, the
    // smallest p-value, which stands second.
    double q[5];
    ASSERT_EQ(vhf_bh_adjust(p, 5, q), VHF_OK);
    // EXPECT_DOUBLE_EQ allows a few units in the last place, which products such as 4 * 0.03 / 3
    // need.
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

// The cases fix the order of the rule. Fewer than two modes is no evidence, even with a NaN or a
// small value. With two modes NaN means no p-value, then a value above 0.05 is no evidence, and
// only after that does fragile replace two modes.
TEST(EngineScreen, VerdictIsOneRuleAtOrBelowFivePercent) {
    struct Case {
        double value;
        int n_modes, fragile;
        const char *want;
    } cases[] = {{0.05, 2, 0, "two modes"},     {0.0500001, 2, 0, "no evidence"},
                 {1e-30, 2, 0, "two modes"},    {1e-30, 2, 1, "fragile"},
                 {0.05, 2, 1, "fragile"},       {0.0500001, 2, 1, "no evidence"},
                 {1.0, 1, 0, "no evidence"},    {kNaN, 2, 0, "no p-value"},
                 {kNaN, 1, 0, "no evidence"},   {0.01, 1, 1, "no evidence"}};
    for (const Case &c : cases)
        EXPECT_STREQ(vhf_verdict(c.value, c.n_modes, c.fragile), c.want) << c.value << " " << c.fragile;
}

// The count rows of started screen s, once it is done; s is kept in *keep,
// since the rows' strings live as long as the screen.
std::vector<vhf_screen_row> finished_rows(vhf_screen *s, size_t count, vhf_screen **keep) {
    size_t done = 0;
    int finished = 0;
    while (!finished) EXPECT_EQ(vhf_screen_wait(s, 50, &done, &finished), VHF_OK) << vhf_screen_message(s);
    EXPECT_EQ(done, count);
    std::vector<vhf_screen_row> rows(count);
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].size = sizeof(vhf_screen_row);
        EXPECT_EQ(vhf_screen_get_row(s, i, &rows[i]), VHF_OK);
    }
    *keep = s;
    return rows;
}

// A screen of the named samples with the options of `options`; the rows.
std::vector<vhf_screen_row> screen_rows(vhf_analysis *options,
                                        const std::vector<std::pair<std::string, std::vector<double>>> &samples,
                                        vhf_screen **keep) {
    vhf_screen *s = nullptr;
    EXPECT_EQ(vhf_screen_create(options, &s), VHF_OK);
    for (const auto &[name, x] : samples)
        EXPECT_EQ(vhf_screen_add(s, name.data(), name.size(), x.data(), static_cast<int64_t>(x.size()),
                                 nullptr), VHF_OK);
    // Every screen built here gets this extra sample, one that could not be read: no data, a
    // length of -1 and the text of the error. Its row is the last, so a screen of k samples has k
    // + 1 rows.
    EXPECT_EQ(vhf_screen_add(s, "unread", 6, nullptr, -1, "line 3: not a number"), VHF_OK);
    EXPECT_EQ(vhf_screen_start(s), VHF_OK);
    // Starting closes the list of samples; one that comes later is refused and gets no row.
    EXPECT_EQ(vhf_screen_add(s, "late", 4, nullptr, 0, "x"), VHF_ERR_STATE);
    return finished_rows(s, samples.size() + 1, keep);
}

TEST(EngineScreen, RowsAreEachSamplesOwnAnalysis) {
    Handle options;
    ASSERT_EQ(vhf_set_bootstrap_auto(options, 300), VHF_OK);
    ASSERT_EQ(vhf_set_seed(options, 5), VHF_OK);
    ASSERT_EQ(vhf_set_threads(options, 3), VHF_OK);
    std::vector<double> bi = two_clusters(), uni, tiny{1, 2, 3};
    for (int i = 0; i < 80; ++i) uni.push_back(std::sin(i * 1.3) + 0.01 * i);
    std::vector<std::pair<std::string, std::vector<double>>> samples{
        {"bi", bi}, {"uni", uni}, {"tiny", tiny}};
    vhf_screen *s1 = nullptr, *s2 = nullptr;
    std::vector<vhf_screen_row> rows = screen_rows(options, samples, &s1);
    // Each row is the analysis of its sample with the seed of its name.
    for (size_t i = 0; i < 2; ++i) {
        Handle a;
        const auto &x = samples[i].second;
        ASSERT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
        ASSERT_EQ(vhf_set_bootstrap_auto(a, 300), VHF_OK);
        uint64_t seed = 0;
        ASSERT_EQ(vhf_sample_seed(5, samples[i].first.data(), samples[i].first.size(), &seed), VHF_OK);
        ASSERT_EQ(vhf_set_seed(a, seed), VHF_OK);
        ASSERT_EQ(vhf_fit(a), VHF_OK);
        for (int b = 0, e = 0;;) {
            ASSERT_EQ(vhf_next_replicates(a, 16, &b, &e), VHF_OK);
            if (b == e) break;
            ASSERT_EQ(vhf_run_replicates(a, b, e), VHF_OK);
        }
        vhf_p_value_info pv;
        vhf_fit_info f;
        ASSERT_EQ(vhf_get_p_value_info(a, &pv), VHF_OK);
        ASSERT_EQ(vhf_get_fit(a, VHF_FIT_UNRESTRICTED, &f), VHF_OK);
        EXPECT_EQ(rows[i].status, VHF_OK);
        EXPECT_EQ(rows[i].p_value, pv.p_value) << samples[i].first;
        EXPECT_EQ(rows[i].p_method, pv.method);
        EXPECT_EQ(rows[i].replicates, pv.replicates);
        EXPECT_EQ(rows[i].n_modes, f.n_modes);
        EXPECT_EQ(0, std::memcmp(rows[i].modes, f.modes, sizeof f.modes));
    }
    EXPECT_EQ(rows[0].n_modes, 2);
    EXPECT_TRUE(rows[0].modes[0] < rows[0].antimode && rows[0].antimode < rows[0].modes[1]);
    // Two clusters of 60: the smaller peak holds about half.
    EXPECT_NEAR(rows[0].minor_proportion, 0.5, 0.05);
    EXPECT_EQ(rows[2].status, VHF_ERR_SAMPLE);
    EXPECT_NE(std::strstr(rows[2].error, "only 3 values"), nullptr);
    EXPECT_STREQ(rows[2].verdict, "");
    EXPECT_EQ(rows[3].status, VHF_ERR_SAMPLE);
    EXPECT_STREQ(rows[3].error, "line 3: not a number");
    EXPECT_EQ(rows[3].n, -1);
    EXPECT_EQ(std::string(rows[3].name, rows[3].name_len), "unread");
    // q-values over the two tested, and the verdict from each q.
    const double p[] = {rows[0].p_value, rows[1].p_value};
    double q[2];
    ASSERT_EQ(vhf_bh_adjust(p, 2, q), VHF_OK);
    EXPECT_EQ(rows[0].q_value, q[0]);
    EXPECT_STREQ(rows[0].verdict, vhf_verdict(q[0], rows[0].n_modes, rows[0].fragile));
    EXPECT_TRUE(std::isnan(rows[2].q_value));

    // The samples in another order, on one thread: the same rows.
    ASSERT_EQ(vhf_set_threads(options, 1), VHF_OK);
    std::vector<std::pair<std::string, std::vector<double>>> reversed(samples.rbegin(), samples.rend());
    std::vector<vhf_screen_row> again = screen_rows(options, reversed, &s2);
    for (size_t i = 0; i < 3; ++i) {
        const vhf_screen_row &a = rows[i], &b = again[2 - i];
        EXPECT_EQ(std::string(a.name, a.name_len), std::string(b.name, b.name_len));
        EXPECT_EQ(0, std::memcmp(&a.lr, &b.lr, 3 * sizeof(double)));
        EXPECT_EQ(a.replicates, b.replicates);
    }

    // The counts and the summary line come from the rows: bi and uni have a
    // p-value (a sine's 80 values pile up at both ends, past which its fit
    // runs: its null is drawn within the range, and it is no evidence), tiny
    // and unread were not analysed.
    ASSERT_STREQ(rows[0].verdict, "two modes");
    ASSERT_STREQ(rows[1].verdict, "no evidence");
    const char *summary = nullptr;
    ASSERT_EQ(vhf_screen_get_summary(s1, &summary), VHF_OK);
    EXPECT_STREQ(summary, "4 samples: 2 tested, 2 refused, 1 at q <= 0.05");
    size_t count = 99;
    for (const char *verdict : {"two modes", "fragile", "no evidence", "no p-value", ""}) {
        size_t want = 0;
        for (const vhf_screen_row &r : rows) want += std::strcmp(r.verdict, verdict) == 0 ? 1 : 0;
        ASSERT_EQ(vhf_screen_count(s1, verdict, &count), VHF_OK) << verdict;
        EXPECT_EQ(count, want) << verdict;
    }
    ASSERT_EQ(vhf_screen_count(s1, "", &count), VHF_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(vhf_screen_count(s1, "two_modes", &count), VHF_ERR_ARGUMENT);
    EXPECT_NE(std::strstr(vhf_screen_message(s1), "unknown verdict 'two_modes'"), nullptr);
    EXPECT_EQ(vhf_screen_count(s1, nullptr, &count), VHF_ERR_ARGUMENT);
    EXPECT_EQ(vhf_screen_get_summary(s1, nullptr), VHF_ERR_ARGUMENT);
    vhf_screen_destroy(s1);
    vhf_screen_destroy(s2);
}

// A screen's rows put into another screen (vhf_screen_put_row), as a
// screen split over machines is joined: the q-values, verdicts and summary
// of the samples screened together.
std::vector<vhf_screen_row> joined_rows(vhf_analysis *options, const std::vector<vhf_screen_row> &parts,
                                        vhf_screen **keep) {
    vhf_screen *s = nullptr;
    EXPECT_EQ(vhf_screen_create(options, &s), VHF_OK);
    // Finished rows are put in place of samples. The screen still has to be started and waited for
    // before its own q-values and verdicts can be read.
    for (const vhf_screen_row &r : parts) EXPECT_EQ(vhf_screen_put_row(s, &r), VHF_OK) << vhf_screen_message(s);
    EXPECT_EQ(vhf_screen_start(s), VHF_OK);
    return finished_rows(s, parts.size(), keep);
}

TEST(EngineScreen, RowsOfSeveralScreensJoinIntoTheScreenOfAll) {
    Handle options;
    ASSERT_EQ(vhf_set_bootstrap_auto(options, 300), VHF_OK);
    ASSERT_EQ(vhf_set_seed(options, 5), VHF_OK);
    ASSERT_EQ(vhf_set_threads(options, 2), VHF_OK);
    std::vector<double> bi = two_clusters(), uni = normal_quantiles(150, 0, 1);
    vhf_screen *all = nullptr, *one = nullptr, *two = nullptr, *joined = nullptr;
    // all: bi, uni, unread; one: bi, unread; two: uni, unread.
    std::vector<vhf_screen_row> want = screen_rows(options, {{"bi", bi}, {"uni", uni}}, &all);
    std::vector<vhf_screen_row> a = screen_rows(options, {{"bi", bi}}, &one);
    std::vector<vhf_screen_row> b = screen_rows(options, {{"uni", uni}}, &two);
    std::vector<vhf_screen_row> parts{a[0], b[0], a[1]};
    for (vhf_screen_row &r : parts) {
        r.q_value = 0.5;  // ignored: the joined screen gives its own
        r.verdict = "made up";
    }
    std::vector<vhf_screen_row> got = joined_rows(options, parts, &joined);
    for (size_t i = 0; i < 3; ++i) {  // bi, uni, unread
        EXPECT_EQ(std::string(got[i].name, got[i].name_len), std::string(want[i].name, want[i].name_len));
        EXPECT_EQ(got[i].status, want[i].status);
        EXPECT_STREQ(got[i].error, want[i].error);
        EXPECT_EQ(0, std::memcmp(&got[i].lr, &want[i].lr, 3 * sizeof(double))) << i;  // lr, p, q
        EXPECT_STREQ(got[i].verdict, want[i].verdict) << i;
        EXPECT_EQ(got[i].n, want[i].n);
    }
    const char *s_want = nullptr, *s_got = nullptr;
    ASSERT_EQ(vhf_screen_get_summary(all, &s_want), VHF_OK);
    ASSERT_EQ(vhf_screen_get_summary(joined, &s_got), VHF_OK);
    EXPECT_STREQ(s_got, s_want);

    // Rows that are none, and rows put too late.
    vhf_screen *s = nullptr;
    ASSERT_EQ(vhf_screen_create(options, &s), VHF_OK);
    EXPECT_EQ(vhf_screen_put_row(s, nullptr), VHF_ERR_ARGUMENT);
    struct Bad {
        void (*spoil)(vhf_screen_row &);
        const char *message;
    };
    const Bad bad[] = {
        {[](vhf_screen_row &r) { r.status = 99; }, "status 99"},
        {[](vhf_screen_row &r) { r.p_method = 17; }, "p_method 17"},
        {[](vhf_screen_row &r) { r.n_modes = 3; }, "n_modes"},
        {[](vhf_screen_row &r) { r.fragile = 2; }, "fragile"},
        {[](vhf_screen_row &r) { r.fragile = 1, r.fragile_reason = VHF_REASON_STURDY; }, "fragile_reason 1"},
        {[](vhf_screen_row &r) { r.fragile = 0, r.fragile_reason = VHF_REASON_SHOULDER; }, "fragile_reason 4"},
        {[](vhf_screen_row &r) { r.p_value = 1.5; }, "p-value"},
        {[](vhf_screen_row &r) { r.name = nullptr; }, "name"},
        {[](vhf_screen_row &r) { r.size = VHF_SCREEN_ROW_SIZE_1_0 - 1; }, "version 1.0"},
        {[](vhf_screen_row &r) { r.size = 0; }, "size is 0"},
        // Rows no analysis gives.
        {[](vhf_screen_row &r) { r.n = -7; }, "n = -7"},
        {[](vhf_screen_row &r) { r.n = 4; }, "n = 4"},
        {[](vhf_screen_row &r) { r.lr = -3; }, "LR = -3"},
        {[](vhf_screen_row &r) { r.lr = kNaN; }, "LR = nan"},
        {[](vhf_screen_row &r) { r.lr = std::numeric_limits<double>::infinity(); }, "LR = inf"},
        {[](vhf_screen_row &r) { r.n_modes = 0; }, "n_modes = 0"},
        {[](vhf_screen_row &r) { r.n_modes = 1, r.fragile = 1; }, "fragile with one mode"},
        {[](vhf_screen_row &r) { r.replicates = -1; }, "replicates = -1"},
        {[](vhf_screen_row &r) { r.p_value = kNaN; }, "with p-value nan"},
        {[](vhf_screen_row &r) { r.p_method = VHF_P_NONE; }, "p_method none with p-value"},
        {[](vhf_screen_row &r) { r.p_method = VHF_P_LR_ZERO; }, "p_method lr_zero with LR"},
        // An error row's p-value would enter the q-values of the others.
        {[](vhf_screen_row &r) { r.status = VHF_ERR_SAMPLE, r.p_value = 0.01; }, "error row carries no p-value"},
        {[](vhf_screen_row &r) { r.status = VHF_ERR_SAMPLE, r.p_value = 5; }, "error row carries no p-value"},
    };
    for (const Bad &c : bad) {
        vhf_screen_row r = want[0];
        c.spoil(r);
        EXPECT_EQ(vhf_screen_put_row(s, &r), VHF_ERR_ARGUMENT) << c.message;
        EXPECT_NE(std::strstr(vhf_screen_message(s), c.message), nullptr) << vhf_screen_message(s);
    }
    ASSERT_EQ(vhf_screen_start(s), VHF_OK);
    EXPECT_EQ(vhf_screen_put_row(s, &want[0]), VHF_ERR_STATE);
    for (vhf_screen *h : {all, one, two, joined, s}) vhf_screen_destroy(h);
}

// The summary counts every row at the level, fragile ones too, and each row
// carries its reason: rows put as a Dask driver puts them.
TEST(EngineScreen, SummaryCountsEveryVerdictAtTheLevelAndRowsGiveTheReason) {
    Handle options;
    ASSERT_EQ(vhf_set_bootstrap(options, 49), VHF_OK);
    struct Case {
        double p;
        int n_modes, fragile_reason;
        int reason;
    } cases[] = {
        {0.001, 2, VHF_REASON_NONE, VHF_REASON_STURDY},
        {0.002, 2, VHF_REASON_PAST_ENDS, VHF_REASON_PAST_ENDS},
        {0.003, 2, VHF_REASON_SHOULDER, VHF_REASON_SHOULDER},
        {0.5, 2, VHF_REASON_FEW_OBSERVATIONS, VHF_REASON_NOT_SIGNIFICANT},
        {1.0, 1, VHF_REASON_NONE, VHF_REASON_UNIMODAL_FIT},
        {kNaN, 2, VHF_REASON_NONE, VHF_REASON_NO_TEST},
    };
    vhf_screen *s = nullptr;
    ASSERT_EQ(vhf_screen_create(options, &s), VHF_OK);
    for (const Case &c : cases) {
        vhf_screen_row r{};
        r.size = sizeof r;
        r.name = "x";
        r.name_len = 1;
        r.status = VHF_OK;
        r.error = "";
        r.n = 100;
        r.lr = 3;
        r.p_value = c.p;
        r.p_method = std::isnan(c.p) ? VHF_P_NONE : VHF_P_BOOTSTRAP;
        r.n_modes = c.n_modes;
        r.fragile = c.fragile_reason != VHF_REASON_NONE;
        r.fragile_reason = c.fragile_reason;
        r.reason = VHF_REASON_SHOULDER;  // ignored: the screen gives it
        ASSERT_EQ(vhf_screen_put_row(s, &r), VHF_OK) << vhf_screen_message(s);
        if (c.fragile_reason == VHF_REASON_PAST_ENDS) {
            // The same row from a caller of 1.0, whose row ends before the cause.
            r.size = VHF_SCREEN_ROW_SIZE_1_0;
            r.fragile_reason = 0;
            ASSERT_EQ(vhf_screen_put_row(s, &r), VHF_OK) << vhf_screen_message(s);
        }
    }
    ASSERT_EQ(vhf_screen_start(s), VHF_OK);
    vhf_screen *keep = nullptr;
    std::vector<vhf_screen_row> rows = finished_rows(s, std::size(cases) + 1, &keep);
    for (size_t i = 0, k = 0; i < rows.size(); ++i, ++k) {
        EXPECT_EQ(rows[i].reason, cases[k].reason) << i;
        EXPECT_STREQ(rows[i].verdict, vhf_reason_verdict(cases[k].reason)) << i;
        if (cases[k].fragile_reason == VHF_REASON_PAST_ENDS) {  // its verdict stands, its cause is unknown
            ++i;
            EXPECT_EQ(rows[i].reason, VHF_REASON_NONE);
            EXPECT_STREQ(rows[i].verdict, "fragile");
        }
    }
    // q: 0.0025 (four rows at p <= 0.003), 0.6, 1: four at the level, three of them fragile.
    const char *summary = nullptr;
    ASSERT_EQ(vhf_screen_get_summary(s, &summary), VHF_OK);
    EXPECT_STREQ(summary, "7 samples: 6 tested, 0 refused, 4 at q <= 0.05 (3 of them fragile), 1 not tested (B = 0)");
    vhf_screen_destroy(s);
}

// A screen's default is the sequential bootstrap; a B set is kept.
TEST(EngineScreen, DefaultIsTheSequentialBootstrap) {
    for (int B : {-1, 19}) {
        Handle options;
        ASSERT_EQ(vhf_set_threads(options, 2), VHF_OK);
        if (B >= 0) ASSERT_EQ(vhf_set_bootstrap(options, B), VHF_OK);
        vhf_screen *s = nullptr;
        std::vector<vhf_screen_row> rows = screen_rows(options, {{"uni", normal_quantiles(100, 0, 1)},
                                                                 {"bi", two_clusters()}}, &s);
        if (B < 0)
            EXPECT_TRUE(rows[1].p_method == VHF_P_SEQUENTIAL || rows[1].p_method == VHF_P_TAIL ||
                        rows[1].p_method == VHF_P_EXP_TAIL || rows[1].p_method == VHF_P_BOUND)
                << rows[1].p_method;
        else
            EXPECT_EQ(rows[1].p_method, VHF_P_BOOTSTRAP);
        if (B >= 0) EXPECT_EQ(rows[1].replicates, B);
        vhf_screen_destroy(s);
    }
}

TEST(EngineScreen, SummaryCountsSamplesWithoutAPValueAndOneSample) {
    Handle options;
    ASSERT_EQ(vhf_set_bootstrap(options, 0), VHF_OK);
    ASSERT_EQ(vhf_set_threads(options, 2), VHF_OK);
    vhf_screen *s = nullptr;
    std::vector<vhf_screen_row> rows = screen_rows(options, {{"bi", two_clusters()}}, &s);
    const char *summary = nullptr;
    ASSERT_EQ(vhf_screen_get_summary(s, &summary), VHF_OK);
    // The two samples are bi and the extra unread one. The part about samples not tested appears
    // only when there are some, as the summary of the earlier screen without it shows.
    EXPECT_STREQ(summary, "2 samples: 0 tested, 1 refused, 0 at q <= 0.05, 1 not tested (B = 0)");
    size_t count = 0;
    ASSERT_EQ(vhf_screen_count(s, "no p-value", &count), VHF_OK);  // bi has two modes, no p-value
    EXPECT_EQ(count, 1u);
    // Destroyed before s is used again, since screen_rows puts a new screen into the same pointer.
    vhf_screen_destroy(s);

    rows = screen_rows(options, {}, &s);  // the unread sample alone
    ASSERT_EQ(vhf_screen_get_summary(s, &summary), VHF_OK);
    EXPECT_STREQ(summary, "1 sample: 0 tested, 1 refused, 0 at q <= 0.05");
    vhf_screen_destroy(s);

    // Before the screen is done there are no counts.
    ASSERT_EQ(vhf_screen_create(options, &s), VHF_OK);
    EXPECT_EQ(vhf_screen_get_summary(s, &summary), VHF_ERR_STATE);
    EXPECT_EQ(vhf_screen_count(s, "fragile", &count), VHF_ERR_STATE);
    vhf_screen_destroy(s);
}

// Once every row is made a cancel changes nothing: the rows, the counts and
// the summary stay, and waiting again gives VHF_OK.
TEST(EngineScreen, CancelAfterTheScreenIsDoneIsHarmless) {
    Handle options;
    ASSERT_EQ(vhf_set_bootstrap(options, 19), VHF_OK);
    ASSERT_EQ(vhf_set_threads(options, 2), VHF_OK);
    vhf_screen *s = nullptr;
    std::vector<vhf_screen_row> rows = screen_rows(options, {{"bi", two_clusters()}}, &s);
    const char *before = nullptr, *after = nullptr;
    ASSERT_EQ(vhf_screen_get_summary(s, &before), VHF_OK);
    const std::string summary = before;
    vhf_screen_cancel(s);
    size_t done = 0;
    int finished = 0;
    EXPECT_EQ(vhf_screen_wait(s, 0, &done, &finished), VHF_OK) << vhf_screen_message(s);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(done, 2u);
    vhf_screen_row row{};
    row.size = sizeof row;
    ASSERT_EQ(vhf_screen_get_row(s, 0, &row), VHF_OK) << vhf_screen_message(s);
    EXPECT_EQ(0, std::memcmp(&row.lr, &rows[0].lr, 3 * sizeof(double)));
    ASSERT_EQ(vhf_screen_get_summary(s, &after), VHF_OK);
    EXPECT_EQ(std::string(after), summary);
    size_t count = 0;
    EXPECT_EQ(vhf_screen_count(s, "", &count), VHF_OK);
    EXPECT_EQ(count, 1u);  // the unread sample
    vhf_screen_destroy(s);
}

// A row is read and put by the caller's size: a caller of version 1.0 gets
// only the bytes it knows (the rest of its memory untouched), one with a
// larger struct gets the engine's size back, and a smaller one is refused.
TEST(EngineScreen, RowsGrowBehindTheCallersSize) {
    Handle options;
    ASSERT_EQ(vhf_set_bootstrap(options, 0), VHF_OK);
    vhf_screen *s = nullptr;
    std::vector<vhf_screen_row> rows = screen_rows(options, {{"bi", two_clusters()}}, &s);
    struct Larger {
        vhf_screen_row row;
        double later[4];
    };
    Larger big;
    std::memset(&big, 0xAB, sizeof big);
    big.row.size = sizeof big;
    ASSERT_EQ(vhf_screen_get_row(s, 0, &big.row), VHF_OK) << vhf_screen_message(s);
    EXPECT_EQ(big.row.size, vhf_struct_size(VHF_STRUCT_SCREEN_ROW));
    EXPECT_EQ(big.row.lr, rows[0].lr);
    unsigned char pattern[sizeof big.later];
    std::memset(pattern, 0xAB, sizeof pattern);
    EXPECT_EQ(0, std::memcmp(big.later, pattern, sizeof pattern));
    // The 1.0 row only, in a buffer of exactly its size followed by a guard.
    std::vector<unsigned char> buf(VHF_SCREEN_ROW_SIZE_1_0 + 16, 0xCD);
    vhf_screen_row *old = reinterpret_cast<vhf_screen_row *>(buf.data());
    old->size = VHF_SCREEN_ROW_SIZE_1_0;
    ASSERT_EQ(vhf_screen_get_row(s, 0, old), VHF_OK);
    EXPECT_EQ(old->size, VHF_SCREEN_ROW_SIZE_1_0);
    for (size_t i = VHF_SCREEN_ROW_SIZE_1_0; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xCD) << i;
    // ... and put back: the same row in a screen of its own.
    vhf_screen *joined = nullptr;
    ASSERT_EQ(vhf_screen_create(options, &joined), VHF_OK);
    ASSERT_EQ(vhf_screen_put_row(joined, old), VHF_OK) << vhf_screen_message(joined);
    ASSERT_EQ(vhf_screen_put_row(joined, &big.row), VHF_OK) << vhf_screen_message(joined);
    ASSERT_EQ(vhf_screen_start(joined), VHF_OK);
    std::vector<vhf_screen_row> got = finished_rows(joined, 2, &joined);
    for (const vhf_screen_row &r : got) {
        EXPECT_EQ(0, std::memcmp(&r.lr, &rows[0].lr, 2 * sizeof(double)));  // lr, p
        EXPECT_STREQ(r.verdict, rows[0].verdict);
    }
    vhf_screen_row small = rows[0];
    small.size = VHF_SCREEN_ROW_SIZE_1_0 - 8;
    EXPECT_EQ(vhf_screen_get_row(s, 0, &small), VHF_ERR_ARGUMENT);
    EXPECT_NE(std::strstr(vhf_screen_message(s), "version 1.0"), nullptr) << vhf_screen_message(s);
    vhf_screen_destroy(joined);
    vhf_screen_destroy(s);
}

TEST(EngineScreen, CancelAndAMissingModuleStopTheScreenWithAStatus) {
    Handle options;
    ASSERT_EQ(vhf_set_bootstrap(options, 1000000), VHF_OK);
    ASSERT_EQ(vhf_set_threads(options, 2), VHF_OK);
    std::vector<double> x = two_clusters();
    vhf_screen *s = nullptr;
    ASSERT_EQ(vhf_screen_create(options, &s), VHF_OK);
    for (int i = 0; i < 4; ++i) {
        std::string name = "s" + std::to_string(i);
        ASSERT_EQ(vhf_screen_add(s, name.data(), name.size(), x.data(), static_cast<int64_t>(x.size()),
                                 nullptr), VHF_OK);
    }
    ASSERT_EQ(vhf_screen_start(s), VHF_OK);
    size_t done = 0;
    int finished = 0;
    EXPECT_EQ(vhf_screen_wait(s, 200, &done, &finished), VHF_OK);
    EXPECT_EQ(finished, 0);
    vhf_screen_cancel(s);
    vhf_status st = VHF_OK;
    const auto t0 = std::chrono::steady_clock::now();
    while (!finished) st = vhf_screen_wait(s, 50, &done, &finished);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
    EXPECT_EQ(st, VHF_ERR_INTERRUPTED);
    vhf_screen_row row{};
    row.size = sizeof row;
    EXPECT_EQ(vhf_screen_get_row(s, 0, &row), VHF_ERR_STATE);
    vhf_screen_destroy(s);

    // A large sample's data fits stop too, within a second of the request;
    // and the options' handle may go before the screen does.
    std::vector<double> big;
    for (int i = 0; i < 200000; ++i) big.push_back(std::sin(i * 0.7) + std::sin(i * 1.9) + 1e-6 * i);
    // A screen of the large sample alone, half a second into its data fits.
    auto start_big = [&] {
        {
            Handle large;
            ASSERT_EQ(vhf_set_bootstrap(large, 0), VHF_OK);
            ASSERT_EQ(vhf_set_model(large, "equal"), VHF_OK);
            ASSERT_EQ(vhf_set_threads(large, 1), VHF_OK);
            ASSERT_EQ(vhf_screen_create(large, &s), VHF_OK);
        }
        ASSERT_EQ(vhf_screen_add(s, "big", 3, big.data(), static_cast<int64_t>(big.size()), nullptr), VHF_OK);
        ASSERT_EQ(vhf_screen_start(s), VHF_OK);
        EXPECT_EQ(vhf_screen_wait(s, 500, &done, &finished), VHF_OK);
        ASSERT_EQ(finished, 0) << "the data fits of 200,000 values took under half a second";
    };
    start_big();
    vhf_screen_cancel(s);
    const auto t1 = std::chrono::steady_clock::now();
    while (!finished) st = vhf_screen_wait(s, 20, &done, &finished);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count(), 1.0);
    EXPECT_EQ(st, VHF_ERR_INTERRUPTED);
    vhf_screen_destroy(s);

    // Destroying a running screen cancels it: it returns within the
    // cancel's latency, not at the end of the data fits.
    start_big();
    const auto t2 = std::chrono::steady_clock::now();
    vhf_screen_destroy(s);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t2).count(), 1.0);

    // A cancel before the start is kept: the screen stops at once.
    ASSERT_EQ(vhf_screen_create(options, &s), VHF_OK);
    ASSERT_EQ(vhf_screen_add(s, "a", 1, x.data(), static_cast<int64_t>(x.size()), nullptr), VHF_OK);
    vhf_screen_cancel(s);
    ASSERT_EQ(vhf_screen_start(s), VHF_OK);
    finished = 0;
    const auto t3 = std::chrono::steady_clock::now();
    while (!finished) st = vhf_screen_wait(s, 20, &done, &finished);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t3).count(), 1.0);
    EXPECT_EQ(st, VHF_ERR_INTERRUPTED);
    EXPECT_EQ(done, 0u);
    vhf_screen_destroy(s);

    // The module is every sample's: its failure is the screen's.
    Handle bad;
    ASSERT_EQ(vhf_set_module(bad, "/nonexistent/libvarnholt.so.1"), VHF_OK);
    ASSERT_EQ(vhf_screen_create(bad, &s), VHF_OK);
    ASSERT_EQ(vhf_screen_add(s, "a", 1, x.data(), static_cast<int64_t>(x.size()), nullptr), VHF_OK);
    EXPECT_EQ(vhf_screen_start(s), VHF_ERR_MODULE);
    EXPECT_NE(std::strstr(vhf_screen_message(s), "nonexistent"), nullptr) << vhf_screen_message(s);
    vhf_screen_destroy(s);
    EXPECT_EQ(vhf_screen_create(nullptr, &s), VHF_ERR_ARGUMENT);
}

}  // namespace

// Stands after the end of the unnamed namespace, whose members can still be named in the rest of
// this file, so g_module can be passed on here.
VARNHOLT_TEST_MAIN("MODULE", g_module)
