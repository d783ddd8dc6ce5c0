// Fuzz target: the four log-likelihood exports.
//
// Input layout (raw bytes, as the machine stores them; short inputs are
// padded with zero bytes):
//   theta[0..4]  5 doubles (the equal-sigma exports read the first four)
//   n            1 int32
//   sample       every further whole double
// An n above the number of sample doubles present is cut to that number; an n
// of 0 or below is passed as it is, with a zero-size sample that must not be
// read. theta (4 or 5 doubles), the sample (n doubles), n and every output
// live in heap blocks of exactly their size.
//
// Properties checked on every input:
//   - every output is written; inputs are unchanged;
//   - the same call again, after the other exports ran, gives the same bits;
//   - outputs written over theta and over the sample give what separate
//     storage gives;
//   - n <= 0: the log-likelihood is +0.0;
//   - sigma = exp(theta[3]) (and exp(theta[4])); the two-sigma export with
//     theta[4] = theta[3] agrees bit for bit with the one-sigma export;
//   - p is NaN exactly when theta[0] (or, restricted, d) is NaN, else within
//     [0, 1]; the restricted p is w * p_lower(d) and (1 - p_upper(d)) w +
//     p_upper(d), w the unrestricted p, so it never crosses its bound;
//   - no NaN and no +inf log-likelihood when theta[0] is not NaN, the means and
//     the sample are finite, and every sigma lies in [DBL_MIN, 2^1000]: each
//     density is then in [0, 2^1021], each mixture density finite, and each
//     term in [-inf, 708].
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.hpp"
#include "varnholt.h"

