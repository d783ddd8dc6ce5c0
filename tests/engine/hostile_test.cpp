// The engine's C interface under calls a careful host would not make: the
// JSON with any indent, a status name for any int, one handle from two
// threads, and a host whose locale writes a decimal comma. Each gives a
// status or the same text as ever, never a crash.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "varnholt_fit.h"
#include "test_main.hpp"

namespace {

const char *g_module = nullptr;  // the module's path, from the command line

// Two clusters of 60 points around 0 and 3: strongly bimodal.
std::vector<double> two_clusters() {
    std::vector<double> x;
    for (int i = 0; i < 120; ++i) {
        double u = (i % 60 + 0.5) / 60.0;
        x.push_back((i < 60 ? 0.0 : 3.0) + 0.6 * std::sqrt(12.0) * (u - 0.5));
    }
    return x;
}

struct Fitted {
    vhf_analysis *a = nullptr;
    explicit Fitted(int B = 99) {
        EXPECT_EQ(vhf_create(&a), VHF_OK);
        EXPECT_EQ(vhf_set_module(a, g_module), VHF_OK);
        std::vector<double> x = two_clusters();
        EXPECT_EQ(vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())), VHF_OK);
        EXPECT_EQ(vhf_set_bootstrap(a, B), VHF_OK);
        EXPECT_EQ(vhf_set_gof_bootstrap(a, 0), VHF_OK);
        EXPECT_EQ(vhf_set_threads(a, 2), VHF_OK);
        EXPECT_EQ(vhf_fit(a), VHF_OK) << vhf_message(a);
    }
    ~Fitted() { vhf_destroy(a); }
    operator vhf_analysis *() const { return a; }
};

TEST(Hostile, JsonIndentIsBoundedNeverAnOverread) {
    Fitted a(0);
    struct Case {
        int indent;
        vhf_status want;
    };
    // The serializer's indent buffer is 512 bytes, doubled once: 1025 and up
    // read past it before the bound.
    const Case cases[] = {{INT_MIN, VHF_OK}, {-1, VHF_OK}, {0, VHF_OK},     {2, VHF_OK},
                          {64, VHF_OK},      {65, VHF_ERR_ARGUMENT},        {1025, VHF_ERR_ARGUMENT},
                          {100000, VHF_ERR_ARGUMENT}, {INT_MAX, VHF_ERR_ARGUMENT}};
    for (const Case &c : cases) {
        const char *out = nullptr;
        ASSERT_EQ(vhf_get_json(a, c.indent, &out), c.want) << c.indent << ": " << vhf_message(a);
        if (c.want != VHF_OK) {
            EXPECT_NE(std::strstr(vhf_message(a), "at most 64"), nullptr) << vhf_message(a);
            continue;
        }
        const std::string j = out;
        ASSERT_GT(j.size(), 500u);
        EXPECT_EQ(j.front(), '{');
        EXPECT_EQ(j.back(), '}');
        if (c.indent < 0) {
            EXPECT_EQ(j.find('\n'), std::string::npos) << c.indent;
        } else {
            // The first key on its own line, after exactly `indent` spaces.
            EXPECT_EQ(j.substr(0, 2 + static_cast<size_t>(c.indent)),
                      "{\n" + std::string(static_cast<size_t>(c.indent), ' '))
                << c.indent;
            EXPECT_EQ(j[2 + static_cast<size_t>(c.indent)], '"') << c.indent;
        }
    }
}

TEST(Hostile, StatusNameOfAnyInt) {
    struct Case {
        int s;
        const char *name;
    };
    const Case cases[] = {{VHF_OK, "ok"},         {VHF_ERR_ARGUMENT, "argument"},
                          {VHF_ERR_SAMPLE, "sample"}, {VHF_ERR_MODULE, "module"},
                          {VHF_ERR_STATE, "state"},   {VHF_ERR_NUMERIC, "numeric"},
                          {VHF_ERR_INTERRUPTED, "interrupted"}, {VHF_ERR_MEMORY, "memory"},
                          {VHF_ERR_INTERNAL, "internal"}, {VHF_ERR_BUSY, "busy"}, {10, "unknown"}, {99, "unknown"},
                          {-1, "unknown"}, {INT_MAX, "unknown"}, {INT_MIN, "unknown"}};
    for (const Case &c : cases) EXPECT_STREQ(vhf_status_name(c.s), c.name) << c.s;
}

