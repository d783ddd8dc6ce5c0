"""unimodality_test: the fits against an independent EM and search, the
results against the command line (the engine's other host), the inputs and
their errors, threads, progress, the GIL, Ctrl-C, the plot, and where the
engine comes from."""
import ctypes
import doctest
import json
import math
import os
import shutil
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import varnholt
from varnholt import _engine_ctypes, _unimodality
from conftest import FAITHFUL, ROOT, interrupt_child
from mixture_ref import em_common_sigma, loglik, p_bounds

PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(varnholt.__file__)))


@pytest.fixture(scope="module")
def faithful():
    return np.loadtxt(FAITHFUL, comments="#")


@pytest.fixture(scope="module")
def faithful_result(lib, faithful):
    # The common sigma, whose fits an independent EM checks, and the
    # goodness of fit, which runs by default only where LR = 0.
    return varnholt.unimodality_test(faithful, model="equal", gof_bootstrap=199)


def two_groups(n=300, seed=3, shift=3.0):
    x = np.random.default_rng(seed).normal(size=n)
    x[: n // 3] += shift
    return x


# ---- the fits against the independent references (tests/reference) ----------

def test_faithful_fits_match_an_independent_em_and_search(faithful, faithful_result):
    r = faithful_result
    em_ll, (p, m1, m2, s) = max(
        (em_common_sigma(faithful, q, np.quantile(faithful, q / 2), np.quantile(faithful, 0.5 + q / 2), 0.5)
         for q in (0.3, 0.5, 0.7)), key=lambda t: t[0])
    u = r.unrestricted
    assert u.family == "unrestricted" and u.sigma1 == u.sigma2 and len(u.modes) == 2
    assert abs(u.loglik - em_ll) < 1e-6
    if u.mu1 > u.mu2:  # the labels may come swapped
        p, m1, m2 = 1 - p, m2, m1
    assert (u.p, u.mu1, u.mu2, u.sigma1) == pytest.approx((p, m1, m2, s), abs=1e-4)

    # The unimodal fit is unimodal, its log-likelihood that of its
    # parameters, and no unimodal mixture nearby does better: perturbations,
    # each pushed back into the unimodal set by moving p to the nearer bound.
    m = r.unimodal
    lo, hi = p_bounds(abs(m.mu1 - m.mu2) / (2 * m.sigma1))
    assert len(m.modes) == 1 and m.antimodes == () and (m.p <= lo + 1e-12 or m.p >= hi - 1e-12)
    assert m.loglik == pytest.approx(loglik(faithful, m.p, m.mu1, m.mu2, m.sigma1, m.sigma1), abs=1e-8)
    rng = np.random.default_rng(11)
    best_gain = -np.inf
    for _ in range(2000):
        a1, a2 = m.mu1 + rng.normal(0, 0.02), m.mu2 + rng.normal(0, 0.02)
        sd = m.sigma1 * math.exp(rng.normal(0, 0.02))
        q = min(max(m.p + rng.normal(0, 0.02), 1e-9), 1 - 1e-9)
        lo, hi = p_bounds(abs(a1 - a2) / (2 * sd))
        if lo < q < hi:
            q = lo if q - lo < hi - q else hi
        best_gain = max(best_gain, loglik(faithful, q, a1, a2, sd, sd) - m.loglik)
    assert best_gain < 1e-6

    # LR from the independent EM and the checked unimodal log-likelihood.
    assert r.statistic == pytest.approx(2 * (em_ll - m.loglik), abs=2e-6)
    assert r.pvalue == 0.001 and r.exceedances == 0 and (r.bootstrap, r.seed, r.n) == (999, 1990, 272)
    # The modes are the density's maxima on a fine grid.
    g = np.linspace(1.0, 6.0, 500001)
    for f in (r.unrestricted, r.unimodal, r.two_sigma):
        d = f.pdf(g)
        peaks = g[1:-1][(d[1:-1] > d[:-2]) & (d[1:-1] >= d[2:])]
        assert np.allclose(peaks, f.modes, atol=2e-5), (f.family, peaks, f.modes)


# ---- against the command line -------------------------------------------------

def write_sample(path, x):
    path.write_text("".join(f"{v!r}\n" for v in np.asarray(x, dtype=float).tolist()))
    return str(path)


def run_cli(cli, file, *args):
    r = subprocess.run([cli, "--json", *map(str, args), file], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


SAMPLES = {
    "faithful": lambda: np.loadtxt(FAITHFUL, comments="#"),
    "two groups": lambda: two_groups(),
    "normal (LR = 0)": lambda: np.random.default_rng(0).normal(size=60),
}


@pytest.mark.parametrize("sample,kw,cli_args", [
    ("faithful", {}, []),
    ("faithful", dict(bootstrap=0), ["--bootstrap", 0]),
    ("two groups", dict(bootstrap=199, seed=7, threads=3, penalty=0.2),
     ["--bootstrap", 199, "--seed", 7, "--threads", 3, "--penalty", 0.2]),
    ("two groups", dict(bootstrap=99, seed=2**64 - 1), ["--bootstrap", 99, "--seed", 2**64 - 1]),
    ("normal (LR = 0)", dict(bootstrap=19), ["--bootstrap", 19]),
    ("two groups", dict(p_method="asymptotic", model="unequal"), ["--p-method", "asymptotic", "--model", "unequal"]),
])
def test_results_are_the_command_lines(lib, cli, tmp_path, sample, kw, cli_args):
    x = SAMPLES[sample]()
    file = FAITHFUL if sample == "faithful" else write_sample(tmp_path / "x.txt", x)
    expected = run_cli(cli, file, *cli_args)
    r = varnholt.unimodality_test(x, label=file, **kw)
    assert r.to_dict() == expected
    assert r.statistic == expected["lr"]  # bit for bit
    assert r.pvalue == expected["p_value"] or (math.isnan(r.pvalue) and expected["p_value"] is None)
    assert (r.seed, r.bootstrap, r.exceedances, r.n) == (
        expected["seed"], expected["bootstrap"], expected["exceedances"], expected["n"])
    assert r.conclusion == expected["conclusion"]
    assert (r.verdict, r.reason) == (expected["verdict"], expected["verdict_reason"])
    assert (r.p_method, r.reason_text) == (expected["p_value_method"], expected["verdict_sentence"])
    # str() says how the p-value came about as the engine names it, never
    # "no p-value" beside a p-value.
    text = str(r)
    assert ("no p-value" in text) == (expected["p_value"] is None)
    if r.p_method == "asymptotic":
        assert "asymptotic" in text.splitlines()[1]
    if r.p_method == "none":
        assert f"no p-value: {r.reason_text}" in text
    assert r.unrestricted.loglik == expected["unrestricted"]["loglik"]
    assert r.unimodal.family == expected["unimodal"]["family"]
    assert list(r.two_sigma.modes) == expected["two_sigma"]["modes"]
    assert r.penalty == expected["two_sigma"]["penalty_weight"]
    assert (r.dip, r.dip_pvalue) == (expected["dip_test"]["statistic"], expected["dip_test"]["p_value"])
    shown = ("<= 0.0001" if expected["dip_test"]["p_value_bound"] else f"= {r.dip_pvalue:.4g}")
    assert f"Hartigan's dip test: D = {r.dip:.5g}, p-value {shown} " in str(r)
    # The label is the JSON's source; without one it is "sample".
    if sample == "normal (LR = 0)":
        assert varnholt.unimodality_test(x, bootstrap=19).to_dict()["source"] == "sample"


def test_lr_zero_gives_p_one_without_replicates(lib):
    calls = []
    # gof_bootstrap=0: the goodness of fit the engine runs by default at LR = 0 left out.
    r = varnholt.unimodality_test(SAMPLES["normal (LR = 0)"](), bootstrap=19, gof_bootstrap=0,
                                  progress=lambda d, t: calls.append(d))
    assert (r.statistic, r.pvalue, r.exceedances, r.replicates) == (0.0, 1.0, 0, 0)  # none computed, none exceeding
    assert np.isnan(r.null_distribution).all() and calls == []
    assert "LR = 0, p-value = 1 (every LR* >= 0: no replicate was needed)" in str(r)


# ---- the bootstrap: threads, chunks, null distribution, progress ---------------

def test_threads_do_not_change_the_bits(lib):
    x = two_groups(seed=1, shift=2.0)  # LR > 0 with p near 0.4: replicates on both sides of LR
    one = varnholt.unimodality_test(x, bootstrap=300, threads=1)
    four = varnholt.unimodality_test(x, bootstrap=300, threads=4)
    assert four.to_dict() == one.to_dict()
    assert np.array_equal(four.null_distribution, one.null_distribution)
    # p from the replicates as the docstring defines it.
    lr_star = one.null_distribution
    assert not np.isnan(lr_star).any() and (lr_star >= 0).all()
    assert 0 < one.exceedances == int((lr_star >= one.statistic).sum()) < 300
    assert one.pvalue == (1 + one.exceedances) / 301
    assert not lr_star.flags.writeable


def test_progress_callable_and_bar(lib, capsys):
    x = two_groups()
    calls = []
    varnholt.unimodality_test(x, bootstrap=120, threads=2, progress=lambda d, t: calls.append((d, t)))
    done = [d for d, _ in calls]
    assert calls[0] == (0, 120) and calls[-1] == (120, 120)
    assert all(t == 120 for _, t in calls) and done == sorted(set(done))
    varnholt.unimodality_test(x, bootstrap=40, progress=True)
    err = capsys.readouterr().err
    assert "bootstrap [" in err and err.rstrip().endswith("] 40/40")
    varnholt.unimodality_test(x, bootstrap=0, progress=True)
    assert capsys.readouterr().err == ""  # nothing to report without replicates


def test_progress_default_draws_in_interactive_sessions_only_when_slow(lib, capsys, monkeypatch):
    from varnholt import _unimodality
    x = two_groups()
    # Not interactive (pytest captures standard error): nothing, however slow.
    monkeypatch.setattr(_unimodality, "AUTO_BAR_SECONDS", 0.0)
    varnholt.unimodality_test(x, bootstrap=40)
    assert capsys.readouterr().err == ""
    # A notebook's kernel counts as interactive.
    assert not _unimodality._interactive()
    monkeypatch.setitem(sys.modules, "ipykernel", type(sys)("ipykernel"))
    assert _unimodality._interactive()
    monkeypatch.delitem(sys.modules, "ipykernel")
    # At a terminal or in a notebook: the bar of a stage past the delay ...
    monkeypatch.setattr(_unimodality, "_interactive", lambda: True)
    varnholt.unimodality_test(x, bootstrap=40)
    assert capsys.readouterr().err.rstrip().endswith("] 40/40")
    varnholt.screen({"a": x, "b": x + 1.0}, bootstrap=19)
    assert "screen [" in capsys.readouterr().err
    # ... and nothing for a stage that ends before it.
    monkeypatch.setattr(_unimodality, "AUTO_BAR_SECONDS", 1e9)
    varnholt.unimodality_test(x, bootstrap=40)
    varnholt.screen({"a": x, "b": x + 1.0}, bootstrap=19)
    assert capsys.readouterr().err == ""


# ---- inputs -----------------------------------------------------------------

# Quarters: exact in float32 and in every integer dtype scaled back.
QUARTERS = np.random.default_rng(2).integers(0, 40, 80) / 4.0
QUARTERS[:30] += 6


@pytest.mark.parametrize("make", [
    pytest.param(lambda q: q.tolist(), id="list"),
    pytest.param(lambda q: tuple(q.tolist()), id="tuple"),
    pytest.param(lambda q: q.astype(np.float32), id="float32"),
    pytest.param(lambda q: q.astype(">f8"), id="big-endian float64"),
    pytest.param(lambda q: np.repeat(q, 2)[::2], id="strided view"),
    pytest.param(lambda q: q.astype(np.longdouble), id="long double"),
    pytest.param(lambda q: np.array(q.tolist(), dtype=object), id="object array of floats"),
    pytest.param(lambda q: [int(v) if v == int(v) else float(v) for v in q], id="ints and floats"),
    pytest.param(lambda q: __import__("pandas").Series(q, index=np.arange(len(q)) * 3), id="Series"),
    pytest.param(lambda q: __import__("pandas").Series(q, dtype="Float64"), id="Series Float64"),
])
def test_every_real_input_is_the_same_sample(lib, make):
    expected = varnholt.unimodality_test(QUARTERS, bootstrap=19).to_dict()
    given = make(QUARTERS.copy())
    assert varnholt.unimodality_test(given, bootstrap=19).to_dict() == expected


def test_integer_dtypes_are_converted(lib):
    ints = np.random.default_rng(4).integers(0, 50, 100)
    ints[:40] += 60  # within int8
    expected = varnholt.unimodality_test(ints.astype(float), bootstrap=9).to_dict()
    for dtype in (np.int8, np.uint8, np.int32, np.uint64):
        assert varnholt.unimodality_test(ints.astype(dtype), bootstrap=9).to_dict() == expected


def test_the_callers_array_is_neither_changed_nor_kept(lib):
    x = two_groups()
    keep = x.copy()
    r = varnholt.unimodality_test(x, bootstrap=0)
    assert np.array_equal(x, keep) and x.flags.writeable
    x[:] = 0.0  # the result holds its own copy
    assert r._x.max() == keep.max()


def test_nan_policy(lib):
    x = two_groups()
    with_nan = np.insert(x, [3, 3, 100], np.nan)
    with pytest.raises(ValueError, match=r"x holds 3 NaN values, the first at index 3; .*nan_policy='omit'"):
        varnholt.unimodality_test(with_nan, bootstrap=0)
    omitted = varnholt.unimodality_test(with_nan, bootstrap=29, nan_policy="omit")
    assert omitted.n == len(x)
    assert omitted.to_dict() == varnholt.unimodality_test(x, bootstrap=29).to_dict()
    pd = pytest.importorskip("pandas")
    series = pd.Series(with_nan).astype("Float64")
    series[5] = pd.NA
    assert varnholt.unimodality_test(series, bootstrap=0, nan_policy="omit").n == len(x) - 1
    # Every container of missing values meets nan_policy alike: None in a
    # list, pd.NA in a bare pandas array and in an object array.
    with_none = list(x[:3]) + [None] + list(x[3:])
    missing = [with_none, np.array(with_none, dtype=object), pd.array(with_none, dtype="Float64"),
               np.array(list(x[:3]) + [pd.NA] + list(x[3:]), dtype=object), pd.array(list(x), dtype="Float64")]
    for m in missing[:4]:
        with pytest.raises(ValueError, match=r"x holds 1 NaN value, the first at index 3"):
            varnholt.unimodality_test(m, bootstrap=0)
    expected = varnholt.unimodality_test(x, bootstrap=0).to_dict()
    for m in missing:
        assert varnholt.unimodality_test(m, bootstrap=0, nan_policy="omit").to_dict() == expected


def test_pandas_is_not_imported(lib):
    code = ("import sys, numpy as np, varnholt\n"
            f"varnholt.unimodality_test(np.loadtxt({FAITHFUL!r}, comments='#'), bootstrap=9)\n"
            "print('pandas' in sys.modules, 'matplotlib' in sys.modules)")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                       env={**os.environ, "PYTHONPATH": PACKAGE_PARENT})
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["False", "False"]


X = two_groups(n=40).tolist()


@pytest.mark.parametrize("x,kw,error,message", [
    # the sample
    ("1 2 3 4 5", {}, TypeError, r"x must be real numbers, not str"),
    ([str(v) for v in X], {}, TypeError, r"not strings"),
    (np.array(X) + 1j, {}, TypeError, r"not complex numbers \(dtype complex128\)"),
    (np.array(X) > 0, {}, TypeError, r"not booleans"),
    (X[:10] + [True], {}, TypeError, r"element 10 is a bool"),
    (np.array(X + [None], dtype=object), {}, ValueError, r"x holds 1 NaN value, the first at index 40"),
    (np.array(X + ["1"], dtype=object), {}, TypeError, r"element 40 is str"),
    (np.array(X + ["7"], dtype=object), {}, TypeError, r"element 40 is str"),
    (np.ma.masked_greater(X, 1.0), {}, TypeError, r"masked array"),
    ({"a": 1.0}, {}, TypeError, r"not dict"),
    (None, {}, TypeError, r"not dtype object|NoneType"),
    (np.array(X).reshape(-1, 1), {}, ValueError, r"one-dimensional, not of shape \(40, 1\)"),
    (np.array(X).reshape(8, 5), {}, ValueError, r"one-dimensional, not of shape \(8, 5\)"),
    (3.5, {}, ValueError, r"not a single number"),
    ([[1.0, 2.0], [3.0]], {}, ValueError, r"flat sequence"),
    (X[:7] + [np.inf, 1.0, -np.inf], {}, ValueError, r"x holds 2 infinite values, the first at index 7"),
    (X[:7] + [np.inf], dict(nan_policy="omit"), ValueError, r"infinite"),
    # beyond float64's range: infinite once converted
    (np.array([np.longdouble("1e400")] + X, dtype=np.longdouble), {}, ValueError,
     r"x holds 1 infinite value, the first at index 0" if np.finfo(np.longdouble).max > 1e400 else r"infinite"),
    ([], {}, ValueError, r"no values"),
    ([1.0, 2.0, np.nan, 3.0, 4.0, np.nan], dict(nan_policy="omit"), ValueError, r"only 4 values.*at least 5"),
    ([2.5] * 9, {}, ValueError, r"all values are equal"),
    # the options
    (X, dict(bootstrap=-1), ValueError, r"bootstrap = -1: must be from 0 to 10000000"),
    (X, dict(bootstrap=10_000_001), ValueError, r"bootstrap = 10000001"),
    (X, dict(bootstrap=99.0), TypeError, r"bootstrap must be an integer, not float"),
    (X, dict(bootstrap=True), TypeError, r"bootstrap must be an integer, not a bool"),
    (X, dict(seed=-1), ValueError, r"seed = -1: must be from 0 to 18446744073709551615"),
    (X, dict(seed=2**64), ValueError, r"seed = 18446744073709551616"),
    (X, dict(seed=1.0), TypeError, r"seed must be an integer, not float"),
    (X, dict(seed=np.bool_(True)), TypeError, r"not a bool"),
    (X, dict(seed="1990"), TypeError, r"not str"),
    (X, dict(threads=0), ValueError, r"threads = 0: must be from 1 to 4096"),
    (X, dict(threads=4097), ValueError, r"threads = 4097"),
    (X, dict(threads=2.0), TypeError, r"threads must be an integer"),
    (X, dict(penalty=0.0), ValueError, r"penalty = 0.0: .*positive finite"),
    (X, dict(penalty=-1), ValueError, r"penalty = -1.0"),
    (X, dict(penalty=float("nan")), ValueError, r"penalty = nan"),
    (X, dict(penalty=float("inf")), ValueError, r"penalty = inf"),
    (X, dict(penalty="0.1"), TypeError, r"penalty must be a real number or None, not str"),
    (X, dict(penalty=True), TypeError, r"not bool"),
    (X, dict(nan_policy="propagate"), ValueError, r"'raise' or 'omit', not 'propagate'"),
    (X, dict(nan_policy=None), ValueError, r"'raise' or 'omit', not None"),
    (X, dict(model="bimodal"), ValueError, r"unknown model 'bimodal' \(the models are equal"),
    (X, dict(model=1), TypeError, r"model must be a str"),
    (X, dict(label="a\0b"), ValueError, r"label must not contain a NUL"),
    (X, dict(label=b"x"), TypeError, r"label must be a str, not bytes"),
    (X, dict(progress="yes"), TypeError, r"progress must be a bool, a callable or None, not str"),
])
def test_bad_input_is_a_clear_error(lib, x, kw, error, message):
    with pytest.raises(error, match=message):
        varnholt.unimodality_test(x, **kw)


def test_options_at_their_bounds_are_taken(lib):
    x = two_groups(n=60)
    r = varnholt.unimodality_test(x, bootstrap=np.int16(3), seed=np.uint64(2**64 - 1), threads=np.int8(1),
                                  penalty=np.float32(0.5))
    assert (r.bootstrap, r.seed, r.penalty) == (3, 2**64 - 1, 0.5)
    assert r.to_dict()["two_sigma"]["penalty_weight"] == 0.5
    assert varnholt.unimodality_test(x, bootstrap=0, seed=0).seed == 0


# ---- the result -----------------------------------------------------------------

def test_result_reads_like_scipys(faithful_result):
    r = faithful_result
    statistic, pvalue = r
    assert (statistic, pvalue) == (r[0], r[1]) == (r.statistic, r.pvalue) and len(r) == 2
    assert repr(r) == f"UnimodalityTestResult(statistic={r.statistic!r}, pvalue=0.001)"
    text = str(r)
    assert "LR = 154.43, p-value = 0.001" in text and "0 of 999 replicates" in text
    assert r.conclusion in text.splitlines() and r.conclusion.startswith("Two modes")
    assert text.splitlines()[-1] == r.goodness_of_fit.warning  # the note on the model comes last
    with pytest.raises(AttributeError):
        r.statistic = 0.0  # frozen
    d = r.to_dict()
    d["lr"] = 0
    assert r.to_dict()["lr"] == r.statistic  # a new dict each time
    # One name for one quantity in the result and its dict; the JSON's first
    # names stay readable.
    d = r.to_dict()
    for name, first in (("statistic", "lr"), ("pvalue", "p_value"), ("p_method", "p_value_method"),
                        ("replicates", "replicates_used")):
        assert d[name] == d[first] == getattr(r, name), name
    assert type(r).__module__ == "varnholt" and type(r.unimodal).__name__ == "MixtureFit"


def test_printing_the_faithful_result_from_the_command_line(lib, cli, module_path):
    code = ('import numpy as np, varnholt; x = np.loadtxt("data/faithful-eruptions.txt", comments="#"); '
            'print(varnholt.unimodality_test(x))')
    r = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True, text=True, timeout=60,
                       env={**os.environ, "PYTHONPATH": PACKAGE_PARENT, "VARNHOLT_LIB": module_path})
    assert r.returncode == 0, r.stderr
    lr = run_cli(cli, FAITHFUL, "--bootstrap", 0)["lr"]  # engine.statistics ties it to tests/reference
    assert f"LR = {lr:.2f}, p-value = 0.001" in r.stdout


