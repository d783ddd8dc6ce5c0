#!/usr/bin/python3
"""The smallest p-values of the sequential bootstrap (bootstrap="auto"): how
valid, how stable and how useful in a screen they are.

The sequential bootstrap stops once 10 replicates reach LR; at its cap N
(1999) with fewer, the tail of the largest LR* gives the p-value: an
exponential tail of a fixed mean excess (the first rung of 2, 3, 4.5, ...
that the row's LR* leave standing; p_method "exp_tail") beyond the largest
50, down to 1e-12, or where no rung stands a generalized Pareto tail fitted
to the largest 250, down to 1 / (20 (N + 1)) = 2.5e-5 ("tail"); below its
floor the row is a bound ("bound"). Four parts, each with fixed seeds:

  validity   P(p <= a), a = 1e-3, 1e-4, 1e-5 (and the bound's rate), on null
             cells of both models at n = 60, 200 and 1000, with Monte Carlo
             standard errors at the nominal rate. A sample's p can be at most
             1e-3 only if fewer than 10 of its 1999 replicates reach LR, so
             only samples whose LR is in the upper 2 % of their cell run the
             bootstrap; the rest have p > 1e-3 (checked on the first
             --check samples of each cell, which all run it).
  stability  the same sample screened under 10 names and 10 seeds (the name
             and the seed seed its replicates): the spread of log10 p, and
             how many of the 100 runs report the bound.
  power      planted screens: 2,000 samples of 60 (20 of them 30 x N(0,1) +
             30 x N(4,1), the rest N(0,1)) and 2,000 of 200 (20 of them
             140 x N(0,1) + 60 x N(4,1)): what BH at q <= 0.05 finds with
             the screen's p-values against the exact ones (up to 10^5
             replicates for each planted sample, stopped once 10 reach LR,
             the count's p-value; the nulls keep their screen p).
  excess     the far tail of the bootstrap's nulls: 200,000 replicates of
             each of 4 samples of two null cells at n = 60, their mean
             excess at 10^-3 and 2.5 x 10^-4 (what the exponential tail's
             first rung, 2, must not fall short of).
  large      a screen of 20,000: 19,995 N(0, 1) samples of 200 and 5 drawn
             like Old Faithful's eruptions (272 values, 0.35 N(2.0, 0.28) +
             0.65 N(4.3, 0.43)): what BH finds, and what it found when the
             tail's bound was 1 / (20 (N + 1)) (every such row was that
             bound then: the stability part's eruptions, 100 of 100).

    python3 studies/tail_pvalues.py validity --threads 3
    python3 studies/tail_pvalues.py exact --threads 3   # the t3 cell's smallest p-values, 10^5 replicates
    python3 studies/tail_pvalues.py stability
    python3 studies/tail_pvalues.py power --threads 4
    python3 studies/tail_pvalues.py large --threads 4
    python3 studies/tail_pvalues.py excess --threads 4
    python3 studies/tail_pvalues.py tables

Each part writes studies/results/tail-<part>.csv (and prints it); tables
fills docs/screen.md's tables from those files.
"""
import argparse
import math
import os
import subprocess
import sys
import time
import zlib
from pathlib import Path

import numpy as np
import pandas as pd

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "bindings" / "python"))
os.environ.setdefault("VARNHOLT_LIB", str(HERE.parent / "build" / "src" / "libvarnholt.so"))
os.environ.setdefault("VARNHOLT_ENGINE", str(HERE.parent / "build" / "src" / "libvarnholt-fit.so.1"))
import varnholt  # noqa: E402

MASTER_SEED = 3030
LEVELS = (1e-3, 1e-4, 1e-5)
CAP = 1999
# The floors of the two tails: the generalized Pareto tail's at the cap, the
# exponential tail's (VHF_EXP_TAIL_FLOOR).
FLOOR = 1.0 / (20 * (CAP + 1))
EXP_FLOOR = 1e-12
TAILS = ("tail", "exp_tail", "bound")
RESULTS = HERE / "results"


def rng_of(*key):
    return np.random.default_rng([MASTER_SEED] + [zlib.crc32(str(k).encode()) for k in key])


