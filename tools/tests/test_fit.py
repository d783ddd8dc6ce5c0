"""varnholt-fit end to end: the fits against an independent EM and an
independent search, the modes against a fine grid of each fitted density,
the bootstrap, thread independence, inputs and loading the module; the plot is
in test_plot.py."""
import json
import math
import os
import pty
import re
import resource
import shutil
import subprocess

import numpy as np
import pytest

from conftest import DATA, FIT, MODULE, density, grid_extrema, loglik, run, run_json, sigmas, write


def em_common_sigma(x, p, m1, m2, s, tol=1e-13, max_iter=200000):
    """Plain EM for p N(m1, s^2) + (1 - p) N(m2, s^2); the log-likelihood at convergence."""
    n, prev = len(x), -np.inf
    for _ in range(max_iter):
        f1 = p * np.exp(-0.5 * ((x - m1) / s) ** 2)
        f2 = (1 - p) * np.exp(-0.5 * ((x - m2) / s) ** 2)
        w = f1 / (f1 + f2)
        p, sw = w.mean(), w.sum()
        m1, m2 = (w * x).sum() / sw, ((1 - w) * x).sum() / (n - sw)
        s = math.sqrt(((w * (x - m1) ** 2) + (1 - w) * (x - m2) ** 2).sum() / n)
        ll = loglik(x, p, m1, m2, s, s)
        if abs(ll - prev) < tol:
            break
        prev = ll
    return ll, (p, m1, m2, s)


def p_bounds(d):
    """The two-mode interval of p for half-separation d, from its closed form."""
    if d <= 1:
        return 0.5, 0.5
    u = math.sqrt(d * d - 1)
    A = (d - u) ** 2 * math.exp(2 * d * u)
    return 1 / (A + 1), A / (A + 1)


# ---- the fits on the default sample ---------------------------------------

def test_unrestricted_fit_matches_independent_em(faithful, faithful_fit):
    best = max((em_common_sigma(faithful, q, np.quantile(faithful, q / 2),
                                np.quantile(faithful, 0.5 + q / 2), 0.5) for q in (0.3, 0.5, 0.7)),
               key=lambda r: r[0])
    u = faithful_fit["unrestricted"]
    assert abs(u["loglik"] - best[0]) < 1e-6
    p, m1, m2, s = best[1]
    if u["mu1"] > u["mu2"]:  # the labels may come swapped
        p, m1, m2 = 1 - p, m2, m1
    assert u["p"] == pytest.approx(p, abs=1e-4) and u["sigma"] == pytest.approx(s, abs=1e-4)
    assert (u["mu1"], u["mu2"]) == pytest.approx((m1, m2), abs=1e-4)
    # The reported log-likelihood is that of the reported parameters.
    assert u["loglik"] == pytest.approx(loglik(faithful, u["p"], u["mu1"], u["mu2"], u["sigma"], u["sigma"]), abs=1e-8)


def test_unimodal_fit_is_unimodal_and_locally_best(faithful, faithful_fit):
    r = faithful_fit["unimodal"]
    lo, hi = p_bounds(abs(r["mu1"] - r["mu2"]) / (2 * r["sigma"]))
    assert r["n_modes"] == 1 and (r["p"] <= lo + 1e-12 or r["p"] >= hi - 1e-12)
    assert r["loglik"] == pytest.approx(loglik(faithful, r["p"], r["mu1"], r["mu2"], r["sigma"], r["sigma"]), abs=1e-8)
    # No unimodal mixture nearby does better: random perturbations, each
    # pushed back into the unimodal set by moving p to the nearest bound.
    rng = np.random.default_rng(11)
    worst_gain = -np.inf
    for _ in range(3000):
        m1, m2 = r["mu1"] + rng.normal(0, 0.02), r["mu2"] + rng.normal(0, 0.02)
        s = r["sigma"] * math.exp(rng.normal(0, 0.02))
        p = min(max(r["p"] + rng.normal(0, 0.02), 1e-9), 1 - 1e-9)
        lo, hi = p_bounds(abs(m1 - m2) / (2 * s))
        if lo < p < hi:
            p = lo if p - lo < hi - p else hi
        worst_gain = max(worst_gain, loglik(faithful, p, m1, m2, s, s) - r["loglik"])
    assert worst_gain < 1e-6