namespace {

using Equal = void (*)(const double *, const double *, double *, const int *, double *, double *);

struct Fit {
    double loglik, p, sigma1, sigma2;
};

bool same(const Fit &a, const Fit &b) {
    return vf::same(a.loglik, b.loglik) && vf::same(a.p, b.p) && vf::same(a.sigma1, b.sigma1) &&
           vf::same(a.sigma2, b.sigma2);
}

// Every output in its own one-double heap block, preset to the unwritten mark.
Fit call_equal(Equal fn, const double *theta, const double *x, const int *n) {
    const double mark = vf::unwritten();
    vf::Exact<double> loglik(1, &mark), p(1, &mark), sigma(1, &mark);
    fn(theta, x, loglik.get(), n, p.get(), sigma.get());
    VF_CHECK(vf::written(loglik[0]) && vf::written(p[0]) && vf::written(sigma[0]));
    return {loglik[0], p[0], sigma[0], sigma[0]};
}

Fit call_diff(const double *theta, const double *x, const int *n) {
    const double mark = vf::unwritten();
    vf::Exact<double> loglik(1, &mark), p(1, &mark), s1(1, &mark), s2(1, &mark);
    likelihood_unres_diff_sigmas(theta, x, loglik.get(), n, p.get(), s1.get(), s2.get());
    VF_CHECK(vf::written(loglik[0]) && vf::written(p[0]) && vf::written(s1[0]) && vf::written(s2[0]));
    return {loglik[0], p[0], s1[0], s2[0]};
}

const Equal kEqual[3] = {likelihood_unres_equal_sigmas, likelihood_res1_equal_sigmas,
                         likelihood_res2_equal_sigmas};
enum { kUnres = 0, kRes1 = 1, kRes2 = 2, kDiff = 3 };

bool sigma_in_safe_range(double s) { return s >= DBL_MIN && s <= 0x1p1000; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vf::Reader in(data, size);
    double th[5];
    for (double &v : th) v = in.real();
    std::vector<double> values;
    const int n = in.sample(values);
    const std::size_t len = values.size();

    const vf::Exact<double> theta4(4, th), theta5(5, th), x(len, values.data());
    const vf::Exact<int> count(1, &n);
    const vf::Exact<double> theta4_copy(4, th), theta5_copy(5, th), x_copy(len, values.data());

    Fit first[4];
    for (int k = 0; k < 3; ++k) first[k] = call_equal(kEqual[k], theta4.get(), x.get(), count.get());
    first[kDiff] = call_diff(theta5.get(), x.get(), count.get());
    VF_CHECK(theta4.same_bytes(theta4_copy) && theta5.same_bytes(theta5_copy) && x.same_bytes(x_copy));
    VF_CHECK(count[0] == n);

    // Again, in the other order, so that other calls ran in between.
    VF_CHECK(same(call_diff(theta5.get(), x.get(), count.get()), first[kDiff]));
    for (int k = 2; k >= 0; --k) {
        VF_CHECK(same(call_equal(kEqual[k], theta4.get(), x.get(), count.get()), first[k]));
    }

    // Outputs over inputs: log-likelihood over the last sample value (or
    // theta[2] when there is none), p over theta[0], sigmas over theta[3], [4].
    for (int k = 0; k < 4; ++k) {
        vf::Exact<double> t(k == kDiff ? 5 : 4, th), xa(len, values.data());
        double *loglik = len != 0 ? &xa[len - 1] : &t[2];
        Fit got;
        if (k == kDiff) {
            likelihood_unres_diff_sigmas(t.get(), xa.get(), loglik, count.get(), &t[0], &t[3], &t[4]);
            got = {*loglik, t[0], t[3], t[4]};
        } else {
            kEqual[k](t.get(), xa.get(), loglik, count.get(), &t[0], &t[3]);
            got = {*loglik, t[0], t[3], t[3]};
        }
        VF_CHECK(same(got, first[k]));
    }

    if (n <= 0) {
        for (const Fit &f : first) VF_CHECK(vf::bits(f.loglik) == 0);  // +0.0
    }

    for (int k = 0; k < 4; ++k) VF_CHECK(vf::same(first[k].sigma1, std::exp(th[3])));
    VF_CHECK(vf::same(first[kDiff].sigma2, std::exp(th[4])));
    {
        double same_sigmas[5] = {th[0], th[1], th[2], th[3], th[3]};
        const vf::Exact<double> t(5, same_sigmas);
        const Fit d = call_diff(t.get(), x.get(), count.get());
        VF_CHECK(vf::same(d.loglik, first[kUnres].loglik) && vf::same(d.p, first[kUnres].p));
    }

    // The mixing proportion.
    const double w = first[kUnres].p;
    VF_CHECK(vf::same(first[kDiff].p, w));
    VF_CHECK(std::isnan(w) == std::isnan(th[0]));
    VF_CHECK(std::isnan(w) || (w >= 0.0 && w <= 1.0));

    const double sigma = first[kRes1].sigma1;
    double d = std::fabs(th[1] - th[2]) / (sigma + sigma);
    double lower = 0.0, upper = 0.0;
    p_grenzen_equal_sigmas(&d, &lower, &upper);
    const double p1 = first[kRes1].p, p2 = first[kRes2].p;
    VF_CHECK(vf::same(p1, w * lower));
    VF_CHECK(vf::same(p2, (1.0 - upper) * w + upper));
    const bool p_nan = std::isnan(th[0]) || std::isnan(d);
    VF_CHECK(std::isnan(p1) == p_nan && std::isnan(p2) == p_nan);
    VF_CHECK(p_nan || (p1 >= 0.0 && p1 <= lower && p2 >= upper && p2 <= 1.0));

    // No NaN where the formulas provably stay finite.
    bool finite_data = !std::isnan(th[0]) && std::isfinite(th[1]) && std::isfinite(th[2]);
    for (double v : values) finite_data = finite_data && std::isfinite(v);
    if (finite_data) {
        for (int k = 0; k < 4; ++k) {
            const Fit &f = first[k];
            if (!sigma_in_safe_range(f.sigma1) || !sigma_in_safe_range(f.sigma2)) continue;
            VF_CHECK(!std::isnan(f.loglik) && f.loglik != HUGE_VAL && !std::isnan(f.p));
        }
    }
    return 0;
}
