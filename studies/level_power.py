#!/usr/bin/python3
"""How well the test of one mode against two works: level, power, asymptotics.

Simulates samples from two-component normal mixtures, runs
varnholt.unimodality_test on each (through the Python front end, one engine
thread per call, many calls side by side), and writes

* the raw results, one row per sample, to studies/results/*.csv;
* the summary tables into docs/level-and-power.md, between its
  ``<!-- table:NAME -->`` and ``<!-- end:NAME -->`` markers;
* the plots docs/level-edge.png and docs/power.png.

Everything is fixed by MASTER_SEED: sample i of a cell is drawn from
numpy's default_rng([MASTER_SEED, crc32(cell key), i]) and its bootstrap runs
with engine seed crc32(key) * 2**20 + i, so a cell's first m samples are the
same in any run that asks for at least m of them (the CI check in
test_level_power.py runs such a prefix).

    python3 studies/level_power.py --full        # the whole study (about 7 min on 15 cores)
    python3 studies/level_power.py --scale 0.1   # the same cells, a tenth of the samples

The peers, Hartigan's dip test (R diptest) and mclust's bootstrap LRT of one
component against two, run in R on the very samples ours saw.
"""
import argparse
import concurrent.futures as cf
import csv
import functools
import json
import math
import os
import platform
import re
import subprocess
import sys
import tempfile
import time
import zlib
from dataclasses import dataclass
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "bindings" / "python"))
os.environ.setdefault("VARNHOLT_LIB", str(ROOT / "build" / "src" / "libvarnholt.so"))
os.environ.setdefault("VARNHOLT_ENGINE", str(ROOT / "build" / "src" / "libvarnholt-fit.so.1"))
import varnholt  # noqa: E402

MASTER_SEED = 1954          # Chernoff's year; any fixed number would do
ALPHAS = (0.01, 0.05, 0.10)
R_PEERS = HERE / "r_peers.R"

# Level above nominal by more than this many Monte Carlo standard errors (at
# the nominal rate) is called an excess in the tables: three SE makes a false
# alarm about 1 in 700 per cell, rare across the ~50 cells.
EXCESS_SE = 3.0


# ---- the cells ----------------------------------------------------------------

@dataclass(frozen=True)
class Cell:
    part: str               # level | power | asymptotics | unequal
    dist: str               # edge-lower | edge-upper | corner | normal | bimodal | twosigma-edge
    n: int
    samples: int
    bootstrap: int
    d: float = float("nan")     # common sigma: half-separation
    p: float = float("nan")     # weight of the component at -d (or of N(0,1))
    a: float = float("nan")     # two sigmas: sd ratio of the second component
    b: float = float("nan")     # two sigmas: mean of the second component
    model: str = "equal"
    peers: tuple = ()           # "dip", "mclust"
    peer_samples: int = 0       # mclust on the first this many samples

    @property
    def key(self):
        if self.dist == "twosigma-edge":
            shape = f"a={self.a:g}/b={self.b:g}/q={self.p:.6f}"
        else:
            shape = f"d={self.d:g}/p={self.p:.6f}"
        return f"{self.part}/{self.model}/{self.dist}/{shape}/n={self.n}"

    @property
    def crc(self):
        return zlib.crc32(self.key.encode())


def common_sigma_sample(rng, n, d, p):
    """p N(-d, 1) + (1 - p) N(d, 1)."""
    first = rng.random(n) < p
    return np.where(first, rng.normal(-d, 1.0, n), rng.normal(d, 1.0, n))


def two_sigma_sample(rng, n, q, a, b):
    """q N(0, 1) + (1 - q) N(b, a^2)."""
    first = rng.random(n) < q
    return np.where(first, rng.normal(0.0, 1.0, n), rng.normal(b, a, n))


def sample(cell, i):
    rng = np.random.default_rng([MASTER_SEED, cell.crc, i])
    if cell.dist == "twosigma-edge":
        return two_sigma_sample(rng, cell.n, cell.p, cell.a, cell.b)
    if cell.dist == "normal":
        return rng.normal(0.0, 1.0, cell.n)
    return common_sigma_sample(rng, cell.n, cell.d, cell.p)