def test_plot(faithful_result):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots()
    try:
        r = faithful_result
        assert faithful_result.plot(ax) is ax
        assert len(ax.lines) == 3
        labels = [line.get_label() for line in ax.lines]
        assert labels == ["unrestricted", "unimodal (below)", "two sigmas"]
        assert {t.get_text() for t in ax.get_legend().get_texts()} == {*labels, "sample, n = 272"}
        assert "LR = 154.43" in ax.get_title() and "p = 0.001" in ax.get_title()
        # Each density integrates to about 1 over the drawn range, and each
        # fit's modes are marked where the curve has its maxima.
        for line, f in zip(ax.lines, (r.unrestricted, r.unimodal, r.two_sigma)):
            gx, gy = line.get_data()
            assert np.trapz(gy, gx) == pytest.approx(1, abs=0.01)
        marks = [c.get_offsets() for c in ax.collections if len(c.get_offsets()) in (1, 2)]
        assert [tuple(m[:, 0]) for m in marks] == [r.unrestricted.modes, r.unimodal.modes, r.two_sigma.modes]
        heights = sum(p.get_height() * p.get_width() for p in ax.patches)
        assert heights == pytest.approx(1.0)  # the histogram is a density
    finally:
        plt.close(fig)


def test_plot_of_the_default_model_and_of_a_narrow_component(lib):
    # Under the default model the unrestricted fit is the two-sigma fit: one
    # curve. A component of sd 0.005 peaks near 17; the y-axis stays at the
    # histogram's scale (its highest bar times at most 2.5).
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    rng = np.random.default_rng(4)
    x = np.concatenate([rng.normal(0, 1, 3000), rng.normal(4, 0.005, 2000)])
    r = varnholt.unimodality_test(x, bootstrap=0)
    params = lambda f: (f.p, f.mu1, f.mu2, f.sigma1, f.sigma2)  # noqa: E731
    assert params(r.unrestricted) == params(r.two_sigma)
    assert float(r.unrestricted.pdf(max(r.unrestricted.modes))) > 10
    fig, ax = plt.subplots()
    try:
        r.plot(ax)
        assert [line.get_label() for line in ax.lines] == ["unrestricted = two sigmas",
                                                            f"unimodal ({r.unimodal.family})"]
        tallest = max(p.get_height() for p in ax.patches)
        assert tallest < ax.get_ylim()[1] <= 2.65 * tallest
    finally:
        plt.close(fig)


