// The checks every host that loads the module at run time makes, whatever
// the platform's loader: the nine exports resolved into one table (Exports),
// then the same calls on it. The hosts (tests/host/load_test.cpp by dlopen,
// tests/windows/load_library_test.cpp by LoadLibrary) resolve the table and
// place the guarded samples their own way.
#ifndef VARNHOLT_TEST_EXPORT_CHECKS_HPP
#define VARNHOLT_TEST_EXPORT_CHECKS_HPP

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "exports.hpp"

namespace vh {

inline std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The nine entry points, each resolved one way.
struct Exports {
    Unary2 calc_mu0_func;
    Loglik6 res1, res2;
    Loglik7 unres_diff;
    Loglik6 unres_equal;
    Bounds3 p_grenzen;
    Unary2 palpha;
    Penalty5 penalty;
    Pol4 pol;
};

// x holds `values` so that reading x[n] faults and writing any of it too: the
// exports read nothing past the sample and write no input.
inline void check_reads_nothing_past_the_sample(const Exports &f, const double *x,
                                                const std::vector<double> &values) {
    const int n = static_cast<int>(values.size());
    static const double theta[5] = {0.3, 2.0, 4.4, -0.5, -0.2};  // in read-only storage
    double out[4];
    for (Loglik6 fn : {f.unres_equal, f.res1, f.res2}) {
        fn(theta, x, &out[0], &n, &out[1], &out[2]);
        EXPECT_TRUE(std::isfinite(out[0]));
    }
    f.unres_diff(theta, x, &out[0], &n, &out[1], &out[2], &out[3]);
    EXPECT_TRUE(std::isfinite(out[0]));
    const double sigma = 1.1, a_n = 0.5;
    f.penalty(x, &sigma, &n, &out[0], &a_n);
    EXPECT_TRUE(std::isfinite(out[0]));
    EXPECT_EQ(std::memcmp(x, values.data(), values.size() * sizeof(double)), 0);
}

// Outputs written over inputs give the results of separate storage, since
// every input is read before any output is written.
inline void check_outputs_may_alias_inputs(const Exports &f) {
    const double x[] = {0.5, 1.5, 2.5, 3.9, -0.4};
    const int n = 5;
    const double theta[5] = {0.4, 0.2, 3.1, 0.1, -0.3};
    for (Loglik6 fn : {f.unres_equal, f.res1, f.res2}) {
        double sep[3];
        fn(theta, x, &sep[0], &n, &sep[1], &sep[2]);
        double t[4] = {theta[0], theta[1], theta[2], theta[3]};
        fn(t, x, &t[0], &n, &t[1], &t[3]);
        EXPECT_EQ(bits(t[0]), bits(sep[0]));
        EXPECT_EQ(bits(t[1]), bits(sep[1]));
        EXPECT_EQ(bits(t[3]), bits(sep[2]));
    }
    double sep[4];
    f.unres_diff(theta, x, &sep[0], &n, &sep[1], &sep[2], &sep[3]);
    double t[5] = {theta[0], theta[1], theta[2], theta[3], theta[4]};
    f.unres_diff(t, x, &t[4], &n, &t[3], &t[0], &t[1]);
    EXPECT_EQ(bits(t[4]), bits(sep[0]));
    EXPECT_EQ(bits(t[3]), bits(sep[1]));
    EXPECT_EQ(bits(t[0]), bits(sep[2]));
    EXPECT_EQ(bits(t[1]), bits(sep[3]));
    double d = 2.0, lo, hi;
    f.p_grenzen(&d, &lo, &hi);
    f.p_grenzen(&d, &d, &hi);
    EXPECT_EQ(bits(d), bits(lo));
    double s = 1.3, a_n = 0.7, pen;
    f.penalty(x, &s, &n, &pen, &a_n);
    f.penalty(x, &s, &n, &s, &a_n);
    EXPECT_EQ(bits(s), bits(pen));
    double xs[3] = {0.7, 2.3, 1.6}, r;
    f.pol(&xs[0], &xs[1], &xs[2], &r);
    f.pol(&xs[0], &xs[1], &xs[2], &xs[0]);
    EXPECT_EQ(bits(xs[0]), bits(r));
    double ratio = 1.7, m;
    f.calc_mu0_func(&ratio, &m);
    f.calc_mu0_func(&ratio, &ratio);
    EXPECT_EQ(bits(ratio), bits(m));
    double alpha = 0.1, folded;
    f.palpha(&alpha, &folded);
    f.palpha(&alpha, &alpha);
    EXPECT_EQ(bits(alpha), bits(folded));
}

// Every output of every export on inputs that go through exp, log, pow and
// sqrt, as one list of bit patterns.
inline std::vector<std::uint64_t> all_outputs(const Exports &f) {
    const double x[] = {0.5, 1.5, 2.5, 3.9, -0.4, 7.0};
    const int n = 6;
    const double theta[5] = {-0.8, 0.9, 4.2, 0.3, -0.6};
    std::vector<std::uint64_t> r;
    double o[4];
    for (Loglik6 fn : {f.unres_equal, f.res1, f.res2}) {
        fn(theta, x, &o[0], &n, &o[1], &o[2]);
        for (int k = 0; k < 3; ++k) r.push_back(bits(o[k]));
    }
    f.unres_diff(theta, x, &o[0], &n, &o[1], &o[2], &o[3]);
    for (double v : o) r.push_back(bits(v));
    for (double d : {1.7, 6.25, 15.0}) {
        f.p_grenzen(&d, &o[0], &o[1]);
        r.push_back(bits(o[0]));
        r.push_back(bits(o[1]));
    }
    const double s = 0.8, a_n = 2.0, a = 0.3, b = 2.0;
    f.penalty(x, &s, &n, &o[0], &a_n);
    f.palpha(&a, &o[1]);
    f.pol(&a, &b, &b, &o[2]);
    r.push_back(bits(o[0]));
    r.push_back(bits(o[1]));
    r.push_back(bits(o[2]));
    for (double ratio : {0.6, 3.7, 250.0}) {
        f.calc_mu0_func(&ratio, &o[0]);
        r.push_back(bits(o[0]));
    }
    return r;
}

// The same calls give the same bits after a call on junk in between.
inline void check_repeatable_bits(const Exports &f) {
    const auto first = all_outputs(f);
    const double junk_theta[4] = {800.0, -1e300, std::nan(""), -800.0};
    const double x[] = {1.0, 2.0};
    const int n = 2;
    double o[3];
    f.res2(junk_theta, x, &o[0], &n, &o[1], &o[2]);
    EXPECT_EQ(all_outputs(f), first);
}

}  // namespace vh

#endif  // VARNHOLT_TEST_EXPORT_CHECKS_HPP
