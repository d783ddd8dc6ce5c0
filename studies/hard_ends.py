#!/usr/bin/python3
"""Which samples have hard ends: the engine's test (DataFits::bounded) on
normal-tailed bimodal samples, which it should leave alone, and on flat
shapes, whose bootstrap needs the null held to the sample's range.

    python3 studies/hard_ends.py --workers 5        # studies/results/hard-ends.csv
    python3 studies/hard_ends.py --report-only --doc docs/level-and-power.md
    python3 studies/hard_ends.py --arcsine          # data piled at both ends: the cost in power

For each sample (the first --samples of studies/shapes.py's flat cells and of
its bimodal cells, both models, the same seeds) the engine is run without
bootstrap: its LR, whether it held the null to the range
(`null_within_range`), and the observations its fit expects beyond each end.
The gain within the range is computed again here, independently of the
engine: the model's objective (log-likelihood, plus the two-sigma penalty)
refitted by SciPy's Nelder-Mead to the sample as drawn within [min, max], less
the objective refitted to the whole line; and each end's alone (drawn above
its minimum, below its maximum). The engine holds the null where LR > 0,
the gain within the range exceeds max(kBoundedGainFloor, kBoundedGainSlope
sqrt(n)) = max(4, 0.4 sqrt(n)) and each end's alone exceeds
kBoundedEndSlope sqrt(n) = 0.03 sqrt(n); the test before held it where both
ends' gains exceeded 1.4.
"""
import argparse
import concurrent.futures as cf
import csv
import math
import sys
import zlib
from pathlib import Path

import numpy as np
from scipy import optimize, special

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import level_power as lp  # noqa: E402
import shapes  # noqa: E402
import varnholt  # noqa: E402

# The engine's kBoundedGainFloor, kBoundedGainSlope, kBoundedEndSlope and
# kBoundedMinorFloor (src/fit/data_fits.hpp).
GAIN_FLOOR, GAIN_SLOPE, END_SLOPE, MINOR_FLOOR = 4.0, 0.4, 0.03, 0.05
# The test before: both ends' gains above this.
END_THRESHOLD = 1.4


def thresholds(n):
    """What the range and each end must gain for the engine to hold the null."""
    return max(GAIN_FLOOR, GAIN_SLOPE * math.sqrt(n)), END_SLOPE * math.sqrt(n)


def held(row):
    """The engine's rule on a row's gains (LR > 0 aside), and the least
    distance of a gain it reads from its threshold."""
    both, each = thresholds(int(row["n"]))
    g, e = float(row["gain_range"]), min(float(row["gain_lo"]), float(row["gain_hi"]))
    minor = float(row["minor"])
    return (g > both and e > each and minor >= MINOR_FLOOR,
            min(abs(g - both), abs(e - each) if g > both else math.inf, abs(minor - MINOR_FLOOR)))

FLAT = ("uniform", "beta(2,2)", "triangular", "semicircle")
FIELDS = ["kind", "cell", "n", "i", "model", "lr", "engine_bounded", "below_min", "above_max", "gain_lo",
          "gain_hi", "gain_range", "minor"]


def _objective(theta, x, lo, hi, a_n, variance, two_sigmas):
    """Minus the model's objective of x as drawn within [lo, hi], over the
    engine's search box (families.cpp's make_box: each sd at most twice the
    sample's, each mean within half the range beyond its ends). Within both
    ends a component far wider than the range would be all but flat there,
    which the box does not reach."""
    t, m1, m2, l1 = theta[:4]
    l2 = theta[4] if two_sigmas else l1
    half = 0.5 * (x[-1] - x[0])
    if max(l1, l2) > math.log(2 * math.sqrt(variance)) or not x[0] - half <= min(m1, m2) <= max(m1, m2) <= x[-1] + half:
        return math.inf
    p, s1, s2 = special.expit(t), math.exp(l1), math.exp(l2)
    a = math.log(p) - l1 - 0.5 * ((x - m1) / s1) ** 2 if p > 0 else np.full_like(x, -np.inf)
    b = math.log1p(-p) - l2 - 0.5 * ((x - m2) / s2) ** 2 if p < 1 else np.full_like(x, -np.inf)
    ll = float(np.sum(np.logaddexp(a, b))) - 0.5 * len(x) * math.log(2 * math.pi)
    cdf = lambda v: p * special.ndtr((v - m1) / s1) + (1 - p) * special.ndtr((v - m2) / s2)  # noqa: E731
    mass = cdf(hi) - cdf(lo)
    if not mass > 0:
        return math.inf
    ll -= len(x) * math.log(mass)
    if two_sigmas:
        for s in (s1, s2):
            ll -= a_n * (variance / s ** 2 + math.log(s ** 2 / variance))
    return -ll


