#!/usr/bin/python3
"""Unimodal shapes outside the model: how often each model's test, and the
dip test on the same samples, says "two modes"; and the power of each on the
study's bimodal cells.

    python3 studies/shapes.py --workers 8 --samples 100     # the whole screen
    python3 studies/shapes.py --ratios --workers 8          # the fits' dips, for the verdict's rule
    python3 studies/shapes.py --report-only                 # the tables from studies/results/shapes*.csv

Sample i of a cell is drawn from numpy's default_rng([MASTER_SEED, crc32(key), i])
and tested with engine seed crc32(key) * 2**20 + i, as in level_power.py; a
cell's first m samples are the same in any run that asks for m or more.
"""
import argparse
import concurrent.futures as cf
import csv
import math
import os
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import level_power as lp  # noqa: E402
import varnholt  # noqa: E402

MASTER_SEED = lp.MASTER_SEED


def _outliers(rng, n):
    """N(0, 1) with three of the n values replaced by points spread over 5 to 8."""
    x = rng.normal(0.0, 1.0, n)
    x[:3] = rng.uniform(5.0, 8.0, 3)
    return x


# The unimodal shapes: name -> draw(rng, n).
SHAPES = {
    "gamma(2)": lambda r, n: r.gamma(2.0, 1.0, n),
    "gamma(5)": lambda r, n: r.gamma(5.0, 1.0, n),
    "lognormal(0, 0.5)": lambda r, n: r.lognormal(0.0, 0.5, n),
    "lognormal(0, 1)": lambda r, n: r.lognormal(0.0, 1.0, n),
    "t3": lambda r, n: r.standard_t(3.0, n),
    "t4": lambda r, n: r.standard_t(4.0, n),
    "skew-normal(5)": lambda r, n: (lambda u, v: 5 / math.sqrt(26) * np.abs(u) + 1 / math.sqrt(26) * v)(
        r.normal(size=n), r.normal(size=n)),
    "Weibull(1.5)": lambda r, n: r.weibull(1.5, n),
    "chi-square(3)": lambda r, n: r.chisquare(3.0, n),
    "exponential": lambda r, n: r.exponential(1.0, n),
    "Laplace": lambda r, n: r.laplace(0.0, 1.0, n),
    "uniform": lambda r, n: r.uniform(0.0, 1.0, n),
    # Flat tops and bounded ends, which two normals describe worst.
    "beta(2,2)": lambda r, n: r.beta(2.0, 2.0, n),
    "triangular": lambda r, n: r.triangular(0.0, 0.5, 1.0, n),
    "semicircle": lambda r, n: 2 * r.beta(1.5, 1.5, n) - 1,
    "normal + 3 outliers": _outliers,
}


def shape_key(shape, n):
    return f"shapes/{shape}/n={n}"


def shape_sample(shape, n, i):
    key = shape_key(shape, n)
    rng = np.random.default_rng([MASTER_SEED, zlib.crc32(key.encode()), i])
    return SHAPES[shape](rng, n)


def shape_seed(shape, n, i):
    """The engine seed of sample i of a shape's cell."""
    return zlib.crc32(shape_key(shape, n).encode()) * 2**20 + i


def support(x, fit):
    """Observations on the minor mode's side of the antimode (0 with one mode)."""
    if len(fit.modes) < 2:
        return 0
    below = int(np.count_nonzero(x < fit.antimodes[0]))
    return min(below, len(x) - below)


def run_one(kind, label, n, i, x, seed, model, B):
    t0 = time.perf_counter()
    r = varnholt.unimodality_test(x, bootstrap=B, seed=seed, threads=1, model=model, gof_bootstrap=0)
    u = r.unrestricted
    return dict(kind=kind, cell=label, n=n, i=i, model=model, lr=r.statistic, pvalue=r.pvalue,
                modes=len(u.modes), minor=min(u.p, 1 - u.p), support=support(x, u),
                verdict=getattr(r, "verdict", ""), seconds=time.perf_counter() - t0)


