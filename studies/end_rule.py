#!/usr/bin/python3
"""The verdict's end rule (past_ends) on clearly bimodal data and on the
bounded shapes it is for: per sample, what the rule reads (the fit's
expected counts beyond the sample's ends, its dip ratio) and the dip test's
p-value, from varnholt-fit --json; then how often candidate rules call each
cell "two modes" among all its samples.

    python3 studies/end_rule.py --fit build/tools/varnholt-fit --samples 100 --workers 8

Sample i of a cell is drawn from numpy's default_rng([MASTER_SEED, crc32(cell), i])
and tested with engine seed crc32(cell) * 2**20 + i, B = 99.
"""
import argparse
import concurrent.futures as cf
import json
import math
import subprocess
import tempfile
import zlib
from pathlib import Path

import numpy as np

MASTER_SEED = 20240611


def gamma_bumps(r, n):
    """Two gamma(4) bumps 8 apart, equal weights (valley 0.118 of the lower peak)."""
    return r.gamma(4.0, 1.0, n) + 8.0 * (r.random(n) < 0.5)


CELLS = {
    "gamma bumps": (gamma_bumps, [300]),
    "exponential": (lambda r, n: r.exponential(1.0, n), [200, 1000, 5000]),
    "uniform": (lambda r, n: r.uniform(0.0, 1.0, n), [200, 1000, 5000]),
    "semicircle": (lambda r, n: 2 * r.beta(1.5, 1.5, n) - 1, [100, 1000]),
    "beta(2,2)": (lambda r, n: r.beta(2.0, 2.0, n), [500]),
}


def one(fit, cell, n, i, model, workdir):
    key = f"end_rule/{cell}/n={n}"
    rng = np.random.default_rng([MASTER_SEED, zlib.crc32(key.encode()), i])
    x = CELLS[cell][0](rng, n)
    path = Path(workdir) / f"{zlib.crc32(key.encode())}-{i}-{model}.txt"
    np.savetxt(path, x, fmt="%.17g")
    seed = zlib.crc32(key.encode()) * 2**20 + i
    out = subprocess.run([fit, "--json", "--bootstrap", "99", "--gof-bootstrap", "0", "--threads", "1",
                          "--model", model, "--seed", str(seed), str(path)],
                         check=True, capture_output=True, text=True).stdout
    j = json.loads(out)
    return dict(cell=cell, n=n, i=i, model=model, p=j["p_value"], verdict=j["verdict"],
                reason=j["verdict_reason"], ratio=j["minor_mode"]["dip_ratio"],
                below=j["expected_beyond_range"][0], above=j["expected_beyond_range"][1],
                support=j["minor_mode"]["support"], weight=j["minor_mode"]["weight"],
                dip_p=j["dip_test"]["p_value"])


def two_modes(r, rule):
    """Would the rule call the sample "two modes"? The end rule is read from
    the row's fields (so any engine's rows give every rule's figures); the
    reasons read before it are kept as the engine gave them."""
    if r["verdict"] not in ("two modes", "fragile") or r["reason"] not in ("sturdy", "past_ends"):
        return False
    edge = r["below"] > 5 or r["above"] > 5
    return not (edge and rule(r))


RULES = {
    "today: dip ratio above 0.3": lambda r: r["ratio"] > 0.3,
    "dip ratio above 0.5": lambda r: r["ratio"] > 0.5,
    "ratio above 0.3, unless the dip test's p <= 0.05": lambda r: r["ratio"] > 0.3 and r["dip_p"] > 0.05,
    "ratio above 0.3, unless the dip test's p <= 0.01": lambda r: r["ratio"] > 0.3 and r["dip_p"] > 0.01,
    # The engine's rule: the dip test beyond its table.
    "ratio above 0.3, unless the dip test's p <= 0.0001": lambda r: r["ratio"] > 0.3 and r["dip_p"] > 1e-4,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--fit", default="build/tools/varnholt-fit")
    ap.add_argument("--samples", type=int, default=100)
    ap.add_argument("--workers", type=int, default=8)
    ap.add_argument("--out", type=Path, default=None, help="the rows as JSON lines")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d, cf.ThreadPoolExecutor(a.workers) as ex:
        futs = [ex.submit(one, a.fit, c, n, i, m, d) for c, (_, ns) in CELLS.items() for n in ns
                for m in ("unequal", "equal") for i in range(a.samples)]
        rows = [f.result() for f in futs]
    if a.out:
        a.out.write_text("".join(json.dumps(r) + "\n" for r in rows))
    cells = sorted({(r["cell"], r["n"], r["model"]) for r in rows}, key=lambda c: (list(CELLS).index(c[0]), c[1], c[2]))
    print("| cell | model | " + " | ".join(RULES) + " |")
    print("|---|---|" + "---|" * len(RULES))
    for c in cells:
        rs = [r for r in rows if (r["cell"], r["n"], r["model"]) == c]
        m = len(rs)
        out = []
        for rule in RULES.values():
            k = sum(two_modes(r, rule) for r in rs)
            out.append(f"{k / m:.2f} ± {math.sqrt(k / m * (1 - k / m) / m):.2f}")
        print(f"| {c[0]}, n = {c[1]} | {c[2]} | " + " | ".join(out) + " |")


if __name__ == "__main__":
    main()
