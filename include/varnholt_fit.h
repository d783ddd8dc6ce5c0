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
 *   - every call returns a status but those that destroy, cancel or name
 *     something (vhf_destroy, vhf_cancel, vhf_message, vhf_status_name,
 *     vhf_version, vhf_version_numbers, vhf_level, vhf_struct_size and the
 *     *_name calls); on failure the handle keeps a one-line message
 *     (vhf_message) until its next call. Nothing is printed, nothing exits,
 *     and no C++ exception crosses this interface;
 *   - "Returns:" after a call lists the statuses it can give besides
 *     VHF_OK. Besides those, every call on a handle gives VHF_ERR_ARGUMENT
 *     for a null handle, VHF_ERR_BUSY while another thread's call on the
 *     handle runs, and VHF_ERR_MEMORY or VHF_ERR_INTERNAL (with the message)
 *     should the engine run out of memory or fail in a way it does not
 *     foresee;
 *   - options are set before vhf_fit. A setter called after it keeps what
 *     the option does not change and discards the rest, as its comment says
 *     ("After vhf_fit:"); a result whose fits were discarded answers
 *     VHF_ERR_STATE until vhf_fit runs again;
 *   - the stages are vhf_fit (the fits to the data), vhf_run_test (every
 *     bootstrap replicate the p-value needs) or vhf_run_replicates(begin,
 *     end) for any range of them, and vhf_run_gof_all (every goodness-of-fit
 *     replicate) or vhf_run_gof(begin, end). Replicate i's sample
 *     depends only on the seed and on i, so any split of the replicates
 *     (threads, chunks, processes, machines) gives the same bits. A host runs
 *     a stage on a thread of its own and draws progress (vhf_get_progress)
 *     and takes interrupts (vhf_cancel) from another;
 *   - one handle is used by one thread at a time, except vhf_cancel, which
 *     any thread (or a signal handler) may call while a stage runs, and
 *     vhf_get_progress, which any thread may call. Any other call on a
 *     handle while another thread's call on it runs is refused with
 *     VHF_ERR_BUSY (and vhf_message says the handle is busy while that call
 *     runs); it does not wait and changes nothing. vhf_destroy must not race
 *     another call. Different handles are independent. The same holds for
 *     a screen (vhf_screen_cancel for vhf_cancel).
 *
 * Version 1.0 of this interface is frozen: no call, status, enum value,
 * macro or struct field of it changes meaning or goes. What may still grow,
 * in a later minor version: new calls, new statuses and enum values appended
 * after the last, new limits and struct numbers, and vhf_screen_row, the one
 * struct that grows (by fields appended at its end; its size field says which
 * a caller knows). A caller checks the version at load (vhf_version_numbers,
 * VHF_VERSION_NUMBER) and treats an unknown status as a failure.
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
/* The version as one number to compare at compile time, major * 10000 +
 * minor * 100 + patch: 10000 for 1.0.0 (#if VHF_VERSION_NUMBER >= 10100 for
 * a call of 1.1). */
#define VHF_VERSION_NUMBER \
    (VHF_VERSION_MAJOR * 10000 + VHF_VERSION_MINOR * 100 + VHF_VERSION_PATCH)

/* Limits and defaults of the analysis, the same numbers vhf_get_limit gives
 * at run time (a host that loads the engine dynamically asks it rather than
 * trusting a copy). */
#define VHF_MIN_SAMPLE 5                /* the fewest values an analysis takes */
#define VHF_MAX_SAMPLE 2147483647LL     /* the most (INT_MAX: the module's count is an int) */
#define VHF_MAX_REPLICATES 10000000     /* the most replicates of any kind (B, the cap, G) */
#define VHF_MAX_THREADS 4096            /* the most threads vhf_set_threads takes */
#define VHF_MAX_INDENT 64               /* the widest indent of vhf_get_json */
#define VHF_DEFAULT_BOOTSTRAP 999       /* B when none is set */
#define VHF_DEFAULT_AUTO_CAP 1999       /* the cap of vhf_set_bootstrap_auto(a, 0) */
#define VHF_AUTO_HITS 10                /* replicates reaching LR that stop the sequential bootstrap */
#define VHF_AUTO_TAIL_MIN 200           /* the cap from which a sequential p-value may come from a tail fit */
#define VHF_TAIL_FLOOR_FACTOR 20        /* a tail of N replicates gives p-values down to
                                           1 / (20 (N + 1)); below, that value as a bound */
#define VHF_EXP_TAIL_FLOOR 1e-12        /* the exponential tail (VHF_P_EXP_TAIL) gives p-values
                                           down to this; below, this value as a bound */
#define VHF_DEFAULT_SEED 1990           /* the seed when none is set */
#define VHF_DEFAULT_GOF_BOOTSTRAP 0     /* goodness-of-fit replicates when none are set
                                           and the test runs replicates */
#define VHF_DEFAULT_GOF_LR_ZERO 999     /* goodness-of-fit replicates when none are set
                                           and the bootstrap test needs none (LR = 0) */
#define VHF_DEFAULT_GOF_MAX_SAMPLE 10000 /* ... and the sample has at most this many values */
/* The significance level of the verdict: "two modes" or "fragile" at a
 * p-value (a screen's q-value) at or below it. */
#define VHF_LEVEL 0.05
/* A goodness-of-fit p-value at or below it gives the warning (vhf_gof.level). */
#define VHF_GOF_LEVEL 0.01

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
    VHF_ERR_STATE = 4,       /* a stage or result asked for before what it needs
                                (too early, or after what discarded it) */
    VHF_ERR_NUMERIC = 5,     /* no fit with a finite log-likelihood */
    VHF_ERR_INTERRUPTED = 6, /* vhf_cancel stopped the stage */
    VHF_ERR_MEMORY = 7,      /* out of memory */
    VHF_ERR_INTERNAL = 8,    /* anything else; the message says what */
    VHF_ERR_BUSY = 9         /* another thread's call on the handle runs: try
                                again once it has returned */
} vhf_status;