TEST(Hostile, ABusyHandleAnswersBusyToASecondThread) {
    Fitted a(1000000);
    std::atomic<vhf_status> run{VHF_OK};
    std::thread runner([&] {
        vhf_status r;
        do {  // this thread's own polls below may hold the handle at the start
            r = vhf_run_replicates(a, 0, 1000000);
        } while (r == VHF_ERR_BUSY);
        run = r;
    });
    // Every kind of call from this thread while the replicates run: setters,
    // stages and getters, const or not.
    bool seen_busy = false;
    const auto t0 = std::chrono::steady_clock::now();
    while (!seen_busy && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30)) {
        vhf_summary s;
        seen_busy = vhf_get_summary(a, &s) == VHF_ERR_BUSY;
        if (!seen_busy) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!seen_busy) {
        vhf_cancel(a);
        runner.join();
        FAIL() << "the replicates never ran: " << vhf_status_name(run);
    }
    std::vector<double> x = two_clusters();
    const char *text = nullptr;
    vhf_fit_info info;
    int threads = 0;
    const vhf_status calls[] = {vhf_fit(a),
                                vhf_run_replicates(a, 0, 10),
                                vhf_run_gof(a, 0, 0),
                                vhf_run_gof_all(a),
                                vhf_run_test(a),
                                vhf_set_sample(a, x.data(), static_cast<int64_t>(x.size())),
                                vhf_set_bootstrap(a, 5),
                                vhf_set_seed(a, 7),
                                vhf_get_threads(a, &threads),
                                vhf_get_fit(a, VHF_FIT_UNIMODAL, &info),
                                vhf_get_conclusion(a, &text),
                                vhf_get_json(a, 2, &text)};
    const bool still_running = run.load() == VHF_OK;  // not finished or interrupted yet
    for (vhf_status s : calls) EXPECT_EQ(s, VHF_ERR_BUSY);
    if (run.load() == VHF_OK) EXPECT_NE(std::strstr(vhf_message(a), "busy"), nullptr) << vhf_message(a);
    // Long enough for some replicates to finish on two threads under ThreadSanitizer on a
    // loaded machine (300 ms was not).
    std::this_thread::sleep_for(std::chrono::seconds(3));
    vhf_cancel(a);
    runner.join();
    EXPECT_TRUE(!still_running || run == VHF_ERR_INTERRUPTED) << vhf_status_name(run);
    // The running call has returned: this thread's vhf_message gives what it
    // left, not "busy".
    EXPECT_STREQ(vhf_message(a), "interrupted");
    // Free again: the handle answers, and what ran is kept.
    vhf_summary s;
    ASSERT_EQ(vhf_get_summary(a, &s), VHF_OK) << vhf_message(a);
    EXPECT_GT(s.replicates_done, 0);
    EXPECT_EQ(s.bootstrap, 1000000);  // the refused setter changed nothing
    EXPECT_STREQ(vhf_message(a), "");
}

// A screen is as a handle: while one thread waits on it, every call of
// another but the cancel is refused as busy (two waits would both join its
// threads), and once the wait has returned the screen answers again.
TEST(Hostile, ABusyScreenAnswersBusyToASecondThread) {
    vhf_analysis *options = nullptr;
    ASSERT_EQ(vhf_create(&options), VHF_OK);
    ASSERT_EQ(vhf_set_module(options, g_module), VHF_OK);
    ASSERT_EQ(vhf_set_bootstrap(options, 1000000), VHF_OK);
    ASSERT_EQ(vhf_set_threads(options, 2), VHF_OK);
    std::vector<double> x = two_clusters();
    vhf_screen *s = nullptr;
    ASSERT_EQ(vhf_screen_create(options, &s), VHF_OK);
    ASSERT_EQ(vhf_screen_add(s, "a", 1, x.data(), static_cast<int64_t>(x.size()), nullptr), VHF_OK);
    ASSERT_EQ(vhf_screen_start(s), VHF_OK);
    std::atomic<bool> quit{false};
    std::atomic<vhf_status> last{VHF_OK};
    std::thread waiter([&] {
        size_t done = 0;
        int finished = 0;
        while (!finished && !quit) {
            vhf_status st = vhf_screen_wait(s, 100, &done, &finished);
            if (st != VHF_ERR_BUSY) last = st;
        }
    });
    size_t done = 0, n = 0;
    int finished = 0;
    bool seen = false;
    const auto t0 = std::chrono::steady_clock::now();
    while (!seen && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30)) {
        seen = vhf_screen_wait(s, 0, &done, &finished) == VHF_ERR_BUSY;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(seen) << "a second wait was never refused";
    vhf_screen_row row{};
    row.size = sizeof row;
    const char *summary = nullptr;
    const vhf_status calls[] = {vhf_screen_wait(s, 0, &done, &finished),
                                vhf_screen_add(s, "b", 1, x.data(), static_cast<int64_t>(x.size()), nullptr),
                                vhf_screen_put_row(s, &row),
                                vhf_screen_start(s),
                                vhf_screen_size(s, &n),
                                vhf_screen_get_row(s, 0, &row),
                                vhf_screen_count(s, "fragile", &n),
                                vhf_screen_get_summary(s, &summary)};
    // The waiter holds the screen but for an instant between its waits: most
    // of these are refused, none is done.
    int busy = 0;
    for (vhf_status st : calls) {
        EXPECT_TRUE(st == VHF_ERR_BUSY || st == VHF_ERR_STATE || st == VHF_OK) << vhf_status_name(st);
        busy += st == VHF_ERR_BUSY ? 1 : 0;
    }
    EXPECT_GT(busy, 0);
    vhf_screen_cancel(s);
    waiter.join();
    EXPECT_EQ(last.load(), VHF_ERR_INTERRUPTED);
    EXPECT_EQ(vhf_screen_wait(s, 0, &done, &finished), VHF_ERR_INTERRUPTED);
    EXPECT_EQ(finished, 1);
    EXPECT_STREQ(vhf_screen_message(s), "interrupted");
    ASSERT_EQ(vhf_screen_size(s, &n), VHF_OK);
    EXPECT_EQ(n, 1u);  // the refused add added nothing
    vhf_screen_destroy(s);
    vhf_destroy(options);
}