def test_docstring_examples_run(lib):
    for mod in (_unimodality,):
        failed, attempted = doctest.testmod(mod, optionflags=doctest.ELLIPSIS)
        assert attempted > 0 and failed == 0


# ---- the GIL and Ctrl-C -------------------------------------------------------

def test_other_threads_run_while_the_engine_works(lib):
    x = two_groups(n=1000)
    stamps, stop = [], threading.Event()

    def count():
        while not stop.is_set():
            stamps.append(time.perf_counter())
            for _ in range(1000):
                pass

    t = threading.Thread(target=count)
    t.start()
    t0 = time.perf_counter()
    try:
        varnholt.unimodality_test(x, bootstrap=3000, threads=1)  # about 2 s on the development machine
    finally:
        stop.set()
        t.join()
    elapsed = time.perf_counter() - t0
    # Long enough to have held the GIL for a while: five times the longest
    # stop allowed below, on a machine several times as fast.
    assert elapsed > 0.4
    during = np.array([s for s in stamps if t0 <= s <= t0 + elapsed])
    # Held, the GIL would stop the counter for the whole engine call (the
    # stage runs as one call on a worker thread); released, it is never
    # stopped for long.
    assert len(during) > 100 and np.diff(during).max() < 0.08


def test_tests_on_several_python_threads_at_once_agree(lib):
    x = two_groups(seed=1, shift=2.0)
    alone = varnholt.unimodality_test(x, bootstrap=150, threads=2).to_dict()
    results = [None] * 4

    def run(i):
        results[i] = varnholt.unimodality_test(x, bootstrap=150, threads=2).to_dict()

    workers = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert all(r == alone for r in results)