/* What vhf_get_limit reports: the macros above, by number. */
typedef enum vhf_limit {
    VHF_LIMIT_MIN_SAMPLE = 0,
    VHF_LIMIT_MAX_SAMPLE = 1,
    VHF_LIMIT_MAX_REPLICATES = 2,
    VHF_LIMIT_MAX_THREADS = 3,
    VHF_LIMIT_MAX_INDENT = 4,
    VHF_LIMIT_DEFAULT_BOOTSTRAP = 5,
    VHF_LIMIT_DEFAULT_AUTO_CAP = 6,
    VHF_LIMIT_AUTO_HITS = 7,
    VHF_LIMIT_DEFAULT_SEED = 8,
    VHF_LIMIT_DEFAULT_GOF_BOOTSTRAP = 9,
    VHF_LIMIT_AUTO_TAIL_MIN = 10,
    VHF_LIMIT_DEFAULT_GOF_LR_ZERO = 11,
    VHF_LIMIT_DEFAULT_GOF_MAX_SAMPLE = 12
} vhf_limit;

/* The public structs, by number, for vhf_struct_size. */
typedef enum vhf_struct {
    VHF_STRUCT_FIT_INFO = 0,
    VHF_STRUCT_SUMMARY = 1,
    VHF_STRUCT_P_VALUE_INFO = 2,
    VHF_STRUCT_GOF = 3,
    VHF_STRUCT_SCREEN_ROW = 4,
    VHF_STRUCT_VERDICT_INFO = 5
} vhf_struct;

/* Why a verdict is what it is: each reason belongs to one verdict
 * (vhf_reason_verdict). The rule that picks one, its thresholds and its
 * words are the engine's alone (vhf_get_verdict_info gives them for an
 * analysis, vhf_screen_row's reason for a screen's sample). */
typedef enum vhf_reason {
    VHF_REASON_NONE = 0,             /* no verdict: a screen's sample not analysed */
    VHF_REASON_STURDY = 1,           /* "two modes": significant, and the second mode sturdy */
    VHF_REASON_FEW_OBSERVATIONS = 2, /* "fragile": few observations beyond the antimode */
    VHF_REASON_SMALL_WEIGHT = 3,     /* "fragile": the second mode's component a tiny share */
    VHF_REASON_SHOULDER = 4,         /* "fragile": the density hardly dips between the modes */
    VHF_REASON_PAST_ENDS = 5,        /* "fragile": the fit runs past the sample's ends */
    VHF_REASON_NOT_SIGNIFICANT = 6,  /* "no evidence": p (a screen's q) above the level */
    VHF_REASON_UNIMODAL_FIT = 7,     /* "no evidence": the unrestricted fit has one mode */
    VHF_REASON_NO_TEST = 8,          /* "no p-value": no p-value asked for (B = 0) */
    VHF_REASON_INCOMPLETE = 9        /* "no p-value": replicates still to be run */
} vhf_reason;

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

/* The structs below never change (but vhf_screen_row, which grows at its
 * end): a later field comes with a call of its own. Their layout has no implicit padding on 64-bit platforms (the
 * reserved fields fill what a compiler would pad, and are 0); a host that
 * mirrors one (ctypes, a foreign-function layer) checks its mirror's size
 * against vhf_struct_size at load. */

/* A fitted mixture p N(mu1, sigma1^2) + (1 - p) N(mu2, sigma2^2). */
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
 * LR, so p = 1 exactly: no replicate is run, p_value_without_replicates
 * says so, and replicates_done and exceedances are 0. */
typedef struct vhf_summary {
    long long n;
    double mean, sd, min, max; /* sd with divisor n */
    double penalty;            /* the weight a_n of the variance penalty */
    double lr;                 /* 2 (objective unrestricted - objective unimodal) >= 0 */
    int bootstrap;             /* B; 0 with the asymptotic p-value */
    int replicates_done;       /* how many of the B are computed */
    int p_value_without_replicates; /* 1 when LR = 0 gave p = 1 outright */
    int reserved0;
    uint64_t seed;
    int exceedances;           /* replicates the p-value rests on with LR* >= LR */
    int reserved1;
    double p_value;            /* (1 + exceedances) / (B + 1); with
                                  vhf_set_p_value_method "asymptotic", 1/2 P(chi2_1 >= LR); with
                                  vhf_set_bootstrap_auto, the sequential one
                                  (vhf_get_p_value_info says how it was obtained) */
    long long evaluations_fits;       /* log-likelihood evaluations of the data fits */
    long long evaluations_replicates; /* of the replicates done here */
} vhf_summary;

/* How a p-value was obtained. */
typedef enum vhf_p_method {
    VHF_P_NONE = 0,       /* none yet: no test (B = 0), or replicates still needed */
    VHF_P_BOOTSTRAP = 1,  /* (1 + k) / (B + 1): k of a fixed B replicates reach LR */
    VHF_P_SEQUENTIAL = 2, /* stopped early (Besag and Clifford): h / L when the h-th
                             replicate to reach LR is the L-th, else (1 + k) / (N + 1)
                             at the cap N */
    VHF_P_TAIL = 3,       /* at the cap with fewer than h reaching LR: a generalized
                             Pareto tail fitted to the largest LR*, down to
                             1 / (VHF_TAIL_FLOOR_FACTOR (N + 1)) */
    VHF_P_ASYMPTOTIC = 4, /* 1/2 P(chi2_1 >= LR) */
    VHF_P_LR_ZERO = 5,    /* LR = 0: p = 1 exactly, without replicates */
    VHF_P_BOUND = 6,      /* a bound, p < p_value: the tail puts the p-value below
                             what it supports as an estimate, 1 / (VHF_TAIL_FLOOR_FACTOR
                             (N + 1)) for the generalized Pareto tail, VHF_EXP_TAIL_FLOOR
                             for the exponential one; p_value is that bound (what the
                             q-values use) */
    VHF_P_EXP_TAIL = 7    /* at the cap with fewer than h reaching LR, where the largest
                             LR* are no heavier than an exponential tail of a mean excess
                             on a fixed ladder (2, 3, 4.5, ...; 2 is the limit law's): that
                             exponential beyond the anchor, down to VHF_EXP_TAIL_FLOOR */
} vhf_p_method;

