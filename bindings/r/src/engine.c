/*
 * engine.c - the R package's way to the analysis engine libvarnholt-fit.
 *
 * The engine is not linked: it is opened with dlopen at run time, from the
 * path the R code found (R/engine.R), and its vhf_* functions are resolved
 * with dlsym into a table typed by the engine's own header, varnholt_fit.h.
 * An analysis is an external pointer with a finalizer that destroys it.
 *
 * Every entry point returns its value, or on failure an object of class
 * "varnholt_failure" (the message, with the status's number and name as
 * attributes), from which the R code raises a condition of class
 * varnholt_error. Nothing here prints, exits or aborts.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#ifndef _WIN32
#include <pthread.h>
#include <stdatomic.h>
#include <time.h>
/* Set by R's SIGINT handler (R_ext/GraphicsDevice.h declares it too). */
LibExtern int R_interrupts_pending;
#endif

#include "varnholt_fit.h"

#if defined(_WIN32)
/* The engine is not built for Windows; every call reports so. */
#  define VH_NO_DLOPEN 1
#else
#  include <dlfcn.h>
#endif

/* ---- the engine's functions ------------------------------------------- */

/* One member for each function used, of the type the header declares. */
typedef struct engine {
    void *dl;
    char *path;
    struct engine *next;
    __typeof__(&vhf_create) create;
    __typeof__(&vhf_destroy) destroy;
    __typeof__(&vhf_message) message;
    __typeof__(&vhf_status_name) status_name;
    __typeof__(&vhf_version) version;
    __typeof__(&vhf_set_sample) set_sample;
    __typeof__(&vhf_set_module) set_module;
    __typeof__(&vhf_set_model) set_model;
    __typeof__(&vhf_set_bootstrap) set_bootstrap;
    __typeof__(&vhf_set_seed) set_seed;
    __typeof__(&vhf_set_threads) set_threads;
    __typeof__(&vhf_set_penalty) set_penalty;
    __typeof__(&vhf_set_label) set_label;
    __typeof__(&vhf_fit) fit;
    __typeof__(&vhf_cancel) cancel;
    __typeof__(&vhf_run_replicates) run_replicates;
    __typeof__(&vhf_get_replicates) get_replicates;
    __typeof__(&vhf_get_summary) get_summary;
    __typeof__(&vhf_get_fit) get_fit;
    __typeof__(&vhf_get_conclusion) get_conclusion;
    __typeof__(&vhf_get_verdict) get_verdict;
    __typeof__(&vhf_get_json) get_json;
    __typeof__(&vhf_set_gof_bootstrap) set_gof_bootstrap;
    __typeof__(&vhf_set_p_value) set_p_value;
    __typeof__(&vhf_run_gof) run_gof;
    __typeof__(&vhf_get_gof) get_gof;
    __typeof__(&vhf_get_gof_warning) get_gof_warning;
    /* Screens; NULL in an engine that predates them (only a screen needs them). */
    __typeof__(&vhf_sample_seed) sample_seed;
    __typeof__(&vhf_bh_adjust) bh_adjust;
    /* The sequential bootstrap and the engine's screen; NULL in an engine
     * that predates them. */
    __typeof__(&vhf_set_bootstrap_auto) set_bootstrap_auto;
    __typeof__(&vhf_next_replicates) next_replicates;
    __typeof__(&vhf_get_p_value_info) get_p_value_info;
    __typeof__(&vhf_p_method_name) p_method_name;
    __typeof__(&vhf_screen_create) screen_create;
    __typeof__(&vhf_screen_destroy) screen_destroy;
    __typeof__(&vhf_screen_message) screen_message;
    __typeof__(&vhf_screen_add) screen_add;
    __typeof__(&vhf_screen_start) screen_start;
    __typeof__(&vhf_screen_wait) screen_wait;
    __typeof__(&vhf_screen_cancel) screen_cancel;
    __typeof__(&vhf_screen_size) screen_size;
    __typeof__(&vhf_screen_get_row) screen_get_row;
} engine;

/* Every engine opened stays open (an analysis made by it may still be
 * alive); `current` is the one new analyses are made by. */
static engine *engines = NULL;
static engine *current = NULL;

/* An analysis: its engine and its handle (NULL once destroyed). */
typedef struct analysis {
    engine *e;
    vhf_analysis *a;
} analysis;

/* ---- results and failures ------------------------------------------------ */

static SEXP failure(int status, const char *name, const char *message) {
    SEXP out = PROTECT(Rf_mkString(message != NULL ? message : ""));
    Rf_setAttrib(out, Rf_install("status"), Rf_ScalarInteger(status));
    Rf_setAttrib(out, Rf_install("status_name"), Rf_mkString(name != NULL ? name : "unknown"));
    Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("varnholt_failure"));
    UNPROTECT(1);
    return out;
}

/* The failure of a call on an analysis, with the engine's message. */
static SEXP engine_failure(const analysis *h, vhf_status s) {
    return failure((int)s, h->e->status_name(s), h->e->message(h->a));
}

#define CHECK(h, call)                                                       \
    do {                                                                     \
        vhf_status s_ = (call);                                              \
        if (s_ != VHF_OK) return engine_failure((h), s_);                    \
    } while (0)

/* ---- loading the engine ---------------------------------------------------- */

#ifndef VH_NO_DLOPEN
static void *resolve(void *dl, const char *name, char *missing, size_t size) {
    void *sym = dlsym(dl, name);
    if (sym == NULL && missing[0] == '\0') snprintf(missing, size, "%s", name);
    return sym;
}
#endif

/* Opens the engine at `path` (a file, or a bare name the loader looks up)
 * and makes it the current one. Returns its version string. */
