/*
 * varnholt_fit.h - the analysis engine: fits of two-component normal
 * mixtures, the modes of each fit, and the likelihood-ratio test of one mode
 * against two with a parametric bootstrap.
 *
 * The engine reaches the varnholt module (varnholt.h) only through its nine
 * exports, loaded at run time; every log-likelihood it reports is the
 * module's.
 *
 * The shape of the interface:
 *   - an analysis is an opaque handle: create it, give it a sample and
 *     options through setters, run its stages, read its results, destroy it;
 *   - every call but vhf_destroy, vhf_message, vhf_status_name and
 *     vhf_version returns a status; on failure the handle keeps a one-line
 *     message (vhf_message) until its next call. Nothing is printed, nothing
 *     exits, and no C++ exception crosses this interface;
 *   - options are set before vhf_fit; setting one afterwards discards the
 *     fits and replicates, which must then be run again;
 *   - the stages are vhf_fit (the fits to the data) and
 *     vhf_run_replicates(begin, end) for any range of bootstrap replicates.
 *     Replicate i's sample depends only on the seed and on i, so any split of
 *     the replicates (threads, chunks, processes, machines) gives the same
 *     bits. A host draws progress and honours interrupts between chunks;
 *   - one handle is used by one thread at a time, except vhf_cancel, which
 *     any thread (or a signal handler) may call while a stage runs.
 *     Different handles are independent.
 */
#ifndef VARNHOLT_FIT_H
#define VARNHOLT_FIT_H

#include <stddef.h>
#include <stdint.h>

#define VHF_VERSION_MAJOR 1
#define VHF_VERSION_MINOR 0
#define VHF_VERSION_PATCH 0
#define VHF_STRINGIFY_(x) #x
#define VHF_STRINGIFY(x) VHF_STRINGIFY_(x)
#define VHF_VERSION_STRING                                                   \
    VHF_STRINGIFY(VHF_VERSION_MAJOR) "." VHF_STRINGIFY(VHF_VERSION_MINOR) "." \
        VHF_STRINGIFY(VHF_VERSION_PATCH)

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(VHF_BUILDING)
#    define VHF_API __declspec(dllexport)
#  else
#    define VHF_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define VHF_API __attribute__((visibility("default")))
#else
#  define VHF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vhf_analysis vhf_analysis;

typedef enum vhf_status {
    VHF_OK = 0,
    VHF_ERR_ARGUMENT = 1,    /* a null pointer, an option or range out of bounds */
    VHF_ERR_SAMPLE = 2,      /* the sample cannot be analysed (too small, constant,
                                not finite, spread out of range) */
    VHF_ERR_MODULE = 3,      /* the varnholt module cannot be loaded */
    VHF_ERR_STATE = 4,       /* a stage or result asked for before what it needs */
    VHF_ERR_NUMERIC = 5,     /* no fit with a finite log-likelihood */
    VHF_ERR_INTERRUPTED = 6, /* vhf_cancel stopped the stage */
    VHF_ERR_MEMORY = 7,      /* out of memory */
    VHF_ERR_INTERNAL = 8     /* anything else; the message says what */
} vhf_status;

/* Which fit to read. With the "equal" model, UNRESTRICTED and UNIMODAL are
 * the common-sigma fits of the test; with "unequal" they are the penalised
 * two-sigma fits. TWO_SIGMA is the penalised two-sigma fit in either case. */
typedef enum vhf_which {
    VHF_FIT_UNRESTRICTED = 0,
    VHF_FIT_UNIMODAL = 1,
    VHF_FIT_TWO_SIGMA = 2
} vhf_which;

/* The family a fit belongs to. BELOW and ABOVE are the unimodal mixtures with
 * the proportion below or above the two-mode interval. */
typedef enum vhf_family {
    VHF_FAMILY_UNRESTRICTED = 0,
    VHF_FAMILY_BELOW = 1,
    VHF_FAMILY_ABOVE = 2,
    VHF_FAMILY_TWO_SIGMA = 3,
    VHF_FAMILY_TWO_SIGMA_BELOW = 4,
    VHF_FAMILY_TWO_SIGMA_ABOVE = 5
} vhf_family;

/* A fitted mixture p N(mu1, sigma1^2) + (1 - p) N(mu2, sigma2^2). This
 * struct never changes; later fields come with a call of their own. */