/* The p-value and how it was obtained. */
typedef struct vhf_p_value_info {
    int method;          /* a vhf_p_method */
    int settled;         /* 1 once no further replicate changes it */
    int replicates;      /* the replicates it rests on (the first ones, in index order) */
    int exceedances;     /* of those, LR* >= LR */
    double p_value;      /* NaN until settled */
    /* VHF_P_TAIL, VHF_P_EXP_TAIL and VHF_P_BOUND: the LR* above the threshold among the
     * replicates used, and the distribution of their excesses over it: generalized Pareto
     * (scale, shape >= 0), or for VHF_P_EXP_TAIL (and a bound below its floor) exponential
     * (scale the ladder's mean excess, shape 0). Zero otherwise. */
    int tail_count;
    int reserved0;
    double tail_threshold, tail_scale, tail_shape;
} vhf_p_value_info;

/* How well the unrestricted fit describes the sample: the Anderson-Darling
 * distance between the empirical and the fitted distribution, with a p-value
 * from a parametric bootstrap under the fit that refits every replicate.
 * p_value is NaN until all its replicates are done, and with none. */
typedef struct vhf_gof {
    double statistic;    /* A^2 */
    int bootstrap;       /* its replicates */
    int replicates_done;
    int exceedances;     /* replicates with A^2* >= A^2 */
    int reserved0;
    double p_value;      /* (1 + exceedances) / (bootstrap + 1) */
    double level;        /* a p-value at or below it gives the warning (VHF_GOF_LEVEL) */
    int poor_fit;        /* 1 when p_value <= level */
    int reserved1;
} vhf_gof;

/* ---- screens ------------------------------------------------------------ */

/* The seed of one sample of a screen, from the screen's seed and the
 * sample's name (len bytes, any content): a sample's result depends on its
 * name and the seed only, not on the order of the samples, on the others
 * present, or on where it ran. */
VHF_API vhf_status vhf_sample_seed(uint64_t seed, const char *name, size_t len, uint64_t *out);
/* Returns: VHF_ERR_ARGUMENT (out NULL, or name NULL with len > 0). */

/* Benjamini-Hochberg adjusted p-values (q-values) of n p-values, in their
 * order: q_i = min over p_(j) >= p_i of n p_(j) / j, at most 1. A NaN p-value
 * (a sample not tested) is left out of n and gets a NaN q-value. */
VHF_API vhf_status vhf_bh_adjust(const double *p, size_t n, double *q);
/* Returns: VHF_ERR_ARGUMENT (p or q NULL with n > 0, a p-value outside
 * [0, 1]), VHF_ERR_MEMORY. */

/* The verdict on a sample, the one rule of the single test and the screen,
 * from the p-value of a single test or the q-value of a sample in a screen
 * (p_or_q), the unrestricted fit's number of modes and whether its second
 * mode is fragile (vhf_screen_row's fragile; vhf_get_verdict decides it for
 * an analysis): "no evidence" when n_modes < 2 (LR = 0, p = 1) or p_or_q >
 * 0.05, "no p-value" when p_or_q is NaN, "fragile" when p_or_q <= 0.05 and
 * fragile is not 0, "two modes" otherwise (0.05 is VHF_LEVEL). Never NULL. */
VHF_API const char *vhf_verdict(double p_or_q, int n_modes, int fragile);

/* A screen: many samples, a row each, run by the engine on its own threads.
 * Create it from an analysis handle that carries the options (module,
 * model, vhf_set_bootstrap or vhf_set_bootstrap_auto, goodness-of-fit
 * replicates, seed, threads, penalty; its sample and label are not used;
 * with neither bootstrap call, a screen's default is the sequential
 * bootstrap of vhf_set_bootstrap_auto(options, 0)),
 * add the samples, start it, wait for it (drawing progress between waits),
 * read the rows. Each sample is analysed with the seed vhf_sample_seed(seed,
 * name), so its row depends on its name, its values and the options only:
 * not on the order of the samples, the others present, the threads or the
 * machine. The q-values are vhf_bh_adjust over the samples tested, the
 * verdicts vhf_verdict of the q-values (with each row's n_modes and fragile). Like an analysis, a screen is used
 * by one thread at a time, except vhf_screen_cancel. */
typedef struct vhf_screen vhf_screen;

/* One row of a screen. Strings are valid until the screen is destroyed.
 *
 * The row grows: later versions append fields at its end, never elsewhere.
 * Its first field, size, is sizeof the caller's own struct, set by the
 * caller before vhf_screen_get_row or vhf_screen_put_row: the engine reads
 * and writes only the first min(size, its own sizeof) bytes, so a caller
 * built against an older header gets and gives the fields it knows (a row
 * put with fewer fields has the rest as a row not analysed has them: NaN, 0
 * or ""), and one built against a newer header finds size lowered to the
 * engine's by vhf_screen_get_row and the fields past it untouched. A size
 * below VHF_SCREEN_ROW_SIZE_1_0 (the row of version 1.0) is VHF_ERR_ARGUMENT.
 * vhf_struct_size(VHF_STRUCT_SCREEN_ROW) is this library's size. */