SEXP vh_engine_load(SEXP path) {
    if (!Rf_isString(path) || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
        Rf_error("the engine's path must be one string");
    const char *p = Rf_translateChar(STRING_ELT(path, 0));
#ifdef VH_NO_DLOPEN
    (void)p;
    return failure(VHF_ERR_MODULE, "module", "the engine libvarnholt-fit is not available on Windows");
#else
    for (engine *e = engines; e != NULL; e = e->next) {
        if (strcmp(e->path, p) == 0) {
            current = e;
            return Rf_mkString(e->version());
        }
    }
    dlerror();
    void *dl = dlopen(p, RTLD_NOW | RTLD_LOCAL);
    if (dl == NULL) {
        const char *why = dlerror();
        char msg[2048];
        snprintf(msg, sizeof msg, "cannot load the engine '%s': %s", p,
                 why != NULL ? why : "unknown error");
        return failure(VHF_ERR_MODULE, "module", msg);
    }
    engine *e = (engine *)calloc(1, sizeof *e);
    char *copy = (char *)malloc(strlen(p) + 1);
    if (e == NULL || copy == NULL) {
        free(e);
        free(copy);
        dlclose(dl);
        return failure(VHF_ERR_MEMORY, "memory", "out of memory");
    }
    strcpy(copy, p);
    char missing[128] = "";
#define RESOLVE(member, name) \
    *(void **)(&e->member) = resolve(dl, name, missing, sizeof missing)
    RESOLVE(create, "vhf_create");
    RESOLVE(destroy, "vhf_destroy");
    RESOLVE(message, "vhf_message");
    RESOLVE(status_name, "vhf_status_name");
    RESOLVE(version, "vhf_version");
    RESOLVE(set_sample, "vhf_set_sample");
    RESOLVE(set_module, "vhf_set_module");
    RESOLVE(set_model, "vhf_set_model");
    RESOLVE(set_bootstrap, "vhf_set_bootstrap");
    RESOLVE(set_seed, "vhf_set_seed");
    RESOLVE(set_threads, "vhf_set_threads");
    RESOLVE(set_penalty, "vhf_set_penalty");
    RESOLVE(set_label, "vhf_set_label");
    RESOLVE(fit, "vhf_fit");
    RESOLVE(cancel, "vhf_cancel");
    RESOLVE(run_replicates, "vhf_run_replicates");
    RESOLVE(get_replicates, "vhf_get_replicates");
    RESOLVE(get_summary, "vhf_get_summary");
    RESOLVE(get_fit, "vhf_get_fit");
    RESOLVE(get_conclusion, "vhf_get_conclusion");
    RESOLVE(get_verdict, "vhf_get_verdict");
    RESOLVE(get_json, "vhf_get_json");
    RESOLVE(set_gof_bootstrap, "vhf_set_gof_bootstrap");
    RESOLVE(set_p_value, "vhf_set_p_value");
    RESOLVE(run_gof, "vhf_run_gof");
    RESOLVE(get_gof, "vhf_get_gof");
    RESOLVE(get_gof_warning, "vhf_get_gof_warning");
#undef RESOLVE
    *(void **)(&e->sample_seed) = dlsym(dl, "vhf_sample_seed");
    *(void **)(&e->bh_adjust) = dlsym(dl, "vhf_bh_adjust");
#define OPTIONAL(member, name) *(void **)(&e->member) = dlsym(dl, name)
    OPTIONAL(set_bootstrap_auto, "vhf_set_bootstrap_auto");
    OPTIONAL(next_replicates, "vhf_next_replicates");
    OPTIONAL(get_p_value_info, "vhf_get_p_value_info");
    OPTIONAL(p_method_name, "vhf_p_method_name");
    OPTIONAL(screen_create, "vhf_screen_create");
    OPTIONAL(screen_destroy, "vhf_screen_destroy");
    OPTIONAL(screen_message, "vhf_screen_message");
    OPTIONAL(screen_add, "vhf_screen_add");
    OPTIONAL(screen_start, "vhf_screen_start");
    OPTIONAL(screen_wait, "vhf_screen_wait");
    OPTIONAL(screen_cancel, "vhf_screen_cancel");
    OPTIONAL(screen_size, "vhf_screen_size");
    OPTIONAL(screen_get_row, "vhf_screen_get_row");
#undef OPTIONAL
    if (missing[0] != '\0') {
        char msg[2048];
        snprintf(msg, sizeof msg, "'%s' is not the varnholt engine: it does not export %s", p,
                 missing);
        free(e);
        free(copy);
        dlclose(dl);
        return failure(VHF_ERR_MODULE, "module", msg);
    }
    e->dl = dl;
    e->path = copy;
    e->next = engines;
    engines = e;
    current = e;
    return Rf_mkString(e->version());
#endif
}

/* Closes every engine; called when the package's library is unloaded, after
 * the R code has collected the garbage (and so destroyed every analysis). */
static void engines_close(void) {
#ifndef VH_NO_DLOPEN
    while (engines != NULL) {
        engine *e = engines;
        engines = e->next;
        dlclose(e->dl);
        free(e->path);
        free(e);
    }
#endif
    current = NULL;
}

/* ---- analyses ------------------------------------------------------------ */

static void analysis_finalize(SEXP ptr) {
    analysis *h = (analysis *)R_ExternalPtrAddr(ptr);
    if (h == NULL) return;
    if (h->a != NULL) h->e->destroy(h->a);
    free(h);
    R_ClearExternalPtr(ptr);
}

static analysis *get(SEXP ptr) {
    if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrTag(ptr) != Rf_install("varnholt_analysis"))
        Rf_error("not an analysis of the varnholt engine");
    analysis *h = (analysis *)R_ExternalPtrAddr(ptr);
    if (h == NULL || h->a == NULL) Rf_error("the analysis has been destroyed");
    return h;
}

