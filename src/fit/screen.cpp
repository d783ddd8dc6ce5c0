// Screens: many samples, a row each, on the engine's own threads. Every
// sample is an analysis of its own, seeded from the screen's seed and its
// name, so its row does not depend on the others, their order or the threads.
#include "screen.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "guard.hpp"
#include "verdict.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Replicates a thread runs between two looks at how many analyses are left
// and whether the screen is cancelled: few enough that threads freed at the
// end of a screen are taken up soon, many enough that the calls cost nothing
// next to the replicates.
constexpr int kChunkPerThread = 8;

// A row: its numbers as vhf_screen_get_row gives them, and the strings its
// pointers are set to there.
struct Row {
    std::string name, error, verdict;
    vhf_screen_row v = empty();

    static vhf_screen_row empty() {
        vhf_screen_row e{};
        e.status = VHF_OK;
        e.n = -1;
        e.lr = e.p_value = e.q_value = e.gof_p_value = kNaN;
        e.p_method = VHF_P_NONE;
        e.modes[0] = e.modes[1] = e.antimode = e.minor_proportion = kNaN;
        return e;
    }
};

struct Sample {
    std::string name;
    std::vector<double> x;
    std::string error;  // the host's: the sample could not be read
    long long n_read = -1;
    std::optional<Row> given;  // a row analysed elsewhere (vhf_screen_put_row)
};

struct Handle {
    vhf_analysis *a = nullptr;
    explicit Handle(vhf_analysis *h) : a(h) {}
    ~Handle() { vhf_destroy(a); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
};

// A failure that is no sample's own: it stops the screen.
struct Fatal {
    vhf_status status;
    std::string message;
};

// Problems of the sample give its row an error; any other failure of the
// engine (the module, memory, a fault) stops the screen.
bool sample_fault(vhf_status s) { return s == VHF_ERR_SAMPLE || s == VHF_ERR_NUMERIC; }

// The fitted mass on the side of the antimode of the lower mode.
double minor_proportion(const vhf_fit_info &f) {
    if (f.n_modes < 2) return kNaN;
    const vhf::Mixture m{f.p, f.mu1, f.mu2, f.sigma1, f.sigma2};
    const double below = vhf::mixture_cdf(m, f.antimodes[0]);
    const double d0 = m.density(f.modes[0]), d1 = m.density(f.modes[1]);
    if (d0 < d1) return below;
    if (d1 < d0) return 1 - below;
    return std::min(below, 1 - below);
}

}  // namespace

