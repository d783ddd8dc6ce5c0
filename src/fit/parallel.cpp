#include "parallel.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

namespace {

// One parallel_for: its indices, the first exception, and the helpers that
// joined it. A helper that starts after the caller has closed the job (every
// index taken) leaves at once, so the caller never waits for a helper that
// has not started: nested calls cannot deadlock, whatever the pool holds.
struct Job {
    const std::function<void(int)> *fn = nullptr;
    int count = 0;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first;
    std::mutex lock;
    std::condition_variable finished;
    int running = 0;  // helpers inside work()
    bool closed = false;

    void work() {
        for (int i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;) {
            try {
                (*fn)(i);
            } catch (...) {
                std::lock_guard<std::mutex> g(lock);
                if (!failed.exchange(true)) first = std::current_exception();
            }
        }
    }

    void help() {
        {
            std::lock_guard<std::mutex> g(lock);
            if (closed) return;
            ++running;
        }
        work();
        std::lock_guard<std::mutex> g(lock);
        if (--running == 0 && closed) finished.notify_all();
    }
};

// The process's threads, started as the calls need them and kept for the
// next: a stage no longer starts threads for each search or evaluation (a
// large sample's fit made hundreds of parallel calls, one per evaluation).
// A call posts a helper task for each thread it may use beyond its own and
// starts threads only where fewer are waiting than it posts.
class Pool {
public:
    // Beyond this many threads a call's work is done by those there are.
    static constexpr int kMaxThreads = 1024;

    void post(const std::shared_ptr<Job> &job, int helpers) {
        int start = 0;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stop_) return;  // shutting down: the caller does the work
            for (int h = 0; h < helpers; ++h) tasks_.push_back(job);
            const int room = kMaxThreads - static_cast<int>(threads_.size());
            start = std::min(room, std::max(0, static_cast<int>(tasks_.size()) - waiting_ - starting_));
            starting_ += start;
            for (int t = 0; t < start; ++t) {
                try {
                    threads_.emplace_back([this] { run(); });
                } catch (...) {
                    // No thread: the caller and the threads there are take the work.
                    starting_ -= start - t;
                    break;
                }
            }
        }
        ready_.notify_all();
    }

    // The job's helper tasks that no thread has taken: its caller has taken
    // every index, so they would only leave again.
    void withdraw(const std::shared_ptr<Job> &job) {
        std::lock_guard<std::mutex> g(lock_);
        tasks_.erase(std::remove(tasks_.begin(), tasks_.end(), job), tasks_.end());
    }

    // Stops the pool. Threads all waiting (the process ending, or the engine
    // unloaded, between analyses) are joined. With some still working (the
    // process ending while an analysis runs on another thread) they are left
    // to the process's end, and the pool outlives them. True if joined.
    bool shut_down() {
        bool idle;
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
            idle = waiting_ == static_cast<int>(threads_.size()) && starting_ == 0;
        }
        ready_.notify_all();
        for (std::thread &t : threads_) {
            if (idle) t.join();
            else t.detach();
        }
        return idle;
    }

private:
    void run() {
        std::unique_lock<std::mutex> g(lock_);
        --starting_;
        for (;;) {
            ++waiting_;
            ready_.wait(g, [this] { return stop_ || !tasks_.empty(); });
            --waiting_;
            if (tasks_.empty()) return;  // stopping
            std::shared_ptr<Job> job = std::move(tasks_.front());
            tasks_.pop_front();
            g.unlock();
            job->help();
            job.reset();
            g.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::shared_ptr<Job>> tasks_;
    std::vector<std::thread> threads_;
    int waiting_ = 0, starting_ = 0;
    bool stop_ = false;
};

// The pool, made at the first parallel call and stopped at exit (or when the
// engine is unloaded). A child of fork() has none of its threads: it leaves
// the parent's pool (its lock may be held by a thread that is not there)
// and makes its own.
std::mutex pool_lock;
Pool *pool = nullptr;
struct PoolOwner {
    ~PoolOwner() {
        std::lock_guard<std::mutex> g(pool_lock);
        // Kept, stopped, whether or not its threads could be joined: a call
        // made later in the process's end runs on its caller alone.
        if (pool != nullptr) pool->shut_down();
    }
} pool_owner;

void forget_pool_in_child() {
    new (&pool_lock) std::mutex;
    pool = nullptr;
}

Pool &the_pool() {
    static const bool registered = pthread_atfork(nullptr, nullptr, forget_pool_in_child) == 0;
    (void)registered;
    std::lock_guard<std::mutex> g(pool_lock);
    if (pool == nullptr) pool = new Pool;
    return *pool;
}

}  // namespace