def grid_starts(x, two_sigmas):
    """Starts of the refits besides the engine's fit, of shapes of their own
    (not the engine's): component means at the deciles, the quartiles, the
    median with a narrow and a broad sd, and a component 0.4 of the range
    beyond each end, each at weights 0.3 and 0.7."""
    q = np.quantile(x, [0.1, 0.25, 0.5, 0.75, 0.9])
    sd, reach = float(np.std(x)), 0.4 * (x[-1] - x[0])
    shapes_ = [(q[0], q[4], 0.5, 0.5), (q[1], q[3], 0.7, 0.7), (q[2], q[2], 0.3, 1.2),
               (x[0] - reach, q[2], 0.7, 1.0), (q[2], x[-1] + reach, 1.0, 0.7)]
    out = []
    for m1, m2, f1, f2 in shapes_:
        for p in (0.3, 0.7):
            out.append([special.logit(p), m1, m2, math.log(f1 * sd)] + ([math.log(f2 * sd)] if two_sigmas else []))
    return out


def end_gains(x, fit, two_sigmas):
    """Each end's gain and both ends' (lower, upper, range): the objective
    refitted within it less the objective refitted to the whole line. The
    whole line's refit starts from the engine's fit; each refit within a
    range from that and the whole line's refit, then from grid_starts, one
    Nelder-Mead after another until the gain passes what the rule reads of
    it (its threshold, and 1.4 for an end, the test before's): its largest
    gain is what is reported, below the threshold the best of every start."""
    x = np.sort(np.asarray(x, float))
    n = len(x)
    a_n, variance = 1 / math.sqrt(n), float(np.var(x))
    p = min(max(fit.p, 1e-12), 1 - 1e-12)
    start = [special.logit(p), fit.mu1, fit.mu2, math.log(fit.sigma1)] + ([math.log(fit.sigma2)] if two_sigmas else [])
    opt = dict(xatol=1e-9, fatol=1e-10, maxiter=8000, maxfev=8000)

    def best(lo, hi, starts, enough=math.inf):
        args = (x, lo, hi, a_n, variance, two_sigmas)
        top = optimize.OptimizeResult(fun=_objective(np.array(start), *args), x=np.array(start))
        for s in starts:
            if -top.fun - base > enough:
                break
            r = optimize.minimize(_objective, s, args=args, method="Nelder-Mead", options=opt)
            if r.fun < top.fun:
                top = r
        return top

    base = -math.inf
    whole = best(-math.inf, math.inf, [start])
    base = -whole.fun
    starts = [start, whole.x] + grid_starts(x, two_sigmas)
    both, each = thresholds(n)
    each = max(each, END_THRESHOLD)
    return tuple(whole.fun - best(lo, hi, starts, enough).fun
                 for lo, hi, enough in ((x[0], math.inf, each), (-math.inf, x[-1], each), (x[0], x[-1], both)))


def one(job):
    kind, cell, n, i, x, model = job
    r = varnholt.unimodality_test(x, bootstrap=0, threads=1, model=model, gof_bootstrap=0)
    j = r.to_dict()
    lo, hi, both = end_gains(x, r.unrestricted, model == "unequal")
    below, above = j["expected_beyond_range"]
    p = j["unrestricted"]["p"]
    return dict(kind=kind, cell=cell, n=n, i=i, model=model, lr=r.statistic, engine_bounded=j["null_within_range"],
                below_min=below, above_max=above, gain_lo=lo, gain_hi=hi, gain_range=both, minor=min(p, 1 - p))


def jobs(samples, flat_ns, power_ns, models):
    out = []
    for shape in FLAT:
        for n in flat_ns:
            for i in range(samples):
                x = shapes.shape_sample(shape, n, i)
                out += [("flat", shape, n, i, x, m) for m in models]
    for c in lp.study_cells(1.0, 99, n_power=power_ns):
        if c.part != "power" or c.n not in power_ns:
            continue
        for i in range(min(samples, c.samples)):
            x = lp.sample(c, i)
            out += [("bimodal", f"d={c.d:g}, p={c.p:g}", c.n, i, x, m) for m in models]
    return out


# ---- data piled at both ends ---------------------------------------------------