def run_dip(label, n, xs, workdir):
    inp = Path(workdir) / f"{zlib.crc32(label.encode())}-{n}.in"
    out = inp.with_suffix(".out")
    np.savetxt(inp, np.array(xs), delimiter=",", fmt="%.17g")
    subprocess.run(["Rscript", str(lp.R_PEERS), "dip", str(inp), str(out), "1"], check=True,
                   capture_output=True)
    pv = np.loadtxt(out, ndmin=1)
    return [dict(kind="dip", cell=label, n=n, i=i, model="dip", pvalue=float(v)) for i, v in enumerate(pv)]


def jobs_for(samples, ns, power_ns, models, B, only=None):
    jobs, dips = [], []
    for shape in SHAPES:
        if only and shape not in only:
            continue
        for n in ns:
            key = shape_key(shape, n)
            xs = [shape_sample(shape, n, i) for i in range(samples)]
            dips.append((shape, n, xs))
            for i, x in enumerate(xs):
                for m in models:
                    jobs.append(("null", shape, n, i, x, shape_seed(shape, n, i), m, B))
    for c in lp.study_cells(1.0, B, n_power=power_ns):
        if c.part != "power" or c.n not in power_ns:
            continue
        label = f"d={c.d:g}, p={c.p:g}"
        xs = [lp.sample(c, i) for i in range(min(samples, c.samples))]
        dips.append((label, c.n, xs))
        for i, x in enumerate(xs):
            for m in models:
                jobs.append(("power", label, c.n, i, x, lp.engine_seed(c, i), m, B))
    return jobs, dips


FIELDS = ["kind", "cell", "n", "i", "model", "lr", "pvalue", "modes", "minor", "support", "verdict",
          "seconds"]


# ---- the tables ---------------------------------------------------------------

LEVEL = 0.05


def read_rows(path):
    with open(path, newline="") as fh:
        return list(csv.DictReader(fh))


def rate(flags):
    m = len(flags)
    r = sum(flags) / m
    return r, math.sqrt(r * (1 - r) / m), m


def fmt(t, m=None):
    """rate ± SE, with its sample count where it differs from the row's m."""
    if t is None:
        return "–"
    return f"{t[0]:.2f} ± {t[1]:.2f}" + (f" ({t[2]})" if m is not None and t[2] != m else "")


def cells_of(rows, kind):
    out = {}
    for r in rows:
        if r["kind"] == kind or (r["kind"] == "dip" and kind in ("null", "power")):
            out.setdefault((r["cell"], int(r["n"])), {}).setdefault(r["model"], []).append(r)
    return out


RATIO_FIELDS = ["kind", "cell", "n", "i", "model", "ratio", "below_min", "above_max"]


def _phi(z):
    return 0.5 * math.erfc(-z / math.sqrt(2))


def dip_ratio(x, model):
    """The unrestricted fit's density at its antimode over that at its lower
    mode, on a grid of the fitted density (NaN with one mode), and the
    observations the fit expects below the sample's minimum and above its
    maximum."""
    u = varnholt.unimodality_test(x, bootstrap=0, threads=1, model=model).unrestricted
    cdf = lambda t: u.p * _phi((t - u.mu1) / u.sigma1) + (1 - u.p) * _phi((t - u.mu2) / u.sigma2)  # noqa: E731
    sf = lambda t: u.p * _phi((u.mu1 - t) / u.sigma1) + (1 - u.p) * _phi((u.mu2 - t) / u.sigma2)  # noqa: E731
    edges = (len(x) * cdf(x.min()), len(x) * sf(x.max()))
    if len(u.modes) < 2:
        return (float("nan"),) + edges
    f = u.pdf(np.linspace(u.modes[0], u.modes[1], 2001))
    return (float(f.min() / min(f[0], f[-1])),) + edges


