#!/usr/bin/python3
"""How often the conclusion says that the fit runs past one of the sample's
ends ("About the model: the fit expects ... where there are none"): on
samples the two-component normal mixture describes, where it should say so
in about 5 % of samples (2.5 % an end), and on samples with a hard or short
end, where it should.

    python3 studies/end_note.py --samples 1000 --write   # the table of docs/verdict.md

The note is the conclusion's wherever no mode is found; it reads the fits
alone, so each sample is fitted without a test (B = 0) and the share of
samples whose conclusion carries the note is counted, ± its Monte Carlo
standard error. Sample i of a cell is numpy's default_rng([MASTER_SEED,
crc32(cell), i]).
"""
import argparse
import os
import re
import sys
import zlib
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bindings" / "python"))
os.environ.setdefault("VARNHOLT_LIB", str(ROOT / "build" / "src" / "libvarnholt.so"))
os.environ.setdefault("VARNHOLT_ENGINE", str(ROOT / "build" / "src" / "libvarnholt-fit.so.1"))
import varnholt  # noqa: E402

MASTER_SEED = 4831
NOTE = "About the model: the fit expects"

# name: (draw(rng, n), whether the fit describes the shape's ends)
SHAPES = {
    "normal": (lambda r, n: r.normal(size=n), True),
    "0.5 N(0,1) + 0.5 N(3,1)": (lambda r, n: r.normal(size=n) + 3.0 * (r.random(n) < 0.5), True),
    "0.8 N(0,1) + 0.2 N(0,3^2)": (lambda r, n: r.normal(size=n) * np.where(r.random(n) < 0.2, 3.0, 1.0), True),
    "exponential": (lambda r, n: r.exponential(size=n), False),
    "normal truncated below at -0.5": (lambda r, n: truncated(r, n, -0.5), False),
}
CELLS = [("normal", 50), ("normal", 200), ("normal", 1000), ("normal", 5000),
         ("0.5 N(0,1) + 0.5 N(3,1)", 200), ("0.8 N(0,1) + 0.2 N(0,3^2)", 500),
         ("exponential", 200), ("normal truncated below at -0.5", 100)]


def truncated(r, n, lo):
    out = np.empty(0)
    while out.size < n:
        x = r.normal(size=2 * n)
        out = np.concatenate([out, x[x >= lo]])
    return out[:n]


def noted(shape, n, i):
    key = f"end_note/{shape}/n={n}"
    rng = np.random.default_rng([MASTER_SEED, zlib.crc32(key.encode()), i])
    x = SHAPES[shape][0](rng, n)
    return NOTE in varnholt.unimodality_test(x, bootstrap=0, threads=1, progress=False).conclusion


def rate(shape, n, samples):
    k = sum(noted(shape, n, i) for i in range(samples))
    r = k / samples
    return k, r, (r * (1 - r) / samples) ** 0.5


def table(samples):
    rows = ["| shape | n | the fit describes its ends | samples | note given |", "|---|---:|---|---:|---|"]
    for shape, n in CELLS:
        k, r, se = rate(shape, n, samples)
        rows.append(f"| {shape} | {n} | {'yes' if SHAPES[shape][1] else 'no'} | {samples} | "
                    f"{k} ({r:.3f} ± {se:.3f}) |")
        print(rows[-1], flush=True)
    return "\n".join(rows) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--samples", type=int, default=400)
    ap.add_argument("--write", action="store_true", help="put the table into docs/verdict.md")
    a = ap.parse_args()
    text = table(a.samples)
    if a.write:
        doc = ROOT / "docs" / "verdict.md"
        pat = re.compile(r"(<!-- table:end-note -->\n).*?(<!-- end:end-note -->)", re.S)
        old = doc.read_text()
        assert pat.search(old), "docs/verdict.md has no end-note table markers"
        doc.write_text(pat.sub(lambda m: m.group(1) + text + m.group(2), old))


if __name__ == "__main__":
    main()