def test_two_sigma_fit_maximises_the_penalised_likelihood(faithful, faithful_fit):
    t = faithful_fit["two_sigma"]
    S, a_n = faithful.var(), 1 / math.sqrt(len(faithful))  # divisor n

    def penalised(p, m1, m2, s1, s2):
        pen = sum(-a_n * (S / s ** 2 + math.log(s ** 2 / S)) for s in (s1, s2))
        return loglik(faithful, p, m1, m2, s1, s2) + pen

    here = (t["p"], t["mu1"], t["mu2"], t["sigma1"], t["sigma2"])
    assert t["penalised_loglik"] == pytest.approx(penalised(*here), abs=1e-8)
    rng = np.random.default_rng(13)
    gains = [penalised(*(v + rng.normal(0, 0.01) if i < 3 else v * math.exp(rng.normal(0, 0.01))
                         for i, v in enumerate(here))) - t["penalised_loglik"] for _ in range(2000)]
    assert max(gains) < 1e-6


def test_lr_and_bootstrap_on_default_sample(faithful_fit):
    f = faithful_fit
    assert f["unrestricted"]["n_modes"] == 2
    assert f["lr"] == pytest.approx(2 * (f["unrestricted"]["loglik"] - f["unimodal"]["loglik"]), rel=1e-12)
    assert f["lr"] > 0
    assert f["bootstrap"] == 199 and f["p_value"] == (1 + f["exceedances"]) / 200
    assert f["p_value"] < 0.01
    assert f["two_sigma"]["loglik"] >= f["unrestricted"]["loglik"] - 1e-6  # the larger model
    assert f["two_sigma"]["penalty_weight"] == pytest.approx(1 / math.sqrt(272))


def test_report_without_json(faithful_fit):
    r = run("--model", "equal", "--bootstrap", 199, "--seed", 7, "--example")
    assert r.returncode == 0 and r.stderr == ""
    assert "(the shipped example), n = 272" in r.stdout and "LR = 2 (loglik unrestricted - loglik unimodal)" in r.stdout
    assert f"{faithful_fit['lr']:.3f}" in r.stdout
    assert "Conclusion: Two modes" in r.stdout


# ---- other samples ----------------------------------------------------------

def one_normal_sample(tmp_path):
    x = np.random.default_rng(20240607).normal(10.0, 2.0, 300)
    return write(tmp_path / "normal.txt", "\n".join(repr(float(v)) for v in x) + "\n"), x


def test_one_normal_sample_is_not_called_bimodal(tmp_path):
    path, x = one_normal_sample(tmp_path)
    f = run_json("--bootstrap", 199, "--seed", 3, path)
    assert f["p_value"] > 0.05
    u = f["unrestricted"]
    if u["n_modes"] == 2:  # "near unimodal": a dip of at most a few per cent
        dip = density(u, u["antimodes"][0]) / min(density(u, m) for m in u["modes"])
        assert dip > 0.95
    assert f["conclusion"].startswith("No evidence of a second mode") and f["verdict"] == "no evidence"


def mixed_samples(tmp_path):
    """Samples whose fits cover one and two modes, equal and unequal sigmas."""
    rng = np.random.default_rng(5)
    def mix(n, p, a, b, rng=rng):
        k = rng.random(n) < p
        return np.where(k, rng.normal(*a, n), rng.normal(*b, n))
    cases = {
        "faithful": np.loadtxt(DATA, comments="#"),
        "normal": one_normal_sample(tmp_path)[1],
        "narrow-shoulder": mix(400, 0.8, (0, 1), (2.2, 0.3)),
        "unequal-bimodal": mix(400, 0.3, (0, 0.5), (4, 1.5)),
        "skewed": mix(300, 0.7, (0, 1), (1.5, 1.6)),
        # separated beyond mu0, yet p gives one mode: the cubic's turning points decide
        "far-shoulder": mix(400, 0.9, (0, 1), (3, 1.3), rng=np.random.default_rng(2)),
    }
    for name, x in cases.items():
        yield name, write(tmp_path / f"{name}.txt", "\n".join(map(repr, map(float, x)))), x


