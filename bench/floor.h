// The floor loop: what a log-likelihood pass over n observations cannot do
// without, given that the bits fix two calls of the platform's exp and one of
// its log per observation. Nothing else is done per element.
#ifndef VARNHOLT_BENCH_FLOOR_H
#define VARNHOLT_BENCH_FLOOR_H

#ifdef __cplusplus
extern "C" {
#endif

// Sum over i < n of exp(a[i]) + exp(b[i]) + log(c[i]), added in order.
// Compiled under the module's floating-point discipline, so each call stays
// one call of the scalar libm exp or log, as in the module.
__attribute__((visibility("default")))
double varnholt_floor_loop(const double *a, const double *b, const double *c, int n);

#ifdef __cplusplus
}
#endif

#endif