// A locale with a decimal comma and '.' for thousands: the system's, or one
// generated from the locales data into a directory of this test's.
// Its name, or "" when none can be had.
std::string g_locale_dir;  // the generated one's directory, removed after the test
std::string decimal_comma_locale() {
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
        if (std::setlocale(LC_ALL, name) != nullptr) return name;
    char dir[] = "/tmp/varnholt-locale-XXXXXX";
    if (mkdtemp(dir) == nullptr) return "";
    const std::string cmd =
        "localedef -i de_DE -f UTF-8 " + std::string(dir) + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return "";
    setenv("LOCPATH", dir, 1);
    g_locale_dir = dir;
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr ? "de_DE.UTF-8" : "";
}

TEST(Hostile, TextDoesNotFollowTheHostsLocale) {
    Fitted done(99), partial(1000);
    ASSERT_EQ(vhf_run_replicates(done, 0, 99), VHF_OK);
    ASSERT_EQ(vhf_run_replicates(partial, 0, 10), VHF_OK);
    auto texts = [&]() {
        std::vector<std::string> t;
        const char *s = nullptr;
        for (vhf_analysis *a : {done.a, partial.a}) {
            EXPECT_EQ(vhf_get_conclusion(a, &s), VHF_OK);
            t.push_back(s);
            EXPECT_EQ(vhf_get_json(a, 1, &s), VHF_OK);
            t.push_back(s);
        }
        EXPECT_EQ(vhf_set_p_value_method(done, "asymptotic"), VHF_OK);
        EXPECT_EQ(vhf_get_conclusion(done, &s), VHF_OK);
        t.push_back(s);
        EXPECT_EQ(vhf_set_p_value_method(done, "bootstrap"), VHF_OK);
        return t;
    };
    const std::vector<std::string> c_locale = texts();
    EXPECT_NE(c_locale[0].find("(p = 0.010, the smallest possible with B = 99)"), std::string::npos)
        << c_locale[0];
    EXPECT_NE(c_locale[2].find("(10 of 1000 replicates)"), std::string::npos) << c_locale[2];
    const std::string name = decimal_comma_locale();
    if (name.empty()) GTEST_SKIP() << "no locale with a decimal comma (Debian: locales)";
    // In force for C++ streams (which also sets it for C), and for C.
    const std::locale before = std::locale::global(std::locale(name.c_str()));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", 0.01);
    ASSERT_STREQ(buf, "0,010");
    const std::vector<std::string> german = texts();
    std::locale::global(before);
    std::setlocale(LC_ALL, "C");
    if (!g_locale_dir.empty() && std::system(("rm -rf " + g_locale_dir).c_str()) != 0) ADD_FAILURE();
    ASSERT_EQ(german.size(), c_locale.size());
    for (size_t i = 0; i < german.size(); ++i) EXPECT_EQ(german[i], c_locale[i]) << i;
}

}  // namespace

VARNHOLT_TEST_MAIN("MODULE", g_module)