SEXP vh_create(void) {
    if (current == NULL) Rf_error("no engine is loaded");
    analysis *h = (analysis *)calloc(1, sizeof *h);
    if (h == NULL) return failure(VHF_ERR_MEMORY, "memory", "out of memory");
    h->e = current;
    vhf_status s = current->create(&h->a);
    if (s != VHF_OK || h->a == NULL) {
        free(h);
        return failure((int)s, current->status_name(s), "cannot create an analysis");
    }
    SEXP ptr = PROTECT(R_MakeExternalPtr(h, Rf_install("varnholt_analysis"), R_NilValue));
    R_RegisterCFinalizerEx(ptr, analysis_finalize, TRUE);
    UNPROTECT(1);
    return ptr;
}

SEXP vh_destroy(SEXP ptr) {
    if (TYPEOF(ptr) == EXTPTRSXP) {
        analysis *h = (analysis *)R_ExternalPtrAddr(ptr);
        if (h != NULL && h->a != NULL) {
            h->e->destroy(h->a);
            h->a = NULL;
        }
    }
    return R_NilValue;
}

static const char *string_arg(SEXP s, const char *what) {
    if (!Rf_isString(s) || XLENGTH(s) != 1 || STRING_ELT(s, 0) == NA_STRING)
        Rf_error("%s must be one string", what);
    return Rf_translateCharUTF8(STRING_ELT(s, 0));
}

static int int_arg(SEXP s, const char *what) {
    if (TYPEOF(s) != INTSXP || XLENGTH(s) != 1 || INTEGER(s)[0] == NA_INTEGER)
        Rf_error("%s must be one integer", what);
    return INTEGER(s)[0];
}

static double real_arg(SEXP s, const char *what) {
    if (TYPEOF(s) != REALSXP || XLENGTH(s) != 1) Rf_error("%s must be one number", what);
    return REAL(s)[0];
}

SEXP vh_set_sample(SEXP ptr, SEXP x) {
    analysis *h = get(ptr);
    if (TYPEOF(x) != REALSXP) Rf_error("the sample must be a double vector");
    CHECK(h, h->e->set_sample(h->a, REAL(x), (int64_t)XLENGTH(x)));
    return R_NilValue;
}

SEXP vh_set_module(SEXP ptr, SEXP path) {
    analysis *h = get(ptr);
    const char *p = Rf_isNull(path) ? NULL : string_arg(path, "the module's path");
    CHECK(h, h->e->set_module(h->a, p));
    return R_NilValue;
}

SEXP vh_set_model(SEXP ptr, SEXP model) {
    analysis *h = get(ptr);
    CHECK(h, h->e->set_model(h->a, string_arg(model, "the model")));
    return R_NilValue;
}

SEXP vh_set_label(SEXP ptr, SEXP label) {
    analysis *h = get(ptr);
    CHECK(h, h->e->set_label(h->a, string_arg(label, "the label")));
    return R_NilValue;
}

SEXP vh_set_bootstrap(SEXP ptr, SEXP B) {
    analysis *h = get(ptr);
    CHECK(h, h->e->set_bootstrap(h->a, int_arg(B, "B")));
    return R_NilValue;
}

SEXP vh_set_p_value(SEXP ptr, SEXP method) {
    analysis *h = get(ptr);
    if (!Rf_isString(method) || Rf_length(method) != 1 || STRING_ELT(method, 0) == NA_STRING)
        Rf_error("the p-value method must be one string");
    CHECK(h, h->e->set_p_value(h->a, Rf_translateCharUTF8(STRING_ELT(method, 0))));
    return R_NilValue;
}

SEXP vh_set_gof_bootstrap(SEXP ptr, SEXP G) {
    analysis *h = get(ptr);
    CHECK(h, h->e->set_gof_bootstrap(h->a, int_arg(G, "G")));
    return R_NilValue;
}

SEXP vh_set_threads(SEXP ptr, SEXP threads) {
    analysis *h = get(ptr);
    CHECK(h, h->e->set_threads(h->a, int_arg(threads, "threads")));
    return R_NilValue;
}

/* The seed as a double holding a whole number from 0 to 2^53 - 1; an error
 * (R's own: the R code has checked it) otherwise. */
static uint64_t seed_arg(SEXP seed) {
    double s = real_arg(seed, "the seed");
    if (!(s >= 0 && s < 9007199254740992.0) || s != (double)(uint64_t)s)
        Rf_error("the seed must be a whole number from 0 to 2^53 - 1");
    return (uint64_t)s;
}

SEXP vh_set_seed(SEXP ptr, SEXP seed) {
    analysis *h = get(ptr);
    CHECK(h, h->e->set_seed(h->a, seed_arg(seed)));
    return R_NilValue;
}

/* The failure of an engine that lacks a function of screens. */
static SEXP no_screens(const engine *e, const char *function) {
    char msg[2048];
    snprintf(msg, sizeof msg, "the engine '%s' does not export %s: it is older than screens", e->path,
             function);
    return failure(VHF_ERR_MODULE, "module", msg);
}

/* A sample's name as the bytes its seed is derived from: UTF-8, as a file
 * written in UTF-8 holds it, or the bytes themselves for a string marked as
 * bytes (which has no encoding to translate from). */
