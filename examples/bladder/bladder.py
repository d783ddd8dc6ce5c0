#!/usr/bin/python3
"""Every probe of Bioconductor's bladder cancer expression data screened for
a second mode: 22,283 probes (Affymetrix HG-U133A), 57 arrays each.

    examples/bladder/run.sh [--probes N] [--bootstrap auto|B] [--compare B] [--dask N] [--plot PNG]

The matrix is exported from R (r-bioc-bladderbatch: exprs(bladderEset)) to a
CSV with one probe a column, under build-bladder/ (never committed). The
screen runs twice on it, through the command line (varnholt-fit --columns
all) and through Python (varnholt.screen), and the two tables must agree bit
for bit. The probes with the lowest q-values are printed, a few of them
plotted. With --dask N, the first N probes are screened again on a local
Dask cluster of 4 worker processes and on 4 local threads, for the cost of
the cluster against threads on the same cores.
"""
import argparse
import csv
import io
import math
import os
import platform
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import varnholt  # noqa: E402

# The R side: the expression matrix, transposed (a probe a column), every
# value with 17 significant digits so that the CSV holds R's doubles exactly.
EXPORT_R = r"""
suppressPackageStartupMessages(library(bladderbatch))
data(bladderdata)
m <- Biobase::exprs(bladderEset)
n <- as.integer(commandArgs(TRUE)[[2]])
if (n > 0 && n < nrow(m)) m <- m[seq_len(n), , drop = FALSE]
out <- matrix(sprintf("%.17g", t(m)), nrow = ncol(m))
colnames(out) <- rownames(m)
write.table(out, commandArgs(TRUE)[[1]], sep = ",", quote = FALSE, row.names = FALSE)
pd <- Biobase::pData(bladderEset)
write.csv(data.frame(array = rownames(pd), cancer = pd$cancer, batch = pd$batch),
          paste0(commandArgs(TRUE)[[1]], ".arrays.csv"), row.names = FALSE)
"""


def machine():
    model = "?"
    try:
        for line in subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines():
            if line.startswith("Model name:"):
                model = line.split(":", 1)[1].strip()
    except OSError:
        pass
    return f"{model}, {len(os.sched_getaffinity(0))} usable cores, {platform.system()} {platform.release()}"


def read_cli(text):
    """The command line's table, read with csv (each number back to its double)."""
    rows = list(csv.DictReader(io.StringIO(text)))
    num = lambda s: float(s) if s else math.nan  # noqa: E731
    return pd.DataFrame({
        "sample": [r["sample"] for r in rows],
        "lr": [num(r["lr"]) for r in rows],
        "p_value": [num(r["p_value"]) for r in rows],
        "q_value": [num(r["q_value"]) for r in rows],
        "p_method": [r["p_method"] or None for r in rows],
        "replicates": [int(r["replicates"]) if r["replicates"] else None for r in rows],
        "mode1": [num(r["mode1"]) for r in rows],
        "mode2": [num(r["mode2"]) for r in rows],
        "antimode": [num(r["antimode"]) for r in rows],
        "minor_proportion": [num(r["minor_proportion"]) for r in rows],
        "verdict": [r["verdict"] or None for r in rows],
    })