# ---------------------------------------------------------------- validity

def null_cells():
    """(key, model, n, d, p): p N(-d, 1) + (1 - p) N(d, 1), unimodal on the
    edge of the two-mode interval (p = p_upper(d)); d = 0 a normal; d = "t3"
    or "lognormal" (sigma 0.5) a shape outside the model."""
    edge = varnholt.p_bounds(1.5).upper
    out = []
    for model in ("equal", "unequal"):
        for n in (60, 200, 1000):
            out.append((f"{model} edge d=1.5 n={n}", model, n, 1.5, edge))
            out.append((f"{model} normal n={n}", model, n, 0.0, 1.0))
    # Unimodal shapes outside the model, for the default model: a
    # heavy-tailed and a skewed one.
    for shape in ("t3", "lognormal"):
        out.append((f"unequal {shape} n=200", "unequal", 200, shape, None))
    return out


def draw_null(key, n, d, p, i):
    rng = rng_of(key, i)
    if d == "t3":
        return rng.standard_t(3, n)
    if d == "lognormal":
        return rng.lognormal(0.0, 0.5, n)
    if d == 0:
        return rng.normal(0.0, 1.0, n)
    first = rng.random(n) < p
    return np.where(first, rng.normal(-d, 1.0, n), rng.normal(d, 1.0, n))


def validity_cell(cell, m, check, threads, keep=0.02):
    key, model, n, d, p = cell
    data = {f"{key}/{i}": draw_null(key, n, d, p, i) for i in range(m)}
    t0 = time.perf_counter()
    lr = varnholt.screen(data, bootstrap=0, model=model, seed=MASTER_SEED, threads=threads)["lr"].to_numpy()
    cut = float(np.quantile(lr, 1 - keep))
    names = list(data)
    run = [nm for j, nm in enumerate(names) if j < check or (lr[j] >= cut and lr[j] > 0)]
    t = varnholt.screen({nm: data[nm] for nm in run}, bootstrap="auto", bootstrap_cap=CAP, model=model,
                        seed=MASTER_SEED, threads=threads)
    pv = dict(zip(run, t["p_value"].to_numpy()))
    meth = dict(zip(run, t["p_method"]))
    # The check: no sample below the cut among the first `check` has p <= 1e-3.
    missed = sum(1 for j in range(min(check, m)) if lr[j] < cut and pv[names[j]] <= LEVELS[0])
    row = {"cell": key, "model": model, "n": n, "samples": m, "bootstrapped": len(run),
           "lr_cut": cut, "missed_below_cut": missed, "seconds": time.perf_counter() - t0}
    allp = np.array([pv.get(nm, 1.0) for nm in names])
    for a in LEVELS:
        k = int(np.sum(allp <= a))
        se = math.sqrt(a * (1 - a) / m)
        row[f"k<={a:g}"] = k
        row[f"rate<={a:g}"] = k / m
        row[f"se<={a:g}"] = se
        row[f"ok<={a:g}"] = k / m <= a + 2 * se
    for m_ in TAILS:
        row[m_] = sum(1 for v in meth.values() if v == m_)
    row["smallest_p"] = float(np.min(allp))
    return row


SAMPLES = {  # samples per cell: as many as the part's time allows
    ("equal", 60): 20000, ("equal", 200): 8000, ("equal", 1000): 2000,
    ("unequal", 60): 50000, ("unequal", 200): 40000, ("unequal", 1000): 15000,
}
SHAPE_SAMPLES = 20000


def validity(args):
    rows = []
    cells = [c for c in null_cells() if not args.cells or c[0] in args.cells.split(";")]
    for cell in cells:
        m = args.samples or (SHAPE_SAMPLES if isinstance(cell[3], str) else SAMPLES[(cell[1], cell[2])])
        rows.append(validity_cell(cell, m, args.check, args.threads))
        print(pd.DataFrame([rows[-1]]).to_string(index=False), flush=True)
    return pd.DataFrame(rows)


