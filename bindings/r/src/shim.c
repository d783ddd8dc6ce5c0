/*
 * shim.c - the .Call shim between R and the analysis library libvarnholt-fit.
 *
 * The library is not linked: it is opened with dlopen at run time, from the
 * path the R code found (R/engine_library.R), and its vhf_* functions are
 * resolved with dlsym into a table typed by its own header, varnholt_fit.h.
 * Analyses and screens are external pointers with finalizers that destroy
 * them.
 *
 * Every entry point returns its value, or on failure an object of class
 * "varnholt_failure" (the message, with the status's number and name as
 * attributes), from which the R code raises a condition of class
 * varnholt_error. Nothing here prints, exits or aborts.
 */
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#ifndef _WIN32
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <time.h>
/* Set by R's SIGINT handler (R_ext/GraphicsDevice.h declares it too). */
LibExtern int R_interrupts_pending;
#endif

#include "varnholt_fit.h"

/* ---- the library's functions --------------------------------------------- */

/* Every function the shim calls, once: the members of the table and what
 * is resolved when the library is opened. A file lacking any is refused. */
#define VH_FUNCTIONS(X)                                                                   \
    X(create) X(destroy) X(message) X(status_name) X(version) X(version_numbers)          \
    X(struct_size) X(get_limit) X(level) X(family_name) X(model_name) X(default_model)    \
    X(get_model)                                                                          \
    X(set_sample) X(set_module) X(set_model) X(set_bootstrap) X(set_bootstrap_auto)      \
    X(set_gof_bootstrap) X(set_seed) X(set_threads) X(set_penalty)         \
    X(set_p_value_method) X(set_label) X(sample_seed)                                     \
    X(fit) X(run_test) X(run_gof_all) X(cancel) X(get_progress)                           \
    X(get_replicates) X(get_gof_replicates) X(get_summary) X(get_fit) X(get_p_value_info) \
    X(p_method_name) X(reason_name) X(get_gof) X(get_gof_warning) X(get_conclusion) X(get_verdict) X(get_json) \
    X(get_dip) X(get_verdict_info)                                                          \
    X(bh_adjust) X(screen_create) X(screen_destroy) X(screen_message) X(screen_add)       \
    X(screen_start) X(screen_wait) X(screen_cancel) X(screen_size) X(screen_get_row)      \
    X(screen_get_summary) X(mode_intervals)

typedef struct library {
    void *dl;
    char *path;
    struct library *next;
#define VH_MEMBER(name) __typeof__(&vhf_##name) name;
    VH_FUNCTIONS(VH_MEMBER)
#undef VH_MEMBER
} library;

static const char *family_of(const library *l, int family) { return l->family_name(family); }

/* Every library opened stays open (an analysis made by it may still be
 * alive); `current` is the one new analyses are made by. */
static library *libraries = NULL;
static library *current = NULL;

/* ---- failures -------------------------------------------------------------- */

static SEXP failure(int status, const char *name, const char *message) {
    SEXP out = PROTECT(Rf_mkString(message != NULL ? message : ""));
    Rf_setAttrib(out, Rf_install("status"), Rf_ScalarInteger(status));
    Rf_setAttrib(out, Rf_install("status_name"), Rf_mkString(name != NULL ? name : "unknown"));
    Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("varnholt_failure"));
    UNPROTECT(1);
    return out;
}

/* A failure of the library l with a message of its own making. */
static SEXP library_failure(const library *l, vhf_status s, const char *message) {
    return failure((int)s, l->status_name(s), message);
}

static SEXP out_of_memory(void) { return failure(VHF_ERR_MEMORY, "memory", "out of memory"); }

/* ---- arguments ----------------------------------------------------------- */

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

static const double *reals_arg(SEXP s, const char *what) {
    if (TYPEOF(s) != REALSXP) Rf_error("%s must be a double vector", what);
    return REAL(s);
}

/* The seed as a double holding a whole number from 0 to 2^53 - 1; an error
 * (R's own: the R code has checked it) otherwise. */
static uint64_t seed_arg(SEXP seed) {
    double s = real_arg(seed, "the seed");
    if (!(s >= 0 && s < 9007199254740992.0) || s != (double)(uint64_t)s)
        Rf_error("the seed must be a whole number from 0 to 2^53 - 1");
    return (uint64_t)s;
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

/* ---- results ------------------------------------------------------------- */

/* Names the n elements of a list. */
static SEXP set_names(SEXP list, int n, const char *const *names) {
    PROTECT(list);
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
    for (int i = 0; i < n; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
    Rf_setAttrib(list, R_NamesSymbol, nm);
    UNPROTECT(2);
    return list;
}

static SEXP utf8_string(const char *s) { return Rf_ScalarString(Rf_mkCharCE(s, CE_UTF8)); }

static SEXP reals(int n, const double *x) {
    SEXP out = Rf_allocVector(REALSXP, n);
    for (int i = 0; i < n; ++i) REAL(out)[i] = x[i];
    return out;
}

/* A field of one of the library's structs, read into an R list by its
 * table of fields. Counts that may exceed an int are doubles, exact to 2^53;
 * an array (F_REALS) has as many elements as the int at `count` says, at
 * most `most`. */
typedef enum { F_REAL, F_INT, F_LOGICAL, F_LLONG, F_U64, F_REALS, F_FAMILY } field_type;
typedef struct field {
    const char *name;
    field_type type;
    size_t offset, count;
    int most;
} field;
#define FIELD(type, name, kind) {#name, kind, offsetof(type, name), 0, 0}
#define ARRAY(type, name, count, most) {#name, F_REALS, offsetof(type, name), offsetof(type, count), most}

static SEXP field_value(const library *l, const void *base, const field *f) {
    const char *p = (const char *)base + f->offset;
    switch (f->type) {
    case F_REAL: return Rf_ScalarReal(*(const double *)p);
    case F_INT: return Rf_ScalarInteger(*(const int *)p);
    case F_LOGICAL: return Rf_ScalarLogical(*(const int *)p != 0);
    case F_LLONG: return Rf_ScalarReal((double)*(const long long *)p);
    case F_U64: return Rf_ScalarReal((double)*(const uint64_t *)p);
    case F_FAMILY: return Rf_mkString(family_of(l, *(const int *)p));
    case F_REALS: {
        int n = *(const int *)((const char *)base + f->count);
        return reals(n < 0 ? 0 : n > f->most ? f->most : n, (const double *)p);
    }
    }
    return R_NilValue;
}

/* The n fields of the table as a named list; l names the families. */
static SEXP fields_list(const library *l, const void *base, const field *fields, int n) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
    for (int i = 0; i < n; ++i) {
        SET_VECTOR_ELT(out, i, field_value(l, base, &fields[i]));
        SET_STRING_ELT(nm, i, Rf_mkChar(fields[i].name));
    }
    Rf_setAttrib(out, R_NamesSymbol, nm);
    UNPROTECT(2);
    return out;
}

/* The table's fields and, after them, one more element `name`. */
static SEXP fields_list_and(const library *l, const void *base, const field *fields,
                            int n, const char *name, SEXP value) {
    PROTECT(value);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n + 1));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, n + 1));
    SEXP head = PROTECT(fields_list(l, base, fields, n));
    SEXP head_names = Rf_getAttrib(head, R_NamesSymbol);
    for (int i = 0; i < n; ++i) {
        SET_VECTOR_ELT(out, i, VECTOR_ELT(head, i));
        SET_STRING_ELT(nm, i, STRING_ELT(head_names, i));
    }
    SET_VECTOR_ELT(out, n, value);
    SET_STRING_ELT(nm, n, Rf_mkChar(name));
    Rf_setAttrib(out, R_NamesSymbol, nm);
    UNPROTECT(4);
    return out;
}
#define COUNT(a) ((int)(sizeof(a) / sizeof((a)[0])))