def test_modes_agree_with_a_fine_grid(tmp_path):
    seen = set()
    for name, path, x in mixed_samples(tmp_path):
        f = run_json("--bootstrap", 0, path)
        span = x.max() - x.min()
        for key in ("unrestricted", "unimodal", "two_sigma"):
            fit = f[key]
            maxima, minima, step = grid_extrema(fit, x.min() - span, x.max() + span)
            where = f"{name}/{key}"
            assert fit["n_modes"] == len(maxima) == len(fit["modes"]), where
            assert np.allclose(fit["modes"], maxima, atol=2 * step), where
            assert np.allclose(fit["antimodes"], minima, atol=2 * step), where
            seen.add((key, fit["n_modes"]))
            if key == "two_sigma" and not fit["unimodal_for_every_p"]:
                seen.add(("two_sigma beyond mu0", fit["n_modes"]))
            if key == "two_sigma":
                assert fit["unimodal_for_every_p"] == (fit["separation"] <= fit["mu0"]), where
                if fit["unimodal_for_every_p"]:
                    assert fit["n_modes"] == 1, where
        assert f["unimodal"]["n_modes"] == 1
    # The samples reach both counts for both kinds of fit.
    assert {("unrestricted", 1), ("unrestricted", 2), ("two_sigma", 1), ("two_sigma", 2),
            ("two_sigma beyond mu0", 1)} <= seen


def test_same_json_for_any_thread_count(tmp_path):
    rng = np.random.default_rng(2)
    k = rng.random(150) < 0.5
    x = np.where(k, rng.normal(0, 1, 150), rng.normal(2.6, 1, 150))
    path = write(tmp_path / "mid.txt", "\n".join(map(repr, map(float, x))))
    outs = [run("--json", "--bootstrap", 199, "--seed", 42, "--threads", t, path) for t in (1, 4, 7)]
    assert all(o.returncode == 0 for o in outs)
    assert outs[0].stdout == outs[1].stdout == outs[2].stdout
    f = json.loads(outs[0].stdout)
    assert 0 < f["exceedances"] < 199  # the replicates decide, not an extreme LR
    other = run_json("--bootstrap", 199, "--seed", 43, "--threads", 4, path)
    assert other["exceedances"] != f["exceedances"] or other["p_value"] == f["p_value"]


# ---- input ------------------------------------------------------------------

def test_equivalent_inputs_give_the_same_fit(tmp_path, faithful):
    ref = run_json("--bootstrap", 0, DATA)["unrestricted"]
    waiting = np.arange(len(faithful)) % 40 + 50
    rows = "".join(f'"{i + 1}",{v!r},{w}\n' for i, (v, w) in enumerate(zip(faithful, waiting)))
    csv = write(tmp_path / "faithful.csv", '"","eruptions","waiting"\n' + rows)
    noisy = write(tmp_path / "noisy.txt", "\ufeff# a comment\n\n" +
                  "".join(f"  {v!r}\t# minutes\r\n" for v in faithful))
    plain = open(DATA).read()
    for args, stdin in ((("--column", "eruptions", csv), None), (("--column", "2", csv), None),
                        ((noisy,), None), (("-",), plain)):
        got = run_json("--bootstrap", 0, *args, stdin=stdin)
        assert got["n"] == 272 and got["unrestricted"]["loglik"] == ref["loglik"], args