def exact(args):
    """The samples of a validity cell at p <= 1e-4, rerun with 10^5
    replicates: is a small p-value the tail's, or the bootstrap's own?"""
    cell = next(c for c in null_cells() if c[0] == (args.cells or "unequal t3 n=200"))
    key, model, n, d, p = cell
    data = {f"{key}/{i}": draw_null(key, n, d, p, i) for i in range(SHAPE_SAMPLES)}
    lr = varnholt.screen(data, bootstrap=0, model=model, seed=MASTER_SEED, threads=args.threads)["lr"].to_numpy()
    cut = float(np.quantile(lr, 0.98))
    run = [nm for j, nm in enumerate(data) if lr[j] >= cut and lr[j] > 0]
    t = varnholt.screen({nm: data[nm] for nm in run}, bootstrap="auto", bootstrap_cap=CAP, model=model,
                        seed=MASTER_SEED, threads=args.threads)
    rows = []
    for _, r in t[t["p_value"] <= 1e-4].iterrows():
        e = varnholt.unimodality_test(data[r["sample"]], bootstrap=100000, gof_bootstrap=0, model=model,
                                      threads=args.threads, seed=varnholt.sample_seed(MASTER_SEED, r["sample"]))
        rows.append({"sample": r["sample"], "lr": r["lr"], "p_value": r["p_value"], "p_method": r["p_method"],
                     "exact_p": e.pvalue, "exact_exceedances": e.exceedances})
        print(rows[-1], flush=True)
    return pd.DataFrame(rows)


def excess(args):
    """The far tail of the nulls the bootstrap draws from: for the 4 samples
    of largest LR among 400 of a cell, 200,000 replicates each, the mean
    excess over their 10^-3 point and over their 50th largest, and the
    distance between their 10^-3 and 10^-4 points over ln 10 (an
    exponential tail of mean beta puts them beta ln 10 apart)."""
    B = args.replicates
    rows = []
    keys = args.cells.split(";") if args.cells else ["equal edge d=1.5 n=60", "unequal normal n=60"]
    for key in keys:
        _, model, n, d, p = next(c for c in null_cells() if c[0] == key)
        data = {f"{key}/{i}": draw_null(key, n, d, p, i) for i in range(400)}
        lr = varnholt.screen(data, bootstrap=0, model=model, seed=MASTER_SEED, threads=args.threads)["lr"].to_numpy()
        names = list(data)
        for j in np.argsort(lr)[::-1][:4]:
            r = varnholt.unimodality_test(data[names[j]], bootstrap=B, gof_bootstrap=0, model=model,
                                          threads=args.threads, seed=varnholt.sample_seed(MASTER_SEED, names[j]))
            v = np.sort(np.asarray(r.null_distribution, float))[::-1]
            q3, q4 = v[int(1e-3 * B) - 1], v[int(1e-4 * B) - 1]
            rows.append({"cell": key, "sample": names[j], "lr": lr[j], "replicates": B,
                         "zero": float(np.mean(v == 0)),
                         "mean_excess_1e-3": float(np.mean(v[:int(1e-3 * B)] - q3)),
                         "mean_excess_top50": float(np.mean(v[:50] - v[50])),
                         "spacing_1e-3_1e-4": float((q4 - q3) / math.log(10))})
            print(pd.DataFrame([rows[-1]]).to_string(index=False, header=len(rows) == 1), flush=True)
    return pd.DataFrame(rows)


# ---------------------------------------------------------------- stability

def r_vector(expr):
    out = subprocess.run(["Rscript", "-e", f"cat(format({expr}, digits = 17), sep = '\\n')"],
                         capture_output=True, text=True, check=True).stdout
    return np.array([float(v) for v in out.split()])


def planted(n, i, design):
    rng = rng_of("planted", design, i)
    if design == 60:
        return np.concatenate([rng.normal(0, 1, 30), rng.normal(4, 1, 30)])
    return np.concatenate([rng.normal(0, 1, 140), rng.normal(4, 1, 60)])