/* ---- a shared object's SONAME, read without loading it ---------------------- */

static uint64_t read_uint(const unsigned char *p, int w, int little) {
    uint64_t v = 0;
    for (int i = 0; i < w; ++i) v |= (uint64_t)p[little ? i : w - 1 - i] << (8 * i);
    return v;
}

/* The SONAME in the dynamic section of the ELF file at path, read from the
 * file (nothing of it runs, as its constructors would at dlopen) into out:
 * 1 found, 0 an ELF file without one, -1 not an ELF file or unreadable. */
static int elf_soname(const char *path, char *out, size_t size) {
    out[0] = '\0';
    FILE *f = fopen(path, "rb");
    if (f == NULL) return -1;
    unsigned char id[64];
    int result = -1;
    if (fread(id, 1, 64, f) != 64 || memcmp(id, "\177ELF", 4) != 0 || (id[4] != 1 && id[4] != 2) ||
        (id[5] != 1 && id[5] != 2)) {
        fclose(f);
        return -1;
    }
    const int wide = id[4] == 2, little = id[5] == 1;
    /* An unsigned field of w bytes at p, in the file's byte order. */
#define FIELD_AT(p, w) read_uint((p), (w), little)
    uint64_t shoff = wide ? FIELD_AT(id + 40, 8) : FIELD_AT(id + 32, 4);
    unsigned shentsize = (unsigned)(wide ? FIELD_AT(id + 58, 2) : FIELD_AT(id + 46, 2));
    unsigned shnum = (unsigned)(wide ? FIELD_AT(id + 60, 2) : FIELD_AT(id + 48, 2));
    unsigned char *sh = NULL, *dyn = NULL, *str = NULL;
    if (shoff == 0 || shnum == 0 || shnum > 4096 || shentsize < (wide ? 64u : 40u)) goto done;
    sh = (unsigned char *)malloc((size_t)shentsize * shnum);
    if (sh == NULL || fseek(f, (long)shoff, SEEK_SET) != 0 ||
        fread(sh, shentsize, shnum, f) != shnum)
        goto done;
    result = 0;
    for (unsigned i = 0; i < shnum && result == 0; ++i) {
        const unsigned char *e = sh + (size_t)i * shentsize;
        if (FIELD_AT(e + 4, 4) != 6) continue; /* SHT_DYNAMIC */
        uint64_t off = wide ? FIELD_AT(e + 24, 8) : FIELD_AT(e + 16, 4);
        uint64_t len = wide ? FIELD_AT(e + 32, 8) : FIELD_AT(e + 20, 4);
        unsigned link = (unsigned)FIELD_AT(e + (wide ? 40 : 24), 4);
        if (link >= shnum || len > (1u << 20)) break;
        const unsigned char *l = sh + (size_t)link * shentsize;
        uint64_t soff = wide ? FIELD_AT(l + 24, 8) : FIELD_AT(l + 16, 4);
        uint64_t slen = wide ? FIELD_AT(l + 32, 8) : FIELD_AT(l + 20, 4);
        if (slen > (1u << 24)) break;
        dyn = (unsigned char *)malloc((size_t)len + 1);
        str = (unsigned char *)malloc((size_t)slen + 1);
        if (dyn == NULL || str == NULL || fseek(f, (long)off, SEEK_SET) != 0 ||
            fread(dyn, 1, (size_t)len, f) != len || fseek(f, (long)soff, SEEK_SET) != 0 ||
            fread(str, 1, (size_t)slen, f) != slen)
            break;
        str[slen] = '\0';
        const size_t step = wide ? 16 : 8;
        for (size_t k = 0; k + step <= len; k += step) {
            uint64_t tag = wide ? FIELD_AT(dyn + k, 8) : FIELD_AT(dyn + k, 4);
            uint64_t val = wide ? FIELD_AT(dyn + k + 8, 8) : FIELD_AT(dyn + k + 4, 4);
            if (tag == 0) break; /* DT_NULL */
            if (tag == 14 && val < slen) { /* DT_SONAME */
                snprintf(out, size, "%s", (const char *)str + val);
                result = 1;
                break;
            }
        }
    }
#undef FIELD_AT
done:
    free(sh);
    free(dyn);
    free(str);
    fclose(f);
    return result;
}

/* The file's SONAME: the string, "" for an ELF file without one, NA for a
 * file that is not ELF (or cannot be read). */
SEXP vh_elf_soname(SEXP path) {
    char name[256];
    int r = elf_soname(string_arg(path, "the path"), name, sizeof name);
    return r < 0 ? Rf_ScalarString(NA_STRING) : Rf_mkString(name);
}

/* ---- opening the library ------------------------------------------------- */

static SEXP version_string(const library *l) { return Rf_mkString(l->version()); }

/* Opens the library at `path` (a file, or a bare name the loader looks up)
 * and makes it the current one. Returns its version string. */