typedef struct vhf_screen_row {
    size_t size;             /* sizeof the caller's struct (see above) */
    const char *name;        /* the sample's name, name_len bytes (any content) */
    size_t name_len;
    int status;              /* VHF_OK when analysed; else why not (the sample's
                                VHF_ERR_SAMPLE or VHF_ERR_NUMERIC, or the error
                                the host gave when adding it) */
    int reserved0;
    const char *error;       /* "" when analysed */
    long long n;             /* the values analysed; -1 when not counted */
    double lr, p_value, q_value;
    int p_method;            /* a vhf_p_method */
    int replicates;          /* the replicates the p-value rests on */
    int n_modes;             /* of the unrestricted fit; 0 with no fit */
    int reserved1;
    double modes[2];         /* ascending; NaN where absent */
    double antimode;         /* NaN with one mode */
    /* The fitted mass on the side of the antimode of the lower of the two
     * modes (the smaller peak of the density): the share of the sample the
     * second population holds. NaN with one mode. */
    double minor_proportion;
    double gof_p_value;      /* NaN unless goodness-of-fit replicates were asked for */
    const char *verdict;     /* vhf_verdict of q_value; "" on an error row */
    /* 1 when the unrestricted fit's second mode is fragile (one of the
     * fragile reasons holds: fragile_reason says which); 0 otherwise and
     * with one mode. */
    int fragile;
    int reserved2;
    /* Fields of later versions go here, at the end. */
    double dip;              /* Hartigan's dip of the sample (vhf_get_dip); NaN on an error row */
    double dip_p_value;      /* its p-value, at least VHF_DIP_P_FLOOR; NaN on an error row */
    /* Why the verdict is what it is (a vhf_reason; VHF_REASON_NONE on an
     * error row). Given by the screen, like verdict; ignored by
     * vhf_screen_put_row. */
    int reason;
    /* Which condition makes the second mode fragile (a fragile vhf_reason,
     * the first of them that holds), VHF_REASON_NONE when fragile is 0:
     * as fragile, a property of the fit whatever the q-value. A row put by a
     * caller of 1.0 has none: a fragile one keeps its verdict, and its
     * reason is VHF_REASON_NONE. */
    int fragile_reason;
} vhf_screen_row;

/* The size of vhf_screen_row in version 1.0: the fields from size to
 * reserved2 (144 bytes on 64-bit platforms). */
#define VHF_SCREEN_ROW_SIZE_1_0 (offsetof(vhf_screen_row, reserved2) + sizeof(int))

/* The screen's calls return a status as the analysis's do: VHF_ERR_ARGUMENT
 * for a null screen, VHF_ERR_BUSY while another thread's call on the screen
 * runs (two threads in vhf_screen_wait, say), VHF_ERR_MEMORY or
 * VHF_ERR_INTERNAL should the engine fail unforeseen, and the others each
 * call lists. */
/* Returns: VHF_ERR_ARGUMENT (out or options NULL), VHF_ERR_MEMORY. */
VHF_API vhf_status vhf_screen_create(const vhf_analysis *options, vhf_screen **out);
/* Destroys s. A running screen is cancelled first (vhf_screen_cancel), so
 * this returns within the cancel's latency, not after the samples running.
 * It must not race another call on s. */
VHF_API void vhf_screen_destroy(vhf_screen *s);
/* The message of the last call on s that failed; "" after a success; as
 * vhf_message while another thread's call on s runs. Never NULL. */
VHF_API const char *vhf_screen_message(const vhf_screen *s);
/* Adds a sample: its name (len bytes) and n values, copied. With error not
 * NULL the sample is one the host could not read (x and n are ignored; n < 0
 * leaves the row's n at -1, else it is the count the host read): the row
 * carries the error. Names need not differ, but two samples of one name get
 * one seed. Before vhf_screen_start only.
 * Returns: VHF_ERR_ARGUMENT (name NULL with len > 0; with error NULL, n < 0
 * or x NULL with n > 0), VHF_ERR_STATE (started). */
VHF_API vhf_status vhf_screen_add(vhf_screen *s, const char *name, size_t len, const double *x,
                                  int64_t n, const char *error);
/* Adds a row analysed elsewhere: another screen's vhf_screen_get_row, made
 * with the same options (another process or machine, as a Dask task is).
 * Its name, status, error and numbers are taken as they are and it is not
 * analysed again; its q_value and verdict are ignored: the screen gives
 * them, and its count and summary line, over all its rows, as it does for
 * the samples it runs. So a screen split over machines ends in one screen
 * of the rows. The strings are copied; row->size says how much of the row
 * the caller has (vhf_screen_row). Before vhf_screen_start only.
 * A row that no analysis can give is refused, so that it cannot enter the
 * q-values of the others: an error row (status not VHF_OK) carries no
 * p-value (p_value NaN: an error row's numbers never enter the q-values);
 * an analysed row (VHF_OK) has n >= VHF_MIN_SAMPLE, a finite LR >= 0,
 * n_modes 1 or 2, fragile 0 or 1 (1 only with two
 * modes), replicates >= 0, a p-value in [0, 1] or NaN, and a p_method that
 * names how it was obtained (VHF_P_NONE exactly when the p-value is NaN;
 * VHF_P_LR_ZERO with LR = 0 and p = 1).
 * Returns: VHF_ERR_ARGUMENT (row NULL, row->size below
 * VHF_SCREEN_ROW_SIZE_1_0, its name NULL with name_len > 0, a status that is
 * none, a row as above that no analysis gives; the message says which
 * field), VHF_ERR_STATE (started). */
VHF_API vhf_status vhf_screen_put_row(vhf_screen *s, const vhf_screen_row *row);
/* Starts the samples on the threads of the options (all usable cores by
 * default) and returns at once.
 * Returns: VHF_ERR_STATE (started already), VHF_ERR_MODULE (the options'
 * module cannot be loaded), VHF_ERR_MEMORY (no thread can be started). */
VHF_API vhf_status vhf_screen_start(vhf_screen *s);
/* Waits up to ms milliseconds (0: only looks) for the screen to finish.
 * *done: the samples finished so far; *finished: 1 once every row is made
 * (or the screen has stopped). VHF_OK while it runs and once it is done;
 * VHF_ERR_INTERRUPTED once a cancelled screen has stopped; a failure that is
 * no sample's own (the module cannot be loaded, memory) stops the screen
 * and is returned with its message. One thread waits at a time: a second
 * thread's wait is VHF_ERR_BUSY.
 * Returns: VHF_ERR_STATE (not started), VHF_ERR_INTERRUPTED, and once
 * finished the status that stopped it (VHF_ERR_MODULE, VHF_ERR_MEMORY,
 * VHF_ERR_INTERNAL, ...). */
VHF_API vhf_status vhf_screen_wait(vhf_screen *s, int ms, size_t *done, int *finished);
/* Asks the screen to stop: the running analyses stop at the next evaluation
 * of a search (within a second, in their data fits too). Safe from any
 * thread and from a signal handler. A cancel before vhf_screen_start is
 * kept: the screen then stops at once (vhf_screen_wait gives
 * VHF_ERR_INTERRUPTED). Once every row is made (vhf_screen_wait has said
 * finished with VHF_OK) it does nothing: the rows and the summary stay. */
