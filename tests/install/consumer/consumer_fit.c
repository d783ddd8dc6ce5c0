/* A consumer of the installed engine: the test of one mode against two on a
 * sample whose answer is known without the engine. Two well separated
 * clusters of 40 points each (means 0 and 10, spread about 0.6) must give two
 * modes and the smallest p-value B = 19 allows, 1/20; a bad option must come
 * back as a status with a message. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "varnholt_fit.h"

#define CHECK(call)                                                                    \
    do {                                                                               \
        vhf_status s_ = (call);                                                        \
        if (s_ != VHF_OK) {                                                            \
            fprintf(stderr, "%s: %s (%s)\n", #call, vhf_status_name(s_), vhf_message(a)); \
            return 1;                                                                  \
        }                                                                              \
    } while (0)

int main(void) {
    double x[80];
    for (int i = 0; i < 80; ++i) x[i] = (i < 40 ? 0.0 : 10.0) + 0.05 * (double)(i % 40 - 20);
    vhf_analysis *a = NULL;
    if (vhf_create(&a) != VHF_OK) return 1;
    if (vhf_set_bootstrap(a, -1) != VHF_ERR_ARGUMENT || strlen(vhf_message(a)) == 0) {
        fprintf(stderr, "B = -1 was not refused with a message\n");
        return 1;
    }
    CHECK(vhf_set_sample(a, x, 80));
    CHECK(vhf_set_bootstrap(a, 19));
    CHECK(vhf_set_threads(a, 2));
    CHECK(vhf_fit(a));
    CHECK(vhf_run_replicates(a, 0, 19));
    vhf_summary s;
    vhf_fit_info u;
    CHECK(vhf_get_summary(a, &s));
    CHECK(vhf_get_fit(a, VHF_FIT_UNRESTRICTED, &u));
    printf("engine %s: LR = %.3f, p = %.4f, %d modes\n", vhf_version(), s.lr, s.p_value, u.n_modes);
    int ok = u.n_modes == 2 && s.lr > 100 && fabs(s.p_value - 1.0 / 20.0) < 1e-15 &&
             strcmp(vhf_version(), EXPECTED_VERSION) == 0;
    vhf_destroy(a);
    return ok ? 0 : 1;
}