def agree(a, b):
    if list(a["sample"]) != list(b["sample"]):
        return False
    for c in ("lr", "p_value", "q_value", "mode1", "mode2", "antimode", "minor_proportion"):
        if not np.array_equal(a[c].to_numpy(dtype=float), b[c].to_numpy(dtype=float), equal_nan=True):
            return False
    rep = [None if v is pd.NA else int(v) for v in a["replicates"]]
    return (list(a["verdict"]) == list(b["verdict"]) and list(a["p_method"]) == list(b["p_method"])
            and rep == list(b["replicates"]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--probes", type=int, default=0, help="the first N probes only (0: all)")
    ap.add_argument("--bootstrap", default="auto", help="auto (the default) or a fixed B")
    ap.add_argument("--compare", type=int, default=0, metavar="B",
                    help="also time a screen with a fixed B on the command line")
    ap.add_argument("--seed", type=int, default=1990)
    ap.add_argument("--dask", type=int, default=0, metavar="N",
                    help="also time the first N probes on a local Dask cluster against 4 threads")
    ap.add_argument("--plot", default="", help="a PNG of the top probes")
    ap.add_argument("--out", default=os.path.join(ROOT, "build-bladder"))
    ap.add_argument("--fit", default=os.environ.get("VARNHOLT_FIT") or
                    os.path.join(ROOT, "build", "tools", "varnholt-fit"))
    args = ap.parse_args()
    boot = args.bootstrap if args.bootstrap == "auto" else int(args.bootstrap)
    os.makedirs(args.out, exist_ok=True)

    print(f"machine: {machine()}")
    data = os.path.join(args.out, f"bladder-{args.probes or 'all'}.csv")
    t0 = time.perf_counter()
    subprocess.run(["Rscript", "-e", EXPORT_R, data, str(args.probes)], check=True)
    print(f"exported {data} from R in {time.perf_counter() - t0:.1f} s")
    # round_trip: pandas' default float parser can be one unit in the last
    # place off, and the samples would no longer be the command line's.
    table = pd.read_csv(data, float_precision="round_trip")
    arrays = pd.read_csv(data + ".arrays.csv")
    print(f"{table.shape[1]} probes x {table.shape[0]} arrays; B = {args.bootstrap}")

    cores = len(os.sched_getaffinity(0))
    t0 = time.perf_counter()
    r = subprocess.run([args.fit, "--columns", "all", "--bootstrap", str(boot),
                        "--seed", str(args.seed), data], capture_output=True, text=True)
    t_cli = time.perf_counter() - t0
    if r.returncode != 0:
        sys.exit(f"varnholt-fit failed: {r.stderr}")
    with open(os.path.join(args.out, f"screen-{args.probes or 'all'}.csv"), "w") as f:
        f.write(r.stdout)
    cli = read_cli(r.stdout)
    print(f"command line: {t_cli:.1f} s on {cores} cores, "
          f"{len(cli) / t_cli / cores:.2f} probes per second per core; {r.stderr.strip()}")

    t0 = time.perf_counter()
    res = varnholt.screen(table, bootstrap=boot, seed=args.seed)
    t_py = time.perf_counter() - t0
    print(f"python:       {t_py:.1f} s on {cores} cores, "
          f"{len(res) / t_py / cores:.2f} probes per second per core")
    same = agree(res, cli)
    print(f"python and the command line agree bit for bit: {same}")

    counts = res["verdict"].value_counts(dropna=False)
    print("verdicts: " + ", ".join(f"{k}: {v}" for k, v in counts.items()))
    if boot == "auto":
        methods = res["p_method"].value_counts(dropna=False)
        print("p-values: " + ", ".join(f"{k}: {v}" for k, v in methods.items())
              + f"; {int(res['replicates'].sum())} replicates in all")
    else:
        p_min = 1 / (boot + 1)
        print(f"{int((res['p_value'] == p_min).sum())} probes at the smallest p-value, {p_min:.3g}")
    if args.compare:
        t0 = time.perf_counter()
        fixed = subprocess.run([args.fit, "--columns", "all", "--bootstrap", str(args.compare),
                                "--seed", str(args.seed), data], capture_output=True, text=True)
        t_fixed = time.perf_counter() - t0
        print(f"command line, fixed B = {args.compare}: {t_fixed:.1f} s "
              f"(this screen {t_cli / t_fixed:.2f} times that); {fixed.stderr.strip()}")
    top = res.sort_values(["q_value", "lr"], ascending=[True, False]).head(10)
    print("top probes by q-value:")
    print(top[["sample", "lr", "p_value", "q_value", "p_method", "replicates", "mode1", "mode2",
               "minor_proportion", "verdict"]].to_string(
        index=False, float_format=lambda v: f"{v:.3g}"))

    if args.dask:
        dask_overhead(table.iloc[:, :args.dask], args)

    if args.plot:
        plot(table, top["sample"].head(4).tolist(), arrays, args)
    return 0 if same else 1


def boot_of(args):
    return args.bootstrap if args.bootstrap == "auto" else int(args.bootstrap)


def dask_overhead(sub, args):
    import distributed
    t0 = time.perf_counter()
    cluster = distributed.LocalCluster(n_workers=4, processes=True, threads_per_worker=1,
                                       host="127.0.0.1", dashboard_address=None, silence_logs=40)
    client = distributed.Client(cluster)
    t_start = time.perf_counter() - t0
    try:
        rounds = []
        for _ in range(2):  # local and Dask interleaved, twice
            t0 = time.perf_counter()
            local = varnholt.screen(sub, bootstrap=boot_of(args), seed=args.seed, threads=4)
            t_local = time.perf_counter() - t0
            t0 = time.perf_counter()
            on_dask = varnholt.screen(sub, bootstrap=boot_of(args), seed=args.seed, client=client)
            t_dask = time.perf_counter() - t0
            rounds.append((t_local, t_dask, local.equals(on_dask)))
    finally:
        client.close()
        cluster.close()
    print(f"dask: {sub.shape[1]} probes, cluster of 4 processes started in {t_start:.1f} s")
    for t_local, t_dask, eq in rounds:
        print(f"  4 local threads {t_local:.1f} s, 4 Dask workers {t_dask:.1f} s: "
              f"ratio {t_dask / t_local:.3f}; same table: {eq}")


def plot(table, names, arrays, args):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, 2, figsize=(9, 6.2))
    cancer = arrays["cancer"].to_numpy()
    for ax, name in zip(axes.flat, names):
        x = table[name].to_numpy()
        r = varnholt.unimodality_test(x, bootstrap=boot_of(args), gof_bootstrap=0,
                                      seed=varnholt.sample_seed(args.seed, name))
        r.plot(ax=ax, bins=20)
        # Where the arrays of each kind lie.
        for k, (kind, color) in enumerate((("Normal", "C2"), ("Biopsy", "C4"), ("Cancer", "C3"))):
            sel = x[cancer == kind]
            ax.plot(sel, np.full(sel.size, -0.02 - 0.03 * k) * ax.get_ylim()[1], "|", color=color,
                    ms=6, label=f"{kind} arrays" if name == names[0] else None)
        ax.set_title(f"{name}: LR = {r.statistic:.1f}, p = {r.pvalue:.3g}", fontsize=9)
        ax.set_xlabel("log2 expression", fontsize=8)
        ax.tick_params(labelsize=7)
        ax.legend(fontsize=6)
    fig.suptitle(f"bladderbatch: probes with the lowest q-values (bootstrap {args.bootstrap})",
                 fontsize=10)
    fig.tight_layout()
    fig.savefig(args.plot, dpi=72)
    print(f"plot: {args.plot}")


if __name__ == "__main__":
    sys.exit(main())