typedef struct vhf_fit_info {
    int family;            /* a vhf_family */
    int two_sigmas;        /* 1 if sigma1 and sigma2 are free, 0 for a common sigma */
    int n_modes;           /* 1 or 2 */
    int n_antimodes;       /* n_modes - 1 */
    double p, mu1, mu2, sigma1, sigma2;
    double loglik;         /* the module's log-likelihood of the sample */
    double objective;      /* what was maximised: loglik, plus the variance
                              penalties for two sigmas */
    double balance;        /* 2 min(p, 1 - p), the module's palpha */
    double modes[2];       /* ascending; modes[1] is NaN with one mode */
    double antimodes[1];   /* NaN with one mode */
    /* The two-mode interval (p_lower, p_upper): the mixture has two modes
     * exactly when p lies inside it; 0.5 and 0.5 where no p gives two modes.
     * d = |mu1 - mu2| / (2 sigma), the half-separation, for a common sigma
     * (NaN for two sigmas). */
    double d, p_lower, p_upper;
    /* Standardised to N(0, 1) and N(b, a^2) on the component with the
     * smaller mean: the separation b, the ratio a, and mu0(a), the separation
     * at or below which every proportion gives one mode. */
    double b, a, mu0;
    long long evaluations; /* log-likelihood evaluations spent on this fit */
} vhf_fit_info;

/* The analysis as a whole. p_value is NaN until every replicate has been
 * computed, and with B = 0. When LR = 0 every replicate's LR* is at least
 * LR, so p = 1 exactly: no replicate is run, and p_value_without_replicates
 * says so. */
typedef struct vhf_summary {
    long long n;
    double mean, sd, min, max; /* sd with divisor n */
    double penalty;            /* the weight a_n of the variance penalty */
    double lr;                 /* 2 (objective unrestricted - objective unimodal) >= 0 */
    int bootstrap;             /* B */
    int replicates_done;       /* how many of the B are computed */
    int p_value_without_replicates; /* 1 when LR = 0 gave p = 1 outright */
    uint64_t seed;
    int exceedances;           /* replicates done with LR* >= LR */
    double p_value;            /* (1 + exceedances) / (B + 1); with vhf_set_p_value
                                  "asymptotic", 1/2 P(chi2_1 >= LR) */
    long long evaluations_fits;       /* log-likelihood evaluations of the data fits */
    long long evaluations_replicates; /* of the replicates done here */
} vhf_summary;

/* How well the unrestricted fit describes the sample: the Anderson-Darling
 * distance between the empirical and the fitted distribution, with a p-value
 * from a parametric bootstrap under the fit that refits every replicate.
 * p_value is NaN until all its replicates are done, and with none. */
typedef struct vhf_gof {
    double statistic;    /* A^2 */
    int bootstrap;       /* its replicates */
    int replicates_done;
    int exceedances;     /* replicates with A^2* >= A^2 */
    double p_value;      /* (1 + exceedances) / (bootstrap + 1) */
    double level;        /* a p-value at or below it gives the warning */
    int poor_fit;        /* 1 when p_value <= level */
} vhf_gof;

/* ---- screens ------------------------------------------------------------ */

/* The seed of one sample of a screen, from the screen's seed and the
 * sample's name (len bytes, any content): a sample's result depends on its
 * name and the seed only, not on the order of the samples, on the others
 * present, or on where it ran. */
VHF_API vhf_status vhf_sample_seed(uint64_t seed, const char *name, size_t len, uint64_t *out);

/* Benjamini-Hochberg adjusted p-values (q-values) of n p-values, in their
 * order: q_i = min over p_(j) >= p_i of n p_(j) / j, at most 1. A NaN p-value
 * (a sample not tested) is left out of n and gets a NaN q-value. */
VHF_API vhf_status vhf_bh_adjust(const double *p, size_t n, double *q);

/* ---- the handle ------------------------------------------------------- */

/* A new, empty analysis in *out (NULL and VHF_ERR_MEMORY if none can be made). */
VHF_API vhf_status vhf_create(vhf_analysis **out);
VHF_API void vhf_destroy(vhf_analysis *a);
/* The message of the last call on a that failed; "" after a success. Never NULL. */
VHF_API const char *vhf_message(const vhf_analysis *a);
/* "ok", "argument", "sample", ...: a short name for a status. Never NULL. */
VHF_API const char *vhf_status_name(vhf_status s);
VHF_API const char *vhf_version(void);

/* ---- options ------------------------------------------------------------ */

/* The sample: n finite values, n from 5 to INT_MAX, not all equal. Copied. */
VHF_API vhf_status vhf_set_sample(vhf_analysis *a, const double *x, int64_t n);
/* The varnholt module's file. NULL or "": $VARNHOLT_LIB, else the module next
 * to this engine's own file, else libvarnholt.so.1 from the loader's path. A
 * path is opened as given, never searched for. */
VHF_API vhf_status vhf_set_module(vhf_analysis *a, const char *path);
/* The model tested: "unequal" (two sigmas, penalised; the default) or
 * "equal" (one common sigma). */
VHF_API vhf_status vhf_set_model(vhf_analysis *a, const char *model);
/* Bootstrap replicates B, from 0 (no test) to 10,000,000. Default 999. */
VHF_API vhf_status vhf_set_bootstrap(vhf_analysis *a, int B);
/* Replicates of the goodness-of-fit check, from 0 (none) to 10,000,000.
 * Default 0: the check is run only on request. */
