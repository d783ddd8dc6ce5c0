// The floating-point environment across calls of the module.
//
//  1. No export changes the control state the host has set: the rounding
//     mode, which exceptions trap, and on x86 the MXCSR control bits (masks,
//     rounding, flush-to-zero, denormals-are-zero) and the x87 control word.
//     The whole of fegetenv() is not compared: it also holds the status
//     flags, which every export may legitimately raise (inexact, overflow,
//     underflow, divide-by-zero from log(0), invalid from 0 / 0). What an
//     export must not do to them is clear them: flags the host raised before
//     a call are still raised after it.
//  2. Every export computes under the host's rounding mode: under each of the
//     four modes its result has the bits of the same formula evaluated here
//     under that mode. Math-library calls in the formulas are made here too,
//     with the same arguments under the same mode, so whatever the library
//     gives in a non-default mode is given to both sides; the arithmetic
//     around them is the module's own.
//
// This file is compiled with -frounding-math, and its inputs are volatile, so
// that the compiler neither folds the expected values under round-to-nearest
// nor moves them across the mode changes.
#include <fenv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define VARNHOLT_TEST_X86 1
#endif

#include "varnholt.h"

namespace {

std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

struct Control {
    int rounding = 0;
    int traps = 0;               // exceptions enabled to trap (glibc)
    unsigned mxcsr = 0;          // MXCSR without its six status flags
    unsigned short x87 = 0;      // x87 control word
    bool operator==(const Control &o) const {
        return rounding == o.rounding && traps == o.traps && mxcsr == o.mxcsr && x87 == o.x87;
    }
};

std::ostream &operator<<(std::ostream &os, const Control &c) {
    return os << "{rounding " << c.rounding << ", traps " << c.traps << ", mxcsr 0x" << std::hex << c.mxcsr
              << ", x87 0x" << c.x87 << std::dec << "}";
}

Control control() {
    Control c;
    c.rounding = fegetround();
#if defined(__GLIBC__)
    c.traps = fegetexcept();
#endif
#if VARNHOLT_TEST_X86
    c.mxcsr = _mm_getcsr() & ~0x3Fu;
    unsigned short cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    c.x87 = cw;
#endif
    return c;
}

const struct {
    int mode;
    const char *name;
} kModes[] = {{FE_TONEAREST, "to nearest"},
              {FE_UPWARD, "upward"},
              {FE_DOWNWARD, "downward"},
              {FE_TOWARDZERO, "toward zero"}};

// Restores the default environment however a test ends.
struct DefaultEnvironmentAfter {
    ~DefaultEnvironmentAfter() { fesetenv(FE_DFL_ENV); }
};

// Ordinary inputs: no call below divides by zero, takes the log of zero or
// forms a NaN, so they run even with invalid and divide-by-zero trapping.
const double kX[] = {-0.5, 0.2, 1.9, 2.4, 0.7};
const int kN = 5;
const double kTheta[5] = {0.3, -1.0, 2.0, 0.1, -0.2};  // d = 3 / (2 e^0.1) > 1

struct Named {
    const char *name;
    std::function<void(double *out)> call;  // out: room for 4 doubles
};

std::vector<Named> calls() {
    return {
        {"likelihood_unres_equal_sigmas",
         [](double *o) { likelihood_unres_equal_sigmas(kTheta, kX, &o[0], &kN, &o[1], &o[2]); }},
        {"likelihood_unres_diff_sigmas",
         [](double *o) { likelihood_unres_diff_sigmas(kTheta, kX, &o[0], &kN, &o[1], &o[2], &o[3]); }},
        {"likelihood_res1_equal_sigmas",
         [](double *o) { likelihood_res1_equal_sigmas(kTheta, kX, &o[0], &kN, &o[1], &o[2]); }},
        {"likelihood_res2_equal_sigmas",
         [](double *o) { likelihood_res2_equal_sigmas(kTheta, kX, &o[0], &kN, &o[1], &o[2]); }},
        {"p_grenzen_equal_sigmas",
         [](double *o) {
             const double d = 2.0;
             p_grenzen_equal_sigmas(&d, &o[0], &o[1]);
         }},
        {"pol_func",
         [](double *o) {
             const double x = 0.7, b = 2.3, a = 1.6;
             pol_func(&x, &b, &a, &o[0]);
         }},
        {"calc_mu0_func",
         [](double *o) {
             const double r = 1.7;
             calc_mu0_func(&r, &o[0]);
         }},
        {"penalty_func",
         [](double *o) {
             const double sigma = 1.1, a_n = 0.5;
             penalty_func(kX, &sigma, &kN, &o[0], &a_n);
         }},
        {"palpha",
         [](double *o) {
             const double alpha = 0.1;
             palpha(&alpha, &o[0]);
         }},
    };
}

// The host environments: each rounding mode with every exception masked;
// each with invalid and divide-by-zero trapping (glibc); and on x86 upward
// rounding with flush-to-zero and denormals-are-zero.
struct Environment {
    std::string name;
    fenv_t env;
    bool traps;
};

std::vector<Environment> environments() {
    DefaultEnvironmentAfter restore;
    std::vector<Environment> out;
    for (const auto &m : kModes) {
        fesetenv(FE_DFL_ENV);
        fesetround(m.mode);
        Environment e{std::string("rounding ") + m.name, {}, false};
        fegetenv(&e.env);
        out.push_back(e);
#if defined(__GLIBC__)
        feenableexcept(FE_INVALID | FE_DIVBYZERO);
        e.name += ", invalid and divide-by-zero trapping";
        e.traps = true;
        fegetenv(&e.env);
        out.push_back(e);
#endif
    }
#if VARNHOLT_TEST_X86
    fesetenv(FE_DFL_ENV);
    fesetround(FE_UPWARD);
    _mm_setcsr(_mm_getcsr() | 0x8040u);  // FTZ (bit 15) and DAZ (bit 6)
    Environment e{"rounding upward, flush-to-zero and denormals-are-zero", {}, false};
    fegetenv(&e.env);
    out.push_back(e);
#endif
    return out;
}

TEST(FloatingPointEnvironment, NoExportChangesTheControlStateOrClearsFlags) {
    DefaultEnvironmentAfter restore;
    const std::vector<Named> all = calls();
    for (const Environment &e : environments()) {
        for (const Named &c : all) {
            SCOPED_TRACE(e.name + ": " + c.name);
            fesetenv(&e.env);
            if (!e.traps) feraiseexcept(FE_ALL_EXCEPT);  // raised flags must survive the call
            const Control before = control();
            double out[4];
            c.call(out);
            const Control after = control();
            const int flags = fetestexcept(FE_ALL_EXCEPT);
            fesetenv(FE_DFL_ENV);
            EXPECT_EQ(after, before);
            if (!e.traps) EXPECT_EQ(flags, FE_ALL_EXCEPT);
        }
    }
}

// ---- the formulas, evaluated here --------------------------------------------

const double kSqrt2Pi = 0x1.40d931ff62705p+1;

double density(double x, double mu, double sigma) {
    const double z = (x - mu) / sigma;
    return (1.0 / (sigma * kSqrt2Pi)) * std::exp((-0.5 * z) * z);
}

double weight(double t) {
    const double e = std::exp(t);
    return e / (e + 1.0);
}

double loglik(const double *x, int n, double p, double mu1, double s1, double mu2, double s2) {
    double s = 0.0;
    const double q = 1.0 - p;
    for (int i = 0; i < n; ++i) s = s + std::log(density(x[i], mu1, s1) * p + q * density(x[i], mu2, s2));
    return s;
}

struct Bounds {
    double lower, upper;
};

Bounds two_mode(double d) {  // d > 1, exponential finite
    const double u = std::sqrt(d * d - 1.0);
    const double gap = d - u;
    const double a = (gap * gap) * std::exp((d + d) * u);
    return {1.0 / (a + 1.0), a / (a + 1.0)};
}

// Each export's outputs as the formula gives them, from volatile copies of
// the inputs.
std::vector<double> expected(const char *name) {
    volatile double vx[kN], vt[5];
    for (int i = 0; i < kN; ++i) vx[i] = kX[i];
    for (int i = 0; i < 5; ++i) vt[i] = kTheta[i];
    double x[kN], t[5];
    for (int i = 0; i < kN; ++i) x[i] = vx[i];
    for (int i = 0; i < 5; ++i) t[i] = vt[i];
    const std::string f = name;
    if (f == "likelihood_unres_equal_sigmas") {
        const double p = weight(t[0]), s = std::exp(t[3]);
        return {loglik(x, kN, p, t[1], s, t[2], s), p, s};
    }
    if (f == "likelihood_unres_diff_sigmas") {
        const double p = weight(t[0]), s1 = std::exp(t[3]), s2 = std::exp(t[4]);
        return {loglik(x, kN, p, t[1], s1, t[2], s2), p, s1, s2};
    }
    if (f == "likelihood_res1_equal_sigmas" || f == "likelihood_res2_equal_sigmas") {
        const double s = std::exp(t[3]);
        const Bounds b = two_mode(std::fabs(t[1] - t[2]) / (s + s));
        const double w = weight(t[0]);
        const double p = f == "likelihood_res1_equal_sigmas" ? w * b.lower : (1.0 - b.upper) * w + b.upper;
        return {loglik(x, kN, p, t[1], s, t[2], s), p, s};
    }
    if (f == "p_grenzen_equal_sigmas") {
        volatile double vd = 2.0;
        const Bounds b = two_mode(vd);
        return {b.lower, b.upper};
    }
    if (f == "pol_func") {
        volatile double v[3] = {0.7, 2.3, 1.6};
        const double px = v[0], pb = v[1], pa = v[2];
        const double a2 = pa * pa;
        const double t1 = std::pow(px, 3.0) * (a2 - 1.0);
        const double t2 = (a2 - 2.0) * pb * (px * px);
        return {((t1 - t2) - (pb * pb) * px) + a2 * pb};
    }
    if (f == "calc_mu0_func") {
        volatile double vr = 1.7;
        const double r = vr;
        const double r4 = std::pow(r, 4.0);
        const double q = r4 - r * r + 1.0;
        double k = std::sqrt(q) * q;
        k = k + k;
        const double t6 = std::pow(r, 6.0);
        const double w = t6 + t6 - 3.0 * r4 - 3.0 * (r * r) + 2.0;
        return {std::pow(k - w, 0.5) / r};
    }
    if (f == "penalty_func") {
        volatile double vs = 1.1, va = 0.5;
        double sum = 0.0;
        for (int i = 0; i < kN; ++i) sum = sum + x[i];
        const double m = sum / kN;
        double ss = 0.0;
        for (int i = 0; i < kN; ++i) ss = ss + (x[i] - m) * (x[i] - m);
        const double S = ss / kN, v = vs * vs;
        return {-va * (S / v + std::log(v / S))};
    }
    if (f == "palpha") {
        volatile double va = 0.1;
        const double a = va;
        return {1.0 - std::fabs(1.0 - (a + a))};
    }
    ADD_FAILURE() << "no formula for " << name;
    return {};
}

TEST(FloatingPointEnvironment, EveryExportComputesUnderTheHostsRoundingMode) {
    DefaultEnvironmentAfter restore;
    for (const Named &c : calls()) {
        SCOPED_TRACE(c.name);
        std::set<std::vector<std::uint64_t>> distinct;
        for (const auto &m : kModes) {
            SCOPED_TRACE(m.name);
            ASSERT_EQ(fesetround(m.mode), 0);
            double out[4] = {0.0, 0.0, 0.0, 0.0};
            c.call(out);
            const std::vector<double> want = expected(c.name);
            fesetround(FE_TONEAREST);
            std::vector<std::uint64_t> got;
            for (std::size_t k = 0; k < want.size(); ++k) {
                EXPECT_EQ(bits(out[k]), bits(want[k])) << "output " << k << ": " << out[k] << " vs " << want[k];
                got.push_back(bits(out[k]));
            }
            distinct.insert(got);
        }
        // the inputs are chosen so that the modes give different results,
        // or the comparison would show nothing
        EXPECT_GT(distinct.size(), 1u);
    }
}

}  // namespace