SEXP vh_library_open(SEXP path) {
    const char *p = string_arg(path, "the engine's path");
#ifdef _WIN32
    (void)p;
    return failure(VHF_ERR_MODULE, "module", "the engine libvarnholt-fit is not available on Windows");
#else
    for (library *l = libraries; l != NULL; l = l->next) {
        if (strcmp(l->path, p) == 0) {
            current = l;
            return version_string(l);
        }
    }
    char msg[2048];
    /* A file is refused before it is opened, so that none of its code runs,
     * unless its SONAME is this major version's engine; a file that is not
     * ELF is left to the loader to refuse. */
    if (strchr(p, '/') != NULL) {
        char soname[256];
        const char *want = "libvarnholt-fit.so." VHF_STRINGIFY(VHF_VERSION_MAJOR);
        int r = elf_soname(p, soname, sizeof soname);
        if (r >= 0 && strcmp(soname, want) != 0) {
            if (strncmp(soname, "libvarnholt-fit.so.", 19) == 0)
                snprintf(msg, sizeof msg, "the engine '%s' is major version %s (%s); this package needs "
                         "%d.%d or a later %d.x (not loaded)", p, soname + 19, soname,
                         VHF_VERSION_MAJOR, VHF_VERSION_MINOR, VHF_VERSION_MAJOR);
            else
                snprintf(msg, sizeof msg, "'%s' is not the varnholt engine: its SONAME is %s, not %s "
                         "(not loaded)", p, r == 0 ? "missing" : soname, want);
            return failure(VHF_ERR_MODULE, "module", msg);
        }
    }
    dlerror();
    void *dl = dlopen(p, RTLD_NOW | RTLD_LOCAL);
    if (dl == NULL) {
        const char *why = dlerror();
        snprintf(msg, sizeof msg, "cannot load the engine '%s': %s", p,
                 why != NULL ? why : "unknown error");
        return failure(VHF_ERR_MODULE, "module", msg);
    }
    library *l = (library *)calloc(1, sizeof *l);
    char *copy = (char *)malloc(strlen(p) + 1);
    if (l == NULL || copy == NULL) {
        free(l);
        free(copy);
        dlclose(dl);
        return out_of_memory();
    }
    strcpy(copy, p);
    /* The version first, so that an engine of another version is named as
     * such rather than by a function it lacks. */
    *(void **)(&l->version_numbers) = dlsym(dl, "vhf_version_numbers");
    *(void **)(&l->version) = dlsym(dl, "vhf_version");
    const char *refusal = NULL;
    if (l->version_numbers == NULL || l->version == NULL) {
        snprintf(msg, sizeof msg,
                 "'%s' is not the varnholt engine %d.%d or later: it does not export "
                 "vhf_version_numbers", p, VHF_VERSION_MAJOR, VHF_VERSION_MINOR);
        refusal = msg;
    } else {
        int major = -1, minor = -1, patch = -1;
        l->version_numbers(&major, &minor, &patch);
        if (major != VHF_VERSION_MAJOR || minor < VHF_VERSION_MINOR) {
            snprintf(msg, sizeof msg,
                     "the engine '%s' is version %d.%d.%d; this package needs %d.%d or a "
                     "later %d.x", p, major, minor, patch, VHF_VERSION_MAJOR, VHF_VERSION_MINOR,
                     VHF_VERSION_MAJOR);
            refusal = msg;
        }
    }
    const char *missing = NULL;
#define VH_RESOLVE(name)                                                \
    *(void **)(&l->name) = dlsym(dl, "vhf_" #name);                     \
    if (l->name == NULL && missing == NULL) missing = "vhf_" #name;
    if (refusal == NULL) {
        VH_FUNCTIONS(VH_RESOLVE)
    }
#undef VH_RESOLVE
    if (refusal == NULL && missing != NULL) {
        snprintf(msg, sizeof msg, "'%s' is not the varnholt engine: it does not export %s", p,
                 missing);
        refusal = msg;
    }
    /* The structs read here have the layout of the header the shim was
     * built with. */
    static const struct { int which; size_t size; const char *name; } structs[] = {
        {VHF_STRUCT_FIT_INFO, sizeof(vhf_fit_info), "vhf_fit_info"},
        {VHF_STRUCT_SUMMARY, sizeof(vhf_summary), "vhf_summary"},
        {VHF_STRUCT_P_VALUE_INFO, sizeof(vhf_p_value_info), "vhf_p_value_info"},
        {VHF_STRUCT_GOF, sizeof(vhf_gof), "vhf_gof"},
        {VHF_STRUCT_SCREEN_ROW, sizeof(vhf_screen_row), "vhf_screen_row"}};
    for (int i = 0; refusal == NULL && i < (int)(sizeof structs / sizeof structs[0]); ++i) {
        size_t size = l->struct_size(structs[i].which);
        /* The screen's row grows at its end: a larger one in the engine is
         * read as far as this package knows it (its size field). */
        if (size != structs[i].size &&
            !(structs[i].which == VHF_STRUCT_SCREEN_ROW && size > structs[i].size)) {
            snprintf(msg, sizeof msg, "the engine '%s' has a %s of %zu bytes where this package "
                     "reads %zu", p, structs[i].name, size, structs[i].size);
            refusal = msg;
        }
    }
    if (refusal != NULL) {
        free(l);
        free(copy);
        dlclose(dl);
        return failure(VHF_ERR_MODULE, "module", refusal);
    }
    l->dl = dl;
    l->path = copy;
    l->next = libraries;
    libraries = l;
    current = l;
    return version_string(l);
#endif
}

/* Closes every library; called when the package's shared object is unloaded,
 * after the R code has collected the garbage (and so destroyed every
 * analysis and screen). */
static void libraries_close(void) {
#ifndef _WIN32
    while (libraries != NULL) {
        library *l = libraries;
        libraries = l->next;
        dlclose(l->dl);
        free(l->path);
        free(l);
    }
#endif
    current = NULL;
}

static library *current_library(void) {
    if (current == NULL) Rf_error("no engine is loaded");
    return current;
}

/* What the current library publishes: list(limits, level, models,
 * default_model), the limits a named vector of its vhf_get_limit values. */
SEXP vh_library_facts(void) {
    library *l = current_library();
    static const char *const limits[] = {
        "min_sample", "max_sample", "max_replicates", "max_threads", "max_indent",
        "default_bootstrap", "default_auto_cap", "auto_hits", "default_seed",
        "default_gof_bootstrap", "auto_tail_min"};
    enum { N = sizeof limits / sizeof limits[0] };
    SEXP values = PROTECT(Rf_allocVector(REALSXP, N));
    for (int i = 0; i < N; ++i) {
        long long v = 0;
        vhf_status s = l->get_limit(i, &v);
        REAL(values)[i] = s == VHF_OK ? (double)v : NA_REAL;
    }
    set_names(values, N, limits);
    int n_models = 0;
    while (l->model_name(n_models) != NULL) ++n_models;
    SEXP models = PROTECT(Rf_allocVector(STRSXP, n_models));
    for (int i = 0; i < n_models; ++i) SET_STRING_ELT(models, i, Rf_mkChar(l->model_name(i)));
    static const char *const names[] = {"limits", "level", "models", "default_model"};
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
    SET_VECTOR_ELT(out, 0, values);
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(l->level()));
    SET_VECTOR_ELT(out, 2, models);
    SET_VECTOR_ELT(out, 3, Rf_mkString(l->default_model()));
    UNPROTECT(3);
    return set_names(out, 4, names);
}

