"""varnholt-fit end to end: its report, inputs, progress, --stats and loading
the module; the plot is in test_plot.py. The engine's statistics, checked
through the tool, live in tests/statistics."""
import json
import os
import pty
import re
import resource
import shutil
import subprocess

import numpy as np
from scipy.stats import norm
import pytest

from conftest import DATA, FIT, MODULE, run, run_json, write


def test_report_without_json(faithful_fit):
    r = run("--model", "equal", "--bootstrap", 199, "--seed", 7, "--example")
    assert r.returncode == 0 and r.stderr == ""
    assert "(the shipped example), n = 272" in r.stdout and "LR = 2 (loglik unrestricted - loglik unimodal)" in r.stdout
    assert f"{faithful_fit['lr']:.3f}" in r.stdout
    assert "Conclusion: Two modes" in r.stdout


# R's diptest on R's data sets (tests/fit/dip_diptest.txt, made by
# dip_diptest.R): name -> (values, dip(x), dip.test(x)$p.value).
DIPTEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fit",
                       "dip_diptest.txt")


def diptest_sets():
    out = {}
    for line in open(DIPTEST):
        f = line.split()
        if f and f[0] == "data":
            out[f[1]] = ([float(v) for v in f[5:]], float(f[3]), float(f[4]))
    return out


def test_the_dip_test_beside_the_verdict(tmp_path):
    sets = diptest_sets()
    assert set(sets) == {"faithful_eruptions", "galaxies", "log_islands", "boston_medv"}
    for name, (x, dip, p) in sets.items():
        path = write(tmp_path / f"{name}.txt", "".join(f"{v!r}\n" for v in x))
        j = run_json("--bootstrap", 0, path)
        d = j["dip_test"]
        assert abs(d["statistic"] - dip) <= 1e-12, name
        # With ties the p-value is of the sample with its ties spread, which
        # dip.test does not do.
        assert d["ties_spread"] == (len(set(x)) < len(x)), name
        assert d["ties_spread"] or abs(d["p_value"] - p) <= 0.01, name
        assert d["p_value_bound"] == (d["p_value"] <= 1e-4), name
        r = run("--bootstrap", 0, path)
        shown = "p-value <= 0.0001" if d["p_value_bound"] else f"p-value = {d['p_value']:.4f}"
        assert "Hartigan's dip test" in r.stdout and f"D = {dip:.5g}, {shown}" in r.stdout, name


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
    ("header only", "x\n", [], ": no values (the sample is empty)"),
    ("all NA", "NA\nNA\n", ["--na", "omit"], ": no values (the sample is empty) (2 missing values dropped)"),
    ("too few after dropping", "1\nNA\n2\n3\n4\n", ["--na", "omit"],
     "only 4 values; fitting a two-component mixture needs at least 5 (1 missing value dropped)"),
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


def test_auto_far_beyond_its_replicates_reports_a_bound_not_a_tail_estimate():
    # Old Faithful's eruptions (LR = 155.6) lie far beyond 1999 replicates:
    # the p-value is the exponential tail's floor 1e-12 as a bound, said to
    # be one, in the report and the JSON; a fixed B is never a bound.
    f = run_json("--bootstrap", "auto", "--gof-bootstrap", 0, DATA)
    assert (f["p_value_method"], f["p_value_bound"], f["p_value"]) == ("bound", True, 1e-12)
    report = run("--bootstrap", "auto", "--gof-bootstrap", 0, DATA).stdout
    assert "bootstrap p-value < 1e-12  (a bound:" in report
    assert "exponential tail beyond the largest 50 LR*" in report
    f = run_json("--bootstrap", 99, "--gof-bootstrap", 0, DATA)
    assert (f["p_value_method"], f["p_value_bound"]) == ("bootstrap", False)


def test_p_value_method_is_passed_through_and_checked():
    f = run_json("--p-method", "asymptotic", DATA)
    assert f["p_value_method"] == "asymptotic" and f["bootstrap"] == 0
    report = run("--p-method", "asymptotic", DATA)
    assert report.returncode == 0 and "asymptotic p-value" in report.stdout
    assert report.stderr == ""
    # The old name is the same option, with a warning on stderr.
    old = run("--p-value", "asymptotic", DATA)
    assert old.returncode == 0 and old.stdout == report.stdout
    assert "--p-value is deprecated" in old.stderr and "--p-method" in old.stderr
    for name in ("--p-method", "--p-value"):
        bad = run(name, "chi2", DATA)
        assert bad.returncode == 2 and f"{name} chi2" in bad.stderr


def test_a_top_coded_sample_is_named_and_not_called_two_modes(tmp_path):
    # Boston's median home values are top-coded: 16 of 506 at 50. The pile
    # carries the fit's second mode (without it LR = 0), and the fit expects
    # values beyond both ends, so the null is drawn within the range.
    path = os.path.join(os.path.dirname(DATA), "boston-medv.txt")
    x = np.loadtxt(path, comments="#")
    assert len(x) == 506 and np.count_nonzero(x == x.max()) == 16 and x.max() == 50
    f = run_json("--seed", 1, path)
    named = "16 values, 3.2 %, tied at the maximum 50"
    assert named in f["tied_at_ends"] and named in f["conclusion"]
    assert f["null_within_range"] is True and f["verdict"] == "no evidence"
    assert "within the sample's range" in f["conclusion"]
    rest = write(tmp_path / "below-50.txt", "\n".join(map(repr, map(float, x[x < 50]))) + "\n")
    g = run_json("--bootstrap", 0, rest)
    assert g["lr"] == 0 and g["tied_at_ends"] is None