struct vhf_screen {
    vhf_analysis *options = nullptr;  // the options and the module, shared by every sample
    std::vector<Sample> samples;
    std::vector<Row> rows;
    mutable std::string message;
    bool started = false, finished = false;
    int workers = 1;  // W, the threads of the whole screen
    std::vector<std::thread> threads;
    std::atomic<size_t> next{0};
    std::atomic<int> running{0};
    std::atomic<int> free_threads{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> cancelled{false};
    std::mutex m;
    std::condition_variable cv;
    size_t done = 0;
    std::string summary;  // vhf_screen_get_summary's line, once done
    int exited = 0;
    bool failed = false;
    Fatal fatal{VHF_OK, ""};

    ~vhf_screen() {
        stop = true;
        for (std::thread &t : threads)
            if (t.joinable()) t.join();
        vhf_destroy(options);
    }

    // The threads an analysis takes for its next stage: its part of the W
    // shared by the analyses running, as far as they are free, and always
    // one. So one each while at least W samples are left, and more as the
    // screen runs out. The results do not depend on it.
    int take_threads() {
        const int r = std::max(1, running.load());
        const int part = (workers + r - 1) / r;
        int free = free_threads.load(), t = 1;
        do {
            t = std::max(1, std::min(part, free));
        } while (!free_threads.compare_exchange_weak(free, free - t));
        return t;
    }
    void give_back(int t) { free_threads += t; }

    void check(vhf_analysis *a, vhf_status st) {
        if (st != VHF_OK) throw Fatal{st, vhf_message(a)};
    }

    // One stage's replicates in chunks, the threads set anew for each;
    // next(max, &begin, &end) says which are needed.
    template <typename Next, typename Run>
    vhf_status chunks(vhf_analysis *a, Next &&next_range, Run &&run) {
        for (;;) {
            if (stop) return VHF_ERR_INTERRUPTED;
            const int t = take_threads();
            struct Back {
                vhf_screen *s;
                int t;
                ~Back() { s->give_back(t); }
            } back{this, t};
            check(a, vhf_set_threads(a, t));
            int begin = 0, end = 0;
            check(a, next_range(kChunkPerThread * t, &begin, &end));
            if (begin == end) return VHF_OK;
            vhf_status st = run(begin, end);
            if (st != VHF_OK) return st;
        }
    }

    Row analyse(Sample &s) {
        if (s.given) return *s.given;
        Row r;
        r.name = s.name;
        if (!s.error.empty()) {
            r.v.status = VHF_ERR_SAMPLE;
            r.error = s.error;
            r.v.n = s.n_read;
            return r;
        }
        Handle h(vhf::analysis_like(options));
        vhf_analysis *a = h.a;
        vhf::cancel_with(a, options);  // vhf_screen_cancel stops its searches
        r.v.n = static_cast<long long>(s.x.size());
        vhf_status st = vhf_set_sample(a, s.x.data(), static_cast<int64_t>(s.x.size()));
        std::vector<double>().swap(s.x);  // the analysis has its copy
        auto refused = [&](vhf_status status) {
            if (status == VHF_ERR_INTERRUPTED) throw Fatal{status, "interrupted"};
            if (!sample_fault(status)) check(a, status);
            r.v.status = status;
            r.error = vhf_message(a);
            return r;
        };
        if (st != VHF_OK) return refused(st);
        std::uint64_t seed = 0;
        check(a, vhf_sample_seed(vhf::seed_of(options), s.name.data(), s.name.size(), &seed));
        check(a, vhf_set_seed(a, seed));
        check(a, vhf_set_label(a, s.name.c_str()));
        if (stop) throw Fatal{VHF_ERR_INTERRUPTED, "interrupted"};
        {
            const int t = take_threads();
            check(a, vhf_set_threads(a, t));
            st = vhf_fit(a);
            give_back(t);
        }
        if (st != VHF_OK) return refused(st);
        st = chunks(
            a, [&](int max, int *b, int *e) { return vhf_next_replicates(a, max, b, e); },
            [&](int b, int e) { return vhf_run_replicates(a, b, e); });
        if (st != VHF_OK) return refused(st);
        vhf_gof gof;
        check(a, vhf_get_gof(a, &gof));
        int gof_begin = 0;
        st = chunks(
            a,
            [&](int max, int *b, int *e) {
                *b = gof_begin;
                *e = static_cast<int>(std::min<long long>(gof.bootstrap, 1LL * gof_begin + max));
                gof_begin = *e;
                return VHF_OK;
            },
            [&](int b, int e) { return vhf_run_gof(a, b, e); });
        if (st != VHF_OK) return refused(st);

        vhf_summary sum;
        vhf_p_value_info pv;
        vhf_fit_info fit;
        check(a, vhf_get_summary(a, &sum));
        check(a, vhf_get_p_value_info(a, &pv));
        check(a, vhf_get_fit(a, VHF_FIT_UNRESTRICTED, &fit));
        check(a, vhf_get_gof(a, &gof));
        r.v.n = sum.n;
        r.v.lr = sum.lr;
        r.v.p_value = sum.p_value;
        r.v.p_method = pv.method;
        r.v.replicates = pv.replicates;
        r.v.gof_p_value = gof.p_value;
        r.v.n_modes = fit.n_modes;
        std::copy(fit.modes, fit.modes + 2, r.v.modes);
        r.v.antimode = fit.antimodes[0];
        r.v.minor_proportion = minor_proportion(fit);
        r.v.fragile = vhf::fragile_of(a) ? 1 : 0;
        return r;
    }

    void work() {
        for (;;) {
            const size_t i = next++;
            if (i >= samples.size() || stop) break;
            ++running;
            try {
                Row r = analyse(samples[i]);
                --running;
                std::lock_guard<std::mutex> lock(m);
                rows[i] = std::move(r);
                ++done;
            } catch (const Fatal &f) {
                --running;
                fail(f.status, f.status == VHF_ERR_MODULE || f.status == VHF_ERR_INTERRUPTED
                                   ? f.message
                                   : samples[i].name + ": " + f.message);
            } catch (const std::bad_alloc &) {
                --running;
                fail(VHF_ERR_MEMORY, "out of memory");
            } catch (const std::exception &e) {
                --running;
                fail(VHF_ERR_INTERNAL, e.what());
            }
            cv.notify_all();
        }
        std::lock_guard<std::mutex> lock(m);
        ++exited;
        cv.notify_all();
    }

    void fail(vhf_status st, const std::string &what) {
        std::lock_guard<std::mutex> lock(m);
        if (!failed && !(st == VHF_ERR_INTERRUPTED && !cancelled)) {
            failed = true;
            fatal = {st, what};
        }
        stop = true;
    }

    // Every q-value depends on every p-value: the verdicts are given once the
    // last sample is done.
    void conclude() {
        std::vector<double> p(rows.size()), q(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) p[i] = rows[i].v.p_value;
        if (vhf_bh_adjust(p.data(), p.size(), q.data()) != VHF_OK) throw std::bad_alloc();
        for (size_t i = 0; i < rows.size(); ++i) {
            Row &r = rows[i];
            r.v.q_value = q[i];
            r.verdict = r.v.status == VHF_OK ? vhf_verdict(r.v.q_value, r.v.n_modes, r.v.fragile) : "";
        }
        summary = summary_of(rows);
    }

    // "M samples: T tested, R refused, K at q <= 0.05[, U not tested (B = 0)]".
    static std::string summary_of(const std::vector<Row> &rows) {
        size_t tested = 0, refused = 0, untested = 0, two = 0;
        for (const Row &r : rows) {
            if (r.v.status != VHF_OK) ++refused;
            else if (std::isnan(r.v.p_value)) ++untested;
            else ++tested;
            if (r.verdict == "two modes") ++two;
        }
        char level[32];
        std::snprintf(level, sizeof level, "%g", VHF_LEVEL);
        std::string s = std::to_string(rows.size()) + (rows.size() == 1 ? " sample: " : " samples: ") +
                        std::to_string(tested) + " tested, " + std::to_string(refused) + " refused, " +
                        std::to_string(two) + " at q <= " + level;
        if (untested) s += ", " + std::to_string(untested) + " not tested (B = 0)";
        return s;
    }

    bool complete() const { return finished && !failed && !cancelled; }
};

namespace {

template <typename F>
vhf_status guarded(const vhf_screen *s, F &&body) {
    if (s == nullptr) return VHF_ERR_ARGUMENT;
    return vhf::status_of(s->message, body);
}

vhf_status fail(const vhf_screen *s, vhf_status st, const std::string &what) {
    s->message = what;
    return st;
}

}  // namespace

extern "C" {

vhf_status vhf_screen_create(const vhf_analysis *options, vhf_screen **out) {
    if (out == nullptr) return VHF_ERR_ARGUMENT;
    *out = nullptr;
    if (options == nullptr) return VHF_ERR_ARGUMENT;
    try {
        auto s = std::make_unique<vhf_screen>();
        s->options = vhf::analysis_like(options);
        *out = s.release();
        return VHF_OK;
    } catch (...) {
        return VHF_ERR_MEMORY;
    }
}

void vhf_screen_destroy(vhf_screen *s) { delete s; }

const char *vhf_screen_message(const vhf_screen *s) {
    if (s == nullptr) return "no screen (a null handle)";
    return s->message.c_str();
}

vhf_status vhf_screen_add(vhf_screen *s, const char *name, size_t len, const double *x, int64_t n,
                          const char *error) {
    return guarded(s, [&] {
        if (s->started) return fail(s, VHF_ERR_STATE, "the screen has started; samples are added before");
        if (name == nullptr && len > 0) return fail(s, VHF_ERR_ARGUMENT, "the name is a null pointer");
        Sample smp;
        smp.name.assign(name ? name : "", len);
        if (error != nullptr) {
            smp.error = *error ? error : "the sample could not be read";
            smp.n_read = n >= 0 ? n : -1;
        } else {
            if (n < 0) return fail(s, VHF_ERR_ARGUMENT, "the sample size is negative");
            if (x == nullptr && n > 0) return fail(s, VHF_ERR_ARGUMENT, "the sample is a null pointer");
            smp.x.assign(x, x + n);
        }
        s->samples.push_back(std::move(smp));
        return VHF_OK;
    });
}

vhf_status vhf_screen_put_row(vhf_screen *s, const vhf_screen_row *row) {
    return guarded(s, [&] {
        if (s->started) return fail(s, VHF_ERR_STATE, "the screen has started; rows are put before");
        if (row == nullptr) return fail(s, VHF_ERR_ARGUMENT, "the row is a null pointer");
        if (row->name == nullptr && row->name_len > 0)
            return fail(s, VHF_ERR_ARGUMENT, "the row's name is a null pointer");
        if (row->status < VHF_OK || row->status > VHF_ERR_INTERNAL)
            return fail(s, VHF_ERR_ARGUMENT, "the row's status " + std::to_string(row->status) + " is none");
        if (row->status == VHF_OK) {
            if (row->p_method < VHF_P_NONE || row->p_method > VHF_P_BOUND)
                return fail(s, VHF_ERR_ARGUMENT, "the row's p_method " + std::to_string(row->p_method) + " is none");
            if (row->n_modes < 0 || row->n_modes > 2 || (row->fragile != 0 && row->fragile != 1))
                return fail(s, VHF_ERR_ARGUMENT, "the row's n_modes or fragile is out of range");
            if (!(std::isnan(row->p_value) || (row->p_value >= 0 && row->p_value <= 1)))
                return fail(s, VHF_ERR_ARGUMENT, "the row's p-value is not in [0, 1] or NaN");
        }
        Row r;
        r.name.assign(row->name ? row->name : "", row->name_len);
        if (row->status != VHF_OK) r.error = row->error && *row->error ? row->error : "not analysed";
        r.v = *row;
        r.v.name = nullptr;
        r.v.error = nullptr;
        r.v.verdict = nullptr;
        r.v.q_value = kNaN;  // the screen's, over all its rows
        Sample smp;
        smp.name = r.name;
        smp.given = std::move(r);
        s->samples.push_back(std::move(smp));
        return VHF_OK;
    });
}

vhf_status vhf_screen_start(vhf_screen *s) {
    return guarded(s, [&] {
        if (s->started) return fail(s, VHF_ERR_STATE, "the screen has started already");
        // The module once, for every sample; its failure is the screen's.
        vhf::load_module_of(s->options);
        int W = 1;
        if (vhf_get_threads(s->options, &W) != VHF_OK) return fail(s, VHF_ERR_INTERNAL, "no thread count");
        s->workers = W;
        s->free_threads = W;
        s->rows.resize(s->samples.size());
        s->started = true;
        const size_t n = std::max<size_t>(1, std::min(s->samples.size(), static_cast<size_t>(W)));
        try {
            for (size_t k = 0; k < n; ++k) s->threads.emplace_back([s] { s->work(); });
        } catch (...) {
            s->stop = true;
            for (std::thread &t : s->threads) t.join();
            s->threads.clear();
            s->finished = true;
            s->failed = true;
            s->fatal = {VHF_ERR_MEMORY, "cannot start a thread"};
            return fail(s, VHF_ERR_MEMORY, "cannot start a thread");
        }
        return VHF_OK;
    });
}

vhf_status vhf_screen_wait(vhf_screen *s, int ms, size_t *done, int *finished) {
    return guarded(s, [&] {
        if (!s->started) return fail(s, VHF_ERR_STATE, "the screen has not been started (vhf_screen_start)");
        if (!s->finished) {
            std::unique_lock<std::mutex> lock(s->m);
            const auto n = static_cast<int>(s->threads.size());
            s->cv.wait_for(lock, std::chrono::milliseconds(std::max(0, ms)), [&] { return s->exited == n; });
            if (s->exited == n) {
                lock.unlock();
                for (std::thread &t : s->threads) t.join();
                s->threads.clear();
                s->finished = true;
                if (!s->failed && !s->cancelled) s->conclude();
            }
        }
        {
            std::lock_guard<std::mutex> lock(s->m);
            if (done) *done = s->done;
        }
        if (finished) *finished = s->finished ? 1 : 0;
        if (s->finished && s->failed) return fail(s, s->fatal.status, s->fatal.message);
        if (s->finished && s->cancelled) return fail(s, VHF_ERR_INTERRUPTED, "interrupted");
        return VHF_OK;
    });
}

void vhf_screen_cancel(vhf_screen *s) {
    if (s == nullptr) return;
    s->cancelled = true;
    s->stop = true;
    // Every analysis of the screen has the options' cancel request
    // (cancel_with): their searches, a large sample's data fits among them,
    // stop at their next evaluation.
    vhf_cancel(s->options);
}

vhf_status vhf_screen_size(const vhf_screen *s, size_t *n) {
    return guarded(s, [&] {
        if (n == nullptr) return fail(s, VHF_ERR_ARGUMENT, "the output is a null pointer");
        *n = s->samples.size();
        return VHF_OK;
    });
}

vhf_status vhf_screen_get_row(const vhf_screen *s, size_t i, vhf_screen_row *out) {
    return guarded(s, [&] {
        if (out == nullptr) return fail(s, VHF_ERR_ARGUMENT, "the output is a null pointer");
        if (!s->complete()) return fail(s, VHF_ERR_STATE, "the screen is not done (vhf_screen_wait)");
        if (i >= s->rows.size())
            return fail(s, VHF_ERR_ARGUMENT, "row " + std::to_string(i) + " of " + std::to_string(s->rows.size()));
        const Row &r = s->rows[i];
        *out = r.v;
        out->name = r.name.data();
        out->name_len = r.name.size();
        out->error = r.error.c_str();
        out->verdict = r.verdict.c_str();
        return VHF_OK;
    });
}

vhf_status vhf_screen_count(const vhf_screen *s, const char *verdict, size_t *out) {
    return guarded(s, [&] {
        if (out == nullptr || verdict == nullptr) return fail(s, VHF_ERR_ARGUMENT, "a null pointer");
        const std::string v = verdict;
        if (v != "" && v != "two modes" && v != "fragile" && v != "no evidence" && v != "no p-value")
            return fail(s, VHF_ERR_ARGUMENT,
                        "unknown verdict '" + v +
                            "' (the verdicts are two modes, fragile, no evidence and no p-value; \"\" "
                            "counts the samples not analysed)");
        if (!s->complete()) return fail(s, VHF_ERR_STATE, "the screen is not done (vhf_screen_wait)");
        *out = static_cast<size_t>(
            std::count_if(s->rows.begin(), s->rows.end(), [&](const Row &r) { return r.verdict == v; }));
        return VHF_OK;
    });
}

vhf_status vhf_screen_get_summary(const vhf_screen *s, const char **out) {
    return guarded(s, [&] {
        if (out == nullptr) return fail(s, VHF_ERR_ARGUMENT, "the output is a null pointer");
        if (!s->complete()) return fail(s, VHF_ERR_STATE, "the screen is not done (vhf_screen_wait)");
        *out = s->summary.c_str();
        return VHF_OK;
    });
}

}  // extern "C"
