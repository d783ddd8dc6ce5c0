// Benchmarks of the nine exports, reached through the public header only, and
// of the floor loop in the same binary: two libm exp and one libm log per
// element, the least a log-likelihood pass can cost while its bits are fixed.
// After the runs a table gives each log-likelihood figure as a ratio to the
// floor loop at the same n, and the concurrent throughput next to the floor
// loop's own.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "floor.h"
#include "varnholt.h"
#include "workload.hpp"

// ---- allocation count ------------------------------------------------------
// malloc, calloc and realloc of this process (the module included) are counted
// here and forwarded to the C library, so a benchmark can tell whether its
// timed loop allocated anything.
extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *__libc_realloc(void *, std::size_t);
static std::atomic<unsigned long> g_allocations{0};
extern "C" void *malloc(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void *calloc(std::size_t count, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *p, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}

namespace {

// Samples and floor arguments are built once per size and kept, so no
// benchmark builds them inside its timing.
const std::vector<double> &sample(std::size_t n, std::uint64_t seed = 1) {
    static std::map<std::pair<std::size_t, std::uint64_t>, std::vector<double>> cache;
    auto &x = cache[{n, seed}];
    if (x.empty()) x = bench::make_sample(n, seed);
    return x;
}
const bench::FloorArgs &floor_args(std::size_t n, std::uint64_t seed = 1) {
    static std::map<std::pair<std::size_t, std::uint64_t>, bench::FloorArgs> cache;
    auto &f = cache[{n, seed}];
    if (f.a.empty()) f = bench::floor_args(sample(n, seed));
    return f;
}

// Per-observation cost (from CPU time, in seconds: shown as e.g. 31.2ns) and the allocations made inside
// the timed loop.
void per_observation(benchmark::State &state, std::size_t n, unsigned long allocations) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.counters["per_obs"] = benchmark::Counter(
        static_cast<double>(n),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs"] = static_cast<double>(allocations);
}

// ---- the floor loop and the log-likelihoods over n -------------------------

void BM_floor(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto &f = floor_args(n);
    const int count = static_cast<int>(n);
    const unsigned long before = g_allocations.load();
    for (auto _ : state) {
        double s = varnholt_floor_loop(f.a.data(), f.b.data(), f.c.data(), count);
        benchmark::DoNotOptimize(s);
    }
    per_observation(state, n, g_allocations.load() - before);
}

template <typename Call>
void run_loglik(benchmark::State &state, const std::vector<double> &theta, Call call) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto &x = sample(n);
    const int count = static_cast<int>(n);
    double out[4];
    const unsigned long before = g_allocations.load();
    for (auto _ : state) {
        call(theta.data(), x.data(), out, &count);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    per_observation(state, n, g_allocations.load() - before);
}

// The three common-sigma exports share one signature.
using LoglikEqual = void(const double *, const double *, double *, const int *, double *,
                         double *);
template <LoglikEqual *Export>
void run_loglik_equal(benchmark::State &state) {
    run_loglik(state, bench::theta_equal(), [](const double *t, const double *x, double *o,
                                               const int *n) {
        Export(t, x, &o[0], n, &o[1], &o[2]);
    });
}

void BM_likelihood_unres_equal_sigmas(benchmark::State &state) {
    run_loglik_equal<likelihood_unres_equal_sigmas>(state);
}
void BM_likelihood_unres_diff_sigmas(benchmark::State &state) {
    run_loglik(state, bench::theta_diff(), [](const double *t, const double *x, double *o,
                                              const int *n) {
        likelihood_unres_diff_sigmas(t, x, &o[0], n, &o[1], &o[2], &o[3]);
    });
}
// The same export where the second component is narrow and far from most of
// the sample (a weight of 1e-4 at 8, sd 0.04: a maximum's spike in the tail):
// nearly every observation's exponent for it is beyond exp's range, where the
// density is +0.0 without a call into libm's slow path.
void BM_likelihood_unres_diff_sigmas_narrow(benchmark::State &state) {
    const std::vector<double> narrow = {std::log(1e-4 / (1.0 - 1e-4)), 8.0, bench::kMu2, std::log(0.04),
                                        std::log(bench::kSigma2)};
    run_loglik(state, narrow, [](const double *t, const double *x, double *o, const int *n) {
        likelihood_unres_diff_sigmas(t, x, &o[0], n, &o[1], &o[2], &o[3]);
    });
}
void BM_likelihood_res1_equal_sigmas(benchmark::State &state) {
    run_loglik_equal<likelihood_res1_equal_sigmas>(state);
}
void BM_likelihood_res2_equal_sigmas(benchmark::State &state) {
    run_loglik_equal<likelihood_res2_equal_sigmas>(state);
}

void sizes(benchmark::internal::Benchmark *b) {
    b->RangeMultiplier(10)->Range(100, 10000000)->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_floor)->Apply(sizes);
BENCHMARK(BM_likelihood_unres_equal_sigmas)->Apply(sizes);
BENCHMARK(BM_likelihood_unres_diff_sigmas)->Apply(sizes);
BENCHMARK(BM_likelihood_unres_diff_sigmas_narrow)->Apply(sizes);
BENCHMARK(BM_likelihood_res1_equal_sigmas)->Apply(sizes);
BENCHMARK(BM_likelihood_res2_equal_sigmas)->Apply(sizes);

// ---- the penalty: two passes over the sample -------------------------------

void BM_penalty_func(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto &x = sample(n);
    const int count = static_cast<int>(n);
    const double sigma = 1.7, a_n = 0.5;
    double result;
    const unsigned long before = g_allocations.load();
    for (auto _ : state) {
        penalty_func(x.data(), &sigma, &count, &result, &a_n);
        benchmark::DoNotOptimize(result);
    }
    per_observation(state, n, g_allocations.load() - before);
}
BENCHMARK(BM_penalty_func)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// ---- the scalar exports, one argument per branch ---------------------------
// Arg 0 is the one-mode branch (d <= 1, r = 1, alpha inside [0, 1]), arg 1 the
// general formula, arg 2 the limit branch (overflowing exponential, r > 2000).

void BM_p_grenzen_equal_sigmas(benchmark::State &state) {
    const double ds[] = {0.8, 2.5, 30.0};
    const double d = ds[state.range(0)];
    double lower, upper;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d);
        p_grenzen_equal_sigmas(&d, &lower, &upper);
        benchmark::DoNotOptimize(lower);
        benchmark::DoNotOptimize(upper);
    }
}
BENCHMARK(BM_p_grenzen_equal_sigmas)->DenseRange(0, 2);

