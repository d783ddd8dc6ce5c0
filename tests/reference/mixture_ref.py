"""Independent references of the tests, in numpy alone: the density and
log-likelihood of a two-component normal mixture, a plain EM for a common
sigma, the two-mode interval of p in closed form, and Benjamini-Hochberg by
its definition. Nothing here calls the module or the engine; every test that
needs one of these imports it from here (the folder is put on sys.path by the
tests' conftest)."""
import math

import numpy as np


def normal_pdf(x, mu, s):
    return np.exp(-0.5 * ((x - mu) / s) ** 2) / (s * math.sqrt(2 * math.pi))


def mixture_pdf(x, p, mu1, mu2, s1, s2):
    return p * normal_pdf(x, mu1, s1) + (1 - p) * normal_pdf(x, mu2, s2)


def loglik(x, p, mu1, mu2, s1, s2):
    return float(np.sum(np.log(mixture_pdf(x, p, mu1, mu2, s1, s2))))


def em_common_sigma(x, p, m1, m2, s, tol=1e-13, max_iter=200000):
    """Plain EM for p N(m1, s^2) + (1 - p) N(m2, s^2) from the start given:
    (loglik at convergence, (p, m1, m2, s))."""
    n, prev = len(x), -np.inf
    for _ in range(max_iter):
        f1 = p * normal_pdf(x, m1, s)
        f2 = (1 - p) * normal_pdf(x, m2, s)
        w = f1 / (f1 + f2)
        p, sw = w.mean(), w.sum()
        m1, m2 = (w * x).sum() / sw, ((1 - w) * x).sum() / (n - sw)
        s = math.sqrt((w * (x - m1) ** 2 + (1 - w) * (x - m2) ** 2).sum() / n)
        ll = loglik(x, p, m1, m2, s, s)
        if abs(ll - prev) < tol:
            break
        prev = ll
    return ll, (p, m1, m2, s)


def best_em_common_sigma(x, proportions=(0.3, 0.5, 0.7), sigma=0.5):
    """The best of EM runs started at the quantile splits of x for each
    proportion: (loglik, (p, m1, m2, s))."""
    return max((em_common_sigma(x, q, np.quantile(x, q / 2), np.quantile(x, 0.5 + q / 2), sigma)
                for q in proportions), key=lambda r: r[0])


def p_bounds(d):
    """The two-mode interval of p for a common sigma at half-separation
    d = |mu1 - mu2| / (2 sigma), in closed form: (0.5, 0.5) where d <= 1."""
    if d <= 1:
        return 0.5, 0.5
    u = math.sqrt(d * d - 1)
    A = (d - u) ** 2 * math.exp(2 * d * u)
    return 1 / (A + 1), A / (A + 1)


def bh(p):
    """Benjamini-Hochberg by its definition: q_i = min over p_j >= p_i of
    m p_j / rank_j, capped at 1, over the p-values that are not NaN (ties
    share the highest rank); NaN stays NaN."""
    p = np.asarray(p, dtype=float)
    ok = ~np.isnan(p)
    m = int(ok.sum())
    tested = p[ok]
    ranks = np.array([np.sum(tested <= v) for v in tested])
    q_t = np.array([min(1.0, min(m * tested[j] / ranks[j] for j in range(m) if tested[j] >= v))
                    for v in tested])
    q = np.full(p.size, np.nan)
    q[ok] = q_t
    return q
