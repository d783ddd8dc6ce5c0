#!/usr/bin/python3
"""Is the sequential bootstrap's p-value valid? P(p <= a) on null cells for
a from 0.05 down to 10^-4, the p-values from varnholt.screen with its
default bootstrap="auto" (stopped once 10 replicates reach LR, at most 1999,
the tail of the replicates beyond: docs/screen.md).

The cells are the level study's hardest nulls (studies/level_power.py): the
unimodal mixtures on the edge of the two-mode interval, p N(-d, 1) + (1 - p)
N(d, 1) with p = p_lower(d) or p_upper(d), and one normal. Sample i of a cell
is drawn from numpy's default_rng([MASTER_SEED, crc32(cell key), i]), so a
run of m samples is the first m of any longer run.

    python3 studies/sequential_level.py --samples 20000 --threads 6

prints one line per cell and level: the count of p <= a, the rate, its
Monte Carlo standard error at the nominal rate, and how the p-values were
obtained.
"""
import argparse
import math
import os
import sys
import time
import zlib
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "bindings" / "python"))
os.environ.setdefault("VARNHOLT_LIB", str(HERE.parent / "build" / "src" / "libvarnholt.so"))
os.environ.setdefault("VARNHOLT_ENGINE", str(HERE.parent / "build" / "src" / "libvarnholt-fit.so.1"))
import varnholt  # noqa: E402

MASTER_SEED = 1954
LEVELS = (0.05, 0.01, 1e-3, 1e-4)


def cells():
    """(name, n, d, p): p the weight of N(-d, 1); d = 0 is N(0, 1)."""
    out = []
    for d, n in ((1.5, 50), (2.0, 50)):
        b = varnholt.p_bounds(d)
        out.append((f"edge-upper d={d:g} n={n}", n, d, b.upper))
        out.append((f"edge-lower d={d:g} n={n}", n, d, b.lower))
    out.append(("normal n=100", 100, 0.0, 1.0))
    return out


def draw(name, n, d, p, i):
    rng = np.random.default_rng([MASTER_SEED, zlib.crc32(name.encode()), i])
    if d == 0:
        return rng.normal(0.0, 1.0, n)
    first = rng.random(n) < p
    return np.where(first, rng.normal(-d, 1.0, n), rng.normal(d, 1.0, n))


def pvalues(cell, m, threads, bootstrap="auto"):
    name, n, d, p = cell
    data = {f"{name}/{i}": draw(name, n, d, p, i) for i in range(m)}
    t = varnholt.screen(data, bootstrap=bootstrap, seed=MASTER_SEED, threads=threads)
    return t


def main(argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument("--samples", type=int, default=20000)
    ap.add_argument("--threads", type=int, default=None)
    ap.add_argument("--cells", default="", help="cell names, separated by ';' (default: all)")
    a = ap.parse_args(argv)
    chosen = [c for c in cells() if not a.cells or c[0] in a.cells.split(";")]
    for cell in chosen:
        t0 = time.perf_counter()
        t = pvalues(cell, a.samples, a.threads)
        secs = time.perf_counter() - t0
        pv = t["p_value"].to_numpy()
        m = len(pv)
        methods = t["p_method"].value_counts().to_dict()
        reps = int(t["replicates"].sum())
        print(f"{cell[0]}: {m} samples, {secs:.0f} s, {reps} replicates "
              f"({reps / m:.1f} a sample); {methods}", flush=True)
        for alpha in LEVELS:
            k = int(np.sum(pv <= alpha))
            se = math.sqrt(alpha * (1 - alpha) / m)
            print(f"  P(p <= {alpha:g}) = {k}/{m} = {k / m:.5f}  (nominal {alpha:g}, MC SE {se:.5f}; "
                  f"{(k / m - alpha) / se:+.1f} SE)", flush=True)


if __name__ == "__main__":
    sys.exit(main())
