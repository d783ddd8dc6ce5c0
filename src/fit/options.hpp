// What a caller sets for an analysis, and the progress it may poll.
#pragma once

#include <atomic>
#include <cstdint>

namespace vhf {

// How far the running stage is: done of total units (the data fits'
// searches, or replicates), for a host to poll from another thread.
struct Progress {
    std::atomic<long long> done{0}, total{0};
    void start(long long t) {
        done = 0;
        total = t;
    }
    void add(long long k = 1) { done.fetch_add(k, std::memory_order_relaxed); }
};

// A model under test: which families give the unrestricted and the unimodal
// fit (models.hpp).
struct ModelRow;

struct Options {
    int bootstrap = 999;
    // Replicates of the goodness of fit. Unless set (gof_bootstrap_set), the
    // engine's default: VHF_DEFAULT_GOF_LR_ZERO where the bootstrap test
    // needs no replicates (LR = 0), none elsewhere (api.cpp's gof_count).
    int gof_bootstrap = 0;
    bool gof_bootstrap_set = false;
    std::uint64_t seed = 1990;
    int threads = 0;      // 0: every usable core
    double penalty = -1;  // a_n; negative: the default 1 / sqrt(n)
    const ModelRow *model = nullptr;  // nullptr: the default model
    bool asymptotic_p = false;        // the p-value from LR's boundary limit, not the bootstrap
    bool sequential = false;          // stop the bootstrap early; bootstrap is then the cap
    bool bootstrap_set = false;       // set by the caller, not the default (a screen's differs)
    // The handle's cancel request, seen by every search (families.hpp).
    const std::atomic<bool> *cancel = nullptr;
    Progress *progress = nullptr;  // counted by the data fits' searches
    // While the bootstrap runs: the threads its workers have lent, which the
    // replicates' evaluations borrow (families.hpp's Objective::idle).
    std::atomic<int> *idle = nullptr;
};

}  // namespace vhf