def engine_seed(cell, i):
    return cell.crc * 2**20 + i


def count_modes(q, a, b, grid):
    """Local maxima of q N(0,1) + (1-q) N(b, a^2) on the grid."""
    f = q * np.exp(-0.5 * grid**2) + (1 - q) / a * np.exp(-0.5 * ((grid - b) / a) ** 2)
    inner = (f[1:-1] > f[:-2]) & (f[1:-1] >= f[2:])
    return int(np.count_nonzero(inner))


@functools.lru_cache(maxsize=None)
def two_sigma_q_bounds(a, b):
    """The ends of the interval of q with two modes, each from its unimodal
    side, by bisection on a grid count of modes. The grid spans the means
    and three sigmas beyond; 200,001 points put a step of ~4e-5, far below
    the distance between a mode and the antimode near an end."""
    grid = np.linspace(-3.0, b + 3 * a, 200_001)
    # The scan in steps of 1e-3 only brackets the ends: a coarser grid does.
    coarse = grid[::20]
    qs = np.linspace(0.0, 1.0, 1001)[1:-1]
    two = [q for q in qs if count_modes(q, a, b, coarse) == 2]
    if not two:
        raise ValueError(f"a = {a}, b = {b}: no q gives two modes")

    def end(one, two_):
        # 30 halvings of a bracket 1e-3 wide: 1e-12, far below any sampling effect.
        for _ in range(30):
            mid = 0.5 * (one + two_)
            if count_modes(mid, a, b, grid) == 2:
                two_ = mid
            else:
                one = mid
        # Right at the end the density is flat to rounding between the mode
        # and the shoulder, and a grid may see a spurious bump: step 1e-6
        # into the unimodal side (a shift of the weight no sample of a few
        # hundred points can see) and check there on a shifted grid.
        q = one - 1e-6 if one < two_ else one + 1e-6
        shifted = grid + 0.5 * (grid[1] - grid[0])
        assert count_modes(q, a, b, grid) == 1 and count_modes(q, a, b, shifted) == 1, q
        return q

    return end(two[0] - 1e-3, two[0]), end(two[-1] + 1e-3, two[-1])


def study_cells(scale=1.0, bootstrap=99, n_level=(50, 100, 200, 500, 1000),
                n_power=(50, 100, 200, 500, 1000), n_asym=(1000, 2000), with_unequal=True):
    """The cells of the study; `scale` multiplies every sample count."""
    def m(k):
        return max(20, int(round(k * scale)))

    cells = []
    # Level: the edge on both sides, the corner, one normal.
    headline = {("edge-lower", 1.5), ("edge-lower", 2.0), ("corner", 1.0)}
    nulls = []
    for d in (1.1, 1.5, 2.0, 3.0):
        b = varnholt.p_bounds(d)
        nulls += [("edge-lower", d, b.lower), ("edge-upper", d, b.upper)]
    nulls += [("corner", 1.0, 0.5), ("normal", 0.0, 1.0)]
    for dist, d, p in nulls:
        for n in n_level:
            if (dist, d) in headline and n in (100, 200):
                k = 1000
            else:
                k = {50: 400, 100: 400, 200: 400, 500: 200, 1000: 150}.get(n, 200)
            cells.append(Cell("level", dist, n, m(k), bootstrap, d=d, p=p))
    # Power: bimodal mixtures only (p inside the two-mode interval).
    pairs = [(1.1, 0.5), (1.25, 0.4), (1.25, 0.5), (1.5, 0.2), (1.5, 0.3), (1.5, 0.5),
             (2.0, 0.1), (2.0, 0.3), (2.0, 0.5), (2.5, 0.1), (2.5, 0.3), (2.5, 0.5)]
    # n = 1000 only where n = 500 leaves power to find (the easier pairs are
    # near 1 by then and cost the most).
    hard = {(1.1, 0.5), (1.25, 0.4), (1.25, 0.5), (1.5, 0.2), (2.0, 0.1), (2.5, 0.1)}
    for d, p in pairs:
        b = varnholt.p_bounds(d)
        assert b.lower < p < b.upper, (d, p)
        for n in n_power:
            if n >= 1000 and (d, p) not in hard:
                continue
            k = 200 if n <= 200 else 100
            peers = ("dip", "mclust") if n in (100, 200) else ("dip",)
            cells.append(Cell("power", "bimodal", n, m(k), bootstrap, d=d, p=p,
                              peers=peers, peer_samples=m(k) if "mclust" in peers else 0))
    # Asymptotics: the statistic alone at large n.
    for dist, d in (("edge-lower", 2.0), ("edge-lower", 1.5), ("corner", 1.0)):
        p = 0.5 if dist == "corner" else varnholt.p_bounds(d).lower
        for n in n_asym:
            cells.append(Cell("asymptotics", dist, n, m(1000), 0, d=d, p=p))
    # Two sigmas: the lower end of the two-mode interval of q N(0,1) + (1-q) N(b, a^2).
    if with_unequal:
        a, b = 0.5, 2.2
        for q in two_sigma_q_bounds(a, b):
            for n in (100, 200):
                cells.append(Cell("unequal", "twosigma-edge", n, m(300), bootstrap, a=a, b=b, p=q,
                                  model="unequal"))
    return cells


