#!/usr/bin/python3
"""The answers of two builds of varnholt-fit side by side, for a change that
should not move them (a faster pass, a cheaper evaluation): on a table of
samples (Old Faithful, normal n = 300 and 10^4, normal values rounded to
0.5, t with 5 degrees of freedom, gamma(3), a bimodal mixture, and
whole_test.py's normal sample of 10^4) and both models, each data fit's
objective (the penalised log-likelihood for two sigmas) and log-likelihood,
LR, and the p-value of a small bootstrap. Prints one row a sample and model
with the largest differences of the data fits' objectives and
log-likelihoods, and exits 1 if an objective's exceeds --tol (default 1e-9).

  bench/compare_fits.py --base BUILD_A --build-dir BUILD_B [--bootstrap 99]
                        [--cpu 12] [--tol 1e-9]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def samples(tmp):
    out = [("Old Faithful", os.path.join(ROOT, "data", "faithful-eruptions.txt"))]
    draws = {
        "normal 300": lambda r: r.normal(0, 1, 300),
        "normal 10^4": lambda r: r.normal(0, 1, 10000),
        "tied: normal 300 to 0.5": lambda r: np.round(2 * r.normal(0, 1, 300)) / 2,
        "t5 500": lambda r: r.standard_t(5, 500),
        "gamma(3) 1000": lambda r: r.gamma(3.0, 1.0, 1000),
        "bimodal 500": lambda r: np.where(r.random(500) < 0.4, r.normal(0, 1, 500),
                                          r.normal(3, 0.7, 500)),
    }
    for i, (name, draw) in enumerate(draws.items()):
        path = os.path.join(tmp, f"s{i}.txt")
        np.savetxt(path, draw(np.random.default_rng(4100 + i)), fmt="%.17g")
        out.append((name, path))
    # whole_test.py's normal sample of 10^4, whose two-sigma fit has a second
    # component of weight 1e-4 (LR > 0, so the bootstrap's refits count).
    path = os.path.join(tmp, "whole-normal.txt")
    np.savetxt(path, np.random.default_rng(7 * 1000003 + 10000).normal(0, 1, 10000), fmt="%.17g")
    out.append(("normal 10^4 (whole_test's)", path))
    return out


def run(build, path, model, B, cpu):
    cmd = [os.path.join(build, "tools", "varnholt-fit"), path, "--json", "--threads", "1",
           "--model", model, "--bootstrap", str(B)]
    if cpu is not None:
        cmd = ["taskset", "-c", str(cpu)] + cmd
    return json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", required=True)
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--bootstrap", type=int, default=99)
    ap.add_argument("--cpu", type=int, default=None)
    ap.add_argument("--tol", type=float, default=1e-9)
    a = ap.parse_args()
    worst_all = 0.0
    print("| sample | model | max diff of the fits' objectives | of their log-likelihoods | LR (base, new) | p (base, new) |")
    print("|---|---|---:|---:|---|---|")
    with tempfile.TemporaryDirectory() as tmp:
        for name, path in samples(tmp):
            for model in ("unequal", "equal"):
                r0 = run(a.base, path, model, a.bootstrap, a.cpu)
                r1 = run(a.build_dir, path, model, a.bootstrap, a.cpu)
                # Each fit's objective (the penalised log-likelihood of a
                # two-sigma fit, the log-likelihood of a common-sigma one),
                # and a two-sigma fit's log-likelihood without its penalty,
                # which moves along the flat ridge of the penalised maximum.
                worst = plain = 0.0
                for fit in ("unrestricted", "unimodal", "two_sigma"):
                    f0, f1 = r0.get(fit), r1.get(fit)
                    if f0 is None and f1 is None:
                        continue
                    if f0 is None or f1 is None or f0["family"] != f1["family"]:
                        worst = float("inf")
                        continue
                    key = "penalised_loglik" if "penalised_loglik" in f0 else "loglik"
                    worst = max(worst, abs(f0[key] - f1[key]))
                    plain = max(plain, abs(f0["loglik"] - f1["loglik"]))
                worst_all = max(worst_all, worst)
                lr = r0.get("lr"), r1.get("lr")
                pv = r0.get("p_value"), r1.get("p_value")
                print(f"| {name} | {model} | {worst:.3g} | {plain:.3g} | {lr[0]}, {lr[1]} | {pv[0]}, {pv[1]} |")
    print(f"\nlargest difference {worst_all:.3g} (tolerance {a.tol:g})")
    return 0 if worst_all <= a.tol else 1


if __name__ == "__main__":
    sys.exit(main())
