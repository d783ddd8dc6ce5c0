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
#include <cstring>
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
    // The pointers in v stay null while the row is stored; the strings beside it are the owners.
    vhf_screen_row v = empty();

    static vhf_screen_row empty() {
        vhf_screen_row e{};
        e.size = sizeof(vhf_screen_row);
        e.status = VHF_OK;
        e.n = -1;
        e.lr = e.p_value = e.q_value = e.gof_p_value = kNaN;
        e.p_method = VHF_P_NONE;
        e.modes[0] = e.modes[1] = e.antimode = e.minor_proportion = kNaN;
        e.dip = e.dip_p_value = kNaN;
        return e;
    }
};

// A sample comes in one of three forms: values to analyse, an error from the host, or a finished
// row. analyse() looks for the finished row first, then for the error.
struct Sample {
    std::string name;
    std::vector<double> x;
    std::string error;  // the host's: the sample could not be read
    long long n_read = -1;
    std::optional<Row> given;  // a row analysed elsewhere (vhf_screen_put_row)
};

// Owns one analysis and destroys it on every way out of analyse(), a thrown Fatal included.
// Copying is deleted because two owners would destroy it twice.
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
    const double below = m.cdf(f.antimodes[0]);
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
    // Held by the call running on the screen, as an analysis's busy flag.
    mutable std::atomic<bool> busy{false};
    bool started = false, finished = false;
    // Every row made and the q-values given: the rows are readable, and a
    // late cancel changes nothing.
    std::atomic<bool> concluded{false};
    int workers = 1;  // W, the threads of the whole screen
    std::vector<std::thread> threads;
    std::atomic<size_t> next{0};
    std::atomic<int> running{0};
    // May fall below zero, since an analysis takes one thread even when none is free; give_back()
    // evens it out.
    std::atomic<int> free_threads{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> cancelled{false};
    std::mutex m;
    std::condition_variable cv;
    // Rows stored, refused samples included. It can stay below the number of samples when the
    // screen stops early, which is why waiting goes by exited.
    size_t done = 0;
    std::string summary;  // vhf_screen_get_summary's line, once done
    int exited = 0;
    bool failed = false;
    Fatal fatal{VHF_OK, ""};

    ~vhf_screen() {
        // The running analyses stop at their next evaluation rather than
        // at the end of their stage.
        stop = true;
        if (!concluded) vhf_cancel(options);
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
        // Rounded up so that no thread is left idle: with W = 8 and three analyses running the
        // part is 3, and they get 3, 3 and the remaining 2.
        const int part = (workers + r - 1) / r;
        int free = free_threads.load(), t = 1;
        do {
            // A failed exchange reloads free, so the share is worked out again from the current
            // count.
            t = std::max(1, std::min(part, free));
        } while (!free_threads.compare_exchange_weak(free, free - t));
        return t;
    }
    void give_back(int t) { free_threads += t; }

    // For calls whose failure is not the sample's. The message is copied into the Fatal, since the
    // analysis is destroyed while the exception leaves analyse().
    void check(vhf_analysis *a, vhf_status st) {
        if (st != VHF_OK) throw Fatal{st, vhf_message(a)};
    }

    // One stage's replicates in chunks, the threads set anew for each;
    // next(max, &begin, &end) says which are needed.
    template <typename Next, typename Run>
    vhf_status chunks(vhf_analysis *a, Next &&next_range, Run &&run) {
        for (;;) {
            if (stop) return VHF_ERR_INTERRUPTED;
            // Taken before the range is asked for, because the length of the chunk follows from
            // it: three threads ask for up to 24 replicates.
            const int t = take_threads();
            // Returns the threads at the end of each round and on every exit, so that the next
            // round, or another analysis, can divide them anew.
            struct Back {
                vhf_screen *s;
                int t;
                ~Back() { s->give_back(t); }
            } back{this, t};
            check(a, vhf_set_threads(a, t));
            int begin = 0, end = 0;
            // A failure to name the range is fatal, while one from run() goes back to the caller,
            // which may make it the sample's own error.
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
        check(a, vhf_get_dip(a, &r.v.dip, &r.v.dip_p_value));
        r.v.p_value = sum.p_value;
        r.v.p_method = pv.method;
        r.v.replicates = pv.replicates;
        r.v.gof_p_value = gof.p_value;
        r.v.n_modes = fit.n_modes;
        std::copy(fit.modes, fit.modes + 2, r.v.modes);
        r.v.antimode = fit.antimodes[0];
        r.v.minor_proportion = minor_proportion(fit);
        r.v.fragile_reason = vhf::fragile_cause_of(a);
        r.v.fragile = r.v.fragile_reason != VHF_REASON_NONE ? 1 : 0;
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
            } catch (...) {
                // Anything else is mapped as at the C interface (guard.hpp),
                // so that nothing thrown on a screen's thread ends the process.
                --running;
                std::string message;
                const vhf_status st = vhf::status_of(message, []() -> vhf_status { throw; });
                fail(st, message);
            }
            cv.notify_all();
        }
        std::lock_guard<std::mutex> lock(m);
        ++exited;
        cv.notify_all();
    }

    void fail(vhf_status st, const std::string &what) {
        std::lock_guard<std::mutex> lock(m);
        // The first failure is kept. An interruption counts only after a cancel: otherwise it just
        // follows from stop, set for another reason, and must not be reported as the cause.
        if (!failed && !(st == VHF_ERR_INTERRUPTED && !cancelled)) {
            failed = true;
            fatal = {st, what};
        }
        stop = true;
    }

    // Every q-value depends on every p-value: the verdicts are given once the
    // last sample is done.
    void conclude() {
        // Only the rows analysed carry a p-value into the adjustment.
        std::vector<double> p(rows.size()), q(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) p[i] = rows[i].v.status == VHF_OK ? rows[i].v.p_value : kNaN;
        if (vhf_bh_adjust(p.data(), p.size(), q.data()) != VHF_OK) throw std::bad_alloc();
        for (size_t i = 0; i < rows.size(); ++i) {
            Row &r = rows[i];
            r.v.q_value = q[i];
            if (r.v.status != VHF_OK) {
                r.v.reason = VHF_REASON_NONE;
                r.verdict = "";
                continue;
            }
            r.verdict = vhf_verdict(r.v.q_value, r.v.n_modes, r.v.fragile);
            // At the end of a screen every p-value asked for is there: NaN is
            // B = 0. A fragile row put by a caller of 1.0 carries no cause:
            // its verdict stands, its reason is none.
            const auto cause = static_cast<vhf_reason>(r.v.fragile_reason);
            r.v.reason = r.v.fragile && cause == VHF_REASON_NONE
                             ? (r.verdict == std::string("fragile")
                                    ? VHF_REASON_NONE
                                    : vhf::decide_reason(r.v.n_modes, VHF_REASON_FEW_OBSERVATIONS, r.v.q_value, false))
                             : vhf::decide_reason(r.v.n_modes, cause, r.v.q_value, false);
        }
        summary = summary_of(rows);
        concluded = true;
    }

    // "M samples: T tested, R refused, K at q <= 0.05[ (F of them
    // fragile)][, U not tested (B = 0)]": K counts every verdict at the
    // level, "two modes" and "fragile".
    static std::string summary_of(const std::vector<Row> &rows) {
        size_t tested = 0, refused = 0, untested = 0, two = 0, fragile = 0;
        for (const Row &r : rows) {
            if (r.v.status != VHF_OK) ++refused;
            else if (std::isnan(r.v.p_value)) ++untested;
            else ++tested;
            if (r.verdict == "two modes") ++two;
            if (r.verdict == "fragile") ++fragile;
        }
        char level[32];
        std::snprintf(level, sizeof level, "%g", VHF_LEVEL);
        std::string s = std::to_string(rows.size()) + (rows.size() == 1 ? " sample: " : " samples: ") +
                        std::to_string(tested) + " tested, " + std::to_string(refused) + " refused, " +
                        std::to_string(two + fragile) + " at q <= " + level;
        if (fragile) s += " (" + std::to_string(fragile) + " of them fragile)";
        if (untested) s += ", " + std::to_string(untested) + " not tested (B = 0)";
        return s;
    }

    bool complete() const { return concluded; }
};