static const char *name_bytes(SEXP name) {
    if (!Rf_isString(name) || XLENGTH(name) != 1 || STRING_ELT(name, 0) == NA_STRING)
        Rf_error("the sample's name must be one string");
    SEXP c = STRING_ELT(name, 0);
    return Rf_getCharCE(c) == CE_BYTES ? CHAR(c) : Rf_translateCharUTF8(c);
}

/* Sets the seed of one sample of a screen: vhf_sample_seed of the screen's
 * seed and the sample's name. The derived seed takes all 64 bits, which an R
 * number cannot carry, so it is made and set here and never leaves C. */
SEXP vh_set_sample_seed(SEXP ptr, SEXP seed, SEXP name) {
    analysis *h = get(ptr);
    uint64_t s = seed_arg(seed);
    const char *bytes = name_bytes(name);
    if (h->e->sample_seed == NULL) return no_screens(h->e, "vhf_sample_seed");
    uint64_t derived = 0;
    vhf_status st = h->e->sample_seed(s, bytes, strlen(bytes), &derived);
    if (st != VHF_OK)
        return failure((int)st, h->e->status_name(st), "cannot derive the sample's seed");
    CHECK(h, h->e->set_seed(h->a, derived));
    return R_NilValue;
}

/* The Benjamini-Hochberg q-values of the p-values p (NaN, or NA, for a
 * sample not tested, which gets NaN), by the current engine. */
SEXP vh_bh_adjust(SEXP p) {
    if (current == NULL) Rf_error("no engine is loaded");
    if (TYPEOF(p) != REALSXP) Rf_error("the p-values must be a double vector");
    if (current->bh_adjust == NULL) return no_screens(current, "vhf_bh_adjust");
    R_xlen_t n = XLENGTH(p);
    SEXP q = PROTECT(Rf_allocVector(REALSXP, n));
    vhf_status st = current->bh_adjust(REAL(p), (size_t)n, REAL(q));
    UNPROTECT(1);
    if (st != VHF_OK)
        return failure((int)st, current->status_name(st), "p-values must be from 0 to 1 (or NaN)");
    return q;
}

/* ---- numbers as the command line writes them -------------------------------- */

/* The significant digits (no trailing zeros) and the decimal exponent of the
 * shortest decimal that reads back as v (finite, > 0): value = d.ddd x 10^e.
 * The correctly rounded k-digit decimal is tried for k = 1, 2, ..., 17; at a
 * power of two the interval of decimals that read back as v reaches twice as
 * far above v as below, so when the rounded decimal lies below v and misses,
 * the k-digit decimal above it is tried too. Returns the number of digits. */
static int shortest_digits(double v, char digits[24], int *e10) {
    char buf[40];
    for (int k = 1; k <= 17; ++k) {
        snprintf(buf, sizeof buf, "%.*e", k - 1, v);
        char *ep = strchr(buf, 'e');
        int e = atoi(ep + 1), n = 0;
        for (char *c = buf; c < ep; ++c)
            if (*c >= '0' && *c <= '9') digits[n++] = *c;
        digits[n] = '\0';
        double back = strtod(buf, NULL);
        if (back != v && back < v) {
            /* One unit up in the last digit, carried. */
            int i = n - 1;
            while (i >= 0 && digits[i] == '9') digits[i--] = '0';
            if (i >= 0) {
                digits[i]++;
            } else {
                memmove(digits + 1, digits, (size_t)n + 1);
                digits[0] = '1';
                digits[n] = '\0';
                ++e;
            }
            char up[40];
            snprintf(up, sizeof up, "%c.%se%d", digits[0], digits + 1, e);
            back = strtod(up, NULL);
        }
        if (back == v) {
            while (n > 1 && digits[n - 1] == '0') digits[--n] = '\0';
            *e10 = e;
            return n;
        }
    }
    /* Not reached: 17 significant digits always read back. */
    snprintf(buf, sizeof buf, "%.16e", v);
    return shortest_digits(strtod(buf, NULL), digits, e10);
}

/* v written as C++'s std::to_chars(first, last, v) writes it, which is how
 * varnholt-fit writes every number: the shortest digits that read back as v,
 * in fixed or scientific notation, whichever is shorter (fixed on a tie). */
static void shortest(double v, char out[64]) {
    if (v == 0) {
        snprintf(out, 64, "%s", signbit(v) ? "-0" : "0");
        return;
    }
    char digits[24];
    int e = 0;
    int n = shortest_digits(fabs(v), digits, &e);
    int ae = e < 0 ? -e : e;
    int sci_len = n + (n > 1) + 2 + (ae >= 100 ? 3 : 2);
    int fixed_len = e >= n - 1 ? e + 1 : e >= 0 ? n + 1 : n + 1 - e;
    char *o = out;
    if (v < 0) *o++ = '-';
    if (sci_len < fixed_len) {
        /* d[.ddd]e+XX, the exponent of at least two digits. */
        snprintf(o, 60, "%c%s%se%c%02d", digits[0], n > 1 ? "." : "", digits + 1, e < 0 ? '-' : '+',
                 ae);
        return;
    }
    /* Fixed: at most 23 characters, as it is taken only when no longer than
     * scientific. */
    if (e >= n - 1) {
        /* A whole number: to_chars writes all its digits, exactly, not the
         * shortest digits padded with zeros. */
        snprintf(o, 60, "%.0f", fabs(v));
    } else if (e >= 0) {
        memcpy(o, digits, (size_t)e + 1);
        o[e + 1] = '.';
        strcpy(o + e + 2, digits + e + 1);
    } else {
        o[0] = '0';
        o[1] = '.';
        memset(o + 2, '0', (size_t)(-e - 1));
        strcpy(o + 1 - e, digits);
    }
}

