// Fuzz target: the four exports of scalars, p_grenzen_equal_sigmas,
// pol_func, calc_mu0_func and palpha, all on one input.
//
// Input layout (raw bytes, as the machine stores them; short inputs are
// padded with zero bytes): three doubles v0, v1, v2. They are
//   d = v0 for p_grenzen_equal_sigmas,
//   (x, b, a) = (v0, v1, v2) for pol_func,
//   r = v0 for calc_mu0_func,
//   alpha = v0 for palpha.
// Every argument lives in a heap block of exactly one double.
//
// Properties checked for every export: every output is written, inputs are
// unchanged, the same call again after the others gives the same bits, and an
// output written over any input gives what separate storage gives. Further:
//   p_grenzen_equal_sigmas: d <= 1 gives exactly 0.5 and 0.5; NaN d gives
//     NaN bounds; any other d gives bounds in [0, 1], not NaN, lower at most
//     0.5 and upper at least 0.5 and their sum 1, up to a few ulps;
//   pol_func: a NaN input gives NaN; inputs within +-2^100 give a finite
//     result (no term exceeds 2^500), and with x = 0 the value a^2 b;
//   calc_mu0_func: never NaN; r > 2000 gives exactly 2.598449; a NaN r and
//     r = -inf give +0.0; for -2000 <= r < 0 the value is minus that for -r;
//   palpha: in place equals out of place; NaN exactly for NaN; +-inf give
//     -inf; alpha in [0, 1] gives a result in [0, 1], any other alpha one of
//     at most 0.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "fuzz_support.hpp"
#include "varnholt.h"

namespace {

struct Pair {
    double lower, upper;
};

Pair bounds(const double *d) {
    const double mark = vf::unwritten();
    vf::Exact<double> lo(1, &mark), hi(1, &mark);
    p_grenzen_equal_sigmas(d, lo.get(), hi.get());
    VF_CHECK(vf::written(lo[0]) && vf::written(hi[0]));
    return {lo[0], hi[0]};
}

double cubic(const double *x, const double *b, const double *a) {
    const double mark = vf::unwritten();
    vf::Exact<double> r(1, &mark);
    pol_func(x, b, a, r.get());
    VF_CHECK(vf::written(r[0]));
    return r[0];
}

double unary(void (*fn)(const double *, double *), const double *in) {
    const double mark = vf::unwritten();
    vf::Exact<double> r(1, &mark);
    fn(in, r.get());
    VF_CHECK(vf::written(r[0]));
    return r[0];
}

double mu0(double r) {
    const vf::Exact<double> in(1, &r);
    return unary(calc_mu0_func, in.get());
}

bool within(double v, double m) { return std::fabs(v) <= m; }

const double kInf = std::numeric_limits<double>::infinity();
const double kSlack = 0x1p-48;  // a few ulps of 0.5 and 1

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vf::Reader in(data, size);
    const double v[3] = {in.real(), in.real(), in.real()};
    const vf::Exact<double> v0(1, &v[0]), v1(1, &v[1]), v2(1, &v[2]);
    auto inputs_unchanged = [&] {
        return vf::bits(v0[0]) == vf::bits(v[0]) && vf::bits(v1[0]) == vf::bits(v[1]) &&
               vf::bits(v2[0]) == vf::bits(v[2]);
    };

    const Pair b = bounds(v0.get());
    const double cub = cubic(v0.get(), v1.get(), v2.get());
    const double m = unary(calc_mu0_func, v0.get());
    const double fold = unary(palpha, v0.get());
    VF_CHECK(inputs_unchanged());

    // Again, in the other order.
    VF_CHECK(vf::same(unary(palpha, v0.get()), fold));
    VF_CHECK(vf::same(unary(calc_mu0_func, v0.get()), m));
    VF_CHECK(vf::same(cubic(v0.get(), v1.get(), v2.get()), cub));
    const Pair b2 = bounds(v0.get());
    VF_CHECK(vf::same(b2.lower, b.lower) && vf::same(b2.upper, b.upper));
    VF_CHECK(inputs_unchanged());

    {  // outputs over inputs
        double lo_over_d[1] = {v[0]}, other;
        p_grenzen_equal_sigmas(lo_over_d, lo_over_d, &other);
        VF_CHECK(vf::same(lo_over_d[0], b.lower) && vf::same(other, b.upper));
        double hi_over_d[1] = {v[0]};
        p_grenzen_equal_sigmas(hi_over_d, &other, hi_over_d);
        VF_CHECK(vf::same(other, b.lower) && vf::same(hi_over_d[0], b.upper));
        for (int k = 0; k < 3; ++k) {
            vf::Exact<double> args(3, v);
            pol_func(&args[0], &args[1], &args[2], &args[k]);
            VF_CHECK(vf::same(args[k], cub));
        }
        vf::Exact<double> r(1, &v[0]), alpha(1, &v[0]);
        calc_mu0_func(r.get(), r.get());
        VF_CHECK(vf::same(r[0], m));
        palpha(alpha.get(), alpha.get());
        VF_CHECK(vf::same(alpha[0], fold));
    }

    // p_grenzen_equal_sigmas
    const double d = v[0];
    if (d <= 1.0) {
        VF_CHECK(vf::bits(b.lower) == vf::bits(0.5) && vf::bits(b.upper) == vf::bits(0.5));
    } else if (std::isnan(d)) {
        VF_CHECK(std::isnan(b.lower) && std::isnan(b.upper));
    } else {
        VF_CHECK(b.lower >= 0.0 && b.lower <= 0.5 + kSlack);
        VF_CHECK(b.upper <= 1.0 && b.upper >= 0.5 - kSlack);
        VF_CHECK(within(b.lower + b.upper - 1.0, kSlack));
    }

    // pol_func
    if (std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2])) {
        VF_CHECK(std::isnan(cub));
    } else if (within(v[0], 0x1p100) && within(v[1], 0x1p100) && within(v[2], 0x1p100)) {
        VF_CHECK(std::isfinite(cub));
        if (v[0] == 0.0) VF_CHECK(cub == (v[2] * v[2]) * v[1]);
    }

    // calc_mu0_func
    VF_CHECK(!std::isnan(m));
    const double r = v[0];
    if (r > 2000.0) VF_CHECK(vf::bits(m) == vf::bits(2.598449));
    if (std::isnan(r) || r == -kInf) VF_CHECK(vf::bits(m) == 0);
    if (r >= -2000.0 && r < 0.0) {
        const double mirror = mu0(-r);
        VF_CHECK(m == -mirror);
        VF_CHECK(m == 0.0 || vf::bits(m) == vf::bits(-mirror));
    }

    // palpha
    const double alpha = v[0];
    VF_CHECK(std::isnan(fold) == std::isnan(alpha));
    if (std::isinf(alpha)) VF_CHECK(fold == -kInf);
    if (alpha >= 0.0 && alpha <= 1.0) VF_CHECK(fold >= 0.0 && fold <= 1.0);
    if (alpha < 0.0 || alpha > 1.0) VF_CHECK(fold <= 0.0);
    return 0;
}