VHF_API vhf_status vhf_set_gof_bootstrap(vhf_analysis *a, int G);
/* The seed of the replicates' random streams. Default 1990. */
VHF_API vhf_status vhf_set_seed(vhf_analysis *a, uint64_t seed);
/* Threads for the stages, 1 to 4096; 0 (the default) is every usable core.
 * The results do not depend on it. */
VHF_API vhf_status vhf_set_threads(vhf_analysis *a, int threads);
/* The number of threads the stages use: the one set, or the usable cores. */
VHF_API vhf_status vhf_get_threads(const vhf_analysis *a, int *threads);
/* The weight a_n > 0 of the variance penalty of the two-sigma fits (finite).
 * Default 1 / sqrt(n). */
VHF_API vhf_status vhf_set_penalty(vhf_analysis *a, double a_n);
/* Which p-value the summary, the conclusion and the JSON give: "bootstrap"
 * (the default: (1 + exceedances) / (B + 1), once every replicate is done)
 * or "asymptotic": the boundary limit 1/2 chi2(0) + 1/2 chi2(1) of LR,
 * p = 1/2 P(chi2_1 >= LR) for LR > 0 and p = 1 at LR = 0, available right
 * after vhf_fit and whatever the replicates. The JSON then says
 * "p_value_method": "asymptotic". The fits do not depend on it. */
VHF_API vhf_status vhf_set_p_value(vhf_analysis *a, const char *method);
/* The name the JSON gives as "source". Default "sample". */
VHF_API vhf_status vhf_set_label(vhf_analysis *a, const char *label);

/* ---- stages ------------------------------------------------------------- */

/* The fits to the data. Needs a sample. */
VHF_API vhf_status vhf_fit(vhf_analysis *a);
/* LR* of replicates begin <= i < end (0 <= begin <= end <= B). Needs vhf_fit.
 * A range done before is not done again. */
VHF_API vhf_status vhf_run_replicates(vhf_analysis *a, int begin, int end);
/* Copies LR* of replicates [begin, end) to out (end - begin doubles); NaN for
 * a replicate not yet computed. */
VHF_API vhf_status vhf_get_replicates(const vhf_analysis *a, int begin, int end, double *out);
/* Takes LR* of replicates [begin, end) computed elsewhere, by another handle
 * with the same sample and options (another process or machine). Values
 * must be >= 0 or NaN (not computed). Needs vhf_fit. */
VHF_API vhf_status vhf_put_replicates(vhf_analysis *a, int begin, int end, const double *lr);
/* The goodness-of-fit replicates begin <= j < end (0 <= begin <= end <= G),
 * as vhf_run_replicates for the test's. Needs vhf_fit. */
VHF_API vhf_status vhf_run_gof(vhf_analysis *a, int begin, int end);
/* Asks the running stage of a to stop; it returns VHF_ERR_INTERRUPTED at the
 * next replicate. Safe from any thread and from a signal handler. The
 * request is cleared when the next stage starts. */
VHF_API void vhf_cancel(vhf_analysis *a);

/* ---- results ------------------------------------------------------------ */

VHF_API vhf_status vhf_get_summary(const vhf_analysis *a, vhf_summary *out);
/* which: a vhf_which (an int, so that any value a caller passes is defined
 * behaviour and a value out of range is VHF_ERR_ARGUMENT). */
VHF_API vhf_status vhf_get_fit(const vhf_analysis *a, int which, vhf_fit_info *out);
VHF_API vhf_status vhf_get_gof(const vhf_analysis *a, vhf_gof *out);
/* The goodness-of-fit's sentence when the fit is poor, else NULL. Valid
 * until the next call on a. */
VHF_API vhf_status vhf_get_gof_warning(vhf_analysis *a, const char **out);
/* The conclusion in one sentence. Valid until the next call on a. */
VHF_API vhf_status vhf_get_conclusion(vhf_analysis *a, const char **out);
/* The verdict, decided by one rule from the p-value and the fits: "two modes"
 * (p <= 0.05, the second mode carried by at least 10 observations and 1 %
 * of the weight, and the fitted density dipping by at least 10 % between
 * the modes, and, unless the dip is deeper than 70 %, the fit expecting at
 * most 5 observations beyond either end of the sample), "fragile" (p <= 0.05, but the second mode rests on fewer,
 * is a shoulder, or the fit overruns the sample's ends),
 * "no evidence" (p > 0.05, or the unrestricted fit is unimodal) or
 * "no p-value" (no bootstrap, or not complete). A static string. */
VHF_API vhf_status vhf_get_verdict(const vhf_analysis *a, const char **out);
/* The whole result as one JSON object (the command line's --json); indent < 0
 * gives one line. Valid until the next call on a. */
VHF_API vhf_status vhf_get_json(vhf_analysis *a, int indent, const char **out);

#ifdef __cplusplus
}
#endif

#endif /* VARNHOLT_FIT_H */