SEXP vh_shortest(SEXP x) {
    if (TYPEOF(x) != REALSXP) Rf_error("the numbers must be a double vector");
    R_xlen_t n = XLENGTH(x);
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    char buf[64];
    for (R_xlen_t i = 0; i < n; ++i) {
        double v = REAL(x)[i];
        if (!isfinite(v)) {
            SET_STRING_ELT(out, i, NA_STRING);
            continue;
        }
        shortest(v, buf);
        SET_STRING_ELT(out, i, Rf_mkChar(buf));
    }
    UNPROTECT(1);
    return out;
}

SEXP vh_set_penalty(SEXP ptr, SEXP a_n) {
    analysis *h = get(ptr);
    CHECK(h, h->e->set_penalty(h->a, real_arg(a_n, "the penalty")));
    return R_NilValue;
}

#ifndef _WIN32
/* The data fits run on a thread of their own, so that R's thread can take a
 * Ctrl-C while they run: R only sets R_interrupts_pending from its signal
 * handler, and the engine's searches stop at their next evaluation once
 * vhf_cancel is called. */
struct fit_job {
    analysis *h;
    vhf_status status;
    atomic_int done;
};

static void *fit_thread(void *arg) {
    struct fit_job *job = arg;
    job->status = job->h->e->fit(job->h->a);
    atomic_store(&job->done, 1);
    return NULL;
}
#endif

SEXP vh_fit(SEXP ptr) {
    analysis *h = get(ptr);
#ifndef _WIN32
    struct fit_job job = {h, VHF_OK, 0};
    pthread_t t;
    if (pthread_create(&t, NULL, fit_thread, &job) == 0) {
        const struct timespec tick = {0, 20 * 1000 * 1000}; /* 20 ms */
        int cancelled = 0;
        while (!atomic_load(&job.done)) {
            nanosleep(&tick, NULL);
            if (R_interrupts_pending && !cancelled) {
                h->e->cancel(h->a);
                cancelled = 1;
            }
        }
        pthread_join(t, NULL);
        /* Nothing is held here: R takes the interrupt, and the analysis is
         * the external pointer's. */
        if (cancelled) R_CheckUserInterrupt();
        CHECK(h, job.status);
        return R_NilValue;
    }
#endif
    CHECK(h, h->e->fit(h->a));
    return R_NilValue;
}

/* One chunk of replicates. An interrupt (Ctrl-C) that came while it ran is
 * taken as soon as it returns: R itself looks at pending interrupts only
 * every so many evaluations. Nothing is held here when R_CheckUserInterrupt
 * jumps out; the analysis is the external pointer's. */
SEXP vh_run_replicates(SEXP ptr, SEXP begin, SEXP end) {
    analysis *h = get(ptr);
    int b = int_arg(begin, "begin"), e = int_arg(end, "end");
    R_CheckUserInterrupt();
    vhf_status s = h->e->run_replicates(h->a, b, e);
    if (s != VHF_OK) return engine_failure(h, s);
    R_CheckUserInterrupt();
    return R_NilValue;
}

/* One chunk of goodness-of-fit replicates, as vh_run_replicates. */
SEXP vh_run_gof(SEXP ptr, SEXP begin, SEXP end) {
    analysis *h = get(ptr);
    int b = int_arg(begin, "begin"), e = int_arg(end, "end");
    R_CheckUserInterrupt();
    vhf_status s = h->e->run_gof(h->a, b, e);
    if (s != VHF_OK) return engine_failure(h, s);
    R_CheckUserInterrupt();
    return R_NilValue;
}

SEXP vh_get_replicates(SEXP ptr, SEXP begin, SEXP end) {
    analysis *h = get(ptr);
    int b = int_arg(begin, "begin"), e = int_arg(end, "end");
    SEXP out = PROTECT(Rf_allocVector(REALSXP, e > b ? (R_xlen_t)e - b : 0));
    vhf_status s = h->e->get_replicates(h->a, b, e, REAL(out));
    UNPROTECT(1);
    if (s != VHF_OK) return engine_failure(h, s);
    return out;
}

/* Names the n elements of a list. */
static SEXP set_names(SEXP list, int n, const char *const *names) {
    PROTECT(list);
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
    for (int i = 0; i < n; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
    Rf_setAttrib(list, R_NamesSymbol, nm);
    UNPROTECT(2);
    return list;
}

SEXP vh_get_summary(SEXP ptr) {
    analysis *h = get(ptr);
    vhf_summary s;
    CHECK(h, h->e->get_summary(h->a, &s));
    static const char *const names[] = {
        "n", "mean", "sd", "min", "max", "penalty", "lr", "bootstrap", "replicates_done",
        "p_value_without_replicates", "seed", "exceedances", "p_value", "evaluations_fits",
        "evaluations_replicates"};
    enum { N = sizeof names / sizeof names[0] };
    SEXP out = PROTECT(Rf_allocVector(VECSXP, N));
    int i = 0;
    /* Counts that may exceed an int are doubles, exact to 2^53. */
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal((double)s.n));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(s.mean));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(s.sd));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(s.min));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(s.max));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(s.penalty));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(s.lr));
    SET_VECTOR_ELT(out, i++, Rf_ScalarInteger(s.bootstrap));
    SET_VECTOR_ELT(out, i++, Rf_ScalarInteger(s.replicates_done));
    SET_VECTOR_ELT(out, i++, Rf_ScalarLogical(s.p_value_without_replicates != 0));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal((double)s.seed));
    SET_VECTOR_ELT(out, i++, Rf_ScalarInteger(s.exceedances));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(s.p_value));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal((double)s.evaluations_fits));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal((double)s.evaluations_replicates));
    UNPROTECT(1);
    return set_names(out, N, names);
}

