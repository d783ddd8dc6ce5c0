// What a host that loads the module at run time knows of it: the nine export
// names, in alphabetical order (on Windows ordinal k + 1 is kNames[k]), and the
// pointer types to call them through.
#ifndef VARNHOLT_TEST_EXPORTS_HPP
#define VARNHOLT_TEST_EXPORTS_HPP

namespace vh {

using Loglik6 = void (*)(const double *, const double *, double *, const int *, double *, double *);
using Loglik7 = void (*)(const double *, const double *, double *, const int *, double *, double *,
                         double *);
using Bounds3 = void (*)(const double *, double *, double *);
using Pol4 = void (*)(const double *, const double *, const double *, double *);
using Unary2 = void (*)(const double *, double *);
using Penalty5 = void (*)(const double *, const double *, const int *, double *, const double *);

const char *const kNames[] = {
    "calc_mu0_func",          "likelihood_res1_equal_sigmas",  "likelihood_res2_equal_sigmas",
    "likelihood_unres_diff_sigmas", "likelihood_unres_equal_sigmas", "p_grenzen_equal_sigmas",
    "palpha",                 "penalty_func",                  "pol_func",
};
constexpr int kCount = sizeof kNames / sizeof kNames[0];

}  // namespace vh

#endif  // VARNHOLT_TEST_EXPORTS_HPP
