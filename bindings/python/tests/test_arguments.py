"""Bad arguments raise TypeError or ValueError before the module is called."""
import math

import numpy as np
import pytest

THETA4 = [0.0, 2.0, 4.3, -0.9]
X = [1.8, 4.5, 2.0, 4.1]


@pytest.mark.parametrize("call,error,message", [
    (lambda v: v.loglik_unres_equal(THETA4[:3], X), ValueError, r"theta must have 4 elements .*not 3"),
    (lambda v: v.loglik_res1_equal(THETA4 + [0.0], X), ValueError, r"4 elements .*not 5"),
    (lambda v: v.loglik_res2_equal([], X), ValueError, r"4 elements .*not 0"),
    (lambda v: v.loglik_unres_diff(THETA4, X), ValueError, r"theta must have 5 elements .*not 4"),
    (lambda v: v.loglik_unres_equal(np.zeros((2, 2)), X), ValueError, r"not shape \(2, 2\)"),
    (lambda v: v.loglik_unres_equal(1.0, X), ValueError, r"not shape \(\)"),
    (lambda v: v.loglik_unres_equal("abcd", X), TypeError, r"theta must be real numbers, not str"),
    (lambda v: v.loglik_unres_equal(None, X), TypeError, r"theta must be real numbers, not NoneType"),
    (lambda v: v.loglik_unres_equal([0, 2, "4", 0], X), TypeError, r"theta must be real numbers"),
    (lambda v: v.loglik_unres_equal(THETA4, ["1.8", "4.5"]), TypeError, r"x must be real numbers, not list"),
    (lambda v: v.loglik_unres_equal(THETA4, [1.0, None]), TypeError, r"x must be real numbers"),
    (lambda v: v.loglik_unres_equal(THETA4, [[1.0], [2.0, 3.0]]), TypeError, r"x must be real numbers"),
    (lambda v: v.loglik_unres_equal(THETA4, np.array(X) + 0j), TypeError, r"dtype complex128"),
    (lambda v: v.loglik_unres_equal(THETA4, np.array(X) > 2), TypeError, r"dtype bool"),
    (lambda v: v.loglik_unres_equal(THETA4, {"x": 1.0}), TypeError, r"x must be real numbers, not dict"),
    (lambda v: v.loglik_unres_equal(THETA4, np.ma.masked_greater(X, 4.2)), TypeError, r"masked array"),
    (lambda v: v.loglik_unres_equal(THETA4, np.ones((3, 2))), ValueError, r"one-dimensional, not of shape \(3, 2\)"),
    (lambda v: v.sigma_penalty(X, [1.0, 2.0], 1.0), ValueError, r"sigma must be a single number"),
    (lambda v: v.sigma_penalty(X, 1.0, "1"), TypeError, r"weight must be real numbers"),
    (lambda v: v.sigma_penalty(X, 1.0, None), TypeError, r"weight must be real numbers"),
    (lambda v: v.p_bounds("2"), TypeError, r"d must be real numbers"),
    (lambda v: v.mu0([1.0, "x"]), TypeError, r"r must be real numbers"),
    (lambda v: v.fold_alpha(True), TypeError, r"alpha must be real numbers"),
    (lambda v: v.mode_cubic([1.0, 2.0], [1.0, 2.0, 3.0], 1.0), ValueError, r"do not broadcast.*\(2,\), \(3,\)"),
])
def test_bad_arguments_are_clear_errors(lib, call, error, message):
    with pytest.raises(error, match=message):
        call(lib)
    assert lib.fold_alpha(0.25) == 0.5  # the interpreter and the module carry on


def test_a_sample_longer_than_an_int_counts_is_refused_before_any_copy(lib):
    # A zero-stride view: converting it would allocate 16 GiB, reading it would
    # hand the module a count that wraps around.
    huge = np.broadcast_to(np.float64(1.0), (2**31,))
    with pytest.raises(ValueError, match=r"2147483648 values; the module counts at most 2147483647"):
        lib.loglik_unres_equal(THETA4, huge)
    with pytest.raises(ValueError, match=r"at most 2147483647"):
        lib.sigma_penalty(huge, 1.0, 1.0)
    # One below the limit passes the check (and is then converted): not tried here.


def test_scalars_sequences_and_other_dtypes_are_accepted(lib):
    want = lib.loglik_unres_equal(np.array(THETA4), np.array(X))
    assert lib.loglik_unres_equal(tuple(THETA4), X) == want
    assert lib.loglik_unres_equal(THETA4, np.array(X, dtype=">f8")) == want
    assert lib.loglik_unres_equal([0, 2, 4, 0], [2, 4]) == lib.loglik_unres_equal(
        [0.0, 2.0, 4.0, 0.0], [2.0, 4.0])
    assert lib.loglik_unres_equal(THETA4, 2.0) == lib.loglik_unres_equal(THETA4, [2.0])
    assert lib.sigma_penalty(X, np.float32(0.5), [2]) == lib.sigma_penalty(X, 0.5, 2.0)
    assert lib.p_bounds([]) == (pytest.approx([]), pytest.approx([]))
    assert lib.mu0(np.array([], dtype=np.int32)).shape == (0,)


def test_nan_and_infinities_pass_through(lib):
    assert math.isnan(lib.loglik_unres_equal(THETA4, X + [math.nan]).loglik)
    assert math.isnan(lib.loglik_unres_diff([0, math.nan, 4, 0, 0], X).loglik)
    assert lib.loglik_unres_equal(THETA4, [2.0, math.inf]).loglik == -math.inf
    assert lib.loglik_unres_equal([1e4, 2, 4, 0], X).p == 1.0
    assert all(math.isnan(b) for b in lib.p_bounds(math.nan))
    assert lib.p_bounds(math.inf) == (0.0, 1.0)
    assert lib.fold_alpha([math.inf, -math.inf]).tolist() == [-math.inf, -math.inf]
    assert lib.mu0(math.nan) == 0.0
    assert math.isnan(lib.sigma_penalty([], 1.0, 1.0))
    assert lib.sigma_penalty([3.0], 1.0, 1.0) == -math.inf