def stability_samples(with_r=True):
    out = {"faithful$eruptions": np.loadtxt(HERE.parent / "data" / "faithful-eruptions.txt", comments="#")}
    if with_r:
        out["faithful$waiting"] = r_vector("faithful$waiting")
        out["MASS::Boston$indus"] = r_vector("MASS::Boston$indus")
    for i in range(3):
        out[f"planted 60 #{i}"] = planted(60, i, 60)
    for i in range(2):
        out[f"planted 200 #{i}"] = planted(200, i, 200)
    return out


NAMES = ("a", "b", "c", "1", "2", "x", "y", "gene1", "s", "probe_17")


def stability_of(x, seeds, threads, names=NAMES):
    """The p-values and methods of x under every name and seed."""
    p, meth = [], []
    for seed in seeds:
        t = varnholt.screen({nm: x for nm in names}, bootstrap="auto", seed=seed, threads=threads)
        p += list(t["p_value"])
        meth += list(t["p_method"])
    return np.array(p), np.array(meth)


def bound_of(p, meth):
    """The rows that are a bound, and at which floor."""
    b = meth == "bound"
    return {"bound": int(np.sum(b)), "bound_exp": int(np.sum(b & (p == EXP_FLOOR))),
            "exp_tail": int(np.sum(meth == "exp_tail")), "tail": int(np.sum(meth == "tail"))}


def spread(p, meth):
    est = p[(meth != "bound") & (p >= 1e-12)]
    lp = np.log10(est) if len(est) else np.array([np.nan])
    return {"runs": len(p), "bound": int(np.sum(meth == "bound")), "estimates": len(est),
            "log10p_min": float(np.min(lp)), "log10p_max": float(np.max(lp)),
            "spread_estimates": float(np.ptp(lp)) if len(est) else 0.0,
            "spread_all": float(np.ptp(np.log10(p))), "sd_log10p": float(np.std(np.log10(p)))}


def stability(args):
    rows = []
    for name, x in stability_samples().items():
        p, meth = stability_of(x, range(1, 11), args.threads)
        row = {"sample": name, "n": len(x), **spread(p, meth), **bound_of(p, meth)}
        rows.append(row)
        print(pd.DataFrame([row]).to_string(index=False), flush=True)
    return pd.DataFrame(rows)


# ---------------------------------------------------------------- power

def bh(p, q=0.05):
    p = np.asarray(p, float)
    m = len(p)
    order = np.argsort(p, kind="stable")
    ok = p[order] <= q * np.arange(1, m + 1) / m
    k = np.nonzero(ok)[0].max() + 1 if ok.any() else 0
    found = np.zeros(m, bool)
    found[order[:k]] = True
    return found


def planted_screen(n, m=2000, planted_count=20):
    rng = rng_of("screen", n)
    data = {}
    for i in range(m):
        name = f"s{i:04d}"
        data[name] = planted(n, i, n) if i < planted_count else rng.normal(0, 1, n)
    return data


def exact_p(x, name, cap, threads, model="unequal"):
    """The count's p-value from up to cap replicates of the screen's streams,
    stopped once 10 reach LR: 10 / L, or (1 + k) / (cap + 1) at the cap (the
    tail's estimate is not taken)."""
    r = varnholt.unimodality_test(x, bootstrap="auto", bootstrap_cap=cap, gof_bootstrap=0, threads=threads,
                                  model=model, seed=varnholt.sample_seed(MASTER_SEED, name))
    return (1 + r.exceedances) / (r.replicates + 1) if r.p_method in TAILS else r.pvalue