@pytest.mark.parametrize("stage,after,printed", [
    # The test's replicates, then the goodness of fit's: each stopped within its one engine call.
    ("bootstrap=5_000_000", "unimodality_test(x, bootstrap=99).pvalue", "0.01"),
    ("bootstrap=0, gof_bootstrap=5_000_000",
     "unimodality_test(x, bootstrap=0, gof_bootstrap=9).goodness_of_fit.bootstrap", "9"),
])
def test_ctrl_c_stops_the_replicates_and_the_process_goes_on(module_path, stage, after, printed):
    child = textwrap.dedent(f"""
        import sys, time, numpy as np, varnholt
        x = np.loadtxt({FAITHFUL!r}, comments="#")
        def started(done, total):
            if done == 0:
                print("started", flush=True)
        try:
            varnholt.unimodality_test(x, {stage}, progress=started)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        # The interpreter and the engine carry on.
        print(varnholt.{after}, flush=True)
    """)
    out, took = interrupt_child(child, module_path)
    assert out.split() == ["interrupted", printed]
    assert took < 2.0


def test_ctrl_c_stops_the_data_fits_of_a_large_sample(module_path):
    # 400,000 values on one thread, common sigma: tens of seconds of data
    # fits (the two-sigma ones start on a subsample and take a fraction of a
    # second on an idle machine, too short to be interrupted reliably). Their
    # own bar (progress=True, drawn here after 0.1 s) shows that they report
    # as they run; the signal comes half a second in, during the fits.
    child = textwrap.dedent("""
        import io, sys, numpy as np, varnholt
        from varnholt import _unimodality
        _unimodality.FIT_BAR_SECONDS = 0.1
        rng = np.random.default_rng(3)
        x = np.concatenate([rng.normal(0, 1, 260_000), rng.normal(2.2, 1, 140_000)])
        sys.stderr = io.StringIO()
        print("started", flush=True)
        try:
            varnholt.unimodality_test(x, model="equal", bootstrap=0, threads=1, progress=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        bar = sys.stderr.getvalue()
        sys.stderr = sys.__stderr__
        print("bar" if "data fits [" in bar and "searches" in bar else "no-bar", flush=True)
        # The interpreter and the engine carry on.
        print(varnholt.unimodality_test(x[:300], bootstrap=19).n, flush=True)
    """)
    out, took = interrupt_child(child, module_path)
    assert out.split() == ["interrupted", "bar", "300"]
    assert took < 2.0


