// Small helpers shared by the unit tests: bit patterns of doubles and
// one-line calls of the exports that return their outputs by value.
#ifndef VARNHOLT_TEST_BITS_HPP
#define VARNHOLT_TEST_BITS_HPP

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(_WIN32)
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#endif

#include "varnholt.h"

namespace vt {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSqrt2Pi = 0x1.40d931ff62705p+1;  // the double sqrt of the double 2 pi

inline std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Same bits, with any NaN matching any NaN.
inline ::testing::AssertionResult SameBits(double got, double want) {
    if ((std::isnan(got) && std::isnan(want)) || bits(got) == bits(want)) {
        return ::testing::AssertionSuccess();
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "got %a (0x%016llx), want %a (0x%016llx)", got,
                  static_cast<unsigned long long>(bits(got)), want,
                  static_cast<unsigned long long>(bits(want)));
    return ::testing::AssertionFailure() << buf;
}

// Ulps by which a result that goes through exp, log or pow may differ from
// the expected bits, which come from glibc's libm (the Python reference, or
// the test's own calls folded or run on Linux). 0 with glibc: the bits must
// match. The Windows C runtime's exp, log and pow are within about one ulp of
// the exact value, as glibc's are, but not always on the same side; one such
// call then differs by 1 ulp, and a log-likelihood of n observations adds n
// logarithms of densities that each went through exp, so the rounding of the
// sum can move by a few ulps more (3 seen under Wine for n = 12). 16 leaves
// room for that and still fails a wrong formula, constant or argument by far.
#if defined(_WIN32)
constexpr long long kLibmUlps = 16;
#else
constexpr long long kLibmUlps = 0;
#endif

// Distance in ulps between two finite doubles of the same sign class.
inline long long UlpDistance(double a, double b) {
    auto ordered = [](double v) {
        const auto u = static_cast<long long>(bits(v) & 0x7fffffffffffffffULL);
        return (bits(v) >> 63) != 0 ? -u : u;
    };
    const long long d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

// SameBits for a value computed through exp, log or pow: within kLibmUlps of
// the expected bits where the math library is not glibc's. Zeros, infinities
// and NaN must still match exactly.
inline ::testing::AssertionResult LibmBits(double got, double want) {
    const ::testing::AssertionResult same = SameBits(got, want);
    if (same || kLibmUlps == 0 || !std::isfinite(got) || !std::isfinite(want) || got == 0.0 ||
        want == 0.0 || std::signbit(got) != std::signbit(want)) {
        return same;
    }
    const long long d = UlpDistance(got, want);
    if (d <= kLibmUlps) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "off by " << d << " ulps (at most " << kLibmUlps
                                         << " allowed): " << same.message();
}

// Whether the C runtime the module calls takes exp(x) to 0 for x <= -1024, as
// every correct one does. Wine 8's msvcrt.dll returns x itself there: the cases
// that need exp to underflow from that far are then skipped with a note.
inline bool CrtExpUnderflowsFromFar() {
#if defined(_WIN32)
    for (const char *crt : {"msvcrt.dll", "ucrtbase.dll"}) {
        if (HMODULE h = GetModuleHandleA(crt)) {
            if (FARPROC p = GetProcAddress(h, "exp")) {
                volatile double far_below = -1e4;
                return reinterpret_cast<double (*)(double)>(reinterpret_cast<void *>(p))(far_below) == 0.0;
            }
        }
    }
#endif
    return true;
}

struct Fit {
    double loglik, p, sigma1, sigma2;
};

using EqualSigmasFn = void (*)(const double *, const double *, double *, const int *, double *,
                               double *);

inline Fit equal(EqualSigmasFn fn, const std::vector<double> &theta, const double *x, int n) {
    Fit f{-1.0, -1.0, -1.0, -1.0};
    fn(theta.data(), x, &f.loglik, &n, &f.p, &f.sigma1);
    f.sigma2 = f.sigma1;
    return f;
}

inline Fit diff(const std::vector<double> &theta, const double *x, int n) {
    Fit f{-1.0, -1.0, -1.0, -1.0};
    likelihood_unres_diff_sigmas(theta.data(), x, &f.loglik, &n, &f.p, &f.sigma1, &f.sigma2);
    return f;
}

struct Bounds {
    double lower, upper;
};

inline Bounds bounds(double d) {
    Bounds b{-1.0, -1.0};
    p_grenzen_equal_sigmas(&d, &b.lower, &b.upper);
    return b;
}

}  // namespace vt

#endif  // VARNHOLT_TEST_BITS_HPP
