"""An independent reference for the nine functions of varnholt.

Written from the documented formulas, not from the C++ sources: Python floats
are IEEE binary64 with every operation rounded on its own, and exp, log, sqrt
and pow are the platform libm's own, called through ctypes, so this gives the
same bits as a correct build of the module on the same machine.

Python raises on a float division by zero where IEEE arithmetic gives an
infinity or NaN; `fdiv` restores the IEEE result. Everything else is plain
Python arithmetic.
"""
import ctypes
import ctypes.util
import math
import struct

_libm = ctypes.CDLL(ctypes.util.find_library("m") or "libm.so.6")
for _name, _nargs in (("exp", 1), ("log", 1), ("sqrt", 1), ("pow", 2)):
    _f = getattr(_libm, _name)
    _f.restype = ctypes.c_double
    _f.argtypes = [ctypes.c_double] * _nargs

exp = _libm.exp
log = _libm.log
sqrt = _libm.sqrt
pow = _libm.pow  # noqa: A001 - the libm function of that name

DBL_MAX = 1.7976931348623157e308
SQRT_2PI = float.fromhex("0x1.40d931ff62705p+1")  # sqrt of the double 2*pi
MU0_CUTOFF = 2000.0
MU0_LIMIT = 2.598449
NAN = float("nan")
INF = float("inf")


def fdiv(a, b):
    """a / b with IEEE semantics for b == 0."""
    if b == 0.0:
        if a != a or a == 0.0:
            return NAN
        return math.copysign(INF, a) * math.copysign(1.0, b)
    return a / b


def normal_density(x, mu, sigma):
    z = fdiv(x - mu, sigma)
    e = exp((-0.5 * z) * z)
    return fdiv(1.0, sigma * SQRT_2PI) * e


def logistic_weight(t):
    e = exp(t)
    if e == INF:
        return 1.0
    return fdiv(e, e + 1.0)


def mixture_loglik(x, n, p, mu1, s1, mu2, s2):
    s = 0.0
    q = 1.0 - p
    for i in range(n):
        f1 = normal_density(x[i], mu1, s1)
        f2 = normal_density(x[i], mu2, s2)
        s = s + log(f1 * p + q * f2)
    return s


def two_mode_bounds(d):
    if d <= 1.0:
        return 0.5, 0.5
    g = d * d - 1.0
    u = sqrt(g)
    growth = exp((d + d) * u)
    if growth == INF:
        return 0.0, 1.0
    a = ((d - u) * (d - u)) * growth
    return fdiv(1.0, a + 1.0), fdiv(a, a + 1.0)


# ---- the nine exports: each returns its outputs as a tuple, in argument order


def likelihood_unres_equal_sigmas(theta, x, n):
    p = logistic_weight(theta[0])
    sigma = exp(theta[3])
    return mixture_loglik(x, n, p, theta[1], sigma, theta[2], sigma), p, sigma


def likelihood_unres_diff_sigmas(theta, x, n):
    p = logistic_weight(theta[0])
    s1 = exp(theta[3])
    s2 = exp(theta[4])
    return mixture_loglik(x, n, p, theta[1], s1, theta[2], s2), p, s1, s2


def _restricted(theta, x, n, above):
    sigma = exp(theta[3])
    d = fdiv(abs(theta[1] - theta[2]), sigma + sigma)
    lower, upper = two_mode_bounds(d)
    w = logistic_weight(theta[0])
    p = (1.0 - upper) * w + upper if above else w * lower
    return mixture_loglik(x, n, p, theta[1], sigma, theta[2], sigma), p, sigma


def likelihood_res1_equal_sigmas(theta, x, n):
    return _restricted(theta, x, n, above=False)


def likelihood_res2_equal_sigmas(theta, x, n):
    return _restricted(theta, x, n, above=True)


def p_grenzen_equal_sigmas(d):
    return two_mode_bounds(d)


def penalty_func(x, sigma, n, a_n):
    t = 0.0
    for i in range(n):
        t = t + x[i]
    m = fdiv(t, float(n))
    s = 0.0
    for i in range(n):
        s = s + (x[i] - m) * (x[i] - m)
    var = fdiv(s, float(n))
    v = sigma * sigma
    return ((-a_n) * (fdiv(var, v) + log(fdiv(v, var))),)


def palpha(alpha):
    return (1.0 - abs(1.0 - (alpha + alpha)),)


def pol_func(x, b, a):
    cube = pow(x, 3.0)
    a2 = a * a
    t1 = cube * (a2 - 1.0)
    t2 = (a2 - 2.0) * b * (x * x)
    t3 = (b * b) * x
    t4 = a2 * b
    return (((t1 - t2) - t3) + t4,)


def calc_mu0_func(r):
    if r > MU0_CUTOFF:
        return (MU0_LIMIT,)
    q = pow(r, 4.0) - r * r + 1.0
    k = sqrt(q) * q
    k = k + k
    t6 = pow(r, 6.0)
    w = t6 + t6 - 3.0 * pow(r, 4.0) - 3.0 * (r * r) + 2.0
    mu0 = fdiv(pow(k - w, 0.5), r)
    if mu0 != mu0:
        mu0 = 0.0
    return (mu0,)


def bits(v):
    """The 64-bit pattern of a double, as an int."""
    return struct.unpack("<Q", struct.pack("<d", v))[0]


def same(a, b):
    """Bit-identical, with every NaN equal to every other (payloads carry no meaning)."""
    if a != a and b != b:
        return True
    return bits(a) == bits(b)
