// The C interface of the engine: handles, setters, stages and results. Every
// entry point catches whatever the engine throws and turns it into a status
// and the handle's message; nothing else leaves this file.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "data_fits.hpp"
#include "error.hpp"
#include "families.hpp"
#include "gof.hpp"
#include "guard.hpp"
#include "mixture.hpp"
#include "models.hpp"
#include "modes.hpp"
#include "options.hpp"
#include "parallel.hpp"
#include "pvalue.hpp"
#include "replicates.hpp"
#include "result.hpp"
#include "rng.hpp"
#include "screen.hpp"
#include "verdict.hpp"
#include "varnholt_fit.h"

struct vhf_analysis {
    std::vector<double> x;
    vhf::Options opt;
    std::string module_path;
    std::string label = "sample";
    std::optional<vhf::Module> mod;
    std::unique_ptr<vhf::DataFits> fits;
    std::vector<double> lr_star;   // one per replicate; NaN until computed
    std::vector<double> gof_star;  // one per goodness-of-fit replicate; NaN until computed
    long long replicate_evaluations = 0;
    std::atomic<bool> cancel{false};
    // Held by the call running on the handle: a second thread's call is
    // refused (VHF_ERR_BUSY) rather than racing it.
    mutable std::atomic<bool> busy{false};
    vhf::Progress progress;  // of the running stage (vhf_get_progress)
    mutable std::string message;
    // The buffers of the text getters, one each, so that one getter's text
    // stays while another is read.
    std::string conclusion, json, gof_warning;
};

