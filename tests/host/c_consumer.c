/* The header from C: it compiles as strict C99 with every warning an error,
 * and a C program links and calls through it. */
#include "varnholt.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    const double theta[4] = {0.0, 0.0, 0.0, 0.0};
    const double x[1] = {0.0};
    const int n = 1;
    double loglik = 1.0, p = 0.0, sigma = 0.0;
    double alpha = 0.25, folded = 0.0;
    likelihood_unres_equal_sigmas(theta, x, &loglik, &n, &p, &sigma);
    palpha(&alpha, &folded);
    /* the standard normal density at 0, and the folding of 0.25 */
    if (loglik != log(1.0 / 0x1.40d931ff62705p+1) || p != 0.5 || sigma != 1.0 || folded != 0.5) {
        fprintf(stderr, "unexpected results: %a %a %a %a\n", loglik, p, sigma, folded);
        return 1;
    }
    /* the version string and number agree with the three version parts */
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", VARNHOLT_VERSION_MAJOR, VARNHOLT_VERSION_MINOR,
             VARNHOLT_VERSION_PATCH);
    if (strcmp(version, VARNHOLT_VERSION_STRING) != 0 ||
        VARNHOLT_VERSION_NUMBER != VARNHOLT_VERSION_MAJOR * 10000 + VARNHOLT_VERSION_MINOR * 100 +
                                       VARNHOLT_VERSION_PATCH) {
        fprintf(stderr, "version macros disagree: %s vs %s\n", version, VARNHOLT_VERSION_STRING);
        return 1;
    }
    printf("C consumer OK, varnholt %s\n", VARNHOLT_VERSION_STRING);
    return 0;
}
