#include "floor.h"

#include <cmath>

// The arguments are precomputed by the caller from a real sample (the two
// exponents (-0.5 z) z and the mixture density), so exp and log see the same
// argument ranges as inside a log-likelihood. Every element adds one value to
// the running sum, as the module's loop does; the sum keeps the calls alive.
double varnholt_floor_loop(const double *a, const double *b, const double *c, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        const double e1 = std::exp(a[i]);
        const double e2 = std::exp(b[i]);
        const double l = std::log(c[i]);
        s = s + ((e1 + e2) + l);
    }
    return s;
}
