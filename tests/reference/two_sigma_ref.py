"""An independent reference for the two-sigma test: the penalised
log-likelihood of a two-component normal mixture with a sigma each,

    l(p, mu1, mu2, s1, s2) + pen(s1) + pen(s2),  pen(s) = -a_n (S / s^2 + log(s^2 / S)),

S the sample variance with divisor n, a_n = 1 / sqrt(n) by default, maximised
over all mixtures and over the unimodal ones, by methods of its own:

- all mixtures: EM from many starts, whose M-step for a variance with the
  penalty has the closed form v = (SS_k + 2 a_n S) / (W_k + 2 a_n);
- unimodal mixtures: for fixed components the log-likelihood is concave in
  p, and the mixtures with two modes are those with p inside an interval
  (found here by counting the density's maxima on a grid of p and
  bisecting its ends), so the best unimodal p is the unconstrained one when
  it lies outside, else the better end; the components are searched by
  Nelder-Mead (SciPy) from many starts.

LR = 2 (best penalised over all - best penalised over the unimodal ones).
Nothing here comes from the engine."""
import math

import numpy as np

LOG_SQRT_2PI = 0.5 * math.log(2 * math.pi)


def _logpdf(x, mu, s):
    return -0.5 * ((x - mu) / s) ** 2 - math.log(s) - LOG_SQRT_2PI


def penalised(x, p, mu1, mu2, s1, s2, a_n):
    S = float(np.mean((x - x.mean()) ** 2))
    l1 = math.log(p) + _logpdf(x, mu1, s1) if p > 0 else np.full_like(x, -np.inf)
    l2 = math.log(1 - p) + _logpdf(x, mu2, s2) if p < 1 else np.full_like(x, -np.inf)
    ll = float(np.sum(np.logaddexp(l1, l2)))
    pen = sum(-a_n * (S / (s * s) + math.log(s * s / S)) for s in (s1, s2))
    return ll + pen


def em(x, p, mu1, mu2, s1, s2, a_n, iterations=5000, tol=1e-12):
    """Penalised EM from one start; returns (objective, parameters)."""
    S = float(np.mean((x - x.mean()) ** 2))
    last = -np.inf
    for _ in range(iterations):
        l1 = math.log(p) + _logpdf(x, mu1, s1)
        l2 = math.log(1 - p) + _logpdf(x, mu2, s2)
        w = np.exp(l1 - np.logaddexp(l1, l2))
        W1, W2 = float(w.sum()), float((1 - w).sum())
        if W1 < 1e-8 or W2 < 1e-8:
            return -np.inf, None
        p = W1 / len(x)
        mu1, mu2 = float(w @ x) / W1, float((1 - w) @ x) / W2
        s1 = math.sqrt((float(w @ (x - mu1) ** 2) + 2 * a_n * S) / (W1 + 2 * a_n))
        s2 = math.sqrt((float((1 - w) @ (x - mu2) ** 2) + 2 * a_n * S) / (W2 + 2 * a_n))
        obj = penalised(x, p, mu1, mu2, s1, s2, a_n)
        if obj - last < tol * abs(obj):
            break
        last = obj
    return penalised(x, p, mu1, mu2, s1, s2, a_n), (p, mu1, mu2, s1, s2)


def best_unrestricted(x, a_n):
    sd = float(x.std())
    best = (-np.inf, None)
    for q1 in (0.1, 0.2, 0.3, 0.4, 0.5):
        for q2 in (0.6, 0.7, 0.8, 0.9):
            for f in (0.3, 0.6, 1.0):
                got = em(x, 0.5 * (q1 + q2), float(np.quantile(x, q1)), float(np.quantile(x, q2)),
                         f * sd, f * sd, a_n)
                best = max(best, got, key=lambda t: t[0])
    return best