namespace {

using vhf::Error;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The limits are the header's (VHF_MAX_..., published by vhf_get_limit):
// the largest B, VHF_MAX_REPLICATES, keeps ten million LR* in 80 MB; the
// fewest observations, VHF_MIN_SAMPLE, are those a two-component mixture of
// five parameters is fitted to; the widest indent of the JSON,
// VHF_MAX_INDENT, is deeper than any reader needs and within what the
// serializer's indent buffer holds at the object's depth.
static_assert(VHF_MAX_SAMPLE == INT_MAX, "the module counts the values in an int");
// The engine's defaults are the header's.
static_assert(vhf::Options{}.bootstrap == VHF_DEFAULT_BOOTSTRAP, "default B");
static_assert(vhf::Options{}.seed == VHF_DEFAULT_SEED, "default seed");
static_assert(vhf::Options{}.gof_bootstrap == VHF_DEFAULT_GOF_BOOTSTRAP, "default G");
// The public structs have no implicit padding on 64-bit platforms: the
// reserved fields fill it, so a mirror of them in another language (ctypes)
// lays them out field by field.
static_assert(sizeof(void *) != 8 || sizeof(vhf_fit_info) == 160, "vhf_fit_info");
static_assert(sizeof(void *) != 8 || sizeof(vhf_summary) == 112, "vhf_summary");
static_assert(sizeof(void *) != 8 || sizeof(vhf_p_value_info) == 56, "vhf_p_value_info");
static_assert(sizeof(void *) != 8 || sizeof(vhf_gof) == 48, "vhf_gof");
static_assert(sizeof(void *) != 8 || sizeof(vhf_screen_row) == 168, "vhf_screen_row");
static_assert(sizeof(void *) != 8 || sizeof(vhf_verdict_info) == 360, "vhf_verdict_info");
static_assert(sizeof(void *) != 8 || VHF_SCREEN_ROW_SIZE_1_0 == 144, "vhf_screen_row of 1.0");
static_assert(offsetof(vhf_screen_row, size) == 0, "the row's size comes first");
static_assert(VHF_VERSION_NUMBER == VHF_VERSION_MAJOR * 10000 + VHF_VERSION_MINOR * 100 + VHF_VERSION_PATCH,
              "the version number");
static_assert(offsetof(vhf_screen_row, dip) == VHF_SCREEN_ROW_SIZE_1_0, "the dip follows the row of 1.0");

const std::string kMaxReplicatesText = std::to_string(VHF_MAX_REPLICATES);

const char *const kBusy =
    "the analysis is busy: a call on it is running in another thread (one handle is used by one "
    "thread at a time)";

// A refused call leaves the message alone: the running call owns it, and
// vhf_message says "busy" for as long as that call runs, then gives what
// it left.
template <typename F>
vhf_status guarded(const vhf_analysis *a, F &&body) {
    if (a == nullptr) return VHF_ERR_ARGUMENT;
    return vhf::exclusive(a->busy, a->message, [&] {
        body();
        return VHF_OK;
    });
}

void need(bool ok, vhf_status s, const std::string &what) {
    if (!ok) throw Error(s, what);
}

// An option changed: the fits and replicates no longer describe the analysis.
void invalidate(vhf_analysis *a) {
    a->fits.reset();
    a->lr_star.clear();
    a->gof_star.clear();
    a->replicate_evaluations = 0;
}

// A stage: a cancel request made before it starts stops it before it does
// anything, and the request ends with the stage, whatever it returns. The
// searches read opt.cancel, which in a screen's analysis is the screen's
// (cancel_with): only the handle's own request is cleared.
template <typename F>
vhf_status stage(vhf_analysis *a, F &&body) {
    return guarded(a, [&] {
        struct Clear {
            vhf_analysis *a;
            ~Clear() { a->cancel.store(false); }
        } clear{a};
        need(!a->opt.cancel->load(), VHF_ERR_INTERRUPTED, "interrupted (before the stage started)");
        body();
    });
}

void need_fits(const vhf_analysis *a) {
    need(a->fits != nullptr, VHF_ERR_STATE, "the data have not been fitted yet (call vhf_fit)");
}

void need_range(int begin, int end, int count) {
    need(0 <= begin && begin <= end && end <= count, VHF_ERR_ARGUMENT,
         "replicate range [" + std::to_string(begin) + ", " + std::to_string(end) +
             ") is not within [0, " + std::to_string(count) + ")");
}
void need_range(const vhf_analysis *a, int begin, int end) { need_range(begin, end, a->opt.bootstrap); }

// The replicates of one kind, [begin, end) of store, copied out (NaN where
// not computed, and everywhere when `none`: no replicate is needed).
void get_range(const std::vector<double> &store, int begin, int end, double *out, bool none) {
    need_range(begin, end, static_cast<int>(store.size()));
    need(out != nullptr || begin == end, VHF_ERR_ARGUMENT, "the output is a null pointer");
    for (int i = begin; i < end; ++i) out[i - begin] = none ? kNaN : store[static_cast<size_t>(i)];
}

// ... and taken from elsewhere: each value ok(v) or NaN (not computed, left
// alone); a value that is neither refuses the whole range.
template <typename Ok>
void put_range(std::vector<double> &store, int begin, int end, const double *in, Ok &&ok,
               const char *what) {
    need_range(begin, end, static_cast<int>(store.size()));
    need(in != nullptr || begin == end, VHF_ERR_ARGUMENT, "the input is a null pointer");
    for (int i = begin; i < end; ++i)
        need(std::isnan(in[i - begin]) || ok(in[i - begin]), VHF_ERR_ARGUMENT,
             "replicate " + std::to_string(i) + ": " + what);
    for (int i = begin; i < end; ++i)
        if (!std::isnan(in[i - begin])) store[static_cast<size_t>(i)] = in[i - begin];
}

// The first replicates not yet computed from `first` on, at most max of them.
void next_missing(const std::vector<double> &store, int first, int max, int *begin, int *end) {
    const int count = static_cast<int>(store.size());
    const int stop = static_cast<int>(std::min<long long>(count, 1LL * first + max));
    int k = first;
    while (k < stop && std::isnan(store[static_cast<size_t>(k)])) ++k;
    *begin = first;
    *end = k;
}

int first_missing(const std::vector<double> &store) {
    int first = 0;
    while (first < static_cast<int>(store.size()) && !std::isnan(store[static_cast<size_t>(first)])) ++first;
    return first;
}

void need_next_args(int max, int *begin, int *end) {
    need(begin != nullptr && end != nullptr, VHF_ERR_ARGUMENT, "the output is a null pointer");
    need(max >= 1, VHF_ERR_ARGUMENT, "max = " + std::to_string(max) + ": must be at least 1");
}

// The goodness-of-fit replicates in force: those set, else the engine's
// default. Where the bootstrap test needs no replicates (LR = 0: p = 1 from
// the fits alone) the check runs in their place, so that a unimodal fit's
// p = 1 is not the last word on a sample two normals describe poorly; a
// replicate refits one family from the fit, a small part of a test
// replicate's cost. Not past VHF_DEFAULT_GOF_MAX_SAMPLE values: there the
// check's replicates cost many times the fits (a normal sample of 10^6: 0.7 s
// of fits, 20 s with the check), and with so many values it rejects two
// normals on almost any real sample. Elsewhere it runs only on request.
int gof_count(const vhf_analysis *a) {
    if (a->opt.gof_bootstrap_set) return a->opt.gof_bootstrap;
    const bool lr_zero = a->fits && a->fits->lr == 0.0;
    const bool small = a->fits && a->fits->n <= VHF_DEFAULT_GOF_MAX_SAMPLE;
    return lr_zero && small && !a->opt.asymptotic_p && a->opt.bootstrap > 0 ? VHF_DEFAULT_GOF_LR_ZERO
                                                                             : VHF_DEFAULT_GOF_BOOTSTRAP;
}

// The goodness-of-fit replicates follow the count in force; those below it
// keep their values (replicate j does not depend on G).
void sync_gof(vhf_analysis *a) {
    if (a->fits) a->gof_star.resize(static_cast<size_t>(gof_count(a)), kNaN);
}

// B replicates for the test, fixed or as the sequential cap. The fits do
// not depend on B; the replicates keep their values.
void set_test_replicates(vhf_analysis *a, int B, bool sequential) {
    a->opt.sequential = sequential;
    a->opt.bootstrap_set = true;
    if (B != a->opt.bootstrap) {
        a->opt.bootstrap = B;
        if (a->fits) a->lr_star.resize(static_cast<size_t>(B), kNaN);
    }
    sync_gof(a);
}

const vhf::ModelRow &model_of(const vhf_analysis *a) {
    return a->opt.model ? *a->opt.model : vhf::default_model();
}

int count_done(const std::vector<double> &v) {
    int done = 0;
    for (double x : v) done += std::isnan(x) ? 0 : 1;
    return done;
}

int threads_of(const vhf_analysis *a) { return a->opt.threads > 0 ? a->opt.threads : vhf::usable_cores(); }

// Computes store[i] = one(i) for the replicates of [begin, end) not yet
// done, on the analysis's threads; stops at the next replicate when asked.
// With count_from_zero false the progress goes on from where it is (a
// stage made of several ranges, vhf_run_test). With `settled` given, each
// value is stored under a lock and settled() read there after it: once it
// is true no further replicate starts (the sequential bootstrap's rule, read
// as each replicate ends, so that no thread waits at a batch's end for the
// slowest of its replicates).
template <typename F>
void run_range(vhf_analysis *a, std::vector<double> &store, int begin, int end, F &&one,
               bool count_from_zero = true, const std::function<bool()> *settled = nullptr) {
    std::vector<int> todo;
    for (int i = begin; i < end; ++i)
        if (std::isnan(store[static_cast<size_t>(i)])) todo.push_back(i);
    const int threads = threads_of(a);
    std::atomic<long long> evaluations{0};
    if (count_from_zero) a->progress.start(static_cast<long long>(todo.size()));
    const int count = static_cast<int>(todo.size());
    // A replicate of more than one evaluation block runs its blocks on the
    // threads that have no replicate left (or none to begin with): each
    // worker lends its thread as it ends, and an evaluation borrows what it
    // finds (families.hpp). The blocks are added in their fixed order, so
    // the bits do not depend on it.
    std::atomic<int> idle{0};
    struct Pool {
        vhf::Options &opt;
        ~Pool() { opt.idle = nullptr; }
    } pool{a->opt};
    int workers = std::max(1, std::min(threads, count));
    if (a->fits) workers = std::min(workers, vhf::replicate_workers(a->fits->n, threads));
    if (a->fits && a->fits->n > vhf::kEvalBlock) {
        a->opt.idle = &idle;
        vhf::lend(&idle, threads - workers);
    }
    std::atomic<int> next{0};
    std::atomic<bool> failed{false}, stop{false};
    std::mutex store_lock;
    vhf::parallel_for(workers, workers, [&](int) {
        struct Lend {
            std::atomic<int> *idle;
            ~Lend() { vhf::lend(idle, 1); }
        } done{a->opt.idle};
        for (int k; !failed && !stop && (k = next.fetch_add(1)) < count;) {
            try {
                if (a->opt.cancel->load(std::memory_order_relaxed))
                    throw Error(VHF_ERR_INTERRUPTED, "interrupted");
                long long e = 0;
                int i = todo[static_cast<size_t>(k)];
                const double v = one(i, &e);
                if (settled != nullptr) {
                    std::lock_guard<std::mutex> g(store_lock);
                    store[static_cast<size_t>(i)] = v;
                    if ((*settled)()) stop = true;
                } else {
                    store[static_cast<size_t>(i)] = v;
                }
                evaluations += e;
                a->progress.add();
            } catch (...) {
                failed = true;  // the other workers stop at their next replicate
                throw;
            }
        }
    });
    a->replicate_evaluations += evaluations;
}

// With LR = 0 every LR* >= LR: p = 1 whatever the replicates, which are
// then not run.
bool p_without_replicates(const vhf_analysis *a) { return a->fits && a->fits->lr == 0.0; }

// No replicate is needed: p = 1 outright (LR = 0), the asymptotic p-value,
// or no test (B = 0).
bool needs_no_replicates(const vhf_analysis *a) {
    return p_without_replicates(a) || a->opt.asymptotic_p || a->opt.bootstrap == 0;
}


void fill_fit(const vhf_analysis *a, const vhf::Fit &f, vhf_fit_info *out) {
    *out = vhf_fit_info{};
    out->family = f.family->id;
    out->two_sigmas = f.family->common_sigma() ? 0 : 1;
    out->n_modes = static_cast<int>(f.modes.modes.size());
    out->n_antimodes = static_cast<int>(f.modes.antimodes.size());
    out->p = f.m.p;
    out->mu1 = f.m.mu1;
    out->mu2 = f.m.mu2;
    out->sigma1 = f.m.sigma1;
    out->sigma2 = f.m.sigma2;
    out->loglik = f.loglik;
    out->objective = f.objective;
    out->balance = vhf::balance(*a->mod, f.m.p);
    for (int i = 0; i < 2; ++i)
        out->modes[i] = i < out->n_modes ? f.modes.modes[static_cast<size_t>(i)] : kNaN;
    out->antimodes[0] = out->n_antimodes > 0 ? f.modes.antimodes[0] : kNaN;
    bool common = f.family->common_sigma();
    out->d = common ? f.d : kNaN;
    out->p_lower = f.p_lower;
    out->p_upper = f.p_upper;
    out->b = f.b;
    out->a = f.a;
    out->mu0 = f.mu0;
    out->evaluations = f.evaluations;
}

// The test's p-value as the options ask for it (the p-value room's choice).
vhf::PValue p_value_of(const vhf_analysis *a) { return vhf::test_p_value(a->opt, a->lr_star, a->fits->lr); }

vhf::Summary summary_of(const vhf_analysis *a) {
    vhf::Summary s;
    s.fits = a->fits.get();
    s.seed = a->opt.seed;
    const vhf::PValue pv = p_value_of(a);
    // The asymptotic p-value is a test without replicates: B = 0. With LR = 0
    // no replicate is computed: none done, none exceeding.
    if (!a->opt.asymptotic_p) {
        s.bootstrap = a->opt.bootstrap;
        s.without_replicates = p_without_replicates(a);
        s.done = s.without_replicates ? 0 : count_done(a->lr_star);
        s.exceedances = pv.exceedances;
    }
    s.p_value = pv.settled ? pv.p : kNaN;
    s.method = pv.settled ? pv.method : VHF_P_NONE;
    s.used = pv.used;
    s.model = &model_of(a);
    s.gof_bootstrap = gof_count(a);
    const vhf::GofTally g = vhf::gof_tally(a->gof_star, a->fits->gof);
    s.gof_done = g.done;
    s.gof_exceedances = g.exceedances;
    s.gof_p_value = g.p_value;
    s.asymptotic = a->opt.asymptotic_p;
    return s;
}

}  // namespace