# ---- running ------------------------------------------------------------------

FIELDS = ["part", "key", "model", "dist", "d", "p", "a", "b", "n", "bootstrap", "i", "seed",
          "lr", "pvalue", "unres_modes", "unimodal_family", "seconds"]


def run_one(cell, i):
    x = sample(cell, i)
    t0 = time.perf_counter()
    r = varnholt.unimodality_test(x, bootstrap=cell.bootstrap, seed=engine_seed(cell, i), threads=1,
                                  model=cell.model, gof_bootstrap=0)
    return dict(part=cell.part, key=cell.key, model=cell.model, dist=cell.dist, d=cell.d, p=cell.p,
                a=cell.a, b=cell.b, n=cell.n, bootstrap=cell.bootstrap, i=i, seed=engine_seed(cell, i),
                lr=r.statistic, pvalue=r.pvalue, unres_modes=len(r.unrestricted.modes),
                unimodal_family=r.unimodal.family, seconds=time.perf_counter() - t0)


def run_peer(cell, method, count, workdir):
    """One R process for the cell: the samples in a file, a p-value per line back."""
    inp = Path(workdir) / f"{cell.crc}-{method}.in"
    out = Path(workdir) / f"{cell.crc}-{method}.out"
    np.savetxt(inp, np.array([sample(cell, i) for i in range(count)]), delimiter=",", fmt="%.17g")
    subprocess.run(["Rscript", str(R_PEERS), method, str(inp), str(out), str(cell.crc % 2**31)],
                   check=True, capture_output=True)
    pv = np.loadtxt(out, ndmin=1)
    assert len(pv) == count, (cell.key, method, len(pv))
    return [dict(key=cell.key, method=method, i=i, pvalue=float(v)) for i, v in enumerate(pv)]


def cost(cell):
    """A rough cost in seconds, for ordering the work longest first."""
    per_obs = 4e-4 if cell.model == "equal" else 1.2e-3
    return cell.n * per_obs * (1 + cell.bootstrap * 0.04)


def run(cells, workers, workdir, log=sys.stderr):
    """All samples of all cells and the peers' R jobs in one pool; returns
    (rows, peer rows)."""
    jobs = []
    for c in cells:
        jobs += [(cost(c), "ours", c, i) for i in range(c.samples)]
        for method in c.peers:
            k = c.samples if method == "dip" else c.peer_samples
            per = 0.003 if method == "dip" else 0.15 * c.n / 200
            jobs.append((k * per, method, c, k))
    jobs.sort(key=lambda j: -j[0])
    rows, peers = [], []
    t0 = time.time()
    with cf.ThreadPoolExecutor(workers) as ex:
        futs = [ex.submit(run_one, c, i) if kind == "ours" else ex.submit(run_peer, c, kind, i, workdir)
                for _, kind, c, i in jobs]
        for k, f in enumerate(cf.as_completed(futs), 1):
            res = f.result()
            (peers.extend if isinstance(res, list) else rows.append)(res)
            if k % 500 == 0 or k == len(futs):
                print(f"  {k}/{len(futs)} jobs, {time.time() - t0:.0f} s", file=log, flush=True)
    rows.sort(key=lambda r: (r["key"], r["i"]))
    peers.sort(key=lambda r: (r["key"], r["method"], r["i"]))
    return rows, peers