# ---- the engine's place and failures ------------------------------------------

ENGINE = "libvarnholt-fit.so.1"


def test_engine_is_found_next_to_a_module_the_package_found_only(module_path, tmp_path):
    # A copy of the package with its module and engine beside it (a wheel's
    # layout): the engine next to the module. A module named by VARNHOLT_LIB
    # with a file of the engine's name beside it: that file is not loaded
    # (it is not an engine at all here), the loader's engine is.
    site = tmp_path / "site"
    shutil.copytree(os.path.dirname(varnholt.__file__), site / "varnholt",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    engine = os.path.join(os.path.dirname(module_path), ENGINE)
    shutil.copy(module_path, site / "varnholt" / "libvarnholt.so.1")
    shutil.copy(engine, site / "varnholt" / ENGINE)
    code = ("import varnholt; from varnholt import _engine_ctypes as e; m = varnholt.library(); "
            "g = e.engine_for(m.path); print(m.source, g.source, g.path, sep='|')")
    base = {k: v for k, v in os.environ.items() if k not in ("VARNHOLT_LIB", "VARNHOLT_ENGINE", "LD_LIBRARY_PATH")}
    r = subprocess.run([sys.executable, "-c", code], env={**base, "PYTHONPATH": str(site)}, capture_output=True,
                       text=True, timeout=60)
    assert r.stdout.strip() == f"next to the package|next to the module|{site / 'varnholt' / ENGINE}", r.stderr

    alone = tmp_path / "alone"
    alone.mkdir()
    shutil.copy(module_path, alone / "libvarnholt.so.1")
    (alone / ENGINE).write_text("not a shared object: loading it would fail")
    lib_dir = tmp_path / "lib"
    lib_dir.mkdir()
    loaders = shutil.copy(engine, lib_dir / ENGINE)
    r = subprocess.run([sys.executable, "-c", code + "; print(varnholt.unimodality_test("
                        "[1., 2, 2.5, 3, 7, 8, 8.5, 9, 9.5, 4], bootstrap=0).n)"],
                       env={**base, "PYTHONPATH": PACKAGE_PARENT, "VARNHOLT_LIB": str(alone / "libvarnholt.so.1"),
                            "LD_LIBRARY_PATH": str(lib_dir)}, capture_output=True, text=True, timeout=60)
    assert r.stdout.splitlines() == [f"environment variable VARNHOLT_LIB|the loader's path|{os.path.realpath(loaders)}",
                                "10"], r.stderr


def test_an_engine_of_another_soname_is_refused_before_it_runs(module_path, tmp_path, monkeypatch):
    # Its constructor would write a file at load; the file must not appear.
    cc = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if not cc:
        pytest.skip("no C compiler")
    marker = tmp_path / "ran"
    src = tmp_path / "other.c"
    src.write_text('#include <stdio.h>\n__attribute__((constructor)) static void at_load(void) {\n'
                   f'  FILE *f = fopen("{marker}", "w"); if (f) fclose(f);\n}}\n'
                   'const char *vhf_version(void) { return "2.0.0"; }\n')
    for soname, message in [("libvarnholt-fit.so.2", r"is engine major version 2 \(libvarnholt-fit\.so\.2\); "
                                                      r"this package needs 1\.\d+ .*\(not loaded\)"),
                            ("libother.so.1", r"is not the analysis engine: its SONAME is libother\.so\.1")]:
        so = tmp_path / soname
        subprocess.run([cc, "-shared", "-fPIC", f"-Wl,-soname,{soname}", "-o", str(so), str(src)], check=True)
        monkeypatch.setenv("VARNHOLT_ENGINE", str(so))
        with pytest.raises(varnholt.LibraryNotFoundError, match=message):
            _engine_ctypes.find_engine(module_path)
        assert not marker.exists()


def test_engine_from_the_environment_and_its_errors(lib, module_path, tmp_path, monkeypatch):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    copy = shutil.copy(os.path.join(os.path.dirname(module_path), ENGINE), elsewhere / ENGINE)
    monkeypatch.setenv("VARNHOLT_ENGINE", str(copy))
    e = _engine_ctypes.engine_for(module_path)
    assert (e.path, e.source) == (str(copy), "environment variable VARNHOLT_ENGINE")
    # The engine alone in its directory still uses the package's module.
    assert varnholt.unimodality_test(two_groups(), bootstrap=9).n == 300
    for given, message in [
        (tmp_path / "nowhere.so", r"no engine at .*nowhere\.so.*VARNHOLT_ENGINE"),
        (module_path, r"is not the analysis engine: its SONAME is libvarnholt\.so\.1, not libvarnholt-fit"),
    ]:
        monkeypatch.setenv("VARNHOLT_ENGINE", str(given))
        with pytest.raises(varnholt.LibraryNotFoundError, match=message):
            varnholt.unimodality_test(two_groups(), bootstrap=0)


def run_in_copy(module_path, tmp_path, code, **env):
    """code in a fresh interpreter whose module sits alone in a directory."""
    alone = tmp_path / "alone"
    alone.mkdir(exist_ok=True)
    module = shutil.copy(module_path, alone / "libvarnholt.so.1")
    base = {k: v for k, v in os.environ.items() if k not in ("VARNHOLT_ENGINE", "LD_LIBRARY_PATH")}
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                          env={**base, "PYTHONPATH": PACKAGE_PARENT, "VARNHOLT_LIB": str(module), **env})