def ratios(rows, workers, out):
    """The dip ratio of every significant test's fit (the verdict's third
    condition), from a refit without bootstrap, written to out."""
    cells = {(f"d={c.d:g}, p={c.p:g}", c.n): c for c in lp.study_cells(1.0, 99, n_power=(100, 200, 500))
             if c.part == "power"}

    def one(r):
        n, i = int(r["n"]), int(r["i"])
        x = shape_sample(r["cell"], n, i) if r["kind"] == "null" else lp.sample(cells[(r["cell"], n)], i)
        ratio, lo, hi = dip_ratio(x, r["model"])
        return dict(kind=r["kind"], cell=r["cell"], n=n, i=i, model=r["model"], ratio=ratio, below_min=lo,
                    above_max=hi)

    key = lambda r: (r["kind"], r["cell"], str(r["n"]), str(r["i"]), r["model"])  # noqa: E731
    done = {key(r): r for r in read_rows(out) if r.get("above_max")} if out.exists() else {}  # kept
    todo = [r for r in rows if r["model"] == "unequal" and float(r["pvalue"]) <= LEVEL + 1e-12]
    with cf.ThreadPoolExecutor(workers) as ex:
        new = list(ex.map(one, [r for r in todo if key(r) not in done]))
    with open(out, "w", newline="") as fh:
        w = csv.DictWriter(fh, fieldnames=RATIO_FIELDS)
        w.writeheader()
        w.writerows([done[key(r)] for r in todo if key(r) in done] + new)


def two_modes(r, ratio):
    """The verdict "two modes" under the engine's rule (verdict.hpp): the
    recorded verdict (p, support, weight), a dip of at least 10 %, and,
    unless the dip is deeper than 70 %, at most 5 observations expected
    beyond either end of the sample."""
    if r["verdict"] != "two modes":
        return False
    q = ratio.get((r["kind"], r["cell"], r["n"], r["i"], r["model"]))
    return q is not None and q[0] <= 0.9 and (q[0] <= 0.3 or (q[1] <= 5 and q[2] <= 5))


def summarise(rows, ratio=None):
    """{kind: {(cell, n): {column: (rate, se, samples)}}}: the rate of p <= 0.05
    for each model and the dip test, and of the verdict "two modes" (which
    leaves out the fragile ones) for each model."""
    out = {}
    for kind in ("null", "power"):
        labels = set(r["cell"] for r in rows if r["kind"] == kind)
        table = {}
        for (cell, n), by in cells_of(rows, kind).items():
            if cell not in labels:
                continue
            row = {}
            for model, rs in by.items():
                row[model] = rate([float(r["pvalue"]) <= LEVEL + 1e-12 for r in rs])
                if model == "dip":
                    continue
                if all(r["verdict"] for r in rs):  # as the engine gave it
                    row[model + " verdict"] = rate([r["verdict"] == "two modes" for r in rs])
                    row[model + " fragile"] = rate([r["verdict"] == "fragile" for r in rs])
                elif ratio is not None:
                    row[model + " verdict"] = rate([two_modes(r, ratio) for r in rs])
            table[(cell, n)] = row
        out[kind] = table
    return out


def null_table(t, order):
    lines = ["| shape | n | samples | common sigma | two sigmas | two sigmas, verdict \"two modes\" | "
             "two sigmas, \"fragile\" | dip test |",
             "|---|---|---|---|---|---|---|---|"]
    for (cell, n) in sorted(t, key=lambda k: (order.index(k[0]), k[1])):
        row = t[(cell, n)]
        m = max(v[2] for v in row.values())
        lines.append(f"| {cell} | {n} | {m} | {fmt(row.get('equal'), m)} | {fmt(row.get('unequal'), m)} | "
                     f"{fmt(row.get('unequal verdict'), m)} | {fmt(row.get('unequal fragile'), m)} | "
                     f"{fmt(row.get('dip'), m)} |")
    return "\n".join(lines)


