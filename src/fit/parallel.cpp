/*
 * Counts the cores the process may run on, and spreads a loop's indices over threads that draw
 * them from one shared counter, the calling thread working alongside.
 */
#include "parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "error.hpp"

namespace vhf {

int usable_cores() {
    cpu_set_t set;
    // The affinity mask comes first: a process pinned to 2 of 16 cores gets 2.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int c = CPU_COUNT(&set);
        if (c > 0) return c;
    }
    unsigned h = std::thread::hardware_concurrency();
    return h > 0 ? static_cast<int>(h) : 1;
}

void parallel_for(int count, int threads, const std::function<void(int)> &fn) {
    // With 8 threads and count 3, k = 3; count 0 gives k = 1 and no calls.
    int k = std::max(1, std::min(threads, count));
    if (k == 1) {
        for (int i = 0; i < count; ++i) fn(i);
        return;
    }
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first;
    std::mutex lock;
    auto worker = [&]() {
        // After a failure no new index is drawn, so some may never run.
        for (int i; !failed && (i = next.fetch_add(1)) < count;) {
            try {
                fn(i);
            } catch (...) {
                std::lock_guard<std::mutex> g(lock);
                if (!failed.exchange(true)) first = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    try {
        for (int t = 1; t < k; ++t) pool.emplace_back(worker);
    } catch (...) {
        failed = true;  // no thread could be started: stop those that were
        // Destroying a joinable thread would terminate the process.
        for (auto &t : pool) t.join();
        throw Error(VHF_ERR_MEMORY, "cannot start a thread");
    }
    worker();
    for (auto &t : pool) t.join();
    if (first) std::rethrow_exception(first);
}

}  // namespace vhf