def test_engine_from_the_loaders_path_or_a_clear_error(module_path, tmp_path):
    code = textwrap.dedent("""
        import numpy as np, varnholt
        from varnholt import _engine_ctypes
        x = np.random.default_rng(3).normal(size=100); x[:40] += 4
        try:
            r = varnholt.unimodality_test(x, bootstrap=9)
            e = _engine_ctypes.engine_for(varnholt.library().path)
            print(e.source, e.path, r.n, sep="|")
        except varnholt.LibraryNotFoundError as err:
            print("error", err, sep="|")
    """)
    lib_dir = tmp_path / "lib"
    lib_dir.mkdir()
    engine = shutil.copy(os.path.join(os.path.dirname(module_path), ENGINE), lib_dir / ENGINE)
    r = run_in_copy(module_path, tmp_path, code, LD_LIBRARY_PATH=str(lib_dir))
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == f"the loader's path|{os.path.realpath(engine)}|100"
    if subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True, text=True).stdout.count(ENGINE):
        pytest.skip("an engine is installed on this machine")
    r = run_in_copy(module_path, tmp_path, code)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("error|varnholt: the analysis engine libvarnholt-fit.so.1 was not found")
    assert "VARNHOLT_ENGINE" in r.stdout


def test_engine_statuses_become_exceptions(lib, module_path, tmp_path):
    engine = _engine_ctypes.engine_for(module_path)
    with _engine_ctypes.Analysis(engine) as an:
        with pytest.raises(varnholt.EngineError, match=r"not been fitted yet.*status 4, state") as info:
            an.run_replicates(0, 1)
        assert info.value.status == _engine_ctypes.ERR_STATE and isinstance(info.value, RuntimeError)
        an.set_sample(two_groups())
        an.set_module(str(tmp_path / "no-module.so"))
        with pytest.raises(varnholt.LibraryNotFoundError, match=r"cannot load the varnholt module"):
            an.fit()
        an.set_module(module_path)
        an.fit()
        with pytest.raises(ValueError, match=r"replicate range \[5, 2000\) is not within \[0, 999\)"):
            an.run_replicates(5, 2000)