namespace vhf {

void load_module_of(vhf_analysis *a) {
    if (a->mod) return;
    try {
        a->mod = load_module(a->module_path);
    } catch (const std::runtime_error &e) {
        throw Error(VHF_ERR_MODULE, e.what());
    }
}

vhf_analysis *analysis_like(const vhf_analysis *from) {
    auto a = std::make_unique<vhf_analysis>();
    a->opt = from->opt;
    // Its own cancel request and progress, not those of `from`, which may be
    // destroyed first.
    a->opt.cancel = &a->cancel;
    a->opt.progress = &a->progress;
    a->module_path = from->module_path;
    a->mod = from->mod;
    return a.release();
}

void cancel_with(vhf_analysis *a, const vhf_analysis *by) { a->opt.cancel = &by->cancel; }

std::uint64_t seed_of(const vhf_analysis *a) { return a->opt.seed; }

bool bootstrap_chosen(const vhf_analysis *a) { return a->opt.bootstrap_set; }

bool gof_chosen(const vhf_analysis *a) { return a->opt.gof_bootstrap_set; }

vhf_reason fragile_cause_of(const vhf_analysis *a) {
    if (!a->fits) return VHF_REASON_NONE;
    const Verdict v = verdict_basis(*a->fits);
    return v.n_modes >= 2 ? v.fragile_cause : VHF_REASON_NONE;
}

}  // namespace vhf

