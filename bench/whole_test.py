#!/usr/bin/python3
"""The whole test (data fits and bootstrap), timed next to its references in
one run: varnholt-fit on one thread (pinned to one CPU) and on every usable
core, mclust's mclustBootstrapLRT(x, modelName="E", maxG=1, nboot=B) on the
same sample and the same B (pinned to the same CPU; --mclust-model V for
the two-sigma default), and the machine's own
thread scaling of the floor loop (libm exp, exp and log per element, see
floor.cpp; bench.cpp's BM_threads_floor, each thread pinned) on 1 and on all
CPUs. Prints one markdown table: wall times
(medians of the repeats), evaluations per data fit and per replicate, the
ratio mclust / engine on one thread, and the engine's scaling as a fraction
of the floor loop's.

Samples: n = 272 is Old Faithful; larger n are drawn (fixed seed) from
Old Faithful's common-sigma fit, 0.36 N(2.05, 0.364^2) + 0.64 N(4.30, 0.364^2).
A size may name its kind, KIND:n:B, for samples with one mode: "normal"
(N(0, 1)) or "gamma3" (gamma with shape 3), each with a fixed seed. The
repeats are interleaved (engine on one thread, mclust, engine on all cores,
then again), and --tool-args passes options to every varnholt-fit run (the
model, the goodness of fit).

  bench/whole_test.py [--build-dir build] [--cpu 6] [--repeats 3]
                      [--sizes 272:999,1000:999,10000:99,normal:10000:99]
                      [--tool-args "--model unequal"] [--mclust-model V] [--no-mclust] [--quick]
                      [--scaling]

--scaling is the check of the thread scaling on a quiet machine: the default
command at n = 10^5 (B = 99) and 10^6 (B = 29) on the mixture sample (LR > 0,
so data fits and bootstrap), one thread and every usable core, no mclust,
with the floor loop's scaling measured before and after the runs; "scaling /
floor's" divides by the mean of the two. --sizes given with it replaces
those sizes.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def sample_file(n, tmp, kind="mixture"):
    if kind != "mixture":
        rng = np.random.default_rng({"normal": 7, "gamma3": 9}[kind] * 1000003 + n)
        x = rng.normal(0, 1, n) if kind == "normal" else rng.gamma(3.0, 1.0, n)
        path = os.path.join(tmp, f"{kind}-{n}.txt")
        np.savetxt(path, x, fmt="%.17g")
        return path
    if n == 272:
        return os.path.join(ROOT, "data", "faithful-eruptions.txt")
    rng = np.random.default_rng(20260101 + n)
    k = rng.random(n) < 0.36
    x = np.where(k, rng.normal(2.05, 0.364, n), rng.normal(4.30, 0.364, n))
    path = os.path.join(tmp, f"sample-{n}.txt")
    np.savetxt(path, x, fmt="%.17g")
    return path


TOOL_ARGS = []


def run_engine(exe, path, B, threads, cpu):
    cmd = [exe, path, "--threads", str(threads), "--bootstrap", str(B), "--stats", "--json"] + TOOL_ARGS
    if cpu is not None:
        cmd = ["taskset", "-c", str(cpu)] + cmd
    r = subprocess.run(cmd, capture_output=True, text=True, check=True)
    st = r.stderr
    fits = re.search(r"data fits ([\d.]+) s, (\d+) evaluations", st)
    boot = re.search(r"bootstrap ([\d.]+) s, (\d+) replicates, (\d+) evaluations", st)
    total = float(re.search(r"total ([\d.]+) s", st).group(1))
    lr = re.search(r'"lr": ([^,]+),', r.stdout).group(1)
    return {
        "total": total,
        "fits_s": float(fits.group(1)),
        "fit_evals": int(fits.group(2)),
        "rep_evals": int(boot.group(3)) / max(1, int(boot.group(2))) if boot else float("nan"),
        "lr": float(lr),
    }


def run_mclust(path, B, cpu, model="E"):
    script = ("suppressMessages(library(mclust)); x <- scan('%s', quiet = TRUE, comment.char = '#'); "
              "set.seed(1); t <- system.time(mclustBootstrapLRT(x, modelName = '%s', maxG = 1, "
              "nboot = %d, verbose = FALSE))[['elapsed']]; cat(t)" % (path, model, B))
    cmd = ["Rscript", "-e", script]
    if cpu is not None:
        cmd = ["taskset", "-c", str(cpu)] + cmd
    r = subprocess.run(cmd, capture_output=True, text=True, check=True)
    return float(r.stdout.strip().split()[-1])


def floor_scaling(bench_exe, threads):
    """Throughput of the floor loop on `threads` pinned threads over one thread's
    (bench.cpp's BM_threads_floor, each thread on its own sample), median of 3."""
    flt = f"BM_threads_floor/real_time/threads:(1|{threads})$"
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([bench_exe, f"--benchmark_filter={flt}", "--benchmark_min_time=0.2",
                        "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true",
                        f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
                       capture_output=True, text=True, check=True)
        report = json.load(open(out.name))
    rate = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") == "median":
            rate[int(b["run_name"].rsplit(":", 1)[1])] = b["items_per_second"]
    return rate[threads] / rate[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    ap.add_argument("--cpu", type=int, default=6)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--sizes", default=None)
    ap.add_argument("--no-mclust", action="store_true")
    ap.add_argument("--mclust-max-n", type=int, default=100000)
    ap.add_argument("--mclust-model", default="E",
                    help="mclust's modelName: E (one sigma, beside --model equal) or V (two, beside the default)")
    ap.add_argument("--quick", action="store_true", help="the token run: tiny n and B, one repeat")
    ap.add_argument("--tool-args", default="", help="options for every varnholt-fit run")
    ap.add_argument("--scaling", action="store_true",
                    help="the scaling check: n = 10^5 and 10^6, no mclust, floor loop before and after")
    a = ap.parse_args()
    TOOL_ARGS.extend(a.tool_args.split())
    if a.quick:
        a.sizes, a.repeats, a.no_mclust = "272:9,2000:5", 1, True
    if a.scaling:
        a.sizes, a.no_mclust = a.sizes or "100000:99,1000000:29", True
    a.sizes = a.sizes or "272:999,1000:999,10000:99,100000:99,1000000:29"
    exe = os.path.join(a.build_dir, "tools", "varnholt-fit")
    bench_exe = os.path.join(a.build_dir, "bench", "varnholt_bench")
    cores = len(os.sched_getaffinity(0))
    cpu = a.cpu if a.cpu in os.sched_getaffinity(0) else None
    rows = []
    load0 = " ".join(open("/proc/loadavg").read().split()[:3])
    fl0 = floor_scaling(bench_exe, cores) if a.scaling and os.path.exists(bench_exe) else None
    with tempfile.TemporaryDirectory() as tmp:
        for item in a.sizes.split(","):
            parts = item.split(":")
            kind = parts[0] if len(parts) == 3 else "mixture"
            n, B = (int(v) for v in parts[-2:])
            path = sample_file(n, tmp, kind)
            reps = a.repeats if n <= 100000 else 1
            one, many, mc = [], [], []
            for _ in range(reps):  # interleaved, so that a change of load hits all three
                one.append(run_engine(exe, path, B, 1, cpu))
                if not a.no_mclust and n <= a.mclust_max_n:
                    mc.append(run_mclust(path, B, cpu, a.mclust_model))
                many.append(run_engine(exe, path, B, cores, None))
            rows.append((n if kind == "mixture" else f"{kind} {n}", B, one, many, mc))
            print(f"done n = {n}", file=sys.stderr)
    load1 = " ".join(open("/proc/loadavg").read().split()[:3])
    fl = floor_scaling(bench_exe, cores) if os.path.exists(bench_exe) else float("nan")
    med = lambda v: statistics.median(v)
    if fl0 is not None:
        print(f"floor loop scaling before the runs {fl0:.2f}x, after {fl:.2f}x")
        fl = 0.5 * (fl0 + fl)
    print(f"load average before: {load0}, after: {load1}; cores: {cores}; "
          f"floor loop scaling 1 -> {cores} threads: {fl:.2f}x\n")
    print("| n | B | evals/data fit | evals/replicate | 1 thread (s) | data fits, 1 thread (s) | "
          f"{cores} threads (s) | scaling | scaling / floor's | mclust 1 CPU (s) | mclust / engine |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for n, B, one, many, mc in rows:
        t1, tk = med(r["total"] for r in one), med(r["total"] for r in many)
        sc = t1 / tk
        m = med(mc) if mc else float("nan")
        print(f"| {n} | {B} | {one[0]['fit_evals']} | {one[0]['rep_evals']:.1f} | {t1:.3f} | "
              f"{med(r['fits_s'] for r in one):.3f} | {tk:.3f} | {sc:.2f}x | {sc / fl:.2f} | "
              f"{m:.3f} | {m / t1:.2f}x |")


if __name__ == "__main__":
    main()
