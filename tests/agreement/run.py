#!/usr/bin/env python3
"""One answer everywhere: the same sample, seed and options give the same
LR, fits and p-values, bit for bit, from the command line, from Python and
from R, for one thread and many and for two chunk sizes of the replicates.

    run.py FIT                  (FIT: varnholt-fit; R_LIBS holding the package)
    run.py FIT --installed      the Python package this interpreter imports and
                                the R package R_LIBS holds, each with the module
                                and engine built inside it (not VARNHOLT_LIB's)

The table CASES drives all three. Each front end reports every number with
17 significant digits (R) or as JSON (the command line, Python), which
round-trips binary64 exactly; the numbers are compared as doubles with ==.
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
INSTALLED = "--installed" in sys.argv[2:]
if INSTALLED:
    for var in ("VARNHOLT_LIB", "VARNHOLT_ENGINE"):
        os.environ.pop(var, None)
else:
    sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))
import numpy as np  # noqa: E402

import varnholt  # noqa: E402
from varnholt import _unimodality  # noqa: E402

# name, sample file, model, B, seed, penalty (None: the default), G, p-value method
CASES = [
    ("faithful, common sigma", "data/faithful-eruptions.txt", "equal", 199, 1990, None, 19, "bootstrap"),
    ("faithful, two sigmas", "data/faithful-eruptions.txt", "unequal", 99, 7, None, 19, "bootstrap"),
    ("faithful, two sigmas, asymptotic", "data/faithful-eruptions.txt", "unequal", 99, 7, None, 0, "asymptotic"),
    ("clusters", "tests/agreement/samples/clusters.txt", "equal", 199, 42, 0.5, 19, "bootstrap"),
    ("one normal (LR = 0)", "tests/agreement/samples/normal.txt", "equal", 99, 3, None, 19, "bootstrap"),
    ("unequal spreads, two sigmas", "tests/agreement/samples/spreads.txt", "unequal", 99, 11, None, 19, "bootstrap"),
    ("unequal spreads, B = 0", "tests/agreement/samples/spreads.txt", "unequal", 0, 11, None, 0, "bootstrap"),
]
FITS = ("unrestricted", "unimodal", "two_sigma")
FIELDS = ("p", "mu1", "mu2", "sigma1", "sigma2", "loglik")
THREADS = (1, int(os.environ.get("VARNHOLT_THREADS") or os.cpu_count() or 2))
CHUNKS = (7, 50)


def numbers_from_json(j):
    out = {"lr": j["lr"], "p_value": j["p_value"], "exceedances": j["exceedances"],
           "gof_statistic": j["goodness_of_fit"]["statistic"],
           "gof_p_value": j["goodness_of_fit"]["p_value"], "verdict": j["verdict"],
           "dip": j["dip_test"]["statistic"], "dip_p_value": j["dip_test"]["p_value"],
           "p_value_method": j["p_value_method"], "verdict_reason": j["verdict_reason"]}
    for f in FITS:
        fit = j[f]
        s1, s2 = (fit["sigma"], fit["sigma"]) if "sigma" in fit else (fit["sigma1"], fit["sigma2"])
        for k, v in zip(FIELDS, (fit["p"], fit["mu1"], fit["mu2"], s1, s2, fit["loglik"])):
            out[f"{f}.{k}"] = v
        out[f"{f}.modes"] = tuple(fit["modes"])
    return out


def cli(fit, path, model, B, seed, penalty, G, pm, threads):
    args = [fit, "--json", "--model", model, "--bootstrap", str(B), "--seed", str(seed),
            "--gof-bootstrap", str(G), "--threads", str(threads), "--p-method", pm, os.path.join(ROOT, path)]
    if penalty is not None:
        args[1:1] = ["--penalty", repr(penalty)]
    r = subprocess.run(args, capture_output=True, text=True, timeout=600, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        raise SystemExit(f"varnholt-fit failed: {r.stderr}")
    return numbers_from_json(json.loads(r.stdout))


def python(path, model, B, seed, penalty, G, pm, threads, chunk):
    x = np.loadtxt(os.path.join(ROOT, path), comments="#")
    _unimodality.FIXED_CHUNK = chunk
    try:
        res = varnholt.unimodality_test(x, bootstrap=B, seed=seed, threads=threads, penalty=penalty,
                                        model=model, gof_bootstrap=G, p_method=pm)
    finally:
        _unimodality.FIXED_CHUNK = None
    out = numbers_from_json(res.to_dict())
    out["verdict"] = res.verdict  # the attributes, which must say what the JSON says
    out["p_value_method"] = res.p_method
    out["verdict_reason"] = res.reason
    if (res.dip, res.dip_pvalue) != (out["dip"], out["dip_p_value"]):
        raise SystemExit("Python: the dip attributes differ from the JSON's")
    return out


R_SCRIPT = r'''
a <- commandArgs(TRUE)
if (a[[9]] == "installed") {
  m <- varnholt::varnholt_engine()
  if (!identical(varnholt::varnholt_module()$from, "the package")) stop("R: the module is not the package's own")
}
x <- scan(a[[1]], comment.char = "#", quiet = TRUE)
options(varnholt.chunk = as.integer(a[[8]]))
r <- varnholt::unimodality_test(x, B = as.numeric(a[[3]]), seed = as.numeric(a[[4]]),
       penalty = if (a[[5]] == "NULL") NULL else as.numeric(a[[5]]), model = a[[2]],
       gof_B = as.numeric(a[[6]]), threads = as.numeric(a[[7]]), p.method = a[[10]], progress = FALSE)
g <- function(v) sprintf("%.17g", v)
cat("lr", g(r$statistic[[1]]), "\n")
cat("p_value", if (is.na(r$p.value)) "null" else g(r$p.value), "\n")
cat("exceedances", r$exceedances, "\n")
cat("verdict", r$verdict, "\n")
cat("p_value_method", r$p_value_method, "\n")
cat("verdict_reason", r$reason, "\n")
cat("gof_statistic", g(r$goodness_of_fit$statistic), "\n")
cat("gof_p_value", if (is.na(r$goodness_of_fit$p.value)) "null" else g(r$goodness_of_fit$p.value), "\n")
cat("dip", g(r$dip$statistic[[1]]), "\n")
cat("dip_p_value", g(r$dip$p.value), "\n")
for (f in c("unrestricted", "unimodal", "two_sigma")) {
  fit <- r[[f]]
  for (k in c("p", "mu1", "mu2", "sigma1", "sigma2", "loglik")) cat(paste0(f, ".", k), g(fit[[k]]), "\n")
  cat(paste0(f, ".modes"), g(fit$modes), "\n")
}
'''


def rscript(path, model, B, seed, penalty, G, pm, threads, chunk):
    r = subprocess.run(["Rscript", "-e", R_SCRIPT, os.path.join(ROOT, path), model, str(B), str(seed),
                        "NULL" if penalty is None else repr(penalty), str(G), str(threads), str(chunk),
                        "installed" if INSTALLED else "any", pm],
                       capture_output=True, text=True, timeout=600, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        raise SystemExit(f"R failed: {r.stderr}")
    out = {}
    for line in r.stdout.splitlines():
        key, *vals = line.split()
        if key.endswith(".modes"):
            out[key] = tuple(float(v) for v in vals)
        elif key == "exceedances":
            out[key] = int(vals[0])
        elif key in ("verdict", "p_value_method", "verdict_reason"):
            out[key] = " ".join(vals)
        else:
            out[key] = None if vals[0] == "null" else float(vals[0])
    return out


def same(a, b):
    """Equal as doubles, NaN and None (JSON null) being the same thing."""
    def norm(v):
        if isinstance(v, tuple):
            return tuple(norm(u) for u in v)
        return "nan" if v is None or (isinstance(v, float) and v != v) else v
    return norm(a) == norm(b)


def main():
    fit = sys.argv[1]
    failures = 0
    if INSTALLED:
        lib = varnholt.library()
        if lib.source != "next to the package":
            raise SystemExit(f"python: the module is {lib.path} ({lib.source}), not the package's own")
        print(f"python: {os.path.dirname(lib.path)}; R: the package's own module and engine")
    for name, path, model, B, seed, penalty, G, pm in CASES:
        runs = {f"cli, {t} thread(s)": cli(fit, path, model, B, seed, penalty, G, pm, t) for t in THREADS}
        for t, c in zip(THREADS, CHUNKS):
            runs[f"python, {t} thread(s), chunks of {c}"] = python(path, model, B, seed, penalty, G, pm, t, c)
            runs[f"R, {t} thread(s), chunks of {c}"] = rscript(path, model, B, seed, penalty, G, pm, t, c)
        ref_name, ref = next(iter(runs.items()))
        bad = [(who, k) for who, got in runs.items() for k in ref if not same(got.get(k), ref[k])]
        status = "ok" if not bad else "DIFFER"
        print(f"{name}: {len(runs)} runs, LR = {ref['lr']!r}, p = {ref['p_value']!r}: {status}")
        for who, k in bad[:10]:
            print(f"  {who}: {k} = {runs[who].get(k)!r}, {ref_name} has {ref[k]!r}")
        failures += bool(bad)
    print(f"agreement: {len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