VHF_API void vhf_screen_cancel(vhf_screen *s);
/* The samples added. Returns: VHF_ERR_ARGUMENT (n NULL). */
VHF_API vhf_status vhf_screen_size(const vhf_screen *s, size_t *n);
/* Row i (in the order the samples were added), once the screen is done.
 * out->size is the caller's sizeof(vhf_screen_row), set before the call:
 * the first min(out->size, this library's) bytes are written, size among
 * them (set to the smaller of the two), the rest left alone.
 * Returns: VHF_ERR_ARGUMENT (out NULL, out->size below
 * VHF_SCREEN_ROW_SIZE_1_0, i out of range), VHF_ERR_STATE (not done: not
 * finished, cancelled or stopped by a failure). */
VHF_API vhf_status vhf_screen_get_row(const vhf_screen *s, size_t i, vhf_screen_row *out);
/* How many rows have the verdict `verdict`: "two modes", "fragile", "no
 * evidence" or "no p-value" (vhf_verdict's names), or "" for the rows of
 * samples not analysed (an error). Once the screen is done.
 * Returns: VHF_ERR_ARGUMENT (verdict or out NULL, a verdict that is none of
 * those), VHF_ERR_STATE (not done, as vhf_screen_get_row). */
VHF_API vhf_status vhf_screen_count(const vhf_screen *s, const char *verdict, size_t *out);
/* The screen's summary in one line, as the hosts print it:
 *   "M samples: T tested, R refused, K at q <= 0.05"
 * with " (F of them fragile)" when F > 0, ", U not tested (B = 0)" added
 * when samples were analysed without a p-value, and "1 sample" for one. T
 * counts the rows with a p-value, R the rows of samples not analysed, K the
 * rows at the level, whose verdict is "two modes" or "fragile", F those
 * "fragile" (vhf_screen_count). Valid until s is destroyed. Once the screen
 * is done.
 * Returns: VHF_ERR_ARGUMENT (out NULL), VHF_ERR_STATE (not done). */
VHF_API vhf_status vhf_screen_get_summary(const vhf_screen *s, const char **out);

/* ---- the handle ------------------------------------------------------- */

/* A new, empty analysis in *out (NULL and VHF_ERR_MEMORY if none can be made).
 * Returns: VHF_ERR_ARGUMENT (out NULL), VHF_ERR_MEMORY. */
VHF_API vhf_status vhf_create(vhf_analysis **out);
VHF_API void vhf_destroy(vhf_analysis *a);
/* The message of the last call on a that failed; "" after a success. While
 * a call runs on another thread, a sentence saying a is busy; a call refused
 * with VHF_ERR_BUSY leaves the message alone, so once the running call has
 * returned this gives what that call left. Never NULL. */
VHF_API const char *vhf_message(const vhf_analysis *a);
/* "ok", "argument", "sample", ...: a short name for a status; "unknown" for
 * a value that is none. An int, so that any value a caller passes is defined
 * behaviour (a vhf_status converts to it). Never NULL. */
VHF_API const char *vhf_status_name(int s);
/* "1.0.0": the version the library was built with. Never NULL. */
VHF_API const char *vhf_version(void);
/* The same as numbers; a NULL pointer is skipped. A host checks at load that
 * the major equals the one it was written for and the minor is at least the
 * one it needs (the calls it uses arrived by then). */
VHF_API void vhf_version_numbers(int *major, int *minor, int *patch);
/* A limit or default of the analysis (a vhf_limit, as an int so that any
 * value is defined behaviour): the VHF_MIN_SAMPLE, VHF_MAX_... and
 * VHF_DEFAULT_... macros, as this library enforces them.
 * Returns: VHF_ERR_ARGUMENT (out NULL, or which is no vhf_limit). */
VHF_API vhf_status vhf_get_limit(int which, long long *out);
/* VHF_LEVEL: the significance level of the verdict. */
VHF_API double vhf_level(void);
/* sizeof the struct `which` (a vhf_struct) in this library; 0 for a value
 * that is none. */
VHF_API size_t vhf_struct_size(int which);
/* The name of a vhf_family as the results give it ("unrestricted",
 * "below", "above", "two_sigma", "two_sigma_below", "two_sigma_above");
 * "unknown" for a value that is none. Never NULL. */
VHF_API const char *vhf_family_name(int family);
/* The models vhf_set_model takes, i = 0, 1, ...: "equal", "unequal"; NULL
 * past the last. */
VHF_API const char *vhf_model_name(int i);
/* The model of an analysis without vhf_set_model: "unequal". Never NULL. */
VHF_API const char *vhf_default_model(void);

/* ---- options ------------------------------------------------------------ */

/* The sample: n finite values, n from 5 to INT_MAX, not all equal. Copied
 * and analysed in ascending order (-0 before +0), so that the results depend
 * on the values only, not on their order; a large sample is sorted on the
 * threads set by vhf_set_threads before this call (every usable core by
 * default).
 * Returns: VHF_ERR_ARGUMENT (n < 0, x NULL with n > 0), VHF_ERR_SAMPLE
 * (empty, fewer than VHF_MIN_SAMPLE, more than VHF_MAX_SAMPLE, a value not
 * finite, all values equal: the message says which).
 * After vhf_fit: discards the fits and every replicate (a failed call keeps
 * them). */
VHF_API vhf_status vhf_set_sample(vhf_analysis *a, const double *x, int64_t n);
/* The varnholt module's file. NULL or "": $VARNHOLT_LIB, else the module next
 * to this engine's own file, else libvarnholt.so.1 from the loader's path. A
 * path is opened as given, never searched for. It is loaded by the first
 * stage, whose VHF_ERR_MODULE says when it cannot be. Returns: only the
 * general statuses. After vhf_fit: another path (or the module not loaded
 * yet) discards the fits and every replicate; the path in force, nothing. */
VHF_API vhf_status vhf_set_module(vhf_analysis *a, const char *path);
/* The model tested: "unequal" (two sigmas, penalised; the default) or
 * "equal" (one common sigma); vhf_model_name lists them.
 * Returns: VHF_ERR_ARGUMENT (NULL, or no model of that name).
 * After vhf_fit: another model discards the fits and every replicate; the
 * model in force, nothing. */
