// What a screen adds to the single test's rules: each sample's seed from its
// name, and the q-values of the samples' p-values (the C API's
// vhf_sample_seed and vhf_bh_adjust).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "rng.hpp"
#include "varnholt_fit.h"

extern "C" {

vhf_status vhf_sample_seed(uint64_t seed, const char *name, size_t len, uint64_t *out) {
    if (out == nullptr || (name == nullptr && len > 0)) return VHF_ERR_ARGUMENT;
    // FNV-1a over the name's bytes, then mixed with the seed by splitmix64,
    // so that names differing in one byte give unrelated seeds.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < len; ++i) {
        h ^= static_cast<unsigned char>(name[i]);
        h *= 0x100000001b3ULL;
    }
    std::uint64_t state = seed ^ h;
    *out = vhf::splitmix64(state);
    return VHF_OK;
}

vhf_status vhf_bh_adjust(const double *p, size_t n, double *q) {
    if ((p == nullptr || q == nullptr) && n > 0) return VHF_ERR_ARGUMENT;
    try {
        std::vector<size_t> order;
        for (size_t i = 0; i < n; ++i) {
            if (!std::isnan(p[i]) && (p[i] < 0 || p[i] > 1)) return VHF_ERR_ARGUMENT;
            if (!std::isnan(p[i])) order.push_back(i);
        }
        std::vector<double> out(p, p + n);  // NaN stays NaN; p and q may be one array
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return p[a] < p[b]; });
        const double m = static_cast<double>(order.size());
        double running = 1.0;
        for (size_t k = order.size(); k-- > 0;) {
            running = std::min(running, m * p[order[k]] / static_cast<double>(k + 1));
            out[order[k]] = running;
        }
        std::copy(out.begin(), out.end(), q);
        return VHF_OK;
    } catch (...) {
        return VHF_ERR_MEMORY;
    }
}

}  // extern "C"