def power_of(n, threads, exact_b=100000, planted_count=20):
    data = planted_screen(n, planted_count=planted_count)
    t0 = time.perf_counter()
    t = varnholt.screen(data, bootstrap="auto", seed=MASTER_SEED, threads=threads)
    secs = time.perf_counter() - t0
    names = list(data)
    p = t["p_value"].fillna(1.0).to_numpy()
    exact = p.copy()
    for i in range(planted_count):
        exact[i] = exact_p(data[names[i]], names[i], exact_b, threads)
    is_planted = np.arange(len(names)) < planted_count
    f_screen, f_exact = bh(p), bh(exact)
    found_both = int(np.sum(f_screen & f_exact & is_planted))
    return {"n": n, "samples": len(names), "planted": planted_count, "screen_seconds": secs,
            "replicates": int(t["replicates"].fillna(0).sum()),
            "exact_found": int(np.sum(f_exact & is_planted)), "screen_found": int(np.sum(f_screen & is_planted)),
            "screen_found_of_exact": found_both, "screen_false": int(np.sum(f_screen & ~is_planted)),
            "bound_rows": int(np.sum(t["p_method"] == "bound")),
            "exp_tail_rows": int(np.sum(t["p_method"] == "exp_tail")),
            "planted_exact_p": " ".join(f"{v:.3g}" for v in exact[:planted_count]),
            "planted_screen_p": " ".join(f"{v:.3g}{'b' if mth == 'bound' else 'e' if mth == 'exp_tail' else ''}"
                                         for v, mth in zip(p[:planted_count], t["p_method"][:planted_count]))}


def power(args):
    rows = []
    for n in (60, 200):
        rows.append(power_of(n, args.threads))
        print(pd.DataFrame([rows[-1]]).T.to_string(header=False), flush=True)
    return pd.DataFrame(rows)


# ---------------------------------------------------------------- a large screen

def eruptions_like(i):
    rng = rng_of("eruptions", i)
    first = rng.random(272) < 0.35
    return np.where(first, rng.normal(2.0, 0.28, 272), rng.normal(4.3, 0.43, 272))


def large_screen(m=20000, strong=5, n=200):
    rng = rng_of("large", m)
    data = {f"s{i:05d}": rng.normal(0, 1, n) for i in range(m - strong)}
    for i in range(strong):
        data[f"bimodal{i}"] = eruptions_like(i)
    return data


def large(args):
    data = large_screen()
    t0 = time.perf_counter()
    t = varnholt.screen(data, bootstrap="auto", seed=MASTER_SEED, threads=args.threads)
    secs = time.perf_counter() - t0
    strong = t["sample"].str.startswith("bimodal").to_numpy()
    p = t["p_value"].fillna(1.0).to_numpy()
    found = bh(p)
    # Before, each strong row was the Pareto tail's bound 1 / (20 (cap + 1)),
    # the rest as now (a null row at the cap had the same replicates).
    before = p.copy()
    before[strong] = FLOOR
    found_before = bh(before)
    row = {"samples": len(p), "strong": int(strong.sum()), "seconds": secs,
           "strong_p": " ".join(f"{v:.3g}{'b' if mth == 'bound' else ''}"
                                for v, mth in zip(p[strong], t["p_method"][strong])),
           "strong_q": " ".join(f"{v:.3g}" for v in t["q_value"][strong]),
           "found_strong": int(np.sum(found & strong)), "found_null": int(np.sum(found & ~strong)),
           "found_strong_before": int(np.sum(found_before & strong)),
           "found_null_before": int(np.sum(found_before & ~strong)),
           "smallest_null_p": float(np.min(p[~strong])),
           **{f"rows_{m_}": int(np.sum(t["p_method"] == m_)) for m_ in TAILS}}
    print(pd.DataFrame([row]).T.to_string(header=False), flush=True)
    return pd.DataFrame([row])


# ---------------------------------------------------------------- the document

def fmt_rate(k, m, a):
    se = math.sqrt(a * (1 - a) / m)
    return f"{k} ({k / m:.2g}; limit {a + 2 * se:.2g})"