/* ---- handles ---------------------------------------------------------------- */

/* Analyses and screens are external pointers of a kind: tagged, checked on
 * every call, destroyed by a finalizer or at once by the R code. */
typedef struct handle_kind {
    const char *tag;        /* the external pointer's tag */
    const char *a_name;     /* "an analysis", for the messages */
    const char *name;       /* "analysis" */
    int (*open)(const void *p);  /* not destroyed yet */
    void (*close)(void *p);      /* destroys it, stopping what runs on it */
    R_CFinalizer_t finalize;
} handle_kind;

/* The handle's address, or NULL for anything else. */
static void *handle_address(SEXP ptr, const handle_kind *k) {
    if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrTag(ptr) != Rf_install(k->tag)) return NULL;
    return R_ExternalPtrAddr(ptr);
}

/* The open handle of an external pointer; an R error otherwise. */
static void *handle_get(SEXP ptr, const handle_kind *k) {
    if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrTag(ptr) != Rf_install(k->tag))
        Rf_error("not %s of the varnholt engine", k->a_name);
    void *p = R_ExternalPtrAddr(ptr);
    if (p == NULL || !k->open(p)) Rf_error("the %s has been destroyed", k->name);
    return p;
}

static SEXP handle_new(void *p, const handle_kind *k) {
    SEXP ptr = PROTECT(R_MakeExternalPtr(p, Rf_install(k->tag), R_NilValue));
    R_RegisterCFinalizerEx(ptr, k->finalize, TRUE);
    UNPROTECT(1);
    return ptr;
}

static void handle_finalize(SEXP ptr, const handle_kind *k) {
    void *p = R_ExternalPtrAddr(ptr);
    if (p == NULL) return;
    k->close(p);
    free(p);
    R_ClearExternalPtr(ptr);
}

/* Destroys the handle now (its finalizer then does nothing); anything else
 * is left alone. */
static SEXP handle_close(SEXP ptr, const handle_kind *k) {
    void *p = handle_address(ptr, k);
    if (p != NULL) k->close(p);
    return R_NilValue;
}

/* ---- analyses ------------------------------------------------------------ */

/* A stage (the data fits, the test's replicates, a range of the goodness
 * of fit's) running on a thread of its own, so that R's thread can
 * take a Ctrl-C and draw progress while it runs: R only sets
 * R_interrupts_pending from its signal handler, and the library's searches
 * stop at their next evaluation once vhf_cancel is called. */
typedef enum { STAGE_FIT = 0, STAGE_REPLICATES = 1, STAGE_GOF = 2, STAGE_INTERVALS = 3 } stage_kind;

struct analysis;
typedef struct stage {
    struct analysis *h;
    int kind, begin, end;
    vhf_status status;
#ifndef _WIN32
    pthread_t thread;
    atomic_int done;
#endif
} stage;

/* An analysis: its library, its handle (NULL once destroyed) and the stage
 * running on it, if any. */
typedef struct analysis {
    library *l;
    vhf_analysis *a;
    stage *running;
    /* The mode intervals' level and what they give (vh_intervals_prepare). */
    double level, intervals[6];
    int two_modes, replicates_size;
    double *replicates;
} analysis;

static vhf_status stage_call(analysis *h, int kind, int begin) {
    switch (kind) {
    case STAGE_FIT: return h->l->fit(h->a);
    case STAGE_REPLICATES: return h->l->run_test(h->a);  /* all the p-value needs */
    case STAGE_INTERVALS:  /* begin: the intervals' replicates B */
        if (begin > h->replicates_size) return VHF_ERR_ARGUMENT;
        return h->l->mode_intervals(h->a, begin, h->level, h->intervals, &h->two_modes, h->replicates);
    default: return h->l->run_gof_all(h->a);  /* every goodness-of-fit replicate */
    }
}

#ifndef _WIN32
static void *stage_thread(void *arg) {
    stage *st = (stage *)arg;
    st->status = stage_call(st->h, st->kind, st->begin);
    atomic_store(&st->done, 1);
    return NULL;
}
#endif

/* Waits for the running stage to end (cancelling it first if `cancel`) and
 * frees it; returns its status. */
static vhf_status stage_finish(analysis *h, int cancel) {
    stage *st = h->running;
    if (st == NULL) return VHF_OK;
    if (cancel) h->l->cancel(h->a);
#ifndef _WIN32
    pthread_join(st->thread, NULL);
#endif
    vhf_status s = st->status;
    h->running = NULL;
    free(st);
    return s;
}

static void analysis_close(void *p) {
    analysis *h = (analysis *)p;
    if (h->a == NULL) return;
    stage_finish(h, 1);
    h->l->destroy(h->a);
    h->a = NULL;
    free(h->replicates);
    h->replicates = NULL;
}

static int analysis_open(const void *p) { return ((const analysis *)p)->a != NULL; }
static void analysis_finalize(SEXP ptr);
static const handle_kind analysis_kind = {"varnholt_analysis", "an analysis", "analysis",
                                          analysis_open, analysis_close, analysis_finalize};
static void analysis_finalize(SEXP ptr) { handle_finalize(ptr, &analysis_kind); }

/* The analysis of an external pointer, checked; an R error otherwise. */
static analysis *get(SEXP ptr) { return (analysis *)handle_get(ptr, &analysis_kind); }

/* An analysis that is not running a stage: the library's handle is used by
 * one thread at a time. */
static analysis *get_idle(SEXP ptr) {
    analysis *h = get(ptr);
    if (h->running != NULL) Rf_error("a stage of the analysis is still running");
    return h;
}

/* The failure of a call on an analysis, with the library's message. */
static SEXP analysis_failure(const analysis *h, vhf_status s) {
    return library_failure(h->l, s, h->l->message(h->a));
}

/* NULL on success, else the failure; for the calls whose value is nothing. */
static SEXP status_value(const analysis *h, vhf_status s) {
    return s == VHF_OK ? R_NilValue : analysis_failure(h, s);
}

#define CHECK(h, call)                                                       \
    do {                                                                     \
        vhf_status s_ = (call);                                              \
        if (s_ != VHF_OK) return analysis_failure((h), s_);                  \
    } while (0)

SEXP vh_create(void) {
    library *l = current_library();
    analysis *h = (analysis *)calloc(1, sizeof *h);
    if (h == NULL) return out_of_memory();
    h->l = l;
    vhf_status s = l->create(&h->a);
    if (s != VHF_OK || h->a == NULL) {
        free(h);
        return library_failure(l, s, "cannot create an analysis");
    }
    return handle_new(h, &analysis_kind);
}