def write_csv(path, rows, fields):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields, extrasaction="ignore")
        w.writeheader()
        w.writerows(rows)


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


# ---- summaries ----------------------------------------------------------------

def rate(pvalues, alpha):
    """Rejection rate at alpha and its Monte Carlo standard error."""
    pv = np.asarray(pvalues, dtype=float)
    r = float(np.mean(pv <= alpha + 1e-12))  # p = (1+k)/(B+1) hits alpha exactly; keep it a rejection
    return r, math.sqrt(max(r * (1 - r), 0.0) / len(pv))


def level_cells(pv, entry):
    """The rejection rates of one null cell at each level, as table cells
    (marked where above the nominal rate by more than EXCESS_SE standard
    errors), recorded in entry too."""
    m, cells = len(pv), []
    for a in ALPHAS:
        r, se = rate(pv, a)
        excess = (r - a) / math.sqrt(a * (1 - a) / m) > EXCESS_SE
        cells.append(f"{r:.3f} ± {se:.3f}" + (" **(above)**" if excess else ""))
        entry[f"rate_{a:g}"], entry[f"se_{a:g}"] = r, se
    return cells


def group(rows):
    out = {}
    for r in rows:
        out.setdefault(r["key"], []).append(r)
    return out


def f(x):
    return float(x)


def level_table(rows):
    lines = ["| null | d | p | n | samples | rate at 0.01 | rate at 0.05 | rate at 0.10 | P(LR = 0) |",
             "|---|---|---|---|---|---|---|---|---|"]
    summary = []
    order = {"edge-lower": 0, "edge-upper": 1, "corner": 2, "normal": 3}
    groups = sorted(group(rows).values(),
                    key=lambda g: (order[g[0]["dist"]], f(g[0]["d"]), int(g[0]["n"])))
    for g in groups:
        r0, m = g[0], len(g)
        pv = [f(r["pvalue"]) for r in g]
        cells = []
        entry = dict(dist=r0["dist"], d=f(r0["d"]), p=f(r0["p"]), n=int(r0["n"]), samples=m)
        cells += level_cells(pv, entry)
        zero = np.mean([f(r["lr"]) == 0 for r in g])
        entry["p_lr0"] = float(zero)
        summary.append(entry)
        d = "–" if r0["dist"] == "normal" else f"{f(r0['d']):g}"
        p = "–" if r0["dist"] == "normal" else f"{f(r0['p']):.4g}"
        lines.append(f"| {r0['dist']} | {d} | {p} | {r0['n']} | {m} | " + " | ".join(cells)
                     + f" | {zero:.2f} |")
    return "\n".join(lines), summary


def power_table(rows, peers):
    pg = {}
    for r in peers:
        pg.setdefault((r["key"], r["method"]), []).append(f(r["pvalue"]))
    lines = ["| d | p | two-mode interval | n | samples | this test | dip test | mclust (samples) |",
             "|---|---|---|---|---|---|---|---|"]
    summary = []
    groups = sorted(group(rows).values(), key=lambda g: (f(g[0]["d"]), f(g[0]["p"]), int(g[0]["n"])))
    for g in groups:
        r0, m = g[0], len(g)
        key = r0["key"]
        ours = rate([f(r["pvalue"]) for r in g], 0.05)
        dip = rate(pg[(key, "dip")], 0.05) if (key, "dip") in pg else None
        mc = rate(pg[(key, "mclust")], 0.05) if (key, "mclust") in pg else None
        b = varnholt.p_bounds(f(r0["d"]))
        summary.append(dict(d=f(r0["d"]), p=f(r0["p"]), n=int(r0["n"]), samples=m, ours=ours[0],
                            ours_se=ours[1], dip=dip[0] if dip else None, dip_se=dip[1] if dip else None,
                            mclust=mc[0] if mc else None, mclust_se=mc[1] if mc else None))
        fmt = lambda t: f"{t[0]:.3f} ± {t[1]:.3f}" if t else "–"  # noqa: E731
        mcs = f"{fmt(mc)} ({len(pg[(key, 'mclust')])})" if mc else "–"
        lines.append(f"| {f(r0['d']):g} | {f(r0['p']):g} | ({b.lower:.3g}, {b.upper:.3g}) | {r0['n']} | {m} "
                     f"| {fmt(ours)} | {fmt(dip)} | {mcs} |")
    return "\n".join(lines), summary