void BM_calc_mu0_func(benchmark::State &state) {
    const double rs[] = {1.0, 3.5, 5000.0};
    const double r = rs[state.range(0)];
    double result;
    for (auto _ : state) {
        benchmark::DoNotOptimize(r);
        calc_mu0_func(&r, &result);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_calc_mu0_func)->DenseRange(0, 2);

void BM_pol_func(benchmark::State &state) {
    const double x = 0.7, b = 2.2, a = 1.6;
    double result;
    for (auto _ : state) {
        benchmark::DoNotOptimize(x);
        pol_func(&x, &b, &a, &result);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_pol_func);

void BM_palpha(benchmark::State &state) {
    const double alpha = 0.37;
    double result;
    for (auto _ : state) {
        benchmark::DoNotOptimize(alpha);
        palpha(&alpha, &result);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_palpha);

// ---- concurrency -----------------------------------------------------------
// k threads, each on its own sample of kThreadSample observations (its own
// seed), k = 1 .. the CPUs this process may run on. Throughput is from wall
// time; the reporter relates it to k = 1 and to the floor loop's scaling.

constexpr std::size_t kThreadSample = 1000000;

int cpus_available() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set);
}

// Each benchmark thread on a CPU of its own for the whole run, the i-th of
// those the process may use counted from the highest (CPU 0 takes most of the
// system's own work): unpinned, a single thread wanders between CPUs and its
// k = 1 figure, the base of the scaling table, moved by up to 1.7x from run
// to run here.
void pin_to_own_cpu(int index) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    int seen = 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        if (seen++ == index) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            return;
        }
    }
}

// Restores the thread's CPU set when the benchmark function returns, so that
// the benchmark's own threads are not left pinned.
class PinnedForRun {
public:
    explicit PinnedForRun(int index) {
        saved_ok_ = pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) == 0;
        pin_to_own_cpu(index);
    }
    ~PinnedForRun() {
        if (saved_ok_) pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
    }
    PinnedForRun(const PinnedForRun &) = delete;
    PinnedForRun &operator=(const PinnedForRun &) = delete;

private:
    cpu_set_t saved_{};
    bool saved_ok_ = false;
};

void BM_threads_loglik(benchmark::State &state) {
    static std::vector<std::vector<double>> samples(static_cast<std::size_t>(cpus_available()));
    const auto k = static_cast<std::size_t>(state.thread_index());
    const PinnedForRun pinned(state.thread_index());
    if (state.thread_index() == 0) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(state.threads()); ++i)
            if (samples[i].empty()) samples[i] = bench::make_sample(kThreadSample, 100 + i);
    }
    const std::vector<double> theta = bench::theta_diff();
    const int count = static_cast<int>(kThreadSample);
    double out[4];
    for (auto _ : state) {  // starts once every thread is here
        likelihood_unres_diff_sigmas(theta.data(), samples[k].data(), &out[0], &count, &out[1],
                                     &out[2], &out[3]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kThreadSample));
}