def test_one_mode_is_no_last_word_where_the_model_is_rejected(tmp_path):
    # MASS::galaxies: the best two-component mixture is unimodal (LR = 0),
    # its clusters at 9-10 and 33 thousand km/s absorbed into a broad
    # component; the goodness-of-fit check, which the engine runs by default
    # where the test needs no replicates, rejects it (p 0.004-0.006 at
    # G = 999 over seeds 1-5), and the conclusion says so, not "p = 1.000".
    path = os.path.join(os.path.dirname(DATA), "galaxies.txt")
    f = run_json("--seed", 1, path)
    assert f["lr"] == 0 and f["verdict"] == "no evidence"
    assert f["goodness_of_fit"]["bootstrap"] == 999 and f["goodness_of_fit"]["p_value"] <= 0.01
    assert not f["conclusion"].endswith("(p = 1.000).")
    assert "describes this sample poorly" in f["conclusion"] and "small separate clusters" in f["conclusion"]
    report = run("--seed", 1, path)
    assert "bootstrap p-value = 0.0060  (5 of 999 refitted replicates" in report.stdout
    assert "describes this sample poorly" in report.stdout.split("Conclusion:")[1]
    # --gof-bootstrap 0 still means none: the conclusion is the test's alone.
    g = run_json("--seed", 1, "--gof-bootstrap", 0, path)
    assert g["goodness_of_fit"]["bootstrap"] == 0 and g["goodness_of_fit"]["p_value"] is None
    assert g["conclusion"].endswith("(p = 1.000).")
    # A skewed sample with LR = 0 is told the same; its screen row runs no check unasked.
    skewed = write(tmp_path / "lognormal.txt",
                   "\n".join(map(repr, np.random.default_rng(3).lognormal(0, 0.5, 2000))) + "\n")
    h = run_json(skewed)
    assert h["lr"] == 0 and h["goodness_of_fit"]["p_value"] <= 0.01
    assert "flat or skewed shape" in h["conclusion"]
    # The bootstrap's sample is unimodal and the check's default needs no
    # bootstrap of the test: with the asymptotic p-value or B = 0, none.
    for opts in (("--p-method", "asymptotic"), ("--bootstrap", 0)):
        assert run_json(*opts, path)["goodness_of_fit"]["bootstrap"] == 0


def test_log_islands_answer_names_its_cut_lower_end():
    # log(islands) (48 landmasses over 10,000 square miles): a second group
    # of 8 values (the continents) beyond the antimode, not significant
    # (LR > 0, so the default runs no check); asked for, the check gives
    # 0.007-0.019 over seeds 1-10 (pooled about 0.012), just above 0.01, so
    # no answer calls the model rejected. What the fit misses, the sample's
    # cut lower end, the conclusion names: the values the fit expects below
    # the smallest, n F(min), from the fit's parameters here. Its ends are
    # harder than normal tails, so the bootstrap's null is held to the range
    # and the conclusion says so; without a bootstrap it gives the end's
    # note, with the chance (1 - E/n)^n of none there if the fit were right.
    path = os.path.join(os.path.dirname(DATA), "log-islands.txt")
    f = run_json(path)
    assert f["lr"] > 0 and f["verdict"] == "no evidence" and f["verdict_reason"] == "not_significant"
    assert f["goodness_of_fit"]["bootstrap"] == 0 and f["minor_mode"]["support"] == 8
    u = f["unrestricted"]
    n, lo = f["n"], f["min"]
    expected = n * (u["p"] * norm.cdf(lo, u["mu1"], u["sigma1"]) + (1 - u["p"]) * norm.cdf(lo, u["mu2"], u["sigma2"]))
    assert expected == pytest.approx(4.3, abs=0.05)
    assert f["null_within_range"] is True
    assert f"it expects {expected:.1f} observations below the smallest value" in f["conclusion"]
    assert "within the sample's range" in f["conclusion"] and "About the model" not in f["conclusion"]
    chance = (1 - expected / n) ** n
    assert 0.005 < chance < 0.025
    b0 = run_json("--bootstrap", 0, path)["conclusion"]
    assert (f"About the model: the fit expects {expected:.1f} observations below the smallest value, 2.485, "
            f"where there are none (a chance of {chance:.3f} if the fit were right)") in b0
    assert "About the model: the fit expects" in run("--bootstrap", 0, path).stdout.split("Conclusion:")[1]
    ps = [run_json("--bootstrap", 0, "--gof-bootstrap", 999, "--seed", s, path)["goodness_of_fit"]["p_value"]
          for s in range(1, 11)]
    assert 0.01 < np.mean(ps) < 0.015 and min(ps) < 0.01 < max(ps)


def test_the_end_note_is_no_verdicts_and_only_where_nothing_is_found(tmp_path):
    # An exponential sample: the fit runs past 0 by far. With a unimodal fit
    # (no evidence) the conclusion names it; Old Faithful's two modes, whose
    # fit expects about 5 values above the largest, is left to the end rule.
    x = np.random.default_rng(5).exponential(size=300)
    e = run_json("--bootstrap", 0, write(tmp_path / "exp.txt", "\n".join(map(repr, x)) + "\n"))
    assert e["verdict"] in ("no evidence", "no p-value")
    assert "About the model: the fit expects" in e["conclusion"] and "below the smallest value" in e["conclusion"]
    f = run_json(DATA)
    assert f["verdict"] == "two modes" and "About the model" not in f["conclusion"]