def tables(args):
    """Fills docs/screen.md's tables from the result files."""
    sys.path.insert(0, str(HERE))
    from level_power import fill  # noqa: E402
    val = pd.concat([pd.read_csv(f) for f in sorted(RESULTS.glob("tail-validity*.csv"))])
    # A cell rerun with more samples (--cells, --tag) stands for its shorter run.
    order = {c[0]: i for i, c in enumerate(null_cells())}
    val = val.sort_values("samples").drop_duplicates("cell", keep="last")
    val = val.sort_values("cell", key=lambda c: c.map(order))
    lines = ["| cell | samples | p <= 1e-3 | p <= 1e-4 | p <= 1e-5 | smallest p | exp_tail rows | tail rows "
             "| bound rows |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for _, r in val.iterrows():
        m = int(r["samples"])
        lines.append(f"| {r['cell']} | {m:,} | " + " | ".join(
            fmt_rate(int(r[f"k<={a:g}"]), m, a) for a in LEVELS) +
            f" | {r['smallest_p']:.2g} | {int(r['exp_tail'])} | {int(r['tail'])} | {int(r['bound'])} |")
    stab = pd.read_csv(RESULTS / "tail-stability.csv")
    sl = ["| sample | n | exp_tail / tail / bound rows | p-values, smallest to largest | spread (decades) |",
          "|---|---:|---:|---|---:|"]
    for _, r in stab.iterrows():
        if r["estimates"] == 0:
            floor = EXP_FLOOR if r["bound_exp"] == r["runs"] else FLOOR
            span = f"the bound, {floor:.2g}, in every run"
        else:
            lo = 10 ** r["log10p_min"]
            span = f"{lo:.2g} to {10 ** r['log10p_max']:.2g}"
        sl.append(f"| {r['sample']} | {int(r['n'])} | {int(r['exp_tail'])} / {int(r['tail'])} / "
                  f"{int(r['bound'])} of {int(r['runs'])} | {span} | {r['spread_estimates']:.2f} |")
    pw = pd.read_csv(RESULTS / "tail-power.csv")
    pl = ["| screen | found by exact p-values | found by the screen | found by both | false "
          "discoveries | exp_tail rows | bound rows | replicates | wall time |",
          "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for _, r in pw.iterrows():
        pl.append(f"| {int(r['samples']):,} x {int(r['n'])}, {int(r['planted'])} planted | {int(r['exact_found'])} | "
                  f"{int(r['screen_found'])} | {int(r['screen_found_of_exact'])} | {int(r['screen_false'])} | "
                  f"{int(r['exp_tail_rows'])} | {int(r['bound_rows'])} | {int(r['replicates']):,} | "
                  f"{r['screen_seconds']:.0f} s |")
    lg = pd.read_csv(RESULTS / "tail-large.csv").iloc[0]
    ll = ["| | the 5 bimodal rows' p-values | found among them | false discoveries |",
          "|---|---|---:|---:|",
          f"| before: the Pareto tail's bound | {FLOOR:.2g} (bound) each | {int(lg['found_strong_before'])} | "
          f"{int(lg['found_null_before'])} |",
          f"| now | {lg['strong_p'].replace('b', ' (bound)')} | {int(lg['found_strong'])} | "
          f"{int(lg['found_null'])} |"]
    doc_path = HERE.parent / "docs" / "screen.md"
    doc = doc_path.read_text(encoding="utf-8")
    doc = fill(doc, "tail-validity", "\n".join(lines))
    doc = fill(doc, "tail-stability", "\n".join(sl))
    doc = fill(doc, "tail-power", "\n".join(pl))
    doc = fill(doc, "tail-large", "\n".join(ll))
    doc_path.write_text(doc, encoding="utf-8")
    return None


def main(argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument("part", choices=("validity", "exact", "excess", "stability", "power", "large", "tables"))
    ap.add_argument("--replicates", type=int, default=200000, help="replicates a sample of the excess part")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--samples", type=int, default=0, help="samples per validity cell (default: SAMPLES)")
    ap.add_argument("--check", type=int, default=500)
    ap.add_argument("--cells", default="", help="validity cells, separated by ';' (default: all)")
    ap.add_argument("--tag", default="", help="appended to the result file's name (a part of the cells)")
    args = ap.parse_args(argv)
    parts = {"validity": validity, "exact": exact, "excess": excess, "stability": stability, "power": power,
             "large": large,
             "tables": tables}
    df = parts[args.part](args)
    if df is None:
        return
    RESULTS.mkdir(exist_ok=True)
    out = RESULTS / f"tail-{args.part}{'-' + args.tag if args.tag else ''}.csv"
    df.to_csv(out, index=False)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
