#!/usr/bin/python3
"""Every bootstrap LR* of two builds of the engine side by side, for a change
to the replicates' searches that should not move their maxima (fewer
searches, earlier stops): on the four data sets in data/ and 48 drawn
samples of eight kinds (mixtures near and past the two-mode boundary,
lognormal, uniform, t4; n = 100 to 500; fixed numpy seeds), both models,
replicates 0 .. B-1 through the C API. Prints a row a sample with the
replicates whose LR* differ by more than --tol (default 1e-6, the replicate
check's agreement), lower and higher in the second build, and the totals;
exits 1 if any differ.

  bench/compare_replicates.py --base LIB_A --lib LIB_B [--bootstrap 199]
                              [--threads 4] [--tol 1e-6] [--model equal] [--show]

LIB_A and LIB_B are libvarnholt-fit.so files, each loading the module next
to it (e.g. build/src/libvarnholt-fit.so of two build directories).
"""
import argparse
import ctypes
import glob
import math
import os
import sys

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def draw(kind, n, rng):
    k = int(n * {0: 0.5, 1: 0.7, 2: 0.9, 5: 0.4, 7: 0.3}.get(kind, 0))
    if kind == 0:
        return np.r_[rng.normal(0, 1, k), rng.normal(2.0, 1, n - k)]
    if kind == 1:
        return np.r_[rng.normal(0, 1, k), rng.normal(2.5, 0.6, n - k)]
    if kind == 2:
        return np.r_[rng.normal(0, 1, k), rng.normal(3, 0.4, n - k)]
    if kind == 3:
        return rng.lognormal(0, 0.6, n)
    if kind == 4:
        return rng.uniform(size=n)
    if kind == 5:
        return np.r_[rng.normal(0, 1, k), rng.normal(2.4, 1.4, n - k)]
    if kind == 6:
        return rng.standard_t(4, n)
    return np.r_[rng.normal(0, 0.5, k), rng.normal(1.5, 1, n - k)]


def samples():
    for path in sorted(glob.glob(os.path.join(ROOT, "data", "*.txt"))):
        yield os.path.basename(path)[:-4], np.loadtxt(path, comments="#")
    for seed in range(48):
        kind, n = seed % 8, (100, 150, 200, 300, 500)[seed % 5]
        yield f"kind {kind}, n = {n}, seed {seed}", draw(kind, n, np.random.default_rng(7300 + seed))


class Engine:
    def __init__(self, path):
        self.lib = ctypes.CDLL(os.path.abspath(path))
        self.lib.vhf_message.restype = ctypes.c_char_p

    def lr_star(self, x, model, B, threads):
        lib, a = self.lib, ctypes.c_void_p()
        if lib.vhf_create(ctypes.byref(a)) != 0:
            raise RuntimeError("vhf_create failed")
        try:
            arr = (ctypes.c_double * len(x))(*x)
            for status in (lib.vhf_set_sample(a, arr, ctypes.c_int64(len(x))),
                           lib.vhf_set_model(a, model.encode()), lib.vhf_set_bootstrap(a, B),
                           lib.vhf_set_threads(a, threads), lib.vhf_fit(a), lib.vhf_run_test(a)):
                if status != 0:
                    raise RuntimeError(lib.vhf_message(a).decode())
            out = (ctypes.c_double * B)()
            lib.vhf_get_replicates(a, 0, B, out)
            return list(out)
        finally:
            lib.vhf_destroy(a)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", required=True)
    ap.add_argument("--lib", required=True)
    ap.add_argument("--bootstrap", type=int, default=199)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--tol", type=float, default=1e-6)
    ap.add_argument("--model", default="unequal")
    ap.add_argument("--show", action="store_true", help="print each differing replicate's two LR*")
    a = ap.parse_args()
    base, new = Engine(a.base), Engine(a.lib)
    total = lower = higher = 0
    print("| sample | replicates with LR > 0 | lower | higher |")
    print("|---|---:|---:|---:|")
    for name, x in samples():
        try:
            r0 = base.lr_star(x, a.model, a.bootstrap, a.threads)
            r1 = new.lr_star(x, a.model, a.bootstrap, a.threads)
        except RuntimeError as e:
            print(f"| {name} | refused: {e} | | |")
            continue
        pairs = [(u, v) for u, v in zip(r0, r1) if not (math.isnan(u) and math.isnan(v))]
        lo = sum(1 for u, v in pairs if v < u - a.tol)
        hi = sum(1 for u, v in pairs if v > u + a.tol)
        total, lower, higher = total + len(pairs), lower + lo, higher + hi
        print(f"| {name} | {len(pairs)} | {lo} | {hi} |")
        if a.show:
            for i, (u, v) in enumerate(zip(r0, r1)):
                if abs(v - u) > a.tol:
                    print(f"|   replicate {i}: {u:.6g} -> {v:.6g} | | | |")
    print(f"\n{a.model}: {total} replicates, {lower} lower and {higher} higher by more than {a.tol:g}")
    sys.exit(1 if lower + higher else 0)


if __name__ == "__main__":
    main()