/* Destroys the analysis now, stopping a stage still running on it (its
 * finalizer then does nothing). */
SEXP vh_destroy(SEXP ptr) { return handle_close(ptr, &analysis_kind); }

/* Sets one option by its name: "module" (a path or NULL), "model", "label",
 * "p_value_method", "bootstrap", "bootstrap_auto" (the cap),
 * "gof_bootstrap", "threads", "penalty", "seed", "sample" (the values). */
SEXP vh_set(SEXP ptr, SEXP option, SEXP value) {
    analysis *h = get_idle(ptr);
    const library *l = h->l;
    vhf_analysis *a = h->a;
    const char *o = string_arg(option, "the option");
    vhf_status s;
    if (strcmp(o, "sample") == 0)
        s = l->set_sample(a, reals_arg(value, "the sample"), (int64_t)XLENGTH(value));
    else if (strcmp(o, "module") == 0)
        s = l->set_module(a, Rf_isNull(value) ? NULL : string_arg(value, "the module's path"));
    else if (strcmp(o, "model") == 0) s = l->set_model(a, string_arg(value, "the model"));
    else if (strcmp(o, "label") == 0) s = l->set_label(a, string_arg(value, "the label"));
    else if (strcmp(o, "p_value_method") == 0)
        s = l->set_p_value_method(a, string_arg(value, "the p-value method"));
    else if (strcmp(o, "bootstrap") == 0) s = l->set_bootstrap(a, int_arg(value, "B"));
    else if (strcmp(o, "bootstrap_auto") == 0) s = l->set_bootstrap_auto(a, int_arg(value, "cap"));
    else if (strcmp(o, "gof_bootstrap") == 0) s = l->set_gof_bootstrap(a, int_arg(value, "G"));
    else if (strcmp(o, "threads") == 0) s = l->set_threads(a, int_arg(value, "threads"));
    else if (strcmp(o, "penalty") == 0) s = l->set_penalty(a, real_arg(value, "the penalty"));
    else if (strcmp(o, "seed") == 0) s = l->set_seed(a, seed_arg(value));
    else Rf_error("unknown option '%s'", o);
    return status_value(h, s);
}

/* Sets the seed of one sample of a screen: vhf_sample_seed of the screen's
 * seed and the sample's name. The derived seed takes all 64 bits, which an R
 * number cannot carry, so it is made and set here and never leaves C. */
SEXP vh_set_sample_seed(SEXP ptr, SEXP seed, SEXP name) {
    analysis *h = get_idle(ptr);
    uint64_t s = seed_arg(seed);
    const char *bytes = name_bytes(name);
    uint64_t derived = 0;
    vhf_status st = h->l->sample_seed(s, bytes, strlen(bytes), &derived);
    if (st != VHF_OK) return library_failure(h->l, st, "cannot derive the sample's seed");
    return status_value(h, h->l->set_seed(h->a, derived));
}

/* ---- stages -------------------------------------------------------------- */

/* Starts a stage (0 the data fits, 1 every replicate of the test its
 * p-value needs: all B, or sequentially as far as the engine's stopping
 * rule goes; 2 every goodness-of-fit replicate) and returns at once; vh_stage_wait
 * follows it. Where no thread can be made it runs here, to its end. */
SEXP vh_stage_start(SEXP ptr, SEXP kind, SEXP begin, SEXP end) {
    analysis *h = get_idle(ptr);
    int k = int_arg(kind, "the stage"), b = int_arg(begin, "begin"), e = int_arg(end, "end");
    if (k < STAGE_FIT || k > STAGE_INTERVALS) Rf_error("unknown stage %d", k);
    stage *st = (stage *)calloc(1, sizeof *st);
    if (st == NULL) return out_of_memory();
    st->h = h;
    st->kind = k;
    st->begin = b;
    st->end = e;
    h->running = st;
#ifndef _WIN32
    atomic_init(&st->done, 0);
    if (pthread_create(&st->thread, NULL, stage_thread, st) == 0) return R_NilValue;
#endif
    h->running = NULL;
    vhf_status s = stage_call(h, k, b);
    free(st);
    return status_value(h, s);
}

/* Waits up to ms milliseconds for the running stage: c(done, total,
 * finished), its progress as vhf_get_progress gives it (finished 1 once it
 * has ended well; a failure is returned as such). A Ctrl-C that comes
 * meanwhile cancels the stage, which stops within a second, and is taken
 * once it has: nothing is held here when R jumps out. */
SEXP vh_stage_wait(SEXP ptr, SEXP ms) {
    analysis *h = get(ptr);
    int wait = int_arg(ms, "ms");
    int finished = 1;
#ifndef _WIN32
    if (h->running != NULL) {
        const struct timespec tick = {0, 20 * 1000 * 1000}; /* 20 ms */
        for (int waited = 0; !atomic_load(&h->running->done); waited += 20) {
            if (R_interrupts_pending) {
                stage_finish(h, 1);
                R_CheckUserInterrupt();
                /* Interrupts are suspended here: the stage ended by itself. */
                return failure(VHF_ERR_INTERRUPTED, "interrupted", "interrupted");
            }
            if (waited >= wait) break;
            nanosleep(&tick, NULL);
        }
        finished = atomic_load(&h->running->done);
        if (finished) CHECK(h, stage_finish(h, 0));
    }
#else
    (void)wait;
#endif
    long long done = 0, total = 0;
    CHECK(h, h->l->get_progress(h->a, &done, &total));
    return reals(3, (double[]){(double)done, (double)total, finished});
}

/* ---- results ------------------------------------------------------------- */

/* The replicates [begin, end) of the test (kind 1: LR*) or of the goodness
 * of fit (kind 2: A^2*), NaN where not computed. */
SEXP vh_get_replicates(SEXP ptr, SEXP kind, SEXP begin, SEXP end) {
    analysis *h = get_idle(ptr);
    int k = int_arg(kind, "the kind"), b = int_arg(begin, "begin"), e = int_arg(end, "end");
    if (k != STAGE_REPLICATES && k != STAGE_GOF) Rf_error("unknown kind of replicates %d", k);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, e > b ? (R_xlen_t)e - b : 0));
    vhf_status s = k == STAGE_REPLICATES ? h->l->get_replicates(h->a, b, e, REAL(out))
                                         : h->l->get_gof_replicates(h->a, b, e, REAL(out));
    UNPROTECT(1);
    return s == VHF_OK ? out : analysis_failure(h, s);
}

