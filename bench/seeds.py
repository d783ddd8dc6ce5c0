#!/usr/bin/python3
"""The default command on many samples of one kind, one process each: the
spread of the wall time over samples, the figure a user meets at scale.

Sample s is numpy's default_rng(s) drawing n values: "normal", N(0, 1); or
"bimodal", 0.5 N(0, 1) + 0.5 N(3, 1) (the component of each value first,
then the values). Each sample is written to a file and run as

    varnholt-fit FILE --json [--tool-args ...]

timed as a whole process (its wall time and peak resident memory); runs of
the same sample with --compare's tool are interleaved with this build's,
and their answers compared: "same" where the JSON is the same but for the
file's name, else the differences of the penalised log-likelihoods of the
unrestricted and the unimodal fit (this build's less the other's) and
whether LR or the verdict differ. Prints one markdown row a sample and the
median, 90th percentile and maximum, and slowest / median.

  bench/seeds.py [--build-dir build] [--kind normal] [--n 100000]
                 [--seeds 1-20] [--tool-args "--bootstrap 99"]
                 [--compare OTHER_VARNHOLT_FIT] [--keep DIR]
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def sample(kind, n, seed):
    rng = np.random.default_rng(seed)
    if kind == "normal":
        return rng.normal(size=n)
    if kind == "bimodal":
        first = rng.random(n) < 0.5
        return np.where(first, rng.normal(0, 1, n), rng.normal(3, 1, n))
    raise SystemExit(f"unknown kind {kind!r}")


def seeds_of(text):
    out = []
    for part in text.split(","):
        a, _, b = part.partition("-")
        out += list(range(int(a), int(b or a) + 1))
    return out


def run(tool, path, args):
    """(wall seconds, peak resident MiB, the JSON) of one process."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    t0 = time.perf_counter()
    p = subprocess.run([tool, path, "--json"] + args, capture_output=True, text=True)
    wall = time.perf_counter() - t0
    if p.returncode != 0:
        raise SystemExit(f"{tool} {path}: {p.stderr.strip()}")
    # ru_maxrss of the children is the largest so far: exact for a run that
    # sets a new peak, a bound otherwise (the rows say which).
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    return wall, (peak / 1024 if peak > before else None), json.loads(p.stdout)


def answers(mine, other):
    """How this build's JSON differs from the other's."""
    a, b = dict(mine), dict(other)
    a.pop("source", None)
    b.pop("source", None)
    if a == b:
        return "same"
    d = [a[k]["penalised_loglik"] - b[k]["penalised_loglik"] for k in ("unrestricted", "unimodal")]
    changed = [k for k in ("lr", "verdict") if a.get(k) != b.get(k)]
    return f"{d[0]:+.2g}, {d[1]:+.2g}" + (f"; {' and '.join(changed)} differ" if changed else "")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    ap.add_argument("--kind", default="normal", choices=["normal", "bimodal"])
    ap.add_argument("--n", type=int, default=100000)
    ap.add_argument("--seeds", default="1-20")
    ap.add_argument("--tool-args", default="")
    ap.add_argument("--compare", default=None, help="another varnholt-fit, run interleaved")
    ap.add_argument("--keep", default=None, help="write the samples here (else a temporary directory)")
    a = ap.parse_args()
    tool = os.path.join(a.build_dir, "tools", "varnholt-fit")
    args = a.tool_args.split()
    tmp = a.keep or tempfile.mkdtemp()
    print(f"uptime before: {open('/proc/loadavg').read().split()[:3]}", file=sys.stderr)
    walls, other_walls = [], []
    print("| seed | LR | p | verdict | wall (s) | peak MiB |" + (" other (s) | answers |" if a.compare else ""))
    print("|---:|---:|---:|---|---:|---:|" + ("---:|---|" if a.compare else ""))
    for s in seeds_of(a.seeds):
        path = os.path.join(tmp, f"{a.kind}-{a.n}-{s}.txt")
        if not os.path.exists(path):
            np.savetxt(path, sample(a.kind, a.n, s), fmt="%.17g")
        other, oj = "", None
        if a.compare:
            ow, _, oj = run(a.compare, path, args)
            other_walls.append(ow)
        w, peak, j = run(tool, path, args)
        walls.append(w)
        if a.compare:
            other = f" {ow:.2f} | {answers(j, oj)} |"
        print(f"| {s} | {j['lr']:.3f} | {j['p_value']} | "
              f"{j.get('verdict', '')} | {w:.2f} | {'' if peak is None else f'{peak:.0f}'} |{other}",
              flush=True)
    for name, ws in (("this build", walls), ("other", other_walls)):
        if not ws:
            continue
        q = sorted(ws)
        p90 = q[min(len(q) - 1, int(round(0.9 * (len(q) - 1))))]
        med = statistics.median(q)
        print(f"\n{name}: median {med:.2f} s, 90th percentile {p90:.2f} s, max {q[-1]:.2f} s, "
              f"max / median {q[-1] / med:.1f}")
    print(f"uptime after: {open('/proc/loadavg').read().split()[:3]}", file=sys.stderr)


if __name__ == "__main__":
    main()