def chi2_1_sf(x):
    return math.erfc(math.sqrt(x / 2.0))


def chi2_1_quantile(prob):
    """The prob quantile of chi2 with 1 degree of freedom, by bisection on
    the survival function (to 1e-12, far below any Monte Carlo error)."""
    lo, hi = 0.0, 100.0
    while hi - lo > 1e-12:
        mid = 0.5 * (lo + hi)
        if 1 - chi2_1_sf(mid) < prob:
            lo = mid
        else:
            hi = mid
    return lo


def asymptotics_table(rows):
    """P(LR = 0), upper quantiles and the rejection rate of the asymptotic
    p-value against the limit 1/2 chi2_0 + 1/2 chi2_1."""
    # The q quantile of the limit is chi2_1's (2q - 1) quantile (for q > 1/2).
    limit_q = {q: chi2_1_quantile(2 * q - 1) for q in (0.90, 0.95, 0.99)}
    lines = ["| null | d | n | samples | P(LR = 0) | q90 | q95 | q99 | rate at 0.05, asymptotic p |",
             "|---|---|---|---|---|---|---|---|---|",
             f"| limit ½χ²₀ + ½χ²₁ | | | | 0.500 | {limit_q[0.90]:.3f} | {limit_q[0.95]:.3f} "
             f"| {limit_q[0.99]:.3f} | 0.050 |"]
    summary = []
    groups = sorted(group(rows).values(), key=lambda g: (g[0]["dist"], f(g[0]["d"]), int(g[0]["n"])))
    for g in groups:
        r0, m = g[0], len(g)
        lr = np.array([f(r["lr"]) for r in g])
        zero = float(np.mean(lr == 0))
        zse = math.sqrt(zero * (1 - zero) / m)
        qs = {}
        for q in (0.90, 0.95, 0.99):
            qs[q] = float(np.quantile(lr, q))
        # A quantile's Monte Carlo error, from the order statistics bracketing
        # it at +- 1.96 binomial SE (a distribution-free 95 % interval).
        def qci(q):
            s = math.sqrt(q * (1 - q) / m)
            return float(np.quantile(lr, max(0.0, q - 1.96 * s))), float(np.quantile(lr, min(1.0, q + 1.96 * s)))
        pv = np.where(lr > 0, 0.5 * np.array([chi2_1_sf(v) for v in lr]), 1.0)
        rj = rate(pv, 0.05)
        summary.append(dict(dist=r0["dist"], d=f(r0["d"]), n=int(r0["n"]), samples=m, p_lr0=zero,
                            p_lr0_se=zse, **{f"q{int(q * 100)}": v for q, v in qs.items()},
                            rate=rj[0], rate_se=rj[1]))
        qcells = []
        for q in (0.90, 0.95, 0.99):
            lo, hi = qci(q)
            qcells.append(f"{qs[q]:.2f} ({lo:.2f}–{hi:.2f})")
        lines.append(f"| {r0['dist']} | {f(r0['d']):g} | {r0['n']} | {m} | {zero:.3f} ± {zse:.3f} | "
                     + " | ".join(qcells) + f" | {rj[0]:.3f} ± {rj[1]:.3f} |")
    return "\n".join(lines), summary


