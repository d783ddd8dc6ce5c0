// The engine's threads: how many cores it may use, and a loop over them.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

namespace vhf {

// The number of threads a count of 0 stands for: the usable cores.
int usable_cores();

// Runs fn(i) for i in [0, count) on up to `threads` threads (the caller's
// and the process's pool's, which keeps its threads from call to call); the
// first exception thrown is rethrown after all have stopped. Calls may nest.
void parallel_for(int count, int threads, const std::function<void(int)> &fn);

// The order the analysis keeps a sample in: ascending, and -0 before +0,
// so that any order of the same values sorts to the same doubles.
bool sample_order(double a, double b);

// Sorts v by sample_order on up to `threads` threads (chunks sorted apart,
// then merged); the same result whatever the thread count.
void parallel_sort(std::vector<double> &v, int threads);

// Sorts v, which holds no NaN, by sample_order on the calling thread: a
// radix sort of the doubles' bits, for a bootstrap replicate (the same
// doubles as std::sort with sample_order, in about half its time at
// a few hundred values).
void radix_sort(std::vector<double> &v);

// Threads lent and borrowed within one stage: a search or a replicate that
// ends lends its threads to an idle count, which the blocked evaluation of a
// large sample borrows for its blocks and gives back. A null count: no
// lending. The count only says how many may join a parallel_for; the
// threads themselves are the pool's.
// Lends `threads` to the idle count (none without a count).
inline void lend(std::atomic<int> *idle, int threads) {
    if (idle != nullptr && threads > 0) idle->fetch_add(threads);
}
// Takes up to `want` threads from the idle count; returns how many.
int borrow(std::atomic<int> *idle, int want);
// A scope holding `threads` whose searches lend them as they end: on leaving
// it takes them all back (the count may dip below zero until a borrower
// returns its threads).
struct IdleLoan {
    std::atomic<int> *idle;
    int threads;
    IdleLoan(std::atomic<int> *i, int t) : idle(i), threads(t) {}
    ~IdleLoan() {
        if (idle != nullptr) idle->fetch_sub(threads);
    }
    IdleLoan(const IdleLoan &) = delete;
    IdleLoan &operator=(const IdleLoan &) = delete;
};


}  // namespace vhf