# ---- the layout of the engine's structs ---------------------------------------

def test_structs_match_the_c_compilers_layout(tmp_path):
    cc = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if not cc:
        pytest.skip("no C compiler")
    lines = []
    structs = (("vhf_fit_info", _engine_ctypes.FitInfo), ("vhf_summary", _engine_ctypes.Summary),
               ("vhf_p_value_info", _engine_ctypes.PValueInfo), ("vhf_gof", _engine_ctypes.Gof),
               ("vhf_screen_row", _engine_ctypes.ScreenRow))
    for cname, cls in structs:
        lines.append(f'printf("{cname} size %zu\\n", sizeof({cname}));')
        for name, _ in cls._fields_:
            lines.append(f'printf("{cname} {name} %zu %zu\\n", offsetof({cname}, {name}), '
                         f'sizeof((({cname} *)0)->{name}));')
    src = tmp_path / "layout.c"
    src.write_text("#include <stddef.h>\n#include <stdio.h>\n#include \"varnholt_fit.h\"\n"
                   "int main(void) {\n" + "\n".join(lines) + "\nreturn 0;\n}\n")
    exe = tmp_path / "layout"
    subprocess.run([cc, "-std=c99", "-I", os.path.join(ROOT, "include"), str(src), "-o", str(exe)],
                   check=True, capture_output=True)
    got = subprocess.run([str(exe)], check=True, capture_output=True, text=True).stdout.splitlines()
    expected = []
    for cname, cls in structs:
        expected.append(f"{cname} size {ctypes.sizeof(cls)}")
        for name, _ in cls._fields_:
            f = getattr(cls, name)
            expected.append(f"{cname} {name} {f.offset} {f.size}")
    assert got == expected


# ---- the package's names ----------------------------------------------------

def test_the_package_shows_only_its_public_names():
    public = [n for n in dir(varnholt) if not n.startswith("_")]
    assert sorted(public) == sorted(varnholt.__all__)
    assert all(hasattr(varnholt, n) for n in varnholt.__all__)
    for name in ("np", "os", "sys", "ctypes", "glob", "threading", "namedtuple", "INT_MAX"):
        assert not hasattr(varnholt, name)
    assert {"unimodality_test", "UnimodalityTestResult", "MixtureFit", "EngineError",
            "Library", "load", "Fit", "LibraryNotFoundError"} <= set(varnholt.__all__)


def test_asymptotic_p_value_is_half_a_chi2_tail(lib):
    """The boundary limit 1/2 chi2(0) + 1/2 chi2(1): p = P(chi2_1 >= LR) / 2,
    from SciPy here; no replicate is run; p = 1 at LR = 0."""
    scipy_stats = pytest.importorskip("scipy.stats")
    r = varnholt.unimodality_test(two_groups(), p_method="asymptotic", bootstrap=999)
    assert r.statistic > 0 and r.bootstrap == 0
    assert r.pvalue == pytest.approx(0.5 * scipy_stats.chi2.sf(r.statistic, 1), rel=1e-12)
    assert r.to_dict()["p_value_method"] == "asymptotic"
    flat = varnholt.unimodality_test(SAMPLES["normal (LR = 0)"](), p_method="asymptotic")
    assert flat.statistic == 0 and flat.pvalue == 1
    with pytest.raises(ValueError, match="p_method must be"):
        varnholt.unimodality_test(two_groups(), p_method="chi2")


def test_p_value_is_the_old_name_of_p_method_and_warns(lib):
    new = varnholt.unimodality_test(two_groups(), p_method="asymptotic")
    with pytest.warns(DeprecationWarning, match="p_value= is deprecated.*p_method="):
        old = varnholt.unimodality_test(two_groups(), p_value="asymptotic")
    assert old.to_dict() == new.to_dict()
    with pytest.warns(DeprecationWarning), pytest.raises(ValueError, match="p_value must be"):
        varnholt.unimodality_test(two_groups(), p_value="chi2")
    with pytest.raises(TypeError, match="one option"):
        varnholt.unimodality_test(two_groups(), p_method="bootstrap", p_value="bootstrap")