def unequal_table(rows):
    lines = ["| a | b | q | n | samples | rate at 0.01 | rate at 0.05 | rate at 0.10 | P(LR = 0) |",
             "|---|---|---|---|---|---|---|---|---|"]
    summary = []
    for g in sorted(group(rows).values(), key=lambda g: (f(g[0]["p"]), int(g[0]["n"]))):
        r0, m = g[0], len(g)
        pv = [f(r["pvalue"]) for r in g]
        cells, entry = [], dict(a=f(r0["a"]), b=f(r0["b"]), q=f(r0["p"]), n=int(r0["n"]), samples=m)
        cells += level_cells(pv, entry)
        zero = np.mean([f(r["lr"]) == 0 for r in g])
        summary.append(entry)
        lines.append(f"| {f(r0['a']):g} | {f(r0['b']):g} | {f(r0['p']):.5f} | {r0['n']} | {m} | "
                     + " | ".join(cells) + f" | {zero:.2f} |")
    return "\n".join(lines), summary


# ---- plots ----------------------------------------------------------------------

def plot_level(summary, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(7, 4.2))
    series = {}
    for s in summary:
        if s["dist"] == "normal":
            label = "one normal"
        elif s["dist"] == "corner":
            label = "corner d = 1, p = 1/2"
        else:
            label = f"edge d = {s['d']:g}, {'p_lower' if s['dist'] == 'edge-lower' else 'p_upper'}"
        series.setdefault(label, []).append(s)
    for k, (label, pts) in enumerate(sorted(series.items())):
        pts.sort(key=lambda s: s["n"])
        n = np.array([s["n"] for s in pts]) * (1 + 0.02 * (k - len(series) / 2))  # spread the bars
        r = np.array([s["rate_0.05"] for s in pts])
        se = np.array([s["se_0.05"] for s in pts])
        ls = "--" if "p_upper" in label else "-"
        ax.errorbar(n, r, yerr=2 * se, marker="o", ms=3.5, lw=1.2, ls=ls, capsize=2, label=label)
    ax.axhline(0.05, color="k", lw=0.8)
    ax.set_xscale("log")
    ax.set_xticks([50, 100, 200, 500, 1000])
    ax.set_xticklabels(["50", "100", "200", "500", "1000"])
    ax.set_xlabel("sample size n")
    ax.set_ylabel("rejection rate at 0.05 (± 2 SE)")
    ax.set_title("Level of the bootstrap test (B = 99) on the hardest unimodal mixtures")
    ax.legend(fontsize="x-small", ncol=2)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def plot_power(summary, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    ds = sorted({s["d"] for s in summary})
    fig, axes = plt.subplots(1, len(ds), figsize=(3.0 * len(ds), 3.4), sharey=True)
    for ax, d in zip(np.atleast_1d(axes), ds):
        ps = sorted({s["p"] for s in summary if s["d"] == d})
        for k, p in enumerate(ps):
            pts = sorted((s for s in summary if s["d"] == d and s["p"] == p), key=lambda s: s["n"])
            n = [s["n"] for s in pts]
            ax.errorbar(n, [s["ours"] for s in pts], yerr=[2 * s["ours_se"] for s in pts], color=f"C{k}",
                        marker="o", ms=3, lw=1.3, capsize=2, label=f"p = {p:g}, LR test")
            ax.errorbar(n, [s["dip"] for s in pts], yerr=[2 * s["dip_se"] for s in pts], color=f"C{k}",
                        marker="s", ms=3, lw=1.0, ls="--", capsize=2, label=f"p = {p:g}, dip")
        ax.set_xscale("log")
        ax.set_xticks([50, 100, 200, 500, 1000])
        ax.set_xticklabels(["50", "100", "200", "500", "1k"])
        ax.set_ylim(-0.02, 1.02)
        ax.set_title(f"d = {d:g}")
        ax.set_xlabel("n")
        ax.legend(fontsize="xx-small")
    np.atleast_1d(axes)[0].set_ylabel("rejection rate at 0.05 (± 2 SE)")
    fig.suptitle("Power: this test (solid) and Hartigan's dip test (dashed), same samples", fontsize="medium")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


# ---- the document -----------------------------------------------------------------

def fill(doc, name, text):
    """Replaces what stands between <!-- table:name --> and <!-- end:name -->."""
    pat = re.compile(rf"(<!-- table:{name} -->\n).*?(<!-- end:{name} -->)", re.S)
    if not pat.search(doc):
        raise ValueError(f"the document lacks the markers of table {name}")
    return pat.sub(lambda m: m.group(1) + text + "\n" + m.group(2), doc)


def report(results, docs, doc_path, info):
    rows = read_csv(results / "tests.csv")
    peers = read_csv(results / "peers.csv") if (results / "peers.csv").exists() else []
    by_part = {}
    for r in rows:
        by_part.setdefault(r["part"], []).append(r)
    tables, summaries = {}, {}
    if "level" in by_part:
        tables["level"], summaries["level"] = level_table(by_part["level"])
        plot_level(summaries["level"], docs / "level-edge.png")
    if "power" in by_part:
        tables["power"], summaries["power"] = power_table(by_part["power"], peers)
        plot_power(summaries["power"], docs / "power.png")
    if "asymptotics" in by_part:
        tables["asymptotics"], summaries["asymptotics"] = asymptotics_table(by_part["asymptotics"])
    if "unequal" in by_part:
        tables["unequal"], summaries["unequal"] = unequal_table(by_part["unequal"])
    tables["run"] = "\n".join(f"- {k}: {v}" for k, v in info.items())
    (results / "summary.json").write_text(json.dumps(summaries, indent=1) + "\n")
    if doc_path is not None and doc_path.exists():
        doc = doc_path.read_text()
        for name, text in tables.items():
            doc = fill(doc, name, text)
        doc_path.write_text(doc)
    return tables, summaries


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--full", action="store_true", help="the whole study at the published sizes")
    ap.add_argument("--scale", type=float, default=None, help="multiplies every cell's sample count")
    ap.add_argument("--bootstrap", type=int, default=99, help="B of every test (default 99)")
    ap.add_argument("--n-level", default="50,100,200,500,1000")
    ap.add_argument("--n-power", default="50,100,200,500,1000")
    ap.add_argument("--n-asymptotics", default="1000,2000")
    ap.add_argument("--no-unequal", action="store_true")
    ap.add_argument("--parts", default="level,power,asymptotics,unequal")
    ap.add_argument("--workers", type=int, default=os.cpu_count())
    ap.add_argument("--results", type=Path, default=HERE / "results")
    ap.add_argument("--doc", type=Path, default=ROOT / "docs" / "level-and-power.md")
    ap.add_argument("--report-only", action="store_true", help="tables and plots from the CSVs already there")
    args = ap.parse_args(argv)
    if args.scale is None:
        args.scale = 1.0 if args.full else 0.1
    ints = lambda s: tuple(int(v) for v in s.split(",") if v)  # noqa: E731
    info_path = args.results / "run-info.json"
    if not args.report_only:
        cells = study_cells(args.scale, args.bootstrap, ints(args.n_level), ints(args.n_power),
                            ints(args.n_asymptotics), not args.no_unequal)
        parts = set(args.parts.split(","))
        cells = [c for c in cells if c.part in parts]
        print(f"{len(cells)} cells, {sum(c.samples for c in cells)} samples, {args.workers} workers",
              file=sys.stderr)
        t0 = time.time()
        with tempfile.TemporaryDirectory() as tmp:
            rows, peers = run(cells, args.workers, tmp)
        wall = time.time() - t0
        write_csv(args.results / "tests.csv", rows, FIELDS)
        write_csv(args.results / "peers.csv", peers, ["key", "method", "i", "pvalue"])
        cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")),
                   platform.processor())
        info = {
            "command": "python3 studies/level_power.py " + " ".join(argv if argv is not None else sys.argv[1:]),
            "master seed": MASTER_SEED,
            "bootstrap B": args.bootstrap,
            "sample-count scale": args.scale,
            "machine": f"{os.cpu_count()} cores, {cpu}",
            "workers": f"{args.workers} (one engine thread each)",
            "wall time": f"{wall / 60:.1f} min",
            "engine time summed over samples": f"{sum(r['seconds'] for r in rows) / 3600:.2f} core-hours",
            "samples run": len(rows),
        }
        info_path.write_text(json.dumps(info, indent=1) + "\n")
    info = json.loads(info_path.read_text())
    tables, _ = report(args.results, ROOT / "docs", args.doc, info)
    for name, text in tables.items():
        print(f"\n## {name}\n{text}")


if __name__ == "__main__":
    main()
