#!/usr/bin/env python3
"""The screen's goal measured: 4,000 samples of 100 values, 1 % strongly
bimodal, the rest normal, skewed and heavy-tailed unimodal samples; screened
through varnholt-fit with the default (sequential) bootstrap and with a fixed
B = 99, for each model. Prints what is found at q <= 0.05, the false-discovery
proportion and the time of each screen.

    bench/screen_goal.py build/tools/varnholt-fit [--threads 6] [--models equal,unequal]
"""
import argparse
import csv
import io
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

M, N, BIMODAL = 4000, 100, 40


def samples(seed=2026):
    """name -> values; names say the kind (b: bimodal, n: normal, s: skewed, t: heavy-tailed)."""
    rng = np.random.default_rng(seed)
    out = {}
    for i in range(BIMODAL):
        # Strongly bimodal: two unit normals 4 to 5 apart, the smaller part 30 to 50 %.
        p = rng.uniform(0.3, 0.5)
        k = rng.random(N) < p
        out[f"b{i}"] = np.where(k, rng.normal(0, 1, N), rng.normal(rng.uniform(4, 5), 1, N))
    rest = M - BIMODAL
    for i in range(rest):
        kind = i % 3
        if kind == 0:
            out[f"n{i}"] = rng.normal(0, 1, N)
        elif kind == 1:
            # Skewed: log-normal (sigma 0.5, skewness 1.75) and gamma(shape 2, skewness 1.41), alternately.
            out[f"s{i}"] = rng.lognormal(0, 0.5, N) if i % 2 else rng.gamma(2.0, 1.0, N)
        else:
            out[f"t{i}"] = rng.standard_t(3, N)
    return out


def write_wide(data, path):
    names = list(data)
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(names)
        for k in range(N):
            w.writerow([repr(float(data[n][k])) for n in names])


def screen(fit, path, threads, model, bootstrap):
    args = [fit, "--columns", "all", "--threads", str(threads), "--model", model, path]
    if bootstrap is not None:
        args[1:1] = ["--bootstrap", str(bootstrap)]
    t0 = time.perf_counter()
    r = subprocess.run(args, capture_output=True, text=True, check=True)
    return time.perf_counter() - t0, list(csv.DictReader(io.StringIO(r.stdout)))


def summarise(label, seconds, rows):
    found = [r for r in rows if r["verdict"] == "two modes"]
    true = sum(r["sample"].startswith("b") for r in found)
    false = len(found) - true
    by_kind = {k: sum(r["sample"].startswith(k) for r in found) for k in "nst"}
    reps = sum(int(r["replicates"]) for r in rows if r["replicates"])
    methods = {}
    for r in rows:
        methods[r["p_method"]] = methods.get(r["p_method"], 0) + 1
    fdp = false / len(found) if found else 0.0
    print(f"{label}: {seconds:.1f} s, {reps} replicates; found {true}/{BIMODAL} bimodal "
          f"({100 * true / BIMODAL:.0f} %), {false} false (normal {by_kind['n']}, skewed {by_kind['s']}, "
          f"heavy-tailed {by_kind['t']}), FDP {fdp:.3f}; min q {min(float(r['q_value']) for r in rows):.3g}; "
          f"p methods {methods}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("fit")
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--models", default="equal,unequal")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "goal.csv")
        write_wide(samples(), path)
        for model in a.models.split(","):
            for b in (None, 99):
                seconds, rows = screen(a.fit, path, a.threads, model, b)
                summarise(f"{model}, {'auto' if b is None else f'B = {b}'}", seconds, rows)


if __name__ == "__main__":
    sys.exit(main())
