// All nine exports from many threads at once. A fixed list of calls with
// varied inputs (typical values, extremes, samples of -2 to 64 values drawn
// from one shared read-only pool) is first made serially; then eight threads
// make every call of the list several times each, all at the same time and
// each in its own order, and every output must have the serial bits. The
// inputs, shared by all threads, must be unchanged at the end. Built with
// ThreadSanitizer this is also the race check of the module.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "varnholt.h"

namespace {

constexpr int kThreads = 8;
constexpr int kCalls = 4500;   // distinct calls, 500 of each export
constexpr int kRounds = 5;     // each thread makes every call this often
static_assert(kThreads * kCalls * kRounds >= 100000, "at least 10^5 concurrent calls");

enum Fn { kUnres, kRes1, kRes2, kDiff, kBounds, kPol, kMu0, kPenalty, kPalpha, kFnCount };

struct Call {
    Fn fn;
    double in[5];        // theta, or the scalar inputs in argument order
    int n;               // sample size (may be 0 or negative)
    std::size_t offset;  // the sample is pool[offset .. offset + n)
};

using Outputs = std::array<std::uint64_t, 4>;

std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Makes one call with outputs in this thread's own storage; unused outputs
// keep a fixed pattern.
Outputs make(const Call &c, const double *pool) {
    double o[4] = {-1.0, -1.0, -1.0, -1.0};
    const double *x = pool + c.offset;
    switch (c.fn) {
        case kUnres: likelihood_unres_equal_sigmas(c.in, x, &o[0], &c.n, &o[1], &o[2]); break;
        case kRes1: likelihood_res1_equal_sigmas(c.in, x, &o[0], &c.n, &o[1], &o[2]); break;
        case kRes2: likelihood_res2_equal_sigmas(c.in, x, &o[0], &c.n, &o[1], &o[2]); break;
        case kDiff: likelihood_unres_diff_sigmas(c.in, x, &o[0], &c.n, &o[1], &o[2], &o[3]); break;
        case kBounds: p_grenzen_equal_sigmas(&c.in[0], &o[0], &o[1]); break;
        case kPol: pol_func(&c.in[0], &c.in[1], &c.in[2], &o[0]); break;
        case kMu0: calc_mu0_func(&c.in[0], &o[0]); break;
        case kPenalty: penalty_func(x, &c.in[0], &c.n, &o[0], &c.in[1]); break;
        case kPalpha: palpha(&c.in[0], &o[0]); break;
        default: break;
    }
    return {bits(o[0]), bits(o[1]), bits(o[2]), bits(o[3])};
}

constexpr std::size_t kPool = 8192;
constexpr int kMaxN = 64;

const double kExtremes[] = {
    std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL, 0.0, -0.0, 5e-324, DBL_MIN,
    DBL_MAX, -DBL_MAX, 709.782712893384, 709.7827128933841, -745.1332191019411, -746.0,
    1.0, 1.0000000000000002, 18.851835684277173, 18.851835684277177, 1e-5, 2000.0,
    2000.0000000000002, 1e160};

struct Workload {
    std::vector<double> pool;
    std::vector<Call> calls;
};

Workload make_workload() {
    std::mt19937_64 rng(20261222);
    std::normal_distribution<double> gauss(0.0, 2.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto value = [&](double scale) {
        const double roll = unit(rng);
        if (roll < 0.1) return kExtremes[rng() % (sizeof kExtremes / sizeof kExtremes[0])];
        return scale * gauss(rng);
    };
    Workload w;
    w.pool.resize(kPool);
    for (double &v : w.pool) v = unit(rng) < 0.01 ? value(1.0) : (unit(rng) < 0.5 ? -1.5 : 2.0) + gauss(rng) * 0.5;
    w.calls.resize(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        Call &c = w.calls[i];
        c.fn = static_cast<Fn>(i % kFnCount);
        for (double &v : c.in) v = value(1.0);
        if (c.fn == kMu0 && unit(rng) < 0.5) c.in[0] = std::exp(unit(rng) * 22.0 - 13.0);  // 2e-6 .. 8000
        if (c.fn == kPalpha && unit(rng) < 0.5) c.in[0] = unit(rng);
        c.n = static_cast<int>(rng() % (kMaxN + 3)) - 2;
        c.offset = rng() % (kPool - kMaxN);
    }
    return w;
}

bool same_inputs(const Call &a, const Call &b) {
    for (int k = 0; k < 5; ++k) {
        if (bits(a.in[k]) != bits(b.in[k])) return false;
    }
    return a.fn == b.fn && a.n == b.n && a.offset == b.offset;
}

TEST(Concurrency, EveryExportFromEightThreadsGivesTheSerialBits) {
    const Workload w = make_workload();
    const Workload before = w;

    std::vector<Outputs> serial(kCalls);
    for (int i = 0; i < kCalls; ++i) serial[i] = make(w.calls[i], w.pool.data());

    std::atomic<int> waiting{kThreads};
    std::vector<long> mismatches(kThreads, 0), first_bad(kThreads, -1), made(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // start together, so that the calls really overlap
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            // each thread walks the list from its own start, every other one backwards
            const long start = static_cast<long>(t) * kCalls / kThreads;
            for (int round = 0; round < kRounds; ++round) {
                for (long k = 0; k < kCalls; ++k) {
                    const long step = (t % 2 == 0) ? k : -k;
                    const long i = ((start + step) % kCalls + kCalls) % kCalls;
                    if (make(w.calls[i], w.pool.data()) != serial[i]) {
                        if (mismatches[t]++ == 0) first_bad[t] = i;
                    }
                    ++made[t];
                }
            }
        });
    }
    for (std::thread &th : threads) th.join();

    long total = 0;
    for (int t = 0; t < kThreads; ++t) {
        total += made[t];
        EXPECT_EQ(mismatches[t], 0) << "thread " << t << ", first at call " << first_bad[t] << " (export "
                                    << (first_bad[t] >= 0 ? w.calls[first_bad[t]].fn : -1) << ")";
    }
    EXPECT_EQ(total, static_cast<long>(kThreads) * kCalls * kRounds);
    EXPECT_EQ(std::memcmp(w.pool.data(), before.pool.data(), kPool * sizeof(double)), 0)
        << "a shared sample was written";
    for (int i = 0; i < kCalls; ++i) EXPECT_TRUE(same_inputs(w.calls[i], before.calls[i])) << "call " << i;
    // and the serial results again, after all that: nothing was carried over
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(make(w.calls[i], w.pool.data()), serial[i]) << "call " << i;
}

}  // namespace
