#!/usr/bin/python3
"""The cost of the bootstrap's replicates: one sample file run by two builds
of varnholt-fit, interleaved, each run a whole process timed by
/usr/bin/time -v (its wall time and peak resident memory) with --stats (the
data fits' and the bootstrap's seconds, the evaluations a replicate).

    bench/replicate_cost.py FILE --tool build/tools/varnholt-fit
        [--compare OTHER_VARNHOLT_FIT] [--runs 3] [--tool-args "--bootstrap 99"]

Prints one markdown row a run and the medians of each build; the JSON
answers of the two builds are compared (the same LR and p-value, or not).
Run it under taskset to pin the cores (the engine takes the cores it may use).
"""
import argparse
import json
import re
import statistics
import subprocess
import sys


def run(tool, path, args):
    cmd = ["/usr/bin/time", "-v", tool, path, "--json", "--stats"] + args
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit(f"{tool} {path}: {p.stderr.strip()[-2000:]}")
    err = p.stderr

    def grab(pattern, cast=float):
        m = re.search(pattern, err, re.M)
        return cast(m.group(1)) if m else None

    wall = grab(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", str)
    parts = [float(v) for v in wall.split(":")]
    seconds = sum(v * 60 ** (len(parts) - 1 - k) for k, v in enumerate(parts))
    return {
        "wall": seconds,
        "peak_mib": grab(r"Maximum resident set size \(kbytes\): (\d+)") / 1024,
        "fits": grab(r"^stats: data fits ([\d.]+) s"),
        "bootstrap": grab(r"^stats: bootstrap ([\d.]+) s"),
        "per_replicate": grab(r"evaluations \(([\d.]+) per replicate\)"),
        "json": json.loads(p.stdout),
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("file")
    ap.add_argument("--tool", required=True)
    ap.add_argument("--compare", default=None)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--tool-args", default="")
    a = ap.parse_args()
    args = a.tool_args.split()
    tools = [("this", a.tool)] + ([("other", a.compare)] if a.compare else [])
    print(f"uptime before: {open('/proc/loadavg').read().split()[:3]}")
    print("| build | run | data fits (s) | bootstrap (s) | evaluations a replicate | wall (s) | peak MiB |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    seen = {name: [] for name, _ in tools}
    for r in range(a.runs):
        for name, tool in (tools if r % 2 == 0 else tools[::-1]):
            out = run(tool, a.file, args)
            seen[name].append(out)
            print(f"| {name} | {r + 1} | {out['fits']} | {out['bootstrap']} | {out['per_replicate']} | "
                  f"{out['wall']:.2f} | {out['peak_mib']:.0f} |", flush=True)
    for name, outs in seen.items():
        med = {k: statistics.median(o[k] for o in outs if o[k] is not None)
               for k in ("fits", "bootstrap", "wall", "peak_mib") if any(o[k] is not None for o in outs)}
        print(f"{name}: medians " + ", ".join(f"{k} {v:.2f}" for k, v in med.items()))
    if a.compare:
        one, two = seen["this"][0]["json"], seen["other"][0]["json"]
        same = one == two
        print("answers: " + ("the same JSON" if same else
              f"differ: LR {one.get('lr')} / {two.get('lr')}, p {one.get('p_value')} / {two.get('p_value')}"))
    print(f"uptime after: {open('/proc/loadavg').read().split()[:3]}")


if __name__ == "__main__":
    sys.exit(main())
