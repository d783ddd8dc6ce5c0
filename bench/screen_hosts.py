#!/usr/bin/env python3
"""The screen from the three hosts, timed on the same samples and compared
bit for bit: varnholt-fit --columns all, varnholt.screen and R's
unimodality_screen, interleaved, each timed around the screen itself (the
command line's wall time includes reading its CSV; R and Python get the
samples in memory).

    bench/screen_hosts.py build/tools/varnholt-fit --threads 6 [--samples 1000 --n 50]
        [--bootstrap 99|auto] [--repeats 3]

Needs the R package installed (R_LIBS) and VARNHOLT_LIB and VARNHOLT_ENGINE set.
"""
import argparse
import csv
import io
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bindings", "python"))
import varnholt  # noqa: E402

R_SCREEN = r"""
suppressPackageStartupMessages(library(varnholt))
a <- commandArgs(TRUE)
# The values as raw doubles (R's reader of decimal text does not always round
# correctly), and the names beside them.
names <- readLines(paste0(a[[1]], ".names"))
v <- readBin(paste0(a[[1]], ".bin"), "double", n = 1e9, endian = "little")
x <- as.data.frame(matrix(v, ncol = length(names)), optional = TRUE)
names(x) <- names
B <- if (a[[2]] == "auto") "auto" else as.numeric(a[[2]])
t0 <- proc.time()[["elapsed"]]
r <- suppressMessages(unimodality_screen(x, B = B, seed = 1990, threads = as.integer(a[[3]]),
                                         progress = FALSE))
cat(sprintf("%.6f\n", proc.time()[["elapsed"]] - t0), file = a[[4]])
num <- function(v) ifelse(is.na(v), "", sprintf("%.17g", v))
out <- data.frame(sample = r$sample, lr = num(r$lr), p_value = num(r$p_value), q_value = num(r$q_value),
                  p_method = ifelse(is.na(r$p_method), "", r$p_method), mode1 = num(r$mode1),
                  mode2 = num(r$mode2), antimode = num(r$antimode),
                  minor_proportion = num(r$minor_proportion),
                  verdict = ifelse(is.na(r$verdict), "", r$verdict))
write.csv(out, a[[5]], row.names = FALSE)
"""

KEYS = ("lr", "p_value", "q_value", "mode1", "mode2", "antimode", "minor_proportion")


def rows_of(text):
    num = lambda s: float(s) if s else math.nan  # noqa: E731
    return [(r["sample"], *[num(r[k]) for k in KEYS], r["p_method"], r["verdict"])
            for r in csv.DictReader(io.StringIO(text))]


def same(a, b):
    if len(a) != len(b):
        return False
    for x, y in zip(a, b):
        for u, v in zip(x, y):
            if not (u == v or (isinstance(u, float) and math.isnan(u) and math.isnan(v))):
                return False
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("fit")
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--samples", type=int, default=1000)
    ap.add_argument("--n", type=int, default=50)
    ap.add_argument("--bootstrap", default="99")
    ap.add_argument("--repeats", type=int, default=3)
    a = ap.parse_args()
    rng = np.random.default_rng(2026)
    data = {}
    for i in range(a.samples):
        x = rng.normal(size=a.n)
        if i % 10 == 0:
            x[: a.n // 2] += 4
        data[f"s{i}"] = x
    boot = a.bootstrap if a.bootstrap == "auto" else int(a.bootstrap)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "wide.csv")
        with open(path, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(list(data))
            for k in range(a.n):
                w.writerow([repr(float(data[s][k])) for s in data])
        np.concatenate([data[s] for s in data]).astype("<f8").tofile(path + ".bin")
        with open(path + ".names", "w") as f:
            f.write("\n".join(data) + "\n")
        times = {"command line": [], "python": [], "R": []}
        tables = {}
        for _ in range(a.repeats):
            t0 = time.perf_counter()
            r = subprocess.run([a.fit, "--columns", "all", "--bootstrap", str(boot), "--seed", "1990",
                                "--threads", str(a.threads), path], capture_output=True, text=True,
                               check=True)
            times["command line"].append(time.perf_counter() - t0)
            tables["command line"] = rows_of(r.stdout)

            t0 = time.perf_counter()
            t = varnholt.screen(data, bootstrap=boot, seed=1990, threads=a.threads)
            times["python"].append(time.perf_counter() - t0)
            buf = io.StringIO()
            t2 = t.copy()
            for k in KEYS:
                t2[k] = [repr(float(v)) if not math.isnan(v) else "" for v in t2[k]]
            t2["p_method"] = t2["p_method"].fillna("")
            t2["verdict"] = t2["verdict"].fillna("")
            t2[["sample", *KEYS, "p_method", "verdict"]].to_csv(buf, index=False)
            tables["python"] = rows_of(buf.getvalue())

            tf, out = os.path.join(d, "t"), os.path.join(d, "r.csv")
            subprocess.run(["Rscript", "-e", R_SCREEN, path, str(boot), str(a.threads), tf, out],
                           check=True, capture_output=True)
            times["R"].append(float(open(tf).read()))
            tables["R"] = rows_of(open(out).read())
    cli = statistics.median(times["command line"])
    for k, v in times.items():
        print(f"{k:13s} median {statistics.median(v):.2f} s of {', '.join(f'{x:.2f}' for x in v)}; "
              f"{statistics.median(v) / cli:.2f} x the command line")
    print("the same rows bit for bit: python", same(tables["python"], tables["command line"]),
          "R", same(tables["R"], tables["command line"]))


if __name__ == "__main__":
    sys.exit(main())