/* Prepares the mode intervals' stage (kind 3, begin = B): its level and a
 * buffer for the B replicates' modes. */
SEXP vh_intervals_prepare(SEXP ptr, SEXP B, SEXP level) {
    analysis *h = get_idle(ptr);
    int b = int_arg(B, "B");
    if (b < 1) Rf_error("B must be positive");
    double *r = (double *)realloc(h->replicates, 3 * (size_t)b * sizeof(double));
    if (r == NULL) return out_of_memory();
    h->replicates = r;
    h->replicates_size = b;
    h->level = real_arg(level, "the level");
    return R_NilValue;
}

/* The mode intervals of the last stage of kind 3: list(intervals (6),
 * two_modes, replicates (3 B)). */
SEXP vh_intervals_get(SEXP ptr) {
    analysis *h = get_idle(ptr);
    int b = h->replicates_size;
    if (h->replicates == NULL || b < 1) Rf_error("no mode intervals were prepared");
    static const char *const names[] = {"intervals", "two_modes", "replicates"};
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(out, 0, reals(6, h->intervals));
    SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(h->two_modes));
    SET_VECTOR_ELT(out, 2, reals(3 * b, h->replicates));
    UNPROTECT(1);
    return set_names(out, 3, names);
}

static const field summary_fields[] = {
    FIELD(vhf_summary, n, F_LLONG),
    FIELD(vhf_summary, mean, F_REAL),
    FIELD(vhf_summary, sd, F_REAL),
    FIELD(vhf_summary, min, F_REAL),
    FIELD(vhf_summary, max, F_REAL),
    FIELD(vhf_summary, penalty, F_REAL),
    FIELD(vhf_summary, lr, F_REAL),
    FIELD(vhf_summary, bootstrap, F_INT),
    FIELD(vhf_summary, replicates_done, F_INT),
    FIELD(vhf_summary, p_value_without_replicates, F_LOGICAL),
    FIELD(vhf_summary, seed, F_U64),
    FIELD(vhf_summary, exceedances, F_INT),
    FIELD(vhf_summary, p_value, F_REAL),
    FIELD(vhf_summary, evaluations_fits, F_LLONG),
    FIELD(vhf_summary, evaluations_replicates, F_LLONG),
};

static const field fit_fields[] = {
    {"family", F_FAMILY, offsetof(vhf_fit_info, family), 0, 0},
    FIELD(vhf_fit_info, two_sigmas, F_LOGICAL),
    FIELD(vhf_fit_info, p, F_REAL),
    FIELD(vhf_fit_info, mu1, F_REAL),
    FIELD(vhf_fit_info, mu2, F_REAL),
    FIELD(vhf_fit_info, sigma1, F_REAL),
    FIELD(vhf_fit_info, sigma2, F_REAL),
    FIELD(vhf_fit_info, loglik, F_REAL),
    FIELD(vhf_fit_info, objective, F_REAL),
    FIELD(vhf_fit_info, balance, F_REAL),
    ARRAY(vhf_fit_info, modes, n_modes, 2),
    ARRAY(vhf_fit_info, antimodes, n_antimodes, 1),
    FIELD(vhf_fit_info, d, F_REAL),
    FIELD(vhf_fit_info, p_lower, F_REAL),
    FIELD(vhf_fit_info, p_upper, F_REAL),
    FIELD(vhf_fit_info, b, F_REAL),
    FIELD(vhf_fit_info, a, F_REAL),
    FIELD(vhf_fit_info, mu0, F_REAL),
    FIELD(vhf_fit_info, evaluations, F_LLONG),
};

static const field gof_fields[] = {
    FIELD(vhf_gof, statistic, F_REAL),
    {"p.value", F_REAL, offsetof(vhf_gof, p_value), 0, 0},
    FIELD(vhf_gof, bootstrap, F_INT),
    FIELD(vhf_gof, exceedances, F_INT),
    FIELD(vhf_gof, level, F_REAL),
};

static const field p_value_fields[] = {
    FIELD(vhf_p_value_info, replicates, F_INT),
};

SEXP vh_get_summary(SEXP ptr) {
    analysis *h = get_idle(ptr);
    vhf_summary s;
    CHECK(h, h->l->get_summary(h->a, &s));
    return fields_list(h->l, &s, summary_fields, COUNT(summary_fields));
}


SEXP vh_get_fit(SEXP ptr, SEXP which) {
    analysis *h = get_idle(ptr);
    vhf_fit_info f;
    CHECK(h, h->l->get_fit(h->a, int_arg(which, "which"), &f));
    return fields_list(h->l, &f, fit_fields, COUNT(fit_fields));
}

/* The goodness of fit: statistic, p.value, bootstrap, exceedances, level
 * and the warning (NULL when the fit is not poor). */
SEXP vh_get_gof(SEXP ptr) {
    analysis *h = get_idle(ptr);
    vhf_gof g;
    const char *warning = NULL;
    CHECK(h, h->l->get_gof(h->a, &g));
    CHECK(h, h->l->get_gof_warning(h->a, &warning));
    return fields_list_and(h->l, &g, gof_fields, COUNT(gof_fields), "warning",
                           warning != NULL && *warning ? utf8_string(warning) : R_NilValue);
}

/* Hartigan's dip and its p-value: c(statistic, p.value). */
SEXP vh_get_dip(SEXP ptr) {
    analysis *h = get_idle(ptr);
    double d = 0, p = 0;
    CHECK(h, h->l->get_dip(h->a, &d, &p));
    return reals(2, (double[]){d, p});
}

/* How the p-value was obtained: list(replicates, method). */
SEXP vh_get_p_value_info(SEXP ptr) {
    analysis *h = get_idle(ptr);
    vhf_p_value_info info;
    CHECK(h, h->l->get_p_value_info(h->a, &info));
    return fields_list_and(h->l, &info, p_value_fields, COUNT(p_value_fields), "method",
                           Rf_mkString(h->l->p_method_name(info.method)));
}

/* One of the library's texts: "conclusion", "verdict", "reason" and
 * "reason_sentence" (the verdict's reason, its name and its sentence),
 * "model" (in force) or "json" (with indent). */
SEXP vh_get_text(SEXP ptr, SEXP what, SEXP indent) {
    analysis *h = get_idle(ptr);
    const char *w = string_arg(what, "the text"), *text = NULL;
    vhf_verdict_info info;
    if (strcmp(w, "conclusion") == 0) CHECK(h, h->l->get_conclusion(h->a, &text));
    else if (strcmp(w, "verdict") == 0) CHECK(h, h->l->get_verdict(h->a, &text));
    else if (strcmp(w, "reason") == 0 || strcmp(w, "reason_sentence") == 0) {
        CHECK(h, h->l->get_verdict_info(h->a, &info));
        text = strcmp(w, "reason") == 0 ? info.reason_name : info.sentence;
    }
    else if (strcmp(w, "json") == 0) CHECK(h, h->l->get_json(h->a, int_arg(indent, "indent"), &text));
    else if (strcmp(w, "model") == 0) CHECK(h, h->l->get_model(h->a, &text));
    else Rf_error("unknown text '%s'", w);
    return utf8_string(text);
}