static const char *family_name(int family) {
    switch (family) {
    case VHF_FAMILY_UNRESTRICTED: return "unrestricted";
    case VHF_FAMILY_BELOW: return "below";
    case VHF_FAMILY_ABOVE: return "above";
    case VHF_FAMILY_TWO_SIGMA: return "two_sigma";
    case VHF_FAMILY_TWO_SIGMA_BELOW: return "two_sigma_below";
    case VHF_FAMILY_TWO_SIGMA_ABOVE: return "two_sigma_above";
    }
    return "unknown";
}

static SEXP reals(int n, const double *x) {
    SEXP out = Rf_allocVector(REALSXP, n);
    for (int i = 0; i < n; ++i) REAL(out)[i] = x[i];
    return out;
}

SEXP vh_get_fit(SEXP ptr, SEXP which) {
    analysis *h = get(ptr);
    vhf_fit_info f;
    CHECK(h, h->e->get_fit(h->a, (vhf_which)int_arg(which, "which"), &f));
    static const char *const names[] = {
        "family", "two_sigmas", "p", "mu1", "mu2", "sigma1", "sigma2", "loglik", "objective",
        "balance", "modes", "antimodes", "d", "p_lower", "p_upper", "b", "a", "mu0",
        "evaluations"};
    enum { N = sizeof names / sizeof names[0] };
    int n_modes = f.n_modes < 0 ? 0 : f.n_modes > 2 ? 2 : f.n_modes;
    int n_anti = f.n_antimodes < 0 ? 0 : f.n_antimodes > 1 ? 1 : f.n_antimodes;
    SEXP out = PROTECT(Rf_allocVector(VECSXP, N));
    int i = 0;
    SET_VECTOR_ELT(out, i++, Rf_mkString(family_name(f.family)));
    SET_VECTOR_ELT(out, i++, Rf_ScalarLogical(f.two_sigmas != 0));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(f.p));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(f.mu1));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(f.mu2));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(f.sigma1));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(f.sigma2));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(f.loglik));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(f.objective));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(f.balance));
    SET_VECTOR_ELT(out, i++, reals(n_modes, f.modes));
    SET_VECTOR_ELT(out, i++, reals(n_anti, f.antimodes));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(f.d));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(f.p_lower));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(f.p_upper));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(f.b));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(f.a));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal(f.mu0));
    SET_VECTOR_ELT(out, i++, Rf_ScalarReal((double)f.evaluations));
    UNPROTECT(1);
    return set_names(out, N, names);
}

/* The goodness of fit: statistic, p.value, bootstrap, exceedances, level
 * and the warning (NULL when the fit is not poor). */
SEXP vh_get_gof(SEXP ptr) {
    analysis *h = get(ptr);
    vhf_gof g;
    const char *warning = NULL;
    CHECK(h, h->e->get_gof(h->a, &g));
    CHECK(h, h->e->get_gof_warning(h->a, &warning));
    static const char *const names[] = {"statistic", "p.value", "bootstrap", "exceedances", "level",
                                        "warning"};
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 6));
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(g.statistic));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(g.p_value));
    SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(g.bootstrap));
    SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(g.exceedances));
    SET_VECTOR_ELT(out, 4, Rf_ScalarReal(g.level));
    SET_VECTOR_ELT(out, 5, warning ? Rf_ScalarString(Rf_mkCharCE(warning, CE_UTF8)) : R_NilValue);
    UNPROTECT(1);
    return set_names(out, 6, names);
}

SEXP vh_get_conclusion(SEXP ptr) {
    analysis *h = get(ptr);
    const char *text = NULL;
    CHECK(h, h->e->get_conclusion(h->a, &text));
    return Rf_ScalarString(Rf_mkCharCE(text, CE_UTF8));
}

SEXP vh_get_verdict(SEXP ptr) {
    analysis *h = get(ptr);
    const char *text = NULL;
    CHECK(h, h->e->get_verdict(h->a, &text));
    return Rf_ScalarString(Rf_mkCharCE(text, CE_UTF8));
}

SEXP vh_get_json(SEXP ptr, SEXP indent) {
    analysis *h = get(ptr);
    const char *text = NULL;
    CHECK(h, h->e->get_json(h->a, int_arg(indent, "indent"), &text));
    return Rf_ScalarString(Rf_mkCharCE(text, CE_UTF8));
}

/* ---- the sequential bootstrap ------------------------------------------------ */

SEXP vh_set_bootstrap_auto(SEXP ptr, SEXP cap) {
    analysis *h = get(ptr);
    if (h->e->set_bootstrap_auto == NULL) return no_screens(h->e, "vhf_set_bootstrap_auto");
    CHECK(h, h->e->set_bootstrap_auto(h->a, int_arg(cap, "cap")));
    return R_NilValue;
}

/* The next range of replicates the p-value needs, c(begin, end); begin ==
 * end once it is settled. */
SEXP vh_next_replicates(SEXP ptr, SEXP most) {
    analysis *h = get(ptr);
    if (h->e->next_replicates == NULL) return no_screens(h->e, "vhf_next_replicates");
    int b = 0, e = 0;
    CHECK(h, h->e->next_replicates(h->a, int_arg(most, "most"), &b, &e));
    SEXP out = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(out)[0] = b;
    INTEGER(out)[1] = e;
    UNPROTECT(1);
    return out;
}

/* How the p-value was obtained: list(method, replicates). */
SEXP vh_get_p_value_info(SEXP ptr) {
    analysis *h = get(ptr);
    if (h->e->get_p_value_info == NULL) return no_screens(h->e, "vhf_get_p_value_info");
    vhf_p_value_info info;
    CHECK(h, h->e->get_p_value_info(h->a, &info));
    static const char *const names[] = {"method", "replicates"};
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, Rf_mkString(h->e->p_method_name(info.method)));
    SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(info.replicates));
    UNPROTECT(1);
    return set_names(out, 2, names);
}

