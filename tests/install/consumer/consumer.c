/* A program that uses an installed varnholt: it includes the installed header,
 * links the installed module and checks a few results whose values are known
 * in closed form. Valid C and C++ (consumer.cpp compiles it as C++, which
 * checks that the header gives the functions C linkage). Exit status 0 when
 * every check holds. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <varnholt.h>

#ifndef EXPECTED_VERSION
#error "build with EXPECTED_VERSION defined to the version the package reports"
#endif

static int failures = 0;

static void check(const char *what, double got, double want) {
    if (!(got == want)) {
        printf("consumer: %s = %.17g, expected %.17g\n", what, got, want);
        ++failures;
    }
}

int main(void) {
    const double theta[4] = {0.0, 0.0, 0.0, 0.0};
    const double x[1] = {0.0};
    const int n = 1;
    double loglik = 1.0, p = 0.0, sigma = 0.0;
    /* Both components are N(0, 1) at p = 0.5: the log of the standard normal
     * density at 0, with the module's constant sqrt(2 pi). */
    likelihood_unres_equal_sigmas(theta, x, &loglik, &n, &p, &sigma);
    check("loglik", loglik, log(1.0 / 2.5066282746310002));
    check("p", p, 0.5);
    check("sigma", sigma, 1.0);

    const double d = 1.0;
    double lower = 0.0, upper = 0.0;
    p_grenzen_equal_sigmas(&d, &lower, &upper);
    check("p_lower(1)", lower, 0.5);
    check("p_upper(1)", upper, 0.5);

    const double r = 1.0;
    double mu0 = 0.0;
    calc_mu0_func(&r, &mu0);
    check("mu0(1)", mu0, 2.0);

    double alpha = 0.25;
    palpha(&alpha, &alpha);
    check("palpha(0.25)", alpha, 0.5);

    if (strcmp(VARNHOLT_VERSION_STRING, EXPECTED_VERSION) != 0) {
        printf("consumer: header version %s, package version %s\n", VARNHOLT_VERSION_STRING,
               EXPECTED_VERSION);
        ++failures;
    }
    if (failures == 0) printf("consumer: ok (varnholt %s)\n", VARNHOLT_VERSION_STRING);
    return failures == 0 ? 0 : 1;
}