def arcsine(ns=(50, 100, 200), samples=40, workers=5):
    """Bimodal samples with hard ends, beta(1/2, 1/2) (the arcsine): under
    the default model, the share called "two modes" (B = 99) and the share
    held to their range, at each n. Sample i of a size is drawn from
    default_rng([MASTER_SEED, crc32(key), i]), its bootstrap seeded
    crc32(key) * 2**20 + i."""
    def one(job):
        n, i = job
        key = f"hard_ends/arcsine/n={n}"
        x = np.random.default_rng([lp.MASTER_SEED, zlib.crc32(key.encode()), i]).beta(0.5, 0.5, n)
        r = varnholt.unimodality_test(x, bootstrap=99, seed=zlib.crc32(key.encode()) * 2**20 + i, threads=1,
                                      gof_bootstrap=0)
        return n, r.verdict == "two modes", r.to_dict()["null_within_range"]

    with cf.ThreadPoolExecutor(workers) as ex:
        rows = list(ex.map(one, [(n, i) for n in ns for i in range(samples)]))
    for n in ns:
        rs = [r for r in rows if r[0] == n]
        print(f"arcsine, n = {n}: two modes {rate([r[1] for r in rs])}, held to the range "
              f"{rate([r[2] for r in rs])} ({len(rs)} samples)")


# ---- the table ------------------------------------------------------------------

def rate(flags):
    m = len(flags)
    r = sum(flags) / m if m else float("nan")
    return f"{r:.3f} ± {math.sqrt(r * (1 - r) / m):.3f}" if m else "–"


def table(rows):
    """One row per group of cells: the share of samples with LR > 0; among
    those, the share the old rule (more than one observation expected beyond
    each end) would flag, the share the test before (both ends' gains above
    1.4) would, the share the engine's rule flags on the gains computed
    here, and the share the engine flagged; the engine's flags that disagree
    with the gains computed here."""
    groups = {}
    for r in rows:
        name = "bimodal cells" if r["kind"] == "bimodal" else r["cell"]
        groups.setdefault((name, int(r["n"])), []).append(r)
    lines = ["| cells | n | samples | LR > 0 | of those: old rule (n F(min), n (1 − F(max)) > 1) | "
             "both ends' gains > 1.4 (the test before) | range > max(4, 0.4 √n), each end > 0.03 √n, minor weight ≥ 0.05 (SciPy) | "
             "held to the range (engine) | engine ≠ SciPy |",
             "|---|---|---|---|---|---|---|---|---|"]
    order = ["bimodal cells"] + list(FLAT)
    for (name, n) in sorted(groups, key=lambda k: (order.index(k[0]), k[1])):
        rs = groups[(name, n)]
        pos = [r for r in rs if float(r["lr"]) > 0]
        old = [float(r["below_min"]) > 1 and float(r["above_max"]) > 1 for r in pos]
        ends = [min(float(r["gain_lo"]), float(r["gain_hi"])) > END_THRESHOLD for r in pos]
        gain = [held(r)[0] for r in pos]
        eng = [r["engine_bounded"] in (True, "True") for r in pos]
        differ = sum(a != b for a, b in zip(gain, eng))
        lines.append(f"| {name} | {n} | {len(rs)} | {rate([float(r['lr']) > 0 for r in rs])} | {rate(old)} | "
                     f"{rate(ends)} | {rate(gain)} | {rate(eng)} | {differ} |")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--samples", type=int, default=100)
    ap.add_argument("--n", default="100,200,500,1000,5000")
    ap.add_argument("--power-n", default="100,200,500")
    ap.add_argument("--workers", type=int, default=5)
    ap.add_argument("--out", type=Path, default=HERE / "results" / "hard-ends.csv")
    ap.add_argument("--report-only", action="store_true")
    ap.add_argument("--doc", type=Path, default=None, help="docs/level-and-power.md, to fill its table")
    ap.add_argument("--arcsine", action="store_true", help="the arcsine's rates, printed")
    args = ap.parse_args()
    if args.arcsine:
        arcsine(workers=args.workers)
        return
    if not args.report_only:
        ints = lambda s: tuple(int(v) for v in s.split(",") if v)  # noqa: E731
        todo = jobs(args.samples, ints(args.n), ints(args.power_n), ["equal", "unequal"])
        print(f"{len(todo)} samples", file=sys.stderr)
        args.out.parent.mkdir(parents=True, exist_ok=True)
        with cf.ProcessPoolExecutor(args.workers) as ex, open(args.out, "w", newline="") as fh:
            w = csv.DictWriter(fh, fieldnames=FIELDS)
            w.writeheader()
            for res in ex.map(one, todo, chunksize=8):
                w.writerow(res)
    with open(args.out, newline="") as fh:
        body = table(list(csv.DictReader(fh)))
    if args.doc is not None:
        args.doc.write_text(lp.fill(args.doc.read_text(), "hard-ends", body))
    print(body)


if __name__ == "__main__":
    main()
