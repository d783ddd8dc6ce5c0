#!/usr/bin/env python3
"""Compare the built module with the independent reference, bit for bit.

    differential.py PATH_TO_MODULE [--cases N] [--seed S]

Each of the nine exports is called through ctypes, by name, on N parameter
sets per function: random typical values mixed with extremes (NaN, +-inf,
+-0, subnormals, the largest doubles, the exp overflow and underflow
thresholds, d at 1 and just above, r at 0, 1e-5, 2000 and just above), and
samples of sizes -3 to 1000 (63 and more span several of the log-likelihood
loop's blocks of 64 observations, full and partial). Every output must have
the reference's bits (any NaN matches any NaN). Exits 1 on the first mismatch, with the case.
"""
import argparse
import ctypes
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import varnholt_ref as ref  # noqa: E402

D = ctypes.c_double
PD = ctypes.POINTER(D)
PI = ctypes.POINTER(ctypes.c_int)

EXTREMES = [
    0.0, -0.0, 1.0, -1.0, 0.5, 2.0, ref.NAN, ref.INF, -ref.INF,
    5e-324, -5e-324, 2.2250738585072014e-308, 1e-300, 1e300, ref.DBL_MAX, -ref.DBL_MAX,
    709.782712893384, 709.7827128933841, 710.0, -745.1332191019411, -745.14, -746.0,
    1.0000000000000002, 1.000001, 18.851835684277173, 18.851835684277177, 1e8, 1e160,
    1e-5, 2000.0, 2000.0000000000002, -2000.0000000000002, 1e-10, 37.0, -37.0,
]

SIGNATURES = {
    "likelihood_unres_equal_sigmas": [PD, PD, PD, PI, PD, PD],
    "likelihood_unres_diff_sigmas": [PD, PD, PD, PI, PD, PD, PD],
    "likelihood_res1_equal_sigmas": [PD, PD, PD, PI, PD, PD],
    "likelihood_res2_equal_sigmas": [PD, PD, PD, PI, PD, PD],
    "p_grenzen_equal_sigmas": [PD, PD, PD],
    "pol_func": [PD, PD, PD, PD],
    "calc_mu0_func": [PD, PD],
    "penalty_func": [PD, PD, PI, PD, PD],
    "palpha": [PD, PD],
}


def load(path):
    lib = ctypes.CDLL(os.path.abspath(path))
    for name, args in SIGNATURES.items():
        f = getattr(lib, name)
        f.argtypes = args
        f.restype = None
    return lib


def arr(values):
    return (D * max(1, len(values)))(*values)


def value(rng, scale=3.0):
    """A double: mostly typical, sometimes an extreme."""
    roll = rng.random()
    if roll < 0.15:
        return rng.choice(EXTREMES) * rng.choice((1.0, -1.0))
    if roll < 0.25:
        return rng.uniform(-800.0, 800.0)
    return rng.gauss(0.0, scale)


def sample(rng):
    n = rng.choice((-3, -1, 0, 1, 2, 3, 7, 20, 40, 63, 64, 65, 129, 1000))
    size = max(n, 0)
    center, spread = rng.gauss(0.0, 3.0), math.exp(rng.gauss(0.0, 1.0))
    x = [rng.gauss(center, spread) for _ in range(size)]
    if size and rng.random() < 0.2:
        x[rng.randrange(size)] = value(rng, 100.0)
    return n, x


def call(lib, name, inputs, layout):
    """Call export `name`; `layout` lists 'in', 'x', 'n' or 'out' per argument."""
    args, outs, it = [], [], iter(inputs)
    for kind in layout:
        if kind == "out":
            outs.append(D(0.0))
            args.append(ctypes.byref(outs[-1]))
        elif kind == "n":
            args.append(ctypes.byref(ctypes.c_int(next(it))))
        elif kind in ("theta", "x"):
            args.append(arr(next(it)))
        else:
            args.append(ctypes.byref(D(next(it))))
    getattr(lib, name)(*args)
    return tuple(o.value for o in outs)


def cases(rng, count):
    for _ in range(count):
        n, x = sample(rng)
        t4 = [value(rng, 2.0), value(rng), value(rng), value(rng, 1.0)]
        t5 = t4 + [value(rng, 1.0)]
        for name in ("likelihood_unres_equal_sigmas", "likelihood_res1_equal_sigmas",
                     "likelihood_res2_equal_sigmas"):
            yield (name, (t4, x, n), ["theta", "x", "out", "n", "out", "out"],
                   getattr(ref, name)(t4, x, n))
        yield ("likelihood_unres_diff_sigmas", (t5, x, n),
               ["theta", "x", "out", "n", "out", "out", "out"],
               ref.likelihood_unres_diff_sigmas(t5, x, n))
        d = rng.choice((value(rng), 1.0 + abs(rng.gauss(0.0, 1e-6)), abs(rng.gauss(1.0, 5.0))))
        yield ("p_grenzen_equal_sigmas", (d,), ["in", "out", "out"], ref.p_grenzen_equal_sigmas(d))
        px, pb, pa = value(rng), value(rng), value(rng, 1.0)
        yield ("pol_func", (px, pb, pa), ["in", "in", "in", "out"], ref.pol_func(px, pb, pa))
        r = rng.choice((value(rng), math.exp(rng.uniform(-13.0, 9.0)), rng.uniform(1990.0, 2010.0)))
        yield ("calc_mu0_func", (r,), ["in", "out"], ref.calc_mu0_func(r))
        sd, a_n = value(rng, 2.0), value(rng, 1.0)
        yield ("penalty_func", (x, sd, n, a_n), ["x", "in", "n", "out", "in"],
               ref.penalty_func(x, sd, n, a_n))
        alpha = rng.choice((value(rng), rng.random()))
        yield ("palpha", (alpha,), ["in", "out"], ref.palpha(alpha))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    ap.add_argument("module")
    ap.add_argument("--cases", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=20261221)
    opts = ap.parse_args()
    lib = load(opts.module)
    rng = random.Random(opts.seed)
    checked = 0
    for name, inputs, layout, want in cases(rng, opts.cases):
        got = call(lib, name, inputs, layout)
        if not all(ref.same(g, w) for g, w in zip(got, want)):
            print(f"MISMATCH {name}{inputs!r}:\n  module    {[v.hex() for v in got]}\n"
                  f"  reference {[v.hex() for v in want]}", file=sys.stderr)
            return 1
        checked += 1
    print(f"differential: {checked} calls bit-identical to the reference")
    return 0


if __name__ == "__main__":
    sys.exit(main())