void BM_threads_floor(benchmark::State &state) {
    static std::vector<bench::FloorArgs> args(static_cast<std::size_t>(cpus_available()));
    const auto k = static_cast<std::size_t>(state.thread_index());
    const PinnedForRun pinned(state.thread_index());
    if (state.thread_index() == 0) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(state.threads()); ++i)
            if (args[i].a.empty())
                args[i] = bench::floor_args(bench::make_sample(kThreadSample, 100 + i));
    }
    const int count = static_cast<int>(kThreadSample);
    for (auto _ : state) {
        const auto &f = args[k];
        double s = varnholt_floor_loop(f.a.data(), f.b.data(), f.c.data(), count);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kThreadSample));
}

void thread_counts(benchmark::internal::Benchmark *b) {
    b->DenseThreadRange(1, cpus_available())->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_threads_loglik)->Apply(thread_counts);
BENCHMARK(BM_threads_floor)->Apply(thread_counts);

// ---- the summary -----------------------------------------------------------
// The usual console output, then the ratios. With --benchmark_repetitions the
// medians are used.

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            const std::string &name = run.run_name.function_name;
            Figure &fig = figures_[name][run.run_name.args.empty() ? run.threads : std::stol(run.run_name.args)];
            if (fig.median && !median) continue;
            fig.median = median;
            auto per_obs = run.counters.find("per_obs");
            fig.ns_per_obs = per_obs == run.counters.end() ? 0.0 : per_obs->second.value * 1e9;
            auto items = run.counters.find("items_per_second");
            fig.throughput = items == run.counters.end() ? 0.0 : items->second.value;
            auto allocs = run.counters.find("allocs");
            if (allocs != run.counters.end()) allocations_ += allocs->second.value;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::FILE *out = stdout;
        std::fflush(out);
        const auto &floor = figures_["BM_floor"];
        const char *exports[] = {"BM_likelihood_unres_equal_sigmas", "BM_likelihood_unres_diff_sigmas",
                                 "BM_likelihood_unres_diff_sigmas_narrow", "BM_likelihood_res1_equal_sigmas",
                                 "BM_likelihood_res2_equal_sigmas"};
        if (!floor.empty()) {
            std::fprintf(out, "\nns per observation, and as a ratio to the floor loop at the same n\n");
            std::fprintf(out, "%10s %8s", "n", "floor");
            for (const char *e : exports) std::fprintf(out, " %22s", e + std::strlen("BM_likelihood_"));
            std::fprintf(out, "\n");
            for (const auto &[n, f] : floor) {
                std::fprintf(out, "%10ld %8.2f", n, f.ns_per_obs);
                for (const char *e : exports) {
                    auto it = figures_[e].find(n);
                    if (it == figures_[e].end() || f.ns_per_obs <= 0.0) {
                        std::fprintf(out, " %22s", "-");
                    } else {
                        std::fprintf(out, "        %6.2f (%5.3fx)", it->second.ns_per_obs,
                                     it->second.ns_per_obs / f.ns_per_obs);
                    }
                }
                std::fprintf(out, "\n");
            }
            std::fprintf(out, "allocations inside the timed loops: %.0f\n", allocations_);
        }
        const auto &tl = figures_["BM_threads_loglik"], &tf = figures_["BM_threads_floor"];
        if (!tl.empty() && !tf.empty() && tl.count(1) && tf.count(1)) {
            std::fprintf(out, "\nthroughput of k threads relative to k = 1 (wall time)\n");
            std::fprintf(out, "%4s %18s %12s %16s\n", "k", "unres_diff_sigmas", "floor loop",
                         "module / floor");
            for (const auto &[k, f] : tf) {
                auto it = tl.find(k);
                if (it == tl.end()) continue;
                const double sm = it->second.throughput / tl.at(1).throughput;
                const double sf = f.throughput / tf.at(1).throughput;
                std::fprintf(out, "%4ld %18.2f %12.2f %16.3f\n", k, sm, sf, sm / sf);
            }
        }
        std::fflush(out);
    }

private:
    struct Figure {
        double ns_per_obs = 0.0, throughput = 0.0;
        bool median = false;
    };
    std::map<std::string, std::map<long, Figure>> figures_;
    double allocations_ = 0.0;
};

}  // namespace

int main(int argc, char **argv) {
    // Colour as the library's own console output does it: on a terminal unless
    // --benchmark_color=false (or =no, =0), or when forced with =true.
    bool color = isatty(STDOUT_FILENO) != 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--benchmark_color=", 0) == 0) {
            const std::string v = arg.substr(std::strlen("--benchmark_color="));
            color = v == "true" || v == "yes" || v == "1" || (v == "auto" && color);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(color ? benchmark::ConsoleReporter::OO_ColorTabular
                                 : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
