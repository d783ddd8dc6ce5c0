"""The wrappers against direct ctypes calls of the exports (the same bits) and
against the independent reference in tests/reference (the same bits)."""
import ctypes as C
import math
import struct

import numpy as np
import pytest

import varnholt
import varnholt_ref as ref

D, PD, PI = C.c_double, C.POINTER(C.c_double), C.POINTER(C.c_int)
NAN, INF = math.nan, math.inf
FAITHFUL_HEAD = [3.6, 1.8, 3.333, 2.283, 4.533, 2.883, 4.7, 3.6, 1.95, 4.35, 1.833, 3.917]


def bits(v):
    return struct.unpack("<Q", struct.pack("<d", v))[0]


def same(a, b):
    """Bit for bit, any NaN equal to any other."""
    a, b = np.asarray(a, dtype=float).ravel(), np.asarray(b, dtype=float).ravel()
    return a.shape == b.shape and all((x != x and y != y) or bits(x) == bits(y)
                                      for x, y in zip(a.tolist(), b.tolist()))


@pytest.fixture(scope="module")
def raw(module_path):
    """The module through plain ctypes, declared from the header."""
    m = C.CDLL(module_path)
    for name in ("likelihood_unres_equal_sigmas", "likelihood_res1_equal_sigmas",
                 "likelihood_res2_equal_sigmas"):
        getattr(m, name).argtypes = [PD, PD, PD, PI, PD, PD]
    m.likelihood_unres_diff_sigmas.argtypes = [PD, PD, PD, PI, PD, PD, PD]
    m.p_grenzen_equal_sigmas.argtypes = [PD, PD, PD]
    m.pol_func.argtypes = [PD, PD, PD, PD]
    m.calc_mu0_func.argtypes = [PD, PD]
    m.palpha.argtypes = [PD, PD]
    m.penalty_func.argtypes = [PD, PD, PI, PD, PD]
    return m


def raw_loglik(raw, name, theta, x):
    t, xs = (D * len(theta))(*theta), (D * max(len(x), 1))(*x)
    outs = [D() for _ in range(len(theta) - 1)]
    getattr(raw, name)(t, xs, C.byref(outs[0]), C.byref(C.c_int(len(x))),
                       *[C.byref(o) for o in outs[1:]])
    return [o.value for o in outs]


def raw_scalar(raw, name, *inputs, nout=1):
    outs = [D() for _ in range(nout)]
    getattr(raw, name)(*[C.byref(D(v)) for v in inputs], *[C.byref(o) for o in outs])
    return [o.value for o in outs]


THETA4 = [(0.0, 2.0, 4.3, math.log(0.4)), (-0.6, 2.02, 4.27, -1.1), (800.0, 1.0, 3.0, 0.0),
          (0.0, -2.0, 2.0, 0.0), (NAN, 2.0, 4.0, 0.0), (0.0, 2.0, 4.0, -INF), (-800.0, 1, 3, 0)]
SAMPLES = [FAITHFUL_HEAD, [], [1.5, INF], [2.0, NAN, 3.0], [0.0]]
LOGLIK4 = [("loglik_unres_equal", "likelihood_unres_equal_sigmas"),
           ("loglik_res1_equal", "likelihood_res1_equal_sigmas"),
           ("loglik_res2_equal", "likelihood_res2_equal_sigmas")]


@pytest.mark.parametrize("wrapper,export", LOGLIK4)
def test_common_sigma_logliks_match_ctypes_and_reference(lib, raw, wrapper, export):
    for theta in THETA4:
        for x in SAMPLES:
            got = getattr(lib, wrapper)(theta, x)
            assert isinstance(got, varnholt.Fit)
            assert same(got, raw_loglik(raw, export, theta, x)), (theta, x)
            assert same(got, getattr(ref, export)(theta, x, len(x))), (theta, x)


def test_two_sigma_loglik_matches_ctypes_and_reference(lib, raw):
    for theta in [(0.0, 2.0, 4.3, math.log(0.25), math.log(0.45)), (1.0, 2.0, 4.0, NAN, 0.0),
                  (0.3, 1.0, 1.0, 0.5, -0.5)]:
        for x in SAMPLES:
            got = lib.loglik_unres_diff(theta, x)
            assert isinstance(got, varnholt.FitTwoSigmas)
            assert same(got, raw_loglik(raw, "likelihood_unres_diff_sigmas", theta, x))
            assert same(got, ref.likelihood_unres_diff_sigmas(theta, x, len(x)))