void parallel_for(int count, int threads, const std::function<void(int)> &fn) {
    int k = std::max(1, std::min(threads, count));
    if (k == 1) {
        for (int i = 0; i < count; ++i) fn(i);
        return;
    }
    auto job = std::make_shared<Job>();
    job->fn = &fn;
    job->count = count;
    the_pool().post(job, k - 1);
    job->work();
    the_pool().withdraw(job);
    {
        std::unique_lock<std::mutex> g(job->lock);
        job->closed = true;
        job->finished.wait(g, [&] { return job->running == 0; });
    }
    if (job->first) std::rethrow_exception(job->first);
}

namespace {

// Values below this are sorted on one thread: its chunks would be too small
// to repay starting the others.
constexpr size_t kParallelSortMin = size_t{1} << 16;

}  // namespace

bool sample_order(double a, double b) {
    return a < b || (a == b && std::signbit(a) && !std::signbit(b));
}

void parallel_sort(std::vector<double> &v, int threads) {
    const size_t n = v.size();
    const int chunks = static_cast<int>(std::min<size_t>(std::max(threads, 1), n / (kParallelSortMin / 2)));
    if (n < kParallelSortMin || chunks <= 1) {
        std::sort(v.begin(), v.end(), sample_order);
        return;
    }
    // Each chunk sorted on its own thread, then neighbours merged in rounds,
    // each round's merges in parallel, through a buffer.
    std::vector<size_t> bound(static_cast<size_t>(chunks) + 1);
    for (int c = 0; c <= chunks; ++c) bound[static_cast<size_t>(c)] = n * static_cast<size_t>(c) / static_cast<size_t>(chunks);
    parallel_for(chunks, chunks, [&](int c) {
        std::sort(v.begin() + static_cast<std::ptrdiff_t>(bound[static_cast<size_t>(c)]),
                  v.begin() + static_cast<std::ptrdiff_t>(bound[static_cast<size_t>(c) + 1]), sample_order);
    });
    std::vector<double> buffer(n);
    while (bound.size() > 2) {
        const int runs = static_cast<int>(bound.size()) - 1, pairs = (runs + 1) / 2;
        parallel_for(pairs, std::min(pairs, threads), [&](int k) {
            const size_t lo = bound[static_cast<size_t>(2 * k)];
            const size_t mid = bound[static_cast<size_t>(std::min(2 * k + 1, runs))];
            const size_t hi = bound[static_cast<size_t>(std::min(2 * k + 2, runs))];
            std::merge(v.begin() + static_cast<std::ptrdiff_t>(lo), v.begin() + static_cast<std::ptrdiff_t>(mid),
                       v.begin() + static_cast<std::ptrdiff_t>(mid), v.begin() + static_cast<std::ptrdiff_t>(hi),
                       buffer.begin() + static_cast<std::ptrdiff_t>(lo), sample_order);
        });
        v.swap(buffer);
        std::vector<size_t> next;
        for (size_t i = 0; i < bound.size(); i += 2) next.push_back(bound[i]);
        if (next.back() != n) next.push_back(n);
        bound.swap(next);
    }
}

void radix_sort(std::vector<double> &v) {
    // Each double's bits as an unsigned key in sample_order: a negative
    // one's bits all flipped (the larger its magnitude, the smaller the
    // key; -0 just below +0), a positive one's sign bit set. Then eight
    // stable passes on the key's bytes, lowest first, each skipped where
    // every key has the same byte there.
    const size_t n = v.size();
    if (n < 2) return;
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    std::vector<std::uint64_t> key(n), other(n);
    std::vector<size_t> count(8 * 256, 0);
    for (size_t i = 0; i < n; ++i) {
        std::uint64_t b;
        std::memcpy(&b, &v[i], sizeof b);
        const std::uint64_t k = (b & kSign) ? ~b : (b | kSign);
        key[i] = k;
        for (int d = 0; d < 8; ++d) ++count[static_cast<size_t>(d) * 256 + ((k >> (8 * d)) & 0xff)];
    }
    for (int d = 0; d < 8; ++d) {
        size_t *c = count.data() + static_cast<size_t>(d) * 256;
        if (c[(key[0] >> (8 * d)) & 0xff] == n) continue;
        size_t at = 0;
        for (int b = 0; b < 256; ++b) {
            const size_t here = c[b];
            c[b] = at;
            at += here;
        }
        for (size_t i = 0; i < n; ++i) other[c[(key[i] >> (8 * d)) & 0xff]++] = key[i];
        key.swap(other);
    }
    for (size_t i = 0; i < n; ++i) {
        const std::uint64_t k = key[i];
        const std::uint64_t b = (k & kSign) ? (k & ~kSign) : ~k;
        std::memcpy(&v[i], &b, sizeof b);
    }
}

int borrow(std::atomic<int> *idle, int want) {
    if (idle == nullptr || want <= 0) return 0;
    int have = idle->load(std::memory_order_relaxed);
    while (have > 0) {
        const int take = std::min(have, want);
        if (idle->compare_exchange_weak(have, have - take)) return take;
    }
    return 0;
}

}  // namespace vhf