/* ---- the engine's screen ------------------------------------------------------ */

/* A screen: its engine and its handle (NULL once destroyed), an external
 * pointer whose finalizer cancels and destroys it (which waits for its
 * threads). */
typedef struct screen {
    engine *e;
    vhf_screen *s;
} screen;

static void screen_close(screen *sc) {
    if (sc->s != NULL) {
        sc->e->screen_cancel(sc->s);
        sc->e->screen_destroy(sc->s);
        sc->s = NULL;
    }
}

static void screen_finalize(SEXP ptr) {
    screen *sc = (screen *)R_ExternalPtrAddr(ptr);
    if (sc == NULL) return;
    screen_close(sc);
    free(sc);
    R_ClearExternalPtr(ptr);
}

static screen *get_screen(SEXP ptr) {
    if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrTag(ptr) != Rf_install("varnholt_screen"))
        Rf_error("not a screen of the varnholt engine");
    screen *sc = (screen *)R_ExternalPtrAddr(ptr);
    if (sc == NULL || sc->s == NULL) Rf_error("the screen has been destroyed");
    return sc;
}

static SEXP screen_failure(const screen *sc, vhf_status s) {
    return failure((int)s, sc->e->status_name(s), sc->e->screen_message(sc->s));
}

#define SCREEN_CHECK(sc, call)                                              \
    do {                                                                     \
        vhf_status s_ = (call);                                              \
        if (s_ != VHF_OK) return screen_failure((sc), s_);                   \
    } while (0)

/* A new screen with the options of the analysis `options`. */
SEXP vh_screen_create(SEXP options) {
    analysis *h = get(options);
    if (h->e->screen_create == NULL) return no_screens(h->e, "vhf_screen_create");
    screen *sc = (screen *)calloc(1, sizeof *sc);
    if (sc == NULL) return failure(VHF_ERR_MEMORY, "memory", "out of memory");
    sc->e = h->e;
    vhf_status st = h->e->screen_create(h->a, &sc->s);
    if (st != VHF_OK || sc->s == NULL) {
        free(sc);
        return failure((int)st, h->e->status_name(st), "cannot create a screen");
    }
    SEXP ptr = PROTECT(R_MakeExternalPtr(sc, Rf_install("varnholt_screen"), R_NilValue));
    R_RegisterCFinalizerEx(ptr, screen_finalize, TRUE);
    UNPROTECT(1);
    return ptr;
}

/* Cancels and destroys the screen now (its finalizer then does nothing). */
SEXP vh_screen_free(SEXP ptr) {
    if (TYPEOF(ptr) == EXTPTRSXP) {
        screen *sc = (screen *)R_ExternalPtrAddr(ptr);
        if (sc != NULL) screen_close(sc);
    }
    return R_NilValue;
}

/* A sample: its name and values (a double vector), or with `error` a
 * string, the reason it cannot be analysed (values ignored). */
SEXP vh_screen_add(SEXP ptr, SEXP name, SEXP values, SEXP refusal) {
    screen *sc = get_screen(ptr);
    const char *bytes = name_bytes(name);
    if (!Rf_isNull(refusal)) {
        const char *why = string_arg(refusal, "the error");
        SCREEN_CHECK(sc, sc->e->screen_add(sc->s, bytes, strlen(bytes), NULL, -1, why));
        return R_NilValue;
    }
    if (TYPEOF(values) != REALSXP) Rf_error("the sample must be a double vector");
    SCREEN_CHECK(sc, sc->e->screen_add(sc->s, bytes, strlen(bytes), REAL(values),
                                       (int64_t)XLENGTH(values), NULL));
    return R_NilValue;
}

SEXP vh_screen_start(SEXP ptr) {
    screen *sc = get_screen(ptr);
    SCREEN_CHECK(sc, sc->e->screen_start(sc->s));
    return R_NilValue;
}

/* Waits up to ms milliseconds: c(done, finished). An interrupt that came
 * meanwhile is taken as it returns; nothing is held here then, and the
 * R code's on.exit frees the screen, which stops its threads. */
SEXP vh_screen_wait(SEXP ptr, SEXP ms) {
    screen *sc = get_screen(ptr);
    size_t done = 0;
    int finished = 0;
    vhf_status st = sc->e->screen_wait(sc->s, int_arg(ms, "ms"), &done, &finished);
    if (st != VHF_OK) return screen_failure(sc, st);
    R_CheckUserInterrupt();
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(out)[0] = (double)done;
    REAL(out)[1] = finished;
    UNPROTECT(1);
    return out;
}