D_VALUES = [-1.0, 0.0, 1.0, 1.000001, 2.0, 18.9, 1e300, INF, NAN]
R_VALUES = [0.0, 1e-5, 0.5, 1.0, 2000.0, 2000.5, INF, -2.0, -INF, NAN]
ALPHAS = [0.0, 0.1, 0.25, 0.5, 1.0, -1.0, 1e-300, INF, -INF, NAN]
CUBIC = [(-2.0, 3.0, 1.5), (0.0, 3.0, 1.5), (0.5, 1.0, 1.0), (3.0, 3.0, 0.5), (NAN, 1.0, 1.0)]


def test_elementwise_wrappers_match_ctypes_and_reference(lib, raw):
    lower, upper = lib.p_bounds(np.array(D_VALUES))
    for i, d in enumerate(D_VALUES):
        assert same([lower[i], upper[i]], raw_scalar(raw, "p_grenzen_equal_sigmas", d, nout=2))
        assert same([lower[i], upper[i]], ref.p_grenzen_equal_sigmas(d))
    assert same(lib.mu0(R_VALUES), [raw_scalar(raw, "calc_mu0_func", r) for r in R_VALUES])
    assert same(lib.mu0(R_VALUES), [ref.calc_mu0_func(r) for r in R_VALUES])
    assert same(lib.fold_alpha(ALPHAS), [raw_scalar(raw, "palpha", a) for a in ALPHAS])
    assert same(lib.fold_alpha(ALPHAS), [ref.palpha(a) for a in ALPHAS])
    x, b, a = (np.array(v) for v in zip(*CUBIC))
    assert same(lib.mode_cubic(x, b, a), [raw_scalar(raw, "pol_func", *c) for c in CUBIC])
    assert same(lib.mode_cubic(x, b, a), [ref.pol_func(*c) for c in CUBIC])


def test_penalty_matches_ctypes_and_reference(lib, raw):
    for x, sigma, weight in [(FAITHFUL_HEAD, 0.9, 2.0), ([3.0], 1.0, 1.0), ([], 1.0, 1.0),
                             (FAITHFUL_HEAD, 0.0, 1.0), (FAITHFUL_HEAD, -0.9, 0.0)]:
        xs = (D * max(len(x), 1))(*x)
        out = D()
        raw.penalty_func(xs, C.byref(D(sigma)), C.byref(C.c_int(len(x))), C.byref(out),
                         C.byref(D(weight)))
        got = lib.sigma_penalty(x, sigma, weight)
        assert same(got, out.value)
        assert same(got, ref.penalty_func(x, sigma, len(x), weight))


def test_closed_forms_and_shapes(lib):
    # Both components N(0, 1): the log of the standard normal density at 0.
    fit = lib.loglik_res2_equal(np.zeros(4), [0.0])
    assert fit == (math.log(1.0 / 2.5066282746310002), 0.75, 1.0)
    assert lib.loglik_unres_equal([0, 0, 0, 0], []) == (0.0, 0.5, 1.0)
    a = (2 - math.sqrt(3)) ** 2 * math.exp(4 * math.sqrt(3))
    assert lib.p_bounds(2) == pytest.approx((1 / (a + 1), a / (a + 1)), rel=1e-15)
    assert lib.mu0(1.0) == 2.0 and isinstance(lib.mu0(1.0), float)
    grid = lib.fold_alpha(np.array([[0.0, 0.25], [0.75, 1.0]]))
    assert grid.shape == (2, 2) and grid.tolist() == [[0.0, 0.5], [0.5, 0.0]]
    cubic = lib.mode_cubic(np.arange(3.0), 3.0, [[1.0], [1.5]])  # broadcast to (2, 3)
    assert cubic.shape == (2, 3)
    assert cubic[0].tolist() == [3.0 * x * x - 9.0 * x + 3.0 for x in range(3)]


def test_module_level_functions_call_the_loaded_library(lib):
    assert varnholt.library() is lib
    assert varnholt.fold_alpha(0.25) == 0.5
    assert varnholt.balance is varnholt.fold_alpha and varnholt.Library.balance is varnholt.Library.fold_alpha
    assert varnholt.loglik_unres_diff([0, 0, 0, 0, 0], [0.0]) == lib.loglik_unres_diff(
        [0, 0, 0, 0, 0], [0.0])