def test_defaults_and_bounds_are_the_engines(lib, module_path):
    """The signatures' defaults and the bounds the arguments are checked
    against are those the engine publishes."""
    import inspect
    engine = _engine_ctypes.engine_for(module_path)
    test = inspect.signature(varnholt.unimodality_test).parameters
    # None leaves B and the seed to the engine, whose defaults the result shows.
    assert test["bootstrap"].default is None and test["seed"].default is None
    assert inspect.signature(varnholt.screen).parameters["seed"].default is None
    assert inspect.signature(varnholt.screen).parameters["bootstrap"].default is None
    d = varnholt.unimodality_test(two_groups(), threads=2)
    assert (d.bootstrap, d.seed) == (engine.limit(_engine_ctypes.LIMIT_DEFAULT_BOOTSTRAP),
                                     engine.limit(_engine_ctypes.LIMIT_DEFAULT_SEED))
    # None leaves the goodness of fit to the engine too: none with LR > 0,
    # its own count where the fit is unimodal (LR = 0); 0 means none.
    assert test["gof_bootstrap"].default is None
    assert d.goodness_of_fit.bootstrap == engine.limit(_engine_ctypes.LIMIT_DEFAULT_GOF_BOOTSTRAP)
    flat = np.random.default_rng(5).normal(size=300)
    one = varnholt.unimodality_test(flat, threads=2)
    assert one.statistic == 0 and np.isfinite(one.goodness_of_fit.pvalue)
    assert one.goodness_of_fit.bootstrap == engine.limit(_engine_ctypes.LIMIT_DEFAULT_GOF_LR_ZERO)
    assert len(one.goodness_of_fit.null_distribution) == one.goodness_of_fit.bootstrap
    assert varnholt.unimodality_test(flat, threads=2, gof_bootstrap=0).goodness_of_fit.bootstrap == 0
    most = engine.limit(_engine_ctypes.LIMIT_MAX_REPLICATES)
    threads = engine.limit(_engine_ctypes.LIMIT_MAX_THREADS)
    for kw, message in [(dict(bootstrap=most + 1), f"from 0 to {most}"),
                        (dict(gof_bootstrap=most + 1), f"from 0 to {most}"),
                        (dict(bootstrap="auto", bootstrap_cap=most + 1), f"from 1 to {most}"),
                        (dict(threads=threads + 1), f"from 1 to {threads}")]:
        with pytest.raises(ValueError, match=message):
            varnholt.unimodality_test(two_groups(), **kw)
    # The engine's default model and the names of its families.
    r = varnholt.unimodality_test(two_groups(), bootstrap=0)
    assert r.model == engine.default_model() == "unequal"
    assert engine.model_names() == ["equal", "unequal"]
    assert {r.unrestricted.family, r.unimodal.family} <= {engine.family_name(f) for f in range(6)}
    assert engine.family_name(6) == "unknown"


def test_an_engine_of_another_version_or_layout_is_refused(lib, module_path, monkeypatch):
    path = _engine_ctypes.engine_for(module_path).path
    monkeypatch.setattr(_engine_ctypes, "ENGINE_MAJOR", 2)
    with pytest.raises(varnholt.LibraryNotFoundError,
                       match=r"is engine version 1\.\d+\.\d+; this package needs 2\.0 or a later 2\.x"):
        _engine_ctypes._open(path, "a test")
    monkeypatch.setattr(_engine_ctypes, "ENGINE_MAJOR", 1)
    monkeypatch.setattr(_engine_ctypes, "ENGINE_MINOR", 99)
    with pytest.raises(varnholt.LibraryNotFoundError, match=r"needs 1\.99 or a later 1\.x"):
        _engine_ctypes._open(path, "a test")
    monkeypatch.setattr(_engine_ctypes, "ENGINE_MINOR", 0)

    class Short(ctypes.Structure):
        """struct vhf_gof, short of its last two fields."""
        _fields_ = _engine_ctypes.Gof._fields_[:-2]
    monkeypatch.setitem(_engine_ctypes.STRUCTS, 3, Short)
    with pytest.raises(varnholt.LibraryNotFoundError,
                       match=r"struct vhf_gof is 48 bytes, this package's mirror of it 40"):
        _engine_ctypes._open(path, "a test")
    monkeypatch.setitem(_engine_ctypes.STRUCTS, 3, _engine_ctypes.Gof)

    # The screen's row grows at its end: an engine row larger than the
    # package's mirror (an older package) is taken, a smaller one is not.
    class Older(ctypes.Structure):
        """struct vhf_screen_row, as a package that knows fewer fields."""
        _fields_ = _engine_ctypes.ScreenRow._fields_[:-2]
    monkeypatch.setitem(_engine_ctypes.STRUCTS, 4, Older)
    _engine_ctypes._open(path, "a test")

    class Newer(ctypes.Structure):
        """struct vhf_screen_row, with a field this engine lacks."""
        _fields_ = _engine_ctypes.ScreenRow._fields_ + [("later", ctypes.c_double)]
    monkeypatch.setitem(_engine_ctypes.STRUCTS, 4, Newer)
    with pytest.raises(varnholt.LibraryNotFoundError,
                       match=rf"struct vhf_screen_row is {ctypes.sizeof(_engine_ctypes.ScreenRow)} bytes, "
                             rf"this package's mirror of it {ctypes.sizeof(Newer)}"):
        _engine_ctypes._open(path, "a test")


def test_goodness_of_fit_replicates_are_its_null_distribution(lib):
    r = varnholt.unimodality_test(two_groups(), bootstrap=0, gof_bootstrap=19, seed=4)
    g = r.goodness_of_fit
    assert g.null_distribution.shape == (19,) and not g.null_distribution.flags.writeable
    assert np.all(np.isfinite(g.null_distribution)) and np.all(g.null_distribution > 0)
    assert g.exceedances == int(np.sum(g.null_distribution >= g.statistic))
    assert g.pvalue == (1 + g.exceedances) / 20