/* The rows of a finished screen as a list of columns. */
SEXP vh_screen_rows(SEXP ptr) {
    screen *sc = get_screen(ptr);
    size_t n = 0;
    SCREEN_CHECK(sc, sc->e->screen_size(sc->s, &n));
    static const char *const names[] = {
        "n", "lr", "p_value", "q_value", "p_method", "replicates", "n_modes", "mode1", "mode2",
        "antimode", "minor_proportion", "verdict", "error", "gof_p_value"};
    enum { N = sizeof names / sizeof names[0] };
    const SEXPTYPE types[N] = {INTSXP,  REALSXP, REALSXP, REALSXP, STRSXP, INTSXP, INTSXP,
                               REALSXP, REALSXP, REALSXP, REALSXP, STRSXP, STRSXP, REALSXP};
    SEXP out = PROTECT(Rf_allocVector(VECSXP, N));
    for (int k = 0; k < N; ++k) SET_VECTOR_ELT(out, k, Rf_allocVector(types[k], (R_xlen_t)n));
    /* NaN (none) becomes NA, as the table's missing value. */
#define NUM(v) (isnan(v) ? NA_REAL : (v))
    for (size_t i = 0; i < n; ++i) {
        vhf_screen_row r;
        vhf_status st = sc->e->screen_get_row(sc->s, i, &r);
        if (st != VHF_OK) {
            UNPROTECT(1);
            return screen_failure(sc, st);
        }
        const int ok = r.status == VHF_OK;
        INTEGER(VECTOR_ELT(out, 0))[i] = r.n >= 0 && r.n <= INT32_MAX ? (int)r.n : NA_INTEGER;
        REAL(VECTOR_ELT(out, 1))[i] = NUM(r.lr);
        REAL(VECTOR_ELT(out, 2))[i] = NUM(r.p_value);
        REAL(VECTOR_ELT(out, 3))[i] = NUM(r.q_value);
        SET_STRING_ELT(VECTOR_ELT(out, 4), i, ok ? Rf_mkChar(sc->e->p_method_name(r.p_method)) : NA_STRING);
        INTEGER(VECTOR_ELT(out, 5))[i] = ok ? r.replicates : NA_INTEGER;
        INTEGER(VECTOR_ELT(out, 6))[i] = r.n_modes > 0 ? r.n_modes : NA_INTEGER;
        REAL(VECTOR_ELT(out, 7))[i] = NUM(r.modes[0]);
        REAL(VECTOR_ELT(out, 8))[i] = NUM(r.modes[1]);
        REAL(VECTOR_ELT(out, 9))[i] = NUM(r.antimode);
        REAL(VECTOR_ELT(out, 10))[i] = NUM(r.minor_proportion);
        SET_STRING_ELT(VECTOR_ELT(out, 11), i, ok ? Rf_mkCharCE(r.verdict, CE_UTF8) : NA_STRING);
        SET_STRING_ELT(VECTOR_ELT(out, 12), i, ok ? NA_STRING : Rf_mkCharCE(r.error, CE_UTF8));
        REAL(VECTOR_ELT(out, 13))[i] = NUM(r.gof_p_value);
    }
#undef NUM
    UNPROTECT(1);
    return set_names(out, N, names);
}

/* ---- registration ------------------------------------------------------------ */

static const R_CallMethodDef call_methods[] = {
    {"vh_engine_load", (DL_FUNC)&vh_engine_load, 1},
    {"vh_create", (DL_FUNC)&vh_create, 0},
    {"vh_destroy", (DL_FUNC)&vh_destroy, 1},
    {"vh_set_sample", (DL_FUNC)&vh_set_sample, 2},
    {"vh_set_module", (DL_FUNC)&vh_set_module, 2},
    {"vh_set_model", (DL_FUNC)&vh_set_model, 2},
    {"vh_set_label", (DL_FUNC)&vh_set_label, 2},
    {"vh_set_bootstrap", (DL_FUNC)&vh_set_bootstrap, 2},
    {"vh_set_threads", (DL_FUNC)&vh_set_threads, 2},
    {"vh_set_gof_bootstrap", (DL_FUNC)&vh_set_gof_bootstrap, 2},
    {"vh_set_p_value", (DL_FUNC)&vh_set_p_value, 2},
    {"vh_run_gof", (DL_FUNC)&vh_run_gof, 3},
    {"vh_get_gof", (DL_FUNC)&vh_get_gof, 1},
    {"vh_set_seed", (DL_FUNC)&vh_set_seed, 2},
    {"vh_set_sample_seed", (DL_FUNC)&vh_set_sample_seed, 3},
    {"vh_bh_adjust", (DL_FUNC)&vh_bh_adjust, 1},
    {"vh_shortest", (DL_FUNC)&vh_shortest, 1},
    {"vh_set_penalty", (DL_FUNC)&vh_set_penalty, 2},
    {"vh_fit", (DL_FUNC)&vh_fit, 1},
    {"vh_run_replicates", (DL_FUNC)&vh_run_replicates, 3},
    {"vh_get_replicates", (DL_FUNC)&vh_get_replicates, 3},
    {"vh_get_summary", (DL_FUNC)&vh_get_summary, 1},
    {"vh_get_fit", (DL_FUNC)&vh_get_fit, 2},
    {"vh_get_conclusion", (DL_FUNC)&vh_get_conclusion, 1},
    {"vh_get_verdict", (DL_FUNC)&vh_get_verdict, 1},
    {"vh_get_json", (DL_FUNC)&vh_get_json, 2},
    {"vh_set_bootstrap_auto", (DL_FUNC)&vh_set_bootstrap_auto, 2},
    {"vh_next_replicates", (DL_FUNC)&vh_next_replicates, 2},
    {"vh_get_p_value_info", (DL_FUNC)&vh_get_p_value_info, 1},
    {"vh_screen_create", (DL_FUNC)&vh_screen_create, 1},
    {"vh_screen_free", (DL_FUNC)&vh_screen_free, 1},
    {"vh_screen_add", (DL_FUNC)&vh_screen_add, 4},
    {"vh_screen_start", (DL_FUNC)&vh_screen_start, 1},
    {"vh_screen_wait", (DL_FUNC)&vh_screen_wait, 2},
    {"vh_screen_rows", (DL_FUNC)&vh_screen_rows, 1},
    {NULL, NULL, 0}};

void R_init_varnholt(DllInfo *dll) {
    R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}

void R_unload_varnholt(DllInfo *dll) {
    (void)dll;
    engines_close();
}