VHF_API vhf_status vhf_set_model(vhf_analysis *a, const char *model);
/* The model in force, the default included: a static string.
 * Returns: VHF_ERR_ARGUMENT (out NULL). */
VHF_API vhf_status vhf_get_model(const vhf_analysis *a, const char **out);
/* Bootstrap replicates B, from 0 (no test) to VHF_MAX_REPLICATES. Default
 * VHF_DEFAULT_BOOTSTRAP (999). Returns: VHF_ERR_ARGUMENT (out of range).
 * After vhf_fit: keeps the fits, the goodness of fit and the test's
 * replicates below the new B (replicate i does not depend on B); those at
 * or past it go, and the p-value is that of the new B (NaN until its
 * replicates are done). */
VHF_API vhf_status vhf_set_bootstrap(vhf_analysis *a, int B);
/* A sequential bootstrap: replicates run in index order until 10 of them
 * reach LR, at most cap (1 to 10,000,000; 0: 1999). The p-value is 10 / L
 * when the 10th is the L-th replicate (Besag and Clifford 1991); at the cap
 * with fewer than 10, (1 + k) / (cap + 1), or from cap >= 200 on an estimate
 * from a generalized Pareto tail fitted to the largest LR* (Knijnenburg et
 * al. 2009). So samples far from significance take a few dozen replicates,
 * samples with small p-values the cap, and p-values below 1 / (cap + 1) are
 * reached. It decides from the first replicates in index order only: any
 * split of the work gives the same bits. B (vhf_get_summary) is the cap;
 * vhf_set_bootstrap returns to a fixed B. (10, 1999 and 200 are
 * VHF_AUTO_HITS, VHF_DEFAULT_AUTO_CAP and VHF_AUTO_TAIL_MIN.)
 * Returns: VHF_ERR_ARGUMENT (cap out of range).
 * After vhf_fit: as vhf_set_bootstrap with B = cap; the p-value is then the
 * sequential one of the replicates kept. */
VHF_API vhf_status vhf_set_bootstrap_auto(vhf_analysis *a, int cap);
/* Replicates of the goodness-of-fit check, from 0 (none) to
 * VHF_MAX_REPLICATES. Default: VHF_DEFAULT_GOF_LR_ZERO (999) where the
 * bootstrap test runs no replicates because its fit is unimodal (LR = 0, so
 * p = 1 whatever the model misses) and the sample has at most
 * VHF_DEFAULT_GOF_MAX_SAMPLE (10,000) values, none otherwise (with B = 0, the
 * asymptotic p-value, LR > 0, or a larger sample, where the check costs up to
 * thirty times the fits and rejects almost any real sample). vhf_get_gof's bootstrap says how many
 * are in force; vhf_run_gof_all runs them. A G set here, 0 included, is
 * kept whatever the fit.
 * Returns: VHF_ERR_ARGUMENT (out of range).
 * After vhf_fit: keeps the fits, the test's replicates and the
 * goodness-of-fit replicates below the new G; those at or past it go. */
VHF_API vhf_status vhf_set_gof_bootstrap(vhf_analysis *a, int G);
/* The seed of the replicates' random streams. Default VHF_DEFAULT_SEED
 * (1990). Returns: only the general statuses.
 * After vhf_fit: another seed keeps the fits (they do not depend on it)
 * and discards every replicate, the test's and the goodness of fit's. */
VHF_API vhf_status vhf_set_seed(vhf_analysis *a, uint64_t seed);
/* Threads for the stages, 1 to VHF_MAX_THREADS (4096); 0 (the default) is
 * every usable core. The results do not depend on it.
 * Returns: VHF_ERR_ARGUMENT (out of range). After vhf_fit: discards nothing. */
VHF_API vhf_status vhf_set_threads(vhf_analysis *a, int threads);
/* The number of threads the stages use: the one set, or the usable cores.
 * Returns: VHF_ERR_ARGUMENT (threads NULL). */
VHF_API vhf_status vhf_get_threads(const vhf_analysis *a, int *threads);
/* The weight a_n > 0 of the variance penalty of the two-sigma fits (finite).
 * Default 1 / sqrt(n). Returns: VHF_ERR_ARGUMENT (not finite, or <= 0).
 * After vhf_fit: another weight discards the fits and every replicate; the
 * weight in force, nothing. */
VHF_API vhf_status vhf_set_penalty(vhf_analysis *a, double a_n);
/* Which p-value the summary, the conclusion and the JSON give: "bootstrap"
 * (the default: (1 + exceedances) / (B + 1), once every replicate is done)
 * or "asymptotic": the boundary limit 1/2 chi2(0) + 1/2 chi2(1) of LR,
 * p = 1/2 P(chi2_1 >= LR) for LR > 0 and p = 1 at LR = 0, available right
 * after vhf_fit. It is a test without replicates: vhf_get_summary gives
 * B = 0 (whatever vhf_set_bootstrap set, which is kept for a return to
 * "bootstrap") and vhf_run_test runs none. The JSON then says
 * "p_value_method": "asymptotic". The fits do not depend on it.
 * Returns: VHF_ERR_ARGUMENT (NULL, or neither name).
 * After vhf_fit: discards nothing; every result gives the p-value of the
 * method in force from then on (the replicates are kept for "bootstrap"). */
VHF_API vhf_status vhf_set_p_value_method(vhf_analysis *a, const char *method);
/* The name the JSON gives as "source". Default "sample".
 * Returns: VHF_ERR_ARGUMENT (NULL). After vhf_fit: discards nothing; the
 * JSON from then on gives the new name. */
VHF_API vhf_status vhf_set_label(vhf_analysis *a, const char *label);

/* ---- stages ------------------------------------------------------------- */

/* The fits to the data. Needs a sample.
 * Returns: VHF_ERR_STATE (no sample), VHF_ERR_MODULE (the module cannot be
 * loaded), VHF_ERR_SAMPLE (a sample the mixtures cannot describe: its
 * spread out of range, a discrete variable, a spike of tied values; the
 * message says which), VHF_ERR_NUMERIC (no fit with a finite log-likelihood),
 * VHF_ERR_INTERRUPTED (vhf_cancel). */