extern "C" {

const char *vhf_verdict(double p_or_q, int n_modes, int fragile) {
    return vhf::verdict_name(vhf::decide(n_modes, fragile != 0, p_or_q));
}

const char *vhf_reason_name(int reason) { return vhf::reason_name(reason); }

const char *vhf_reason_verdict(int reason) { return vhf::reason_verdict(reason); }


vhf_status vhf_create(vhf_analysis **out) {
    if (out == nullptr) return VHF_ERR_ARGUMENT;
    *out = new (std::nothrow) vhf_analysis();
    if (*out) {
        (*out)->opt.cancel = &(*out)->cancel;  // searches stop within one evaluation
        (*out)->opt.progress = &(*out)->progress;
    }
    return *out ? VHF_OK : VHF_ERR_MEMORY;
}

void vhf_destroy(vhf_analysis *a) { delete a; }

const char *vhf_message(const vhf_analysis *a) {
    if (a == nullptr) return "no analysis (a null handle)";
    if (a->busy.load(std::memory_order_acquire)) return kBusy;
    return a->message.c_str();
}

const char *vhf_status_name(int s) {
    switch (s) {
    case VHF_OK: return "ok";
    case VHF_ERR_ARGUMENT: return "argument";
    case VHF_ERR_SAMPLE: return "sample";
    case VHF_ERR_MODULE: return "module";
    case VHF_ERR_STATE: return "state";
    case VHF_ERR_NUMERIC: return "numeric";
    case VHF_ERR_INTERRUPTED: return "interrupted";
    case VHF_ERR_MEMORY: return "memory";
    case VHF_ERR_INTERNAL: return "internal";
    case VHF_ERR_BUSY: return "busy";
    }
    return "unknown";
}

const char *vhf_version(void) { return VHF_VERSION_STRING; }

void vhf_version_numbers(int *major, int *minor, int *patch) {
    if (major) *major = VHF_VERSION_MAJOR;
    if (minor) *minor = VHF_VERSION_MINOR;
    if (patch) *patch = VHF_VERSION_PATCH;
}

vhf_status vhf_get_limit(int which, long long *out) {
    if (out == nullptr) return VHF_ERR_ARGUMENT;
    switch (which) {
    case VHF_LIMIT_MIN_SAMPLE: *out = VHF_MIN_SAMPLE; return VHF_OK;
    case VHF_LIMIT_MAX_SAMPLE: *out = VHF_MAX_SAMPLE; return VHF_OK;
    case VHF_LIMIT_MAX_REPLICATES: *out = VHF_MAX_REPLICATES; return VHF_OK;
    case VHF_LIMIT_MAX_THREADS: *out = VHF_MAX_THREADS; return VHF_OK;
    case VHF_LIMIT_MAX_INDENT: *out = VHF_MAX_INDENT; return VHF_OK;
    case VHF_LIMIT_DEFAULT_BOOTSTRAP: *out = VHF_DEFAULT_BOOTSTRAP; return VHF_OK;
    case VHF_LIMIT_DEFAULT_AUTO_CAP: *out = VHF_DEFAULT_AUTO_CAP; return VHF_OK;
    case VHF_LIMIT_AUTO_HITS: *out = VHF_AUTO_HITS; return VHF_OK;
    case VHF_LIMIT_DEFAULT_SEED: *out = VHF_DEFAULT_SEED; return VHF_OK;
    case VHF_LIMIT_DEFAULT_GOF_BOOTSTRAP: *out = VHF_DEFAULT_GOF_BOOTSTRAP; return VHF_OK;
    case VHF_LIMIT_AUTO_TAIL_MIN: *out = VHF_AUTO_TAIL_MIN; return VHF_OK;
    case VHF_LIMIT_DEFAULT_GOF_LR_ZERO: *out = VHF_DEFAULT_GOF_LR_ZERO; return VHF_OK;
    case VHF_LIMIT_DEFAULT_GOF_MAX_SAMPLE: *out = VHF_DEFAULT_GOF_MAX_SAMPLE; return VHF_OK;
    }
    return VHF_ERR_ARGUMENT;
}

double vhf_level(void) { return VHF_LEVEL; }

size_t vhf_struct_size(int which) {
    switch (which) {
    case VHF_STRUCT_FIT_INFO: return sizeof(vhf_fit_info);
    case VHF_STRUCT_SUMMARY: return sizeof(vhf_summary);
    case VHF_STRUCT_P_VALUE_INFO: return sizeof(vhf_p_value_info);
    case VHF_STRUCT_GOF: return sizeof(vhf_gof);
    case VHF_STRUCT_SCREEN_ROW: return sizeof(vhf_screen_row);
    case VHF_STRUCT_VERDICT_INFO: return sizeof(vhf_verdict_info);
    }
    return 0;
}

const char *vhf_family_name(int family) {
    if (family < VHF_FAMILY_UNRESTRICTED || family > VHF_FAMILY_TWO_SIGMA_ABOVE) return "unknown";
    try {
        return vhf::family_row(static_cast<vhf_family>(family)).name;
    } catch (...) {
        return "unknown";
    }
}

const char *vhf_model_name(int i) {
    const vhf::ModelRow *row = vhf::model_at(i);
    return row ? row->name : nullptr;
}

const char *vhf_default_model(void) { return vhf::default_model().name; }

vhf_status vhf_set_sample(vhf_analysis *a, const double *x, int64_t n) {
    return guarded(a, [&] {
        need(n >= 0, VHF_ERR_ARGUMENT, "the sample size is negative");
        need(x != nullptr || n == 0, VHF_ERR_ARGUMENT, "the sample is a null pointer");
        need(n > 0, VHF_ERR_SAMPLE, "no values (the sample is empty)");
        need(n >= VHF_MIN_SAMPLE, VHF_ERR_SAMPLE,
             "only " + std::to_string(n) + (n == 1 ? " value" : " values") +
                 "; fitting a two-component mixture needs at least " + std::to_string(VHF_MIN_SAMPLE));
        need(n <= VHF_MAX_SAMPLE, VHF_ERR_SAMPLE,
             "more values than the module can take (at most " + std::to_string(VHF_MAX_SAMPLE) + ")");
        bool all_equal = true;
        for (int64_t i = 0; i < n; ++i) {
            need(std::isfinite(x[i]), VHF_ERR_SAMPLE,
                 "value " + std::to_string(i + 1) + " is not a finite number");
            all_equal = all_equal && x[i] == x[0];
        }
        need(!all_equal, VHF_ERR_SAMPLE, "all values are equal; there is nothing to fit");
        // The analysis works on the values in ascending order (-0 before +0):
        // every sum then runs in one order, so that any order of the same
        // values gives the same fits and the same replicates, bit for bit.
        // Sorted on the threads in force (every usable core by default).
        std::vector<double> copy(x, x + n);
        vhf::parallel_sort(copy, a->opt.threads > 0 ? a->opt.threads : vhf::usable_cores());
        invalidate(a);
        a->x.swap(copy);
    });
}

vhf_status vhf_set_module(vhf_analysis *a, const char *path) {
    return guarded(a, [&] {
        std::string p = path ? path : "";
        if (a->mod && p == a->module_path) return;
        a->mod.reset();
        a->module_path = p;
        invalidate(a);
    });
}

vhf_status vhf_set_model(vhf_analysis *a, const char *model) {
    return guarded(a, [&] {
        need(model != nullptr, VHF_ERR_ARGUMENT, "the model is a null pointer");
        const vhf::ModelRow *row = vhf::model_row(model);
        need(row != nullptr, VHF_ERR_ARGUMENT,
             std::string("unknown model '") + model + "' (the models are " + vhf::model_names() + ")");
        if (row != &model_of(a)) invalidate(a);  // the model in force, the default too, keeps them
        a->opt.model = row;
    });
}

vhf_status vhf_get_model(const vhf_analysis *a, const char **out) {
    return guarded(a, [&] {
        need(out != nullptr, VHF_ERR_ARGUMENT, "the output is a null pointer");
        *out = model_of(a).name;
    });
}

vhf_status vhf_set_bootstrap(vhf_analysis *a, int B) {
    return guarded(a, [&] {
        need(B >= 0 && B <= VHF_MAX_REPLICATES, VHF_ERR_ARGUMENT,
             "B = " + std::to_string(B) + ": the number of replicates must be from 0 to " +
                 kMaxReplicatesText);
        set_test_replicates(a, B, false);
    });
}

vhf_status vhf_set_bootstrap_auto(vhf_analysis *a, int cap) {
    return guarded(a, [&] {
        need(cap >= 0 && cap <= VHF_MAX_REPLICATES, VHF_ERR_ARGUMENT,
             "cap = " + std::to_string(cap) + ": the most replicates must be from 1 to " +
                 kMaxReplicatesText + ", or 0 for the default");
        set_test_replicates(a, cap > 0 ? cap : VHF_DEFAULT_AUTO_CAP, true);
    });
}

vhf_status vhf_set_gof_bootstrap(vhf_analysis *a, int G) {
    return guarded(a, [&] {
        need(G >= 0 && G <= VHF_MAX_REPLICATES, VHF_ERR_ARGUMENT,
             "G = " + std::to_string(G) + ": the number of goodness-of-fit replicates must be from 0 to " +
                 kMaxReplicatesText);
        a->opt.gof_bootstrap = G;
        a->opt.gof_bootstrap_set = true;
        sync_gof(a);
    });
}

vhf_status vhf_set_seed(vhf_analysis *a, uint64_t seed) {
    return guarded(a, [&] {
        if (seed != a->opt.seed) {
            a->opt.seed = seed;
            if (a->fits) a->lr_star.assign(a->lr_star.size(), kNaN);
            if (a->fits) a->gof_star.assign(a->gof_star.size(), kNaN);
            a->replicate_evaluations = 0;
        }
    });
}

vhf_status vhf_set_threads(vhf_analysis *a, int threads) {
    return guarded(a, [&] {
        need(threads >= 0 && threads <= VHF_MAX_THREADS, VHF_ERR_ARGUMENT,
             "threads = " + std::to_string(threads) + ": must be from 1 to " +
                 std::to_string(VHF_MAX_THREADS) + ", or 0 for every core");
        a->opt.threads = threads;  // the results do not depend on it
    });
}

vhf_status vhf_get_threads(const vhf_analysis *a, int *threads) {
    return guarded(a, [&] {
        need(threads != nullptr, VHF_ERR_ARGUMENT, "the output is a null pointer");
        *threads = threads_of(a);
    });
}

vhf_status vhf_set_penalty(vhf_analysis *a, double a_n) {
    return guarded(a, [&] {
        need(std::isfinite(a_n) && a_n > 0, VHF_ERR_ARGUMENT,
             "penalty weight must be a positive number (without a penalty a component can "
             "collapse onto one point)");
        // The weight the fits were made with (the default's too) keeps them.
        if (a_n != (a->fits ? a->fits->a_n : a->opt.penalty)) invalidate(a);
        a->opt.penalty = a_n;
    });
}

vhf_status vhf_set_p_value_method(vhf_analysis *a, const char *method) {
    return guarded(a, [&] {
        need(method != nullptr, VHF_ERR_ARGUMENT, "the p-value method is a null pointer");
        const std::string m = method;
        need(m == "bootstrap" || m == "asymptotic", VHF_ERR_ARGUMENT,
             "unknown p-value '" + m + "' (bootstrap or asymptotic)");
        a->opt.asymptotic_p = m == "asymptotic";
        sync_gof(a);
    });
}

vhf_status vhf_set_label(vhf_analysis *a, const char *label) {
    return guarded(a, [&] {
        need(label != nullptr, VHF_ERR_ARGUMENT, "the label is a null pointer");
        a->label = label;
    });
}

vhf_status vhf_fit(vhf_analysis *a) {
    return stage(a, [&] {
        need(!a->x.empty(), VHF_ERR_STATE, "no sample (call vhf_set_sample)");
        vhf::load_module_of(a);
        invalidate(a);
        auto fits = std::make_unique<vhf::DataFits>(vhf::fit_data(*a->mod, a->x, a->opt));
        a->fits = std::move(fits);
        a->lr_star.assign(static_cast<size_t>(a->opt.bootstrap), kNaN);
        a->gof_star.assign(static_cast<size_t>(gof_count(a)), kNaN);
    });
}

vhf_status vhf_run_replicates(vhf_analysis *a, int begin, int end) {
    return stage(a, [&] {
        need_fits(a);
        need_range(a, begin, end);
        if (p_without_replicates(a)) return;
        run_range(a, a->lr_star, begin, end, [&](int i, long long *e) {
            return vhf::replicate_lr(*a->mod, *a->fits, a->opt, i, e);
        });
    });
}

static void run_gof_range(vhf_analysis *a, int begin, int end) {
    run_range(a, a->gof_star, begin, end, [&](int j, long long *e) {
        return vhf::gof_replicate(*a->mod, *a->fits, a->opt, j, e);
    });
}

vhf_status vhf_run_gof(vhf_analysis *a, int begin, int end) {
    return stage(a, [&] {
        need_fits(a);
        need_range(begin, end, gof_count(a));
        run_gof_range(a, begin, end);
    });
}

vhf_status vhf_run_gof_all(vhf_analysis *a) {
    return stage(a, [&] {
        need_fits(a);
        run_gof_range(a, 0, gof_count(a));
    });
}

// The next range of at most max replicates the p-value needs; begin ==
// end once it needs none.
void next_needed(const vhf_analysis *a, int max, int *begin, int *end) {
    *begin = *end = 0;
    if (needs_no_replicates(a)) return;
    // Sequentially, the first replicate missing from the prefix the
    // stopping rule reads; B once it has stopped.
    const int first = a->opt.sequential
                          ? vhf::sequential_next(a->lr_star, a->fits->lr, vhf::kSequentialHits)
                          : first_missing(a->lr_star);
    if (first == a->opt.bootstrap) return;
    // Not past a replicate already there: the range holds only missing ones.
    next_missing(a->lr_star, first, max, begin, end);
}

vhf_status vhf_next_replicates(const vhf_analysis *a, int max, int *begin, int *end) {
    return guarded(a, [&] {
        need_next_args(max, begin, end);
        need_fits(a);
        next_needed(a, max, begin, end);
    });
}

vhf_status vhf_run_test(vhf_analysis *a) {
    return stage(a, [&] {
        need_fits(a);
        // A fixed B in one range. Sequentially, the replicates the rule may
        // still need, taken in index order by each thread as it ends its
        // last, the rule read as each ends: no batch waits for its slowest
        // replicate. Those run past the point where the rule stops are
        // dropped again, so what the analysis holds (and shows) does not
        // depend on the threads or their timing. The progress counts the
        // replicates still missing of B (the cap), and is full once the
        // p-value is settled.
        const bool none = needs_no_replicates(a);
        a->progress.start(none ? 0 : a->opt.bootstrap - count_done(a->lr_star));
        auto replicate = [&](int i, long long *e) { return vhf::replicate_lr(*a->mod, *a->fits, a->opt, i, e); };
        if (none) {
            // p is known, or there is no test: nothing to run.
        } else if (!a->opt.sequential) {
            int begin = 0, end = 0;
            next_needed(a, std::max(1, a->opt.bootstrap), &begin, &end);
            if (begin != end) run_range(a, a->lr_star, begin, end, replicate, false);
        } else {
            const std::vector<double> before = a->lr_star;
            const int B = a->opt.bootstrap;
            const std::function<bool()> settled = [&] {
                return vhf::sequential_next(a->lr_star, a->fits->lr, vhf::kSequentialHits) == B;
            };
            const int first = vhf::sequential_next(a->lr_star, a->fits->lr, vhf::kSequentialHits);
            if (first < B) {
                run_range(a, a->lr_star, first, B, replicate, false, &settled);
                const vhf::PValue pv = vhf::sequential_p_value(a->lr_star, a->fits->lr, vhf::kSequentialHits);
                if (pv.settled)
                    for (int i = pv.used; i < B; ++i)
                        if (std::isnan(before[static_cast<size_t>(i)])) a->lr_star[static_cast<size_t>(i)] = kNaN;
            }
        }
        a->progress.done = a->progress.total.load();
    });
}

vhf_status vhf_get_replicates(const vhf_analysis *a, int begin, int end, double *out) {
    return guarded(a, [&] {
        need_fits(a);
        get_range(a->lr_star, begin, end, out, p_without_replicates(a));
    });
}

vhf_status vhf_put_replicates(vhf_analysis *a, int begin, int end, const double *lr) {
    return guarded(a, [&] {
        need_fits(a);
        put_range(
            a->lr_star, begin, end, lr, [](double v) { return v >= 0 && std::isfinite(v); },
            "LR* must be a finite number >= 0, or NaN");
    });
}

vhf_status vhf_next_gof_replicates(const vhf_analysis *a, int max, int *begin, int *end) {
    return guarded(a, [&] {
        need_next_args(max, begin, end);
        need_fits(a);
        next_missing(a->gof_star, first_missing(a->gof_star), max, begin, end);
    });
}

vhf_status vhf_get_gof_replicates(const vhf_analysis *a, int begin, int end, double *out) {
    return guarded(a, [&] {
        need_fits(a);
        get_range(a->gof_star, begin, end, out, false);
    });
}

vhf_status vhf_put_gof_replicates(vhf_analysis *a, int begin, int end, const double *a2) {
    return guarded(a, [&] {
        need_fits(a);
        put_range(
            a->gof_star, begin, end, a2, [](double v) { return std::isfinite(v); },
            "A^2* must be a finite number, or NaN");
    });
}

void vhf_cancel(vhf_analysis *a) {
    if (a != nullptr) a->cancel = true;
}

vhf_status vhf_get_progress(const vhf_analysis *a, long long *done, long long *total) {
    // Called while a stage runs on another thread: touches nothing but the
    // two counters (not even the message).
    if (a == nullptr || done == nullptr || total == nullptr) return VHF_ERR_ARGUMENT;
    *total = a->progress.total.load(std::memory_order_relaxed);
    *done = std::min(a->progress.done.load(std::memory_order_relaxed), *total);
    return VHF_OK;
}

vhf_status vhf_get_summary(const vhf_analysis *a, vhf_summary *out) {
    return guarded(a, [&] {
        need(out != nullptr, VHF_ERR_ARGUMENT, "the output is a null pointer");
        need_fits(a);
        const vhf::DataFits &f = *a->fits;
        vhf::Summary s = summary_of(a);
        *out = vhf_summary{};
        out->n = f.n;
        out->mean = f.mean;
        out->sd = f.sd;
        out->min = f.min;
        out->max = f.max;
        out->penalty = f.a_n;
        out->lr = f.lr;
        out->bootstrap = s.bootstrap;
        out->replicates_done = s.done;
        out->p_value_without_replicates = s.without_replicates ? 1 : 0;
        out->seed = s.seed;
        out->exceedances = s.exceedances;
        out->p_value = s.p_value;
        out->evaluations_fits = f.evaluations;
        out->evaluations_replicates = a->replicate_evaluations;
    });
}

vhf_status vhf_get_fit(const vhf_analysis *a, int which, vhf_fit_info *out) {
    return guarded(a, [&] {
        need(out != nullptr, VHF_ERR_ARGUMENT, "the output is a null pointer");
        need_fits(a);
        const vhf::DataFits &f = *a->fits;
        switch (which) {
        case VHF_FIT_UNRESTRICTED: fill_fit(a, f.unrestricted, out); return;
        case VHF_FIT_UNIMODAL: fill_fit(a, f.unimodal, out); return;
        case VHF_FIT_TWO_SIGMA: fill_fit(a, f.two_sigma, out); return;
        }
        throw Error(VHF_ERR_ARGUMENT, "unknown fit (use VHF_FIT_UNRESTRICTED, _UNIMODAL or _TWO_SIGMA)");
    });
}

vhf_status vhf_get_p_value_info(const vhf_analysis *a, vhf_p_value_info *out) {
    return guarded(a, [&] {
        need(out != nullptr, VHF_ERR_ARGUMENT, "the output is a null pointer");
        need_fits(a);
        const vhf::PValue pv = p_value_of(a);
        *out = vhf_p_value_info{};
        out->method = pv.settled ? pv.method : VHF_P_NONE;
        out->settled = pv.settled ? 1 : 0;
        out->replicates = pv.used;
        out->exceedances = pv.exceedances;
        out->p_value = pv.settled ? pv.p : kNaN;
        out->tail_count = pv.tail_count;
        out->tail_threshold = pv.tail_threshold;
        out->tail_scale = pv.tail_scale;
        out->tail_shape = pv.tail_shape;
    });
}

const char *vhf_p_method_name(int method) { return vhf::p_method_name(method); }

vhf_status vhf_get_dip(const vhf_analysis *a, double *statistic, double *p_value) {
    return guarded(a, [&] {
        need_fits(a);
        if (statistic != nullptr) *statistic = a->fits->dip;
        if (p_value != nullptr) *p_value = a->fits->dip_p_value;
    });
}

vhf_status vhf_get_gof(const vhf_analysis *a, vhf_gof *out) {
    return guarded(a, [&] {
        need(out != nullptr, VHF_ERR_ARGUMENT, "the output is a null pointer");
        need_fits(a);
        vhf::Summary s = summary_of(a);
        *out = vhf_gof{};
        out->statistic = a->fits->gof;
        out->bootstrap = s.gof_bootstrap;
        out->replicates_done = s.gof_done;
        out->exceedances = s.gof_exceedances;
        out->p_value = s.gof_p_value;
        out->level = vhf::kGofLevel;
        out->poor_fit = s.gof_p_value <= vhf::kGofLevel ? 1 : 0;
    });
}

vhf_status vhf_get_gof_warning(vhf_analysis *a, const char **out) {
    return guarded(a, [&] {
        need(out != nullptr, VHF_ERR_ARGUMENT, "the output is a null pointer");
        need_fits(a);
        a->gof_warning = vhf::gof_warning(summary_of(a));
        *out = a->gof_warning.c_str();
    });
}

vhf_status vhf_get_conclusion(vhf_analysis *a, const char **out) {
    return guarded(a, [&] {
        need(out != nullptr, VHF_ERR_ARGUMENT, "the output is a null pointer");
        need_fits(a);
        a->conclusion = vhf::conclusion(summary_of(a));
        *out = a->conclusion.c_str();
    });
}

vhf_status vhf_get_verdict(const vhf_analysis *a, const char **out) {
    return guarded(a, [&] {
        need(out != nullptr, VHF_ERR_ARGUMENT, "the output is a null pointer");
        need_fits(a);
        *out = vhf::verdict_name(vhf::verdict_of(summary_of(a)).kind);
    });
}

vhf_status vhf_get_verdict_info(const vhf_analysis *a, vhf_verdict_info *out) {
    return guarded(a, [&] {
        need(out != nullptr, VHF_ERR_ARGUMENT, "the output is a null pointer");
        need_fits(a);
        const vhf::Summary s = summary_of(a);
        const vhf::Verdict v = vhf::verdict_of(s);
        vhf_verdict_info r{};
        r.reason = v.reason;
        r.n_modes = v.n_modes;
        r.has_p_value = std::isnan(s.p_value) ? 0 : 1;
        r.p_method = s.method;
        r.verdict = vhf::verdict_name(v.kind);
        r.reason_name = vhf::reason_name(v.reason);
        r.p_method_name = vhf::p_method_name(s.method);
        r.p_value = s.p_value;
        r.level = VHF_LEVEL;
        r.support = v.support;
        r.fragile = v.n_modes >= 2 && v.fragile ? 1 : 0;
        r.weight = v.weight;
        r.dip = 1 - v.ratio;
        r.below_min = v.below_min;
        r.above_max = v.above_max;
        r.minor_mode = v.minor_mode;
        const std::string text = vhf::reason_sentence(v);
        const size_t k = std::min(text.size(), sizeof r.sentence - 1);
        std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(k), r.sentence);
        r.sentence[k] = '\0';
        *out = r;
    });
}

vhf_status vhf_get_json(vhf_analysis *a, int indent, const char **out) {
    return guarded(a, [&] {
        need(out != nullptr, VHF_ERR_ARGUMENT, "the output is a null pointer");
        need(indent <= VHF_MAX_INDENT, VHF_ERR_ARGUMENT,
             "indent = " + std::to_string(indent) + ": must be at most " + std::to_string(VHF_MAX_INDENT) +
                 " (a negative indent gives one line)");
        need_fits(a);
        a->json = vhf::to_json(*a->mod, summary_of(a), a->label, indent);
        *out = a->json.c_str();
    });
}

}  // extern "C"

namespace vhf {

// For the entries of the other files (intervals.cpp): the handle's module,
// fits, options and progress under its guard, once the data are fitted, with
// the cancel request cleared as a stage starts.
vhf_status with_fits(vhf_analysis *a,
                     const std::function<void(const Module &, const DataFits &, Options &, Progress &)> &body) {
    return guarded(a, [&] {
        a->cancel = false;
        need_fits(a);
        body(*a->mod, *a->fits, a->opt, a->progress);
    });
}

}  // namespace vhf
