// The cost of Hartigan's dip next to the whole default test it is shown
// beside: `varnholt_dip_cost MODULE [N] [REPEATS] [THREADS]` draws two samples of N
// (default 10^4; fixed seeds): one normal, whose test ends after the data
// fits (LR = 0), and a mixture of two normals, whose test runs the default
// sequential bootstrap. For each it prints the median wall time of the dip
// and its p-value on the sorted sample (what the data fit stage adds), and of
// the whole default test through the C interface (vhf_fit and vhf_run_test,
// the dip included, on THREADS threads, default 1), and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dip.hpp"
#include "rng.hpp"
#include "varnholt_fit.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double seconds(F &&f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODULE [N] [REPEATS] [THREADS]\n", argv[0]);
        return 2;
    }
    const int n = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
    const int threads = argc > 4 ? std::atoi(argv[4]) : 1;
    struct Kind {
        const char *name;
        vhf::Mixture m;
    };
    const Kind kinds[] = {{"normal", {0.5, 0, 0, 1, 1}}, {"two normals", {0.4, 0, 3, 1, 1}}};
    std::printf("| sample, n = %d, %d thread(s) | dip and p-value (s) | whole default test (s) | ratio |\n"
                "|---|---|---|---|\n",
                n, threads);
    for (const Kind &k : kinds) {
        vhf::Rng rng(20270101, 1);
        std::vector<double> x(static_cast<size_t>(n));
        for (double &v : x) v = vhf::draw(rng, k.m);
        std::vector<double> sorted(x);
        std::sort(sorted.begin(), sorted.end());
        std::vector<double> dip_t, test_t;
        volatile double sink = 0;
        for (int r = 0; r < repeats; ++r) {
            // The dip many times a repeat: one call is far below the clock's grain.
            const int calls = 200;
            dip_t.push_back(seconds([&] {
                                for (int c = 0; c < calls; ++c) {
                                    const double d = vhf::dip_statistic(sorted.data(), sorted.size());
                                    sink = sink + vhf::dip_p_value(d, sorted.size()).p_value;
                                }
                            }) /
                            calls);
            vhf_analysis *a = nullptr;
            if (vhf_create(&a) != VHF_OK || vhf_set_module(a, argv[1]) != VHF_OK ||
                vhf_set_sample(a, x.data(), n) != VHF_OK || vhf_set_threads(a, threads) != VHF_OK) {
                std::fprintf(stderr, "engine: %s\n", a ? vhf_message(a) : "out of memory");
                return 1;
            }
            vhf_status st = VHF_OK;
            test_t.push_back(seconds([&] {
                st = vhf_fit(a);
                if (st == VHF_OK) st = vhf_run_test(a);
            }));
            if (st != VHF_OK) {
                std::fprintf(stderr, "engine: %s\n", vhf_message(a));
                return 1;
            }
            vhf_destroy(a);
        }
        const double d = median(dip_t), t = median(test_t);
        std::printf("| %s | %.6f | %.3f | %.5f |\n", k.name, d, t, d / t);
    }
    return 0;
}
