// Fuzz target: penalty_func.
//
// Input layout (raw bytes, as the machine stores them; short inputs are
// padded with zero bytes):
//   sigma   1 double
//   a_n     1 double
//   n       1 int32
//   sample  every further whole double
// n is cut to the number of sample doubles present; n <= 0 is passed as it is,
// with a zero-size sample that must not be read. Every argument lives in a
// heap block of exactly its size.
//
// Properties checked on every input:
//   - the result is written; inputs are unchanged; the same call again, after
//     other calls, gives the same bits;
//   - the result written over sigma, over a_n or over the last sample value
//     gives what separate storage gives;
//   - -sigma gives the same bits as sigma (only sigma * sigma is used);
//   - n <= 0 gives NaN;
//   - where the sample variance S and v = sigma * sigma are well inside the
//     range of a double (S, v and S / v within 2^-900 .. 2^900, estimated in
//     wider precision; sample values within +-2^1000) and a_n is finite, the
//     bracket S / v + log(v / S) is finite, so the result is not NaN; and for
//     a_n > 0 it is at most -a_n (the value at v = S), up to rounding.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz_support.hpp"
#include "varnholt.h"

namespace {

double penalty(const double *x, const double *sigma, const int *n, const double *a_n) {
    const double mark = vf::unwritten();
    vf::Exact<double> result(1, &mark);
    penalty_func(x, sigma, n, result.get(), a_n);
    VF_CHECK(vf::written(result[0]));
    return result[0];
}

// An estimate of the variance (divisor n) in a format with a wider exponent
// range, where neither the sums nor the squares can overflow.
static_assert(std::numeric_limits<long double>::max_exponent > 2 * std::numeric_limits<double>::max_exponent,
              "the estimate needs a wider exponent range than double");
long double wide_variance(const std::vector<double> &x) {
    long double sum = 0.0L;
    for (double v : x) sum += v;
    const long double mean = sum / static_cast<long double>(x.size());
    long double ss = 0.0L;
    for (double v : x) ss += (v - mean) * (v - mean);
    return ss / static_cast<long double>(x.size());
}

bool well_inside(long double v) { return v >= 0x1p-900L && v <= 0x1p900L; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vf::Reader in(data, size);
    const double sigma_v = in.real();
    const double a_n_v = in.real();
    std::vector<double> values;
    const int n = in.sample(values);
    const std::size_t len = values.size();

    const vf::Exact<double> x(len, values.data()), x_copy(len, values.data());
    const vf::Exact<double> sigma(1, &sigma_v), a_n(1, &a_n_v);
    const vf::Exact<int> count(1, &n);

    const double first = penalty(x.get(), sigma.get(), count.get(), a_n.get());
    VF_CHECK(x.same_bytes(x_copy) && vf::bits(sigma[0]) == vf::bits(sigma_v) &&
             vf::bits(a_n[0]) == vf::bits(a_n_v) && count[0] == n);

    const double neg_v = -sigma_v;
    const vf::Exact<double> neg(1, &neg_v);
    VF_CHECK(vf::same(penalty(x.get(), neg.get(), count.get(), a_n.get()), first));
    VF_CHECK(vf::same(penalty(x.get(), sigma.get(), count.get(), a_n.get()), first));

    {  // the result over each input in turn
        vf::Exact<double> s(1, &sigma_v), w(1, &a_n_v), xa(len, values.data());
        penalty_func(x.get(), s.get(), count.get(), s.get(), a_n.get());
        VF_CHECK(vf::same(s[0], first));
        penalty_func(x.get(), sigma.get(), count.get(), w.get(), w.get());
        VF_CHECK(vf::same(w[0], first));
        if (len != 0) {
            penalty_func(xa.get(), sigma.get(), count.get(), &xa[len - 1], a_n.get());
            VF_CHECK(vf::same(xa[len - 1], first));
        }
    }

    if (n <= 0) {
        VF_CHECK(std::isnan(first));
        return 0;
    }

    bool moderate = std::isfinite(a_n_v) && std::isfinite(sigma_v) && len <= (1u << 20);
    for (double v : values) moderate = moderate && std::fabs(v) <= 0x1p1000;
    if (moderate) {
        const long double S = wide_variance(values);
        const long double v = static_cast<long double>(sigma_v) * sigma_v;
        if (well_inside(S) && well_inside(v) && well_inside(S / v)) {
            VF_CHECK(!std::isnan(first));
            // u + log(1 / u) >= 1 for every u > 0, with equality at u = 1.
            if (a_n_v > 0.0) VF_CHECK(first <= -(a_n_v * (1.0 - 0x1p-40)));
        }
    }
    return 0;
}