namespace {

const char *const kBusy =
    "the screen is busy: a call on it is running in another thread (one screen is used by one "
    "thread at a time)";

template <typename F>
vhf_status guarded(const vhf_screen *s, F &&body) {
    if (s == nullptr) return VHF_ERR_ARGUMENT;
    return vhf::exclusive(s->busy, s->message, body);
}

// The row's first min(size, ours) bytes: what a caller of any version
// shares with this library.
size_t row_bytes(const vhf_screen_row *row) { return std::min(row->size, sizeof(vhf_screen_row)); }

std::string row_size_problem(const vhf_screen_row *row) {
    if (row->size >= VHF_SCREEN_ROW_SIZE_1_0) return "";
    return "the row's size is " + std::to_string(row->size) + " bytes, below the " +
           std::to_string(VHF_SCREEN_ROW_SIZE_1_0) +
           " of version 1.0 (set it to sizeof(vhf_screen_row))";
}

// Why an analysis could not have given this row; "" when it could.
std::string impossible_row(const vhf_screen_row &r) {
    const auto num = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.17g", v);
        return std::string(b);
    };
    if (r.status != VHF_OK)
        return std::isnan(r.p_value) ? ""
                                     : "an error row carries no p-value (status " + std::to_string(r.status) +
                                           ", p-value " + num(r.p_value) + ")";
    if (r.n < VHF_MIN_SAMPLE) return "n = " + std::to_string(r.n) + ": an analysed row has at least " +
                                     std::to_string(VHF_MIN_SAMPLE) + " values";
    if (!(std::isfinite(r.lr) && r.lr >= 0)) return "LR = " + num(r.lr) + ": must be a finite number >= 0";
    if (r.n_modes != 1 && r.n_modes != 2) return "n_modes = " + std::to_string(r.n_modes) + ": must be 1 or 2";
    // Two modes with LR = 0 is not refused: the data fits give it when the
    // unimodal search ends at least as high as the unrestricted one.
    if (r.fragile != 0 && r.fragile != 1) return "fragile = " + std::to_string(r.fragile) + ": must be 0 or 1";
    if (r.fragile == 1 && r.n_modes != 2) return "fragile with one mode";
    // The cause of a fragile row (0 from a caller of 1.0, whose row has none).
    if (r.fragile_reason != VHF_REASON_NONE &&
        (r.fragile != 1 || std::string(vhf::reason_verdict(r.fragile_reason)) != "fragile"))
        return "fragile_reason " + std::to_string(r.fragile_reason) + " with fragile = " + std::to_string(r.fragile);
    if (r.replicates < 0) return "replicates = " + std::to_string(r.replicates) + ": negative";
    if (!(std::isnan(r.p_value) || (r.p_value >= 0 && r.p_value <= 1)))
        return "p-value " + num(r.p_value) + ": not in [0, 1] or NaN";
    if (r.p_method < VHF_P_NONE || r.p_method > VHF_P_EXP_TAIL)
        return "p_method " + std::to_string(r.p_method) + " is none";
    if ((r.p_method == VHF_P_NONE) != std::isnan(r.p_value))
        return std::string("p_method ") + vhf_p_method_name(r.p_method) + " with p-value " + num(r.p_value);
    if (r.p_method == VHF_P_LR_ZERO && !(r.lr == 0 && r.p_value == 1))
        return "p_method lr_zero with LR = " + num(r.lr) + " and p-value " + num(r.p_value);
    return "";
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
        // A screen's default is the sequential bootstrap: most samples of a
        // screen are far from significance and stop after a few dozen
        // replicates, while those that matter reach small p-values.
        if (!vhf::bootstrap_chosen(s->options) && vhf_set_bootstrap_auto(s->options, 0) != VHF_OK)
            return VHF_ERR_MEMORY;
        // Nor does a screen run the single test's default goodness of fit at
        // LR = 0: its rows give the check's p-value only when asked for.
        if (!vhf::gof_chosen(s->options) && vhf_set_gof_bootstrap(s->options, 0) != VHF_OK)
            return VHF_ERR_MEMORY;
        *out = s.release();
        return VHF_OK;
    } catch (...) {
        return VHF_ERR_MEMORY;
    }
}