BAD_INPUTS = [
    # (name, file content or None for a missing file, extra args, what stderr must say)
    ("missing file", None, [], "cannot open"),
    ("nan", "1\n2\nnan\n3\n4\n5\n", [], ":3: missing value 'nan' (use --na omit"),
    ("infinity", "1\n2\n3\n-inf\n4\n5\n", [], ":4: not a finite number"),
    ("overflow", "1\n2\n3\n4\n1e999\n5\n", [], ":5: not a finite number: '1e999'"),
    ("text", "1\n2\nabc\n3\n4\n5\n", [], ":3: not a finite number: 'abc'"),
    ("trailing junk", "1\n2.5x\n3\n4\n5\n", [], ":2: not a finite number: '2.5x'"),
    ("decimal comma", "1,5\n2\n3\n4\n5\n", ["--sep", "semicolon"], ":1: not a finite number: '1,5' (the decimal point"),
    ("only NA left", "NA\n1\n2\n3\n4\n", ["--na", "omit"], "only 4 values"),
    ("empty", "", [], "no values (the sample is empty)"),
    ("only comments", "# nothing\n\n   \n", [], "no values"),
    ("too few", "1\n2\n3\n4\n", [], "only 4 values"),
    ("all equal", "2.5\n2.5\n2.5\n2.5\n2.5\n2.50\n", [], "all values are equal"),
    ("spread overflows", "".join(f"{k}e200\n" for k in range(1, 7)), [], "spread is out of range"),
    ("csv: unknown column", "a,b\n1,2\n", ["--column", "c"], ":1: no column named 'c' in the header; the columns are: a, b"),
    ("csv: short row", "a,b\n1,2\n3\n4,5\n", ["--column", "b"], ":3: no column 2 (the line has 1)"),
    ("csv: NA", "a,b\n1,2\n3,NA\n", ["--column", "b"], ":3: missing value 'NA' (use --na omit"),
    ("bad --na", "1\n", ["--na", "drop"], "--na drop: expected fail or omit"),
    ("bad --sep", "1\n", ["--sep", "pipe"], "expected auto, comma"),
    ("--example with a file", "1\n", ["--example"], "give no FILE with it"),
    ("csv: open quote", 'a,b\n1,"2\n', ["--column", "b"], ":2: unterminated quoted field"),
    ("bad --column", "1\n", ["--column", "0"], "an index counts from 1"),
    ("bad --bootstrap", "1\n", ["--bootstrap", "-1"], "--bootstrap -1: expected a whole number"),
    ("bad --threads", "1\n", ["--threads", "two"], "--threads two: expected a whole number"),
    ("bad --seed", "1\n", ["--seed", "1.5"], "--seed 1.5: expected a whole number"),
    ("bad --penalty", "1\n", ["--penalty", "0"], "--penalty 0: expected a positive number"),
    ("unknown option", "1\n", ["--frobnicate"], "unknown option --frobnicate"),
    ("two inputs", "1\n", ["other.txt"], "only one input file"),
    ("directory", "", ["."], "is a directory"),
]


@pytest.mark.parametrize("name,content,extra,message", BAD_INPUTS, ids=[c[0] for c in BAD_INPUTS])
def test_bad_input_exits_2_naming_the_problem(tmp_path, name, content, extra, message):
    path = tmp_path / "in.txt"
    if content is not None:
        path.write_text(content)
    old_plot = write(tmp_path / "old.svg", "<svg/>")
    if extra == ["."]:
        args = [str(tmp_path)]
    else:
        args = [*extra, path]
    r = run("--plot", old_plot, *args)
    assert r.returncode == 2, r.stderr
    assert message in r.stderr and r.stdout == ""
    assert r.stderr.startswith("varnholt-fit: ") and r.stderr.count("\n") == 1
    if ":" in message and message[0] == ":":
        assert f"{path}{message}" in r.stderr  # file and line
    assert open(old_plot).read() == "<svg/>"  # nothing written on failure


# ---- the module, found at run time -------------------------------------------