def power_table(t):
    lines = ["| cell | n | samples | common sigma | two sigmas | ratio | two sigmas, verdict \"two modes\" | dip test |",
             "|---|---|---|---|---|---|---|---|"]
    for (cell, n) in sorted(t, key=lambda k: (k[0], k[1])):
        row = t[(cell, n)]
        m = max(v[2] for v in row.values())
        e, u = row.get("equal"), row.get("unequal")
        ratio = f"{u[0] / e[0]:.2f}" if e and u and e[0] > 0 else "–"
        lines.append(f"| {cell} | {n} | {m} | {fmt(e)} | {fmt(u)} | {ratio} | {fmt(row.get('unequal verdict'))} "
                     f"| {fmt(row.get('dip'))} |")
    return "\n".join(lines)


def report(path, doc):
    rpath = path.with_name(path.stem + "-ratios.csv")
    ratio = None
    if rpath.exists():
        ratio = {(r["kind"], r["cell"], r["n"], r["i"], r["model"]):
                 (float(r["ratio"]), float(r["below_min"]), float(r["above_max"])) for r in read_rows(rpath)}
    t = summarise(read_rows(path), ratio)
    tables = {"shapes": null_table(t["null"], list(SHAPES)), "shapes-power": power_table(t["power"])}
    if doc is not None and doc.exists():
        text = doc.read_text()
        for name, body in tables.items():
            text = lp.fill(text, name, body)
        doc.write_text(text)
    return tables


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--samples", type=int, default=100)
    ap.add_argument("--n", default="200,1000,5000")
    ap.add_argument("--power-n", default="100,200,500")
    ap.add_argument("--models", default="equal,unequal")
    ap.add_argument("--shapes", default="", help="only these shapes, separated by ';'")
    ap.add_argument("--bootstrap", type=int, default=99)
    ap.add_argument("--workers", type=int, default=8)
    ap.add_argument("--out", type=Path, default=HERE / "results" / "shapes.csv")
    ap.add_argument("--report-only", action="store_true", help="the tables from --out, into --doc")
    ap.add_argument("--ratios", action="store_true",
                    help="the dip ratio of each significant test's fit, into OUT-ratios.csv")
    ap.add_argument("--doc", type=Path, default=None, help="docs/level-and-power.md, to fill its tables")
    args = ap.parse_args()
    if args.ratios:
        ratios(read_rows(args.out), args.workers, args.out.with_name(args.out.stem + "-ratios.csv"))
        return
    if args.report_only:
        for name, body in report(args.out, args.doc).items():
            print(f"\n## {name}\n{body}")
        return
    ints = lambda s: tuple(int(v) for v in s.split(",") if v)  # noqa: E731
    jobs, dips = jobs_for(args.samples, ints(args.n), ints(args.power_n), args.models.split(","),
                          args.bootstrap, [v for v in args.shapes.split(";") if v])
    # Small samples first, and every row written as it comes: a run stopped
    # early leaves the cells it finished.
    jobs.sort(key=lambda j: j[2])
    print(f"{len(jobs)} tests, {len(dips)} dip cells", file=sys.stderr)
    t0 = time.time()
    args.out.parent.mkdir(parents=True, exist_ok=True)
    with open(args.out, "w", newline="") as fh, tempfile.TemporaryDirectory() as tmp, \
            cf.ThreadPoolExecutor(args.workers) as ex:
        w = csv.DictWriter(fh, fieldnames=FIELDS, extrasaction="ignore")
        w.writeheader()
        futs = [ex.submit(run_dip, lab, n, xs, tmp) for lab, n, xs in dips]
        futs += [ex.submit(run_one, *j) for j in jobs]
        for k, f in enumerate(cf.as_completed(futs), 1):
            res = f.result()
            w.writerows(res if isinstance(res, list) else [res])
            if k % 500 == 0:
                fh.flush()
                print(f"  {k}/{len(futs)}, {time.time() - t0:.0f} s", file=sys.stderr, flush=True)
    print(f"done in {time.time() - t0:.0f} s -> {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