VHF_API vhf_status vhf_fit(vhf_analysis *a);
/* LR* of replicates begin <= i < end (0 <= begin <= end <= B). Needs vhf_fit.
 * A range done before is not done again.
 * Returns: VHF_ERR_STATE (no vhf_fit), VHF_ERR_ARGUMENT (range),
 * VHF_ERR_INTERRUPTED (vhf_cancel; the replicates done are kept). */
VHF_API vhf_status vhf_run_replicates(vhf_analysis *a, int begin, int end);
/* The next range of replicates the p-value needs, at most max long (max >= 1):
 * the first not yet computed ones, and with vhf_set_bootstrap_auto only as
 * far as the stopping rule may still need them. begin == end when the
 * p-value is settled (or there is no test). Needs vhf_fit.
 * Returns: VHF_ERR_ARGUMENT (a NULL output, max < 1), VHF_ERR_STATE (no
 * vhf_fit). */
VHF_API vhf_status vhf_next_replicates(const vhf_analysis *a, int max, int *begin, int *end);
/* Copies LR* of replicates [begin, end) to out (end - begin doubles); NaN for
 * a replicate not yet computed.
 * Returns: VHF_ERR_STATE (no vhf_fit), VHF_ERR_ARGUMENT (range, out NULL). */
VHF_API vhf_status vhf_get_replicates(const vhf_analysis *a, int begin, int end, double *out);
/* Takes LR* of replicates [begin, end) computed elsewhere, by another handle
 * with the same sample and options (another process or machine). Values
 * must be >= 0 or NaN (not computed). Needs vhf_fit.
 * Returns: VHF_ERR_STATE (no vhf_fit), VHF_ERR_ARGUMENT (range, lr NULL, a
 * value neither finite and >= 0 nor NaN: then none is taken). */
VHF_API vhf_status vhf_put_replicates(vhf_analysis *a, int begin, int end, const double *lr);
/* Every replicate the p-value needs, in one call: all B not yet computed,
 * or with vhf_set_bootstrap_auto as far as the stopping rule goes (in
 * ranges the engine sizes; the same bits as any loop of
 * vhf_next_replicates and vhf_run_replicates). vhf_get_progress counts its
 * replicates against B (the cap) during it, and vhf_cancel stops it within
 * a second. Nothing is run when LR = 0, with B = 0 or with the asymptotic
 * p-value. So a host runs the test as one call on a thread of its own and
 * draws progress and takes interrupts from another.
 * Returns: VHF_ERR_STATE (no vhf_fit), VHF_ERR_INTERRUPTED (vhf_cancel:
 * the replicates done are kept), VHF_ERR_MODULE, VHF_ERR_MEMORY. */
VHF_API vhf_status vhf_run_test(vhf_analysis *a);
/* The goodness-of-fit replicates begin <= j < end (0 <= begin <= end <= G),
 * as vhf_run_replicates for the test's. Needs vhf_fit.
 * Returns: as vhf_run_replicates. */
VHF_API vhf_status vhf_run_gof(vhf_analysis *a, int begin, int end);
/* Every goodness-of-fit replicate not yet computed, in one call: the same
 * bits as vhf_run_gof(a, 0, G), with progress and cancel as vhf_run_test
 * (nothing is run with G = 0).
 * Returns: as vhf_run_test. */
VHF_API vhf_status vhf_run_gof_all(vhf_analysis *a);
/* The goodness-of-fit replicates split as the test's are: the next range not
 * yet computed (at most max long; begin == end once all G are), A^2* of a
 * range (NaN where not computed), and A^2* computed elsewhere by a handle
 * with the same sample and options. Replicate j's sample depends only on
 * the seed and j, so any split gives the same bits as one vhf_run_gof.
 * Returns: as vhf_next_replicates, vhf_get_replicates and
 * vhf_put_replicates (a value put must be finite, or NaN). */
VHF_API vhf_status vhf_next_gof_replicates(const vhf_analysis *a, int max, int *begin, int *end);
VHF_API vhf_status vhf_get_gof_replicates(const vhf_analysis *a, int begin, int end, double *out);
VHF_API vhf_status vhf_put_gof_replicates(vhf_analysis *a, int begin, int end, const double *a2);
/* Asks the running stage of a to stop; it returns VHF_ERR_INTERRUPTED at the
 * next evaluation of a search (within a second on any sample). Safe from any
 * thread and from a signal handler. A request made while no stage runs is
 * kept for the next stage (vhf_fit, vhf_run_replicates, vhf_run_test,
 * vhf_run_gof, vhf_run_gof_all), which then returns VHF_ERR_INTERRUPTED at
 * once, having run nothing: so an interrupt that comes while a host starts
 * the thread of a stage is not lost. The request is cleared when a stage
 * ends, whatever it returns. */
VHF_API void vhf_cancel(vhf_analysis *a);
/* How far the running (or last) stage is: *done of *total units, the
 * searches of vhf_fit or the replicates of the vhf_run_test,
 * vhf_run_replicates, vhf_run_gof or vhf_run_gof_all call. Like vhf_cancel it may be called from any thread while
 * a stage runs, so that a host can draw progress during a long vhf_fit;
 * *total may grow during vhf_fit, *done never exceeds it. Leaves the
 * message alone. Returns: VHF_ERR_ARGUMENT (a null pointer) only; it is
 * never refused as busy. */
VHF_API vhf_status vhf_get_progress(const vhf_analysis *a, long long *done, long long *total);

/* ---- results ------------------------------------------------------------ */

/* Each result needs vhf_fit and returns VHF_ERR_STATE before it, and
 * VHF_ERR_ARGUMENT for a NULL output; none returns anything else but the
 * general statuses, except as said. */
VHF_API vhf_status vhf_get_summary(const vhf_analysis *a, vhf_summary *out);
/* which: a vhf_which (an int, so that any value a caller passes is defined
 * behaviour and a value out of range is VHF_ERR_ARGUMENT). */