def test_tool_links_the_engine_not_the_module():
    dynamic = subprocess.run(["readelf", "-d", FIT], capture_output=True, text=True, check=True).stdout
    needed = [line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
    assert "libvarnholt-fit.so.1" in needed
    assert not any(n.startswith("libvarnholt.so") for n in needed)


def test_module_lookup_order_and_errors(tmp_path):
    alone = tmp_path / "varnholt-fit"
    shutil.copy(FIT, alone)  # a copy elsewhere still finds the engine, and the module beside it
    libm = next(p for p in ("/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6",
                            "/lib64/libm.so.6") if os.path.exists(p))
    cases = [
        ([], {}, 0, ""),
        ([], {"VARNHOLT_LIB": MODULE}, 0, ""),
        (["--lib", MODULE], {"VARNHOLT_LIB": "/nonexistent/libvarnholt.so"}, 0, ""),  # --lib wins
        ([], {"VARNHOLT_LIB": "/nonexistent/libvarnholt.so"}, 2, "cannot load the varnholt module (VARNHOLT_LIB)"),
        (["--lib", libm], {}, 2, "does not export likelihood_unres_equal_sigmas"),
        (["--lib", DATA], {}, 2, "cannot load the varnholt module (the given path)"),
    ]
    for args, env, code, message in cases:
        r = run("--bootstrap", 0, *args, DATA, env_extra=env, exe=str(alone))
        assert r.returncode == code and message in r.stderr, (args, env, r.stderr)


def test_progress_bar_only_on_a_terminal():
    quiet = run("--bootstrap", 99, DATA)
    assert quiet.returncode == 0 and quiet.stderr == ""
    master, slave = pty.openpty()
    p = subprocess.Popen([FIT, "--bootstrap", 99, DATA][:1] + ["--bootstrap", "99", DATA],
                         stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    seen = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    assert p.wait(timeout=60) == 0
    os.close(master)
    assert b"bootstrap [" in seen and b"99/99" in seen


def test_stats_go_to_stderr_and_leave_the_json_alone():
    # The common sigma, where each of the three fits is a search of its own.
    args = ("--json", "--model", "equal", "--bootstrap", 49, "--threads", 2, DATA)
    plain, stats = run(*args), run("--stats", *args)
    assert plain.returncode == stats.returncode == 0, stats.stderr
    assert stats.stdout == plain.stdout
    out = json.loads(stats.stdout)
    lines = [l for l in stats.stderr.splitlines() if l.startswith("stats:")]
    text = "\n".join(lines)
    fits = re.search(r"data fits [\d.]+ s, (\d+) evaluations: unrestricted (\d+), "
                     r"unimodal (\d+), two_sigma (\d+)", text)
    assert fits, text
    total, parts = int(fits.group(1)), [int(g) for g in fits.groups()[1:]]
    assert total == sum(parts) and min(parts) > 0
    boot = re.search(r"bootstrap [\d.]+ s, (\d+) replicates, (\d+) evaluations \(([\d.]+) per", text)
    assert boot, text
    assert int(boot.group(1)) == out["bootstrap"] == 49
    assert abs(int(boot.group(2)) / 49 - float(boot.group(3))) < 0.06


def test_asymptotic_p_value_is_half_the_chi2_1_tail(tmp_path):
    rng = np.random.default_rng(8)
    k = rng.random(400) < 0.5
    mid = write(tmp_path / "mid.txt", "\n".join(map(repr, map(float, np.where(
        k, rng.normal(0, 1, 400), rng.normal(2.4, 1, 400))))))
    one = write(tmp_path / "one.txt", "\n".join(map(repr, map(float, rng.normal(0, 1, 300)))))
    for path in (DATA, mid, one):
        boot = run_json("--bootstrap", 0, path)
        f = run_json("--p-method", "asymptotic", path)
        assert boot["p_value_method"] == "none" and f["p_value_method"] == "asymptotic"
        assert f["lr"] == boot["lr"] and f["bootstrap"] == 0
        want = 0.5 * math.erfc(math.sqrt(f["lr"] / 2)) if f["lr"] > 0 else 1.0
        assert f["p_value"] == pytest.approx(want, rel=1e-12, abs=1e-300)
        assert "asymptotic" in f["conclusion"] or f["lr"] == 0
    report = run("--p-method", "asymptotic", mid)
    assert report.returncode == 0 and "asymptotic p-value" in report.stdout
    assert report.stderr == ""
    # The old name is the same option, with a warning on stderr.
    old = run("--p-value", "asymptotic", mid)
    assert old.returncode == 0 and old.stdout == report.stdout
    assert "--p-value is deprecated" in old.stderr and "--p-method" in old.stderr
    for name in ("--p-method", "--p-value"):
        bad = run(name, "chi2", DATA)
        assert bad.returncode == 2 and f"{name} chi2" in bad.stderr