/* The Benjamini-Hochberg q-values of the p-values p (NaN, or NA, for a
 * sample not tested, which gets NaN), by the current library. */
SEXP vh_bh_adjust(SEXP p) {
    library *l = current_library();
    const double *pv = reals_arg(p, "the p-values");
    R_xlen_t n = XLENGTH(p);
    SEXP q = PROTECT(Rf_allocVector(REALSXP, n));
    vhf_status st = l->bh_adjust(pv, (size_t)n, REAL(q));
    UNPROTECT(1);
    return st == VHF_OK ? q : library_failure(l, st, "p-values must be from 0 to 1 (or NaN)");
}

/* ---- screens ----------------------------------------------------------------- */

/* A screen: its library and its handle (NULL once destroyed), an external
 * pointer whose finalizer cancels and destroys it (which waits for its
 * threads). */
typedef struct screen {
    library *l;
    vhf_screen *s;
} screen;

static void screen_close(void *p) {
    screen *sc = (screen *)p;
    if (sc->s != NULL) {
        sc->l->screen_cancel(sc->s);
        sc->l->screen_destroy(sc->s);
        sc->s = NULL;
    }
}

static int screen_open(const void *p) { return ((const screen *)p)->s != NULL; }
static void screen_finalize(SEXP ptr);
static const handle_kind screen_kind = {"varnholt_screen", "a screen", "screen", screen_open,
                                        screen_close, screen_finalize};
static void screen_finalize(SEXP ptr) { handle_finalize(ptr, &screen_kind); }

static screen *get_screen(SEXP ptr) { return (screen *)handle_get(ptr, &screen_kind); }

static SEXP screen_failure(const screen *sc, vhf_status s) {
    return library_failure(sc->l, s, sc->l->screen_message(sc->s));
}

#define SCREEN_CHECK(sc, call)                                              \
    do {                                                                     \
        vhf_status s_ = (call);                                              \
        if (s_ != VHF_OK) return screen_failure((sc), s_);                   \
    } while (0)

/* A new screen with the options of the analysis `options`. */
SEXP vh_screen_create(SEXP options) {
    analysis *h = get_idle(options);
    screen *sc = (screen *)calloc(1, sizeof *sc);
    if (sc == NULL) return out_of_memory();
    sc->l = h->l;
    vhf_status st = h->l->screen_create(h->a, &sc->s);
    if (st != VHF_OK || sc->s == NULL) {
        free(sc);
        return library_failure(h->l, st, "cannot create a screen");
    }
    return handle_new(sc, &screen_kind);
}

/* Cancels and destroys the screen now (its finalizer then does nothing). */
SEXP vh_screen_free(SEXP ptr) { return handle_close(ptr, &screen_kind); }

/* A sample: its name and values (a double vector), or with `refusal` a
 * string, the reason it cannot be analysed (values ignored). */
SEXP vh_screen_add(SEXP ptr, SEXP name, SEXP values, SEXP refusal) {
    screen *sc = get_screen(ptr);
    const char *bytes = name_bytes(name);
    if (!Rf_isNull(refusal)) {
        const char *why = string_arg(refusal, "the error");
        SCREEN_CHECK(sc, sc->l->screen_add(sc->s, bytes, strlen(bytes), NULL, -1, why));
        return R_NilValue;
    }
    const double *x = reals_arg(values, "the sample");
    SCREEN_CHECK(sc, sc->l->screen_add(sc->s, bytes, strlen(bytes), x, (int64_t)XLENGTH(values), NULL));
    return R_NilValue;
}

SEXP vh_screen_start(SEXP ptr) {
    screen *sc = get_screen(ptr);
    SCREEN_CHECK(sc, sc->l->screen_start(sc->s));
    return R_NilValue;
}

/* Waits up to ms milliseconds: c(done, finished). An interrupt that came
 * meanwhile is taken as it returns; nothing is held here then, and the
 * R code's on.exit frees the screen, which stops its threads. */
SEXP vh_screen_wait(SEXP ptr, SEXP ms) {
    screen *sc = get_screen(ptr);
    size_t done = 0;
    int finished = 0;
    SCREEN_CHECK(sc, sc->l->screen_wait(sc->s, int_arg(ms, "ms"), &done, &finished));
    R_CheckUserInterrupt();
    return reals(2, (double[]){(double)done, finished});
}

/* The rows of a finished screen as a list of columns. */
SEXP vh_screen_rows(SEXP ptr) {
    screen *sc = get_screen(ptr);
    size_t n = 0;
    SCREEN_CHECK(sc, sc->l->screen_size(sc->s, &n));
    static const char *const names[] = {
        "n", "lr", "p_value", "q_value", "p_method", "replicates", "n_modes", "mode1", "mode2",
        "antimode", "minor_proportion", "verdict", "reason", "error", "gof_p_value", "dip", "dip_p_value"};
    enum { N = sizeof names / sizeof names[0] };
    const SEXPTYPE types[N] = {INTSXP,  REALSXP, REALSXP, REALSXP, STRSXP, INTSXP, INTSXP,
                               REALSXP, REALSXP, REALSXP, REALSXP, STRSXP, STRSXP, STRSXP, REALSXP,
                               REALSXP, REALSXP};
    SEXP out = PROTECT(Rf_allocVector(VECSXP, N));
    for (int k = 0; k < N; ++k) SET_VECTOR_ELT(out, k, Rf_allocVector(types[k], (R_xlen_t)n));
    /* NaN (none) becomes NA, as the table's missing value. */
#define NUM(v) (isnan(v) ? NA_REAL : (v))
    for (size_t i = 0; i < n; ++i) {
        vhf_screen_row r;
        memset(&r, 0, sizeof r);
        r.size = sizeof r;
        vhf_status st = sc->l->screen_get_row(sc->s, i, &r);
        if (st != VHF_OK) {
            UNPROTECT(1);
            return screen_failure(sc, st);
        }
        const int ok = r.status == VHF_OK;
        INTEGER(VECTOR_ELT(out, 0))[i] = r.n >= 0 && r.n <= INT32_MAX ? (int)r.n : NA_INTEGER;
        REAL(VECTOR_ELT(out, 1))[i] = NUM(r.lr);
        REAL(VECTOR_ELT(out, 2))[i] = NUM(r.p_value);
        REAL(VECTOR_ELT(out, 3))[i] = NUM(r.q_value);
        SET_STRING_ELT(VECTOR_ELT(out, 4), i, ok ? Rf_mkChar(sc->l->p_method_name(r.p_method)) : NA_STRING);
        INTEGER(VECTOR_ELT(out, 5))[i] = ok ? r.replicates : NA_INTEGER;
        INTEGER(VECTOR_ELT(out, 6))[i] = r.n_modes > 0 ? r.n_modes : NA_INTEGER;
        REAL(VECTOR_ELT(out, 7))[i] = NUM(r.modes[0]);
        REAL(VECTOR_ELT(out, 8))[i] = NUM(r.modes[1]);
        REAL(VECTOR_ELT(out, 9))[i] = NUM(r.antimode);
        REAL(VECTOR_ELT(out, 10))[i] = NUM(r.minor_proportion);
        SET_STRING_ELT(VECTOR_ELT(out, 11), i, ok ? Rf_mkCharCE(r.verdict, CE_UTF8) : NA_STRING);
        SET_STRING_ELT(VECTOR_ELT(out, 12), i, ok ? Rf_mkChar(sc->l->reason_name(r.reason)) : NA_STRING);
        SET_STRING_ELT(VECTOR_ELT(out, 13), i, ok ? NA_STRING : Rf_mkCharCE(r.error, CE_UTF8));
        REAL(VECTOR_ELT(out, 14))[i] = NUM(r.gof_p_value);
        REAL(VECTOR_ELT(out, 15))[i] = NUM(r.dip);
        REAL(VECTOR_ELT(out, 16))[i] = NUM(r.dip_p_value);
    }
#undef NUM
    UNPROTECT(1);
    return set_names(out, N, names);
}