void vhf_screen_destroy(vhf_screen *s) { delete s; }

const char *vhf_screen_message(const vhf_screen *s) {
    if (s == nullptr) return "no screen (a null handle)";
    if (s->busy.load(std::memory_order_acquire)) return kBusy;
    return s->message.c_str();
}

vhf_status vhf_screen_add(vhf_screen *s, const char *name, size_t len, const double *x, int64_t n,
                          const char *error) {
    return guarded(s, [&] {
        if (s->started) return fail(s, VHF_ERR_STATE, "the screen has started; samples are added before");
        if (name == nullptr && len > 0) return fail(s, VHF_ERR_ARGUMENT, "the name is a null pointer");
        Sample smp;
        smp.name.assign(name ? name : "", len);
        // A non-null error, even an empty one, marks the sample as unreadable. Its values are then
        // ignored and n is only the reported size, with -1 for a negative one.
        if (error != nullptr) {
            smp.error = *error ? error : "the sample could not be read";
            smp.n_read = n >= 0 ? n : -1;
        } else {
            if (n < 0) return fail(s, VHF_ERR_ARGUMENT, "the sample size is negative");
            if (x == nullptr && n > 0) return fail(s, VHF_ERR_ARGUMENT, "the sample is a null pointer");
            // The values are copied, so the caller's array may go after the call. Whether the
            // sample is fit for analysis is left to the worker, which turns a refusal into a row.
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
        const std::string small = row_size_problem(row);
        if (!small.empty()) return fail(s, VHF_ERR_ARGUMENT, small);
        // The caller's fields over a row not analysed: a caller of an older
        // version leaves the later fields as such a row has them.
        Row r;
        std::memcpy(static_cast<void *>(&r.v), row, row_bytes(row));
        r.v.size = sizeof(vhf_screen_row);
        if (r.v.name == nullptr && r.v.name_len > 0)
            return fail(s, VHF_ERR_ARGUMENT, "the row's name is a null pointer");
        if (r.v.status < VHF_OK || r.v.status > VHF_ERR_INTERNAL)
            return fail(s, VHF_ERR_ARGUMENT, "the row's status " + std::to_string(r.v.status) + " is none");
        const std::string why = impossible_row(r.v);
        if (!why.empty()) return fail(s, VHF_ERR_ARGUMENT, "the row is none an analysis gives: " + why);
        r.name.assign(r.v.name ? r.v.name : "", r.v.name_len);
        if (r.v.status != VHF_OK) r.error = r.v.error && *r.v.error ? r.v.error : "not analysed";
        r.v.name = nullptr;
        r.v.error = nullptr;
        r.v.verdict = nullptr;
        r.v.reason = VHF_REASON_NONE;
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
        // The module was loaded first, while started is still false, so a failure there does not
        // use up the screen.
        int W = 1;
        if (vhf_get_threads(s->options, &W) != VHF_OK) return fail(s, VHF_ERR_INTERNAL, "no thread count");
        s->workers = W;
        s->free_threads = W;
        // Sized before any worker exists: each worker writes its own slot, and the vector is not
        // resized while they run.
        s->rows.resize(s->samples.size());
        s->started = true;
        // No more workers than samples or threads, but at least one: an empty screen's worker
        // exits at once and lets vhf_screen_wait finish in the usual way.
        const size_t n = std::max<size_t>(1, std::min(s->samples.size(), static_cast<size_t>(W)));
        try {
            for (size_t k = 0; k < n; ++k) s->threads.emplace_back([s] { s->work(); });
        } catch (...) {
            // The workers already started are stopped and joined, and the screen is left finished
            // and failed, so a later vhf_screen_wait returns this same failure.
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
        if (s->concluded) {
            if (done) *done = s->done;
            if (finished) *finished = 1;
            return VHF_OK;
        }
        if (!s->finished) {
            std::unique_lock<std::mutex> lock(s->m);
            const auto n = static_cast<int>(s->threads.size());
            s->cv.wait_for(lock, std::chrono::milliseconds(std::max(0, ms)), [&] { return s->exited == n; });
            if (s->exited == n) {
                lock.unlock();
                for (std::thread &t : s->threads) t.join();
                s->threads.clear();
                s->finished = true;
                // Every row made: the screen is done, even if a cancel came
                // after the last of them.
                if (!s->failed && s->done == s->samples.size()) s->conclude();
            }
        }
        {
            std::lock_guard<std::mutex> lock(s->m);
            if (done) *done = s->done;
        }
        if (finished) *finished = s->finished ? 1 : 0;
        if (s->concluded) return VHF_OK;
        if (s->finished && s->failed) return fail(s, s->fatal.status, s->fatal.message);
        if (s->finished && s->cancelled) return fail(s, VHF_ERR_INTERRUPTED, "interrupted");
        return VHF_OK;
    });
}

void vhf_screen_cancel(vhf_screen *s) {
    if (s == nullptr || s->concluded) return;  // done: nothing to stop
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
        const std::string small = row_size_problem(out);
        if (!small.empty()) return fail(s, VHF_ERR_ARGUMENT, small);
        if (!s->complete()) return fail(s, VHF_ERR_STATE, "the screen is not done (vhf_screen_wait)");
        if (i >= s->rows.size())
            return fail(s, VHF_ERR_ARGUMENT, "row " + std::to_string(i) + " of " + std::to_string(s->rows.size()));
        const Row &r = s->rows[i];
        vhf_screen_row v = r.v;
        v.size = row_bytes(out);
        v.name = r.name.data();
        v.name_len = r.name.size();
        v.error = r.error.c_str();
        v.verdict = r.verdict.c_str();
        std::memcpy(static_cast<void *>(out), &v, v.size);
        return VHF_OK;
    });
}

vhf_status vhf_screen_count(const vhf_screen *s, const char *verdict, size_t *out) {
    return guarded(s, [&] {
        if (out == nullptr || verdict == nullptr) return fail(s, VHF_ERR_ARGUMENT, "a null pointer");
        const std::string v = verdict;
        // An unknown word is an error rather than a count of zero, so a misspelt verdict is not
        // taken for an absence.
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
        // The line was made once by conclude(); the caller gets a pointer into the screen and must
        // not free it.
        if (!s->complete()) return fail(s, VHF_ERR_STATE, "the screen is not done (vhf_screen_wait)");
        *out = s->summary.c_str();
        return VHF_OK;
    });
}

}  // extern "C"
