"""Samples reach the module without a copy when they can; concurrent calls
give the bits of serial ones."""
import ctypes as C
import struct
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import varnholt

THETA4 = [0.0, 2.0, 4.3, -0.9]


def record_sample_pointer(lib, export):
    """Wraps one foreign function of lib to record the address of its sample."""
    seen = []
    inner = lib._fn[export]

    def recording(*args):
        seen.append(C.cast(args[1] if export.startswith("likelihood") else args[0],
                           C.c_void_p).value)
        return inner(*args)

    lib._fn[export] = recording
    return seen


def test_contiguous_float64_samples_are_passed_without_a_copy(module_path):
    lib = varnholt.Library(module_path)
    seen = record_sample_pointer(lib, "likelihood_unres_diff_sigmas")
    seen_pen = record_sample_pointer(lib, "penalty_func")
    base = np.random.default_rng(1).normal(3.0, 1.0, 1001)
    window = base[100:900]  # contiguous, not at the start of its buffer
    before = window.copy()
    got = lib.loglik_unres_diff([0.1, 2, 4, -0.5, -0.2], window)
    lib.sigma_penalty(window, 1.0, 1.0)
    assert seen == [window.ctypes.data] and seen_pen == [window.ctypes.data]
    assert np.array_equal(window, before)

    # Strided, big-endian, a list: converted, same result.
    strided = np.repeat(window, 2)[::2]
    for other in (strided, window.astype(">f8"), window.tolist()):
        seen.clear()
        assert lib.loglik_unres_diff([0.1, 2, 4, -0.5, -0.2], other) == got
        if isinstance(other, np.ndarray):
            assert seen[0] != other.ctypes.data


def bits(values):
    return struct.pack(f"<{len(values)}d", *values)


def test_concurrent_calls_give_the_bits_of_serial_calls(lib):
    rng = np.random.default_rng(7)
    samples = [rng.normal(rng.uniform(-3, 3), rng.uniform(0.2, 3), int(rng.integers(1, 3000)))
               for _ in range(24)]
    tasks = []
    for i, x in enumerate(samples):
        t = [rng.normal(), -1.0 + 0.1 * i, 1.0, rng.normal(-0.5, 0.5)]
        tasks += [(lib.loglik_unres_equal, (t, x)), (lib.loglik_res1_equal, (t, x)),
                  (lib.loglik_res2_equal, (t, x)),
                  (lib.loglik_unres_diff, (t + [rng.normal(-0.5, 0.5)], x)),
                  (lambda x=x: [lib.sigma_penalty(x, 1.3, 0.7)], ()),
                  (lambda i=i: lib.p_bounds(rng_d[i]).lower.tolist(), ()),
                  (lambda i=i: lib.mu0(rng_r[i]).tolist(), ())]
    rng_d = [rng.uniform(0, 20, 200) for _ in samples]
    rng_r = [rng.uniform(0, 2500, 200) for _ in samples]
    serial = [bits(list(f(*a))) for f, a in tasks]
    with ThreadPoolExecutor(max_workers=8) as pool:
        for _ in range(3):
            futures = [pool.submit(f, *a) for f, a in reversed(tasks)]
            concurrent = [bits(list(fu.result())) for fu in reversed(futures)]
            assert concurrent == serial