/* The screen's summary line, as the library words it. */
SEXP vh_screen_summary(SEXP ptr) {
    screen *sc = get_screen(ptr);
    const char *text = NULL;
    SCREEN_CHECK(sc, sc->l->screen_get_summary(sc->s, &text));
    return utf8_string(text);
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
    const double *v = reals_arg(x, "the numbers");
    R_xlen_t n = XLENGTH(x);
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    char buf[64];
    for (R_xlen_t i = 0; i < n; ++i) {
        if (!isfinite(v[i])) {
            SET_STRING_ELT(out, i, NA_STRING);
            continue;
        }
        shortest(v[i], buf);
        SET_STRING_ELT(out, i, Rf_mkChar(buf));
    }
    UNPROTECT(1);
    return out;
}

/* ---- the module's nine functions ---------------------------------------------- */

/* Calls one of the module's exports as .C would: fn the address of its
 * NativeSymbolInfo (from the module R loaded with dyn.load), args a list of
 * double and integer vectors, each copied and handed over as a pointer to its
 * first element; returns the copies, with the list's names. Every export
 * takes 2 to 7 pointers. The R code has checked every length. */
SEXP vh_module_call(SEXP fn, SEXP args) {
    if (TYPEOF(fn) != EXTPTRSXP || R_ExternalPtrAddrFn(fn) == NULL)
        Rf_error("not the address of one of the module's functions");
    if (TYPEOF(args) != VECSXP || XLENGTH(args) < 1 || XLENGTH(args) > 7)
        Rf_error("the module's functions take 1 to 7 arguments");
    int n = (int)XLENGTH(args);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    void *p[7] = {NULL};
    for (int i = 0; i < n; ++i) {
        SEXP v = VECTOR_ELT(args, i);
        if (TYPEOF(v) != REALSXP && TYPEOF(v) != INTSXP)
            Rf_error("argument %d of a module call is neither double nor integer", i + 1);
        SEXP copy = Rf_duplicate(v);
        SET_VECTOR_ELT(out, i, copy);
        p[i] = TYPEOF(copy) == REALSXP ? (void *)REAL(copy) : (void *)INTEGER(copy);
    }
    Rf_setAttrib(out, R_NamesSymbol, Rf_getAttrib(args, R_NamesSymbol));
    DL_FUNC f = R_ExternalPtrAddrFn(fn);
    switch (n) {
    case 1: ((void (*)(void *))f)(p[0]); break;
    case 2: ((void (*)(void *, void *))f)(p[0], p[1]); break;
    case 3: ((void (*)(void *, void *, void *))f)(p[0], p[1], p[2]); break;
    case 4: ((void (*)(void *, void *, void *, void *))f)(p[0], p[1], p[2], p[3]); break;
    case 5: ((void (*)(void *, void *, void *, void *, void *))f)(p[0], p[1], p[2], p[3], p[4]); break;
    case 6:
        ((void (*)(void *, void *, void *, void *, void *, void *))f)(p[0], p[1], p[2], p[3], p[4], p[5]);
        break;
    default:
        ((void (*)(void *, void *, void *, void *, void *, void *, void *))f)(p[0], p[1], p[2], p[3], p[4],
                                                                             p[5], p[6]);
    }
    UNPROTECT(1);
    return out;
}

/* ---- registration ------------------------------------------------------------ */

#define CALL(name, n) {#name, (DL_FUNC)&name, n}
static const R_CallMethodDef call_methods[] = {
    CALL(vh_library_open, 1),
    CALL(vh_library_facts, 0),
    CALL(vh_create, 0),
    CALL(vh_destroy, 1),
    CALL(vh_set, 3),
    CALL(vh_set_sample_seed, 3),
    CALL(vh_stage_start, 4),
    CALL(vh_stage_wait, 2),
    CALL(vh_get_replicates, 4),
    CALL(vh_get_summary, 1),
    CALL(vh_get_fit, 2),
    CALL(vh_get_gof, 1),
    CALL(vh_get_dip, 1),
    CALL(vh_get_p_value_info, 1),
    CALL(vh_get_text, 3),
    CALL(vh_bh_adjust, 1),
    CALL(vh_screen_create, 1),
    CALL(vh_screen_free, 1),
    CALL(vh_screen_add, 4),
    CALL(vh_screen_start, 1),
    CALL(vh_screen_wait, 2),
    CALL(vh_screen_rows, 1),
    CALL(vh_screen_summary, 1),
    CALL(vh_shortest, 1),
    CALL(vh_intervals_prepare, 3),
    CALL(vh_intervals_get, 1),
    CALL(vh_module_call, 2),
    CALL(vh_elf_soname, 1),
    {NULL, NULL, 0}};
#undef CALL

void R_init_varnholt(DllInfo *dll) {
    R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}

void R_unload_varnholt(DllInfo *dll) {
    (void)dll;
    libraries_close();
}