def bimodal_interval(mu1, mu2, s1, s2, points=2001, grid=200):
    """(p_lo, p_hi) with two modes for p inside, or None. The density's
    stationary points all lie between the means; its slope there is
    -(p A + (1 - p) B), A and B each component's, so its maxima for many p
    at once are sign changes of one matrix."""
    lo, hi = min(mu1, mu2), max(mu1, mu2)
    g = np.linspace(lo, hi, points)
    A = (g - mu1) / s1 ** 3 * np.exp(-0.5 * ((g - mu1) / s1) ** 2)
    B = (g - mu2) / s2 ** 3 * np.exp(-0.5 * ((g - mu2) / s2) ** 2)

    def maxima(ps):
        d = -(np.outer(ps, A) + np.outer(1 - ps, B))
        return np.sum((d[:, :-1] > 0) & (d[:, 1:] <= 0), axis=1)

    ps = np.linspace(0.5 / grid, 1 - 0.5 / grid, grid)
    two = ps[maxima(ps) >= 2]
    if len(two) == 0:
        return None

    def edge(inside, outside):
        for _ in range(45):
            mid = 0.5 * (inside + outside)
            if maxima(np.array([mid]))[0] >= 2:
                inside = mid
            else:
                outside = mid
        return inside

    return edge(two[0], max(two[0] - 1 / grid, 0.0)), edge(two[-1], min(two[-1] + 1 / grid, 1.0))


def best_p(x, mu1, mu2, s1, s2, a_n, allowed):
    """The best p in [lo, hi] for fixed components (the objective is concave in p)."""
    from scipy.optimize import minimize_scalar
    lo, hi = allowed
    if hi <= lo:
        return lo, penalised(x, lo, mu1, mu2, s1, s2, a_n)
    r = minimize_scalar(lambda p: -penalised(x, p, mu1, mu2, s1, s2, a_n), bounds=(lo, hi),
                        method="bounded", options={"xatol": 1e-12})
    cands = [(r.x, -r.fun), (lo, penalised(x, lo, mu1, mu2, s1, s2, a_n)),
             (hi, penalised(x, hi, mu1, mu2, s1, s2, a_n))]
    return max(cands, key=lambda t: t[1])


def unimodal_objective(x, theta, a_n):
    mu1, mu2, ls1, ls2 = theta
    s1, s2 = math.exp(ls1), math.exp(ls2)
    eps = 1e-9
    iv = bimodal_interval(mu1, mu2, s1, s2)
    if iv is None:
        return best_p(x, mu1, mu2, s1, s2, a_n, (eps, 1 - eps))[1]
    return max(best_p(x, mu1, mu2, s1, s2, a_n, (eps, max(eps, iv[0] - 1e-12)))[1],
               best_p(x, mu1, mu2, s1, s2, a_n, (min(1 - eps, iv[1] + 1e-12), 1 - eps))[1])


def best_unimodal(x, a_n, starts):
    from scipy.optimize import minimize
    best = -np.inf
    for theta in starts:
        r = minimize(lambda t: -unimodal_objective(x, t, a_n), theta, method="Nelder-Mead",
                     options={"xatol": 1e-9, "fatol": 1e-10, "maxiter": 4000, "maxfev": 8000})
        best = max(best, -r.fun)
    return best


def two_sigma_lr(x, a_n=None):
    """(LR, best penalised objective, best unimodal penalised objective)."""
    x = np.asarray(x, dtype=float)
    if a_n is None:
        a_n = 1 / math.sqrt(len(x))
    top, par = best_unrestricted(x, a_n)
    sd = float(x.std())
    m = float(x.mean())
    starts = [(m, m + 0.1 * sd, math.log(sd), math.log(0.5 * sd)),
              (float(np.quantile(x, 0.25)), m, math.log(0.5 * sd), math.log(sd))]
    if par is not None:
        _, mu1, mu2, s1, s2 = par
        starts += [(mu1, mu2, math.log(s1), math.log(s2)),
                   (mu1, 0.5 * (mu1 + mu2), math.log(s1), math.log(s2)),
                   (0.5 * (mu1 + mu2), mu2, math.log(s1), math.log(s2))]
    uni = best_unimodal(x, a_n, starts)
    return 2 * (top - uni), top, uni