VHF_API vhf_status vhf_get_fit(const vhf_analysis *a, int which, vhf_fit_info *out);
VHF_API vhf_status vhf_get_p_value_info(const vhf_analysis *a, vhf_p_value_info *out);
/* "none", "bootstrap", "sequential", "tail", "asymptotic", "lr_zero", "bound": the
 * name of a vhf_p_method, as the JSON gives it. Never NULL. */
VHF_API const char *vhf_p_method_name(int method);
VHF_API vhf_status vhf_get_gof(const vhf_analysis *a, vhf_gof *out);
/* The three text getters below each have a buffer of their own: the text
 * *out points to stays valid, and unchanged, until the same getter is
 * called again on a (successfully) or a is destroyed; every other call, the
 * other two getters among them, leaves it alone. None of them gives NULL on
 * success. */
/* The goodness-of-fit's sentence when the fit is poor, else "". */
VHF_API vhf_status vhf_get_gof_warning(vhf_analysis *a, const char **out);
/* The conclusion in one sentence. */
VHF_API vhf_status vhf_get_conclusion(vhf_analysis *a, const char **out);
/* The verdict, decided by one rule from the p-value and the fits: "two
 * modes" (p <= 0.05 and the second mode sturdy), "fragile" (p <= 0.05, but
 * not sturdy), "no evidence" (p > 0.05, or the unrestricted fit is
 * unimodal) or "no p-value" (none asked for, or not complete); which
 * condition decided is vhf_get_verdict_info's reason. A static string. */
VHF_API vhf_status vhf_get_verdict(const vhf_analysis *a, const char **out);
/* Hartigan's dip: the distance from the sample's distribution function to
 * the nearest unimodal one (at least 1/(2n), at most 1/4), and its p-value,
 * the chance of so large a dip in a uniform sample of n, from a table
 * simulated once and interpolated in n. A second opinion that assumes no
 * model, beside the verdict, which reads it only in its end rule: it has little power where a
 * mixture's second mode is small or close. The p-value is at least
 * VHF_DIP_P_FLOOR, where the table ends: there it is an upper bound (the
 * JSON's dip_test.p_value_bound). Either output may be NULL. */
#define VHF_DIP_P_FLOOR 1e-4
VHF_API vhf_status vhf_get_dip(const vhf_analysis *a, double *statistic, double *p_value);

/* The verdict with its reason, as data and as a sentence, and the
 * quantities the rule reads. */
typedef struct vhf_verdict_info {
    int reason;                /* a vhf_reason */
    int n_modes;               /* of the unrestricted fit */
    int has_p_value;           /* 1 when p_value is a number */
    int p_method;              /* how it was obtained (a vhf_p_method; VHF_P_NONE without) */
    const char *verdict;       /* vhf_get_verdict's: a static string */
    const char *reason_name;   /* vhf_reason_name(reason): a static string */
    const char *p_method_name; /* vhf_p_method_name(p_method): a static string */
    double p_value;            /* the p-value decided on; NaN without */
    double level;              /* VHF_LEVEL */
    int support;               /* observations beyond the antimode, on the minor mode's side */
    int fragile;               /* 1 when the second mode is fragile, significant or not */
    double weight;             /* the smaller component weight of the unrestricted fit */
    double dip;                /* 1 - density at the antimode / at the lower mode; NaN with one mode */
    double below_min;          /* observations the fit expects below the sample's minimum */
    double above_max;          /* and above its maximum */
    double minor_mode;         /* the mode on the minor side; NaN with one mode */
    char sentence[256];        /* the reason in words, one sentence, NUL-terminated */
} vhf_verdict_info;
VHF_API vhf_status vhf_get_verdict_info(const vhf_analysis *a, vhf_verdict_info *out);
/* "none", "sturdy", "few_observations", "small_weight", "shoulder",
 * "past_ends", "not_significant", "unimodal_fit", "no_test", "incomplete":
 * the name of a vhf_reason, as the JSON gives it; "unknown" for a value
 * that is none. Never NULL. */
VHF_API const char *vhf_reason_name(int reason);
/* The verdict a vhf_reason belongs to ("two modes", "fragile", "no
 * evidence", "no p-value"); "" for VHF_REASON_NONE and a value that is
 * none. Never NULL. */
VHF_API const char *vhf_reason_verdict(int reason);
/* The whole result as one JSON object (the command line's --json); indent < 0
 * gives one line, 0 to 64 (VHF_MAX_INDENT) that many spaces a level (more
 * is VHF_ERR_ARGUMENT). Its buffer is its own, as the conclusion's. */
VHF_API vhf_status vhf_get_json(vhf_analysis *a, int indent, const char **out);
/* Intervals for the unrestricted fit's modes and antimode from a parametric
 * bootstrap of that fit: B samples of n drawn from it (replicate j from its
 * own stream of the analysis's seed, so any thread count gives the same
 * bits), each refitted in the unrestricted family starting from the fit,
 * and the refit's modes located. intervals[6] receives the lower and upper
 * percentile limits at `level` (the (1 - level)/2 and (1 + level)/2
 * quantiles, interpolated linearly between order statistics) of the first
 * mode, the second mode and the antimode, over the replicates whose refit
 * has as many modes as the fit (NaN where none has the quantity); *two_modes
 * the number of replicates whose refit has two modes. replicates, unless
 * NULL, receives 3 B doubles: replicate j's first mode, second mode and
 * antimode at 3j, 3j + 1, 3j + 2 (NaN for those it lacks). Runs as a stage
 * (vhf_get_progress counts its replicates, vhf_cancel stops it). Needs vhf_fit.
 * Returns: VHF_ERR_ARGUMENT (B outside 1 to VHF_MAX_REPLICATES, level not
 * in (0, 1), intervals or two_modes NULL), VHF_ERR_STATE (no vhf_fit),
 * VHF_ERR_INTERRUPTED. */
VHF_API vhf_status vhf_mode_intervals(vhf_analysis *a, int B, double level, double *intervals,
                                      int *two_modes, double *replicates);

#ifdef __cplusplus
}
#endif

#endif /* VARNHOLT_FIT_H */
