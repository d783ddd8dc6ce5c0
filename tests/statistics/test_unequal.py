"""The test for two sigmas (--model unequal) and the goodness-of-fit check,
checked against the independent numpy model (tests/reference): mode counts
on fine grids, the penalised likelihood written out here, and small
simulations of the level (each with its Monte Carlo standard error)."""
import json
import math
import os
import shutil
import subprocess
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

from conftest import DATA, FIT, run_json, write
from mixture_ref import loglik, mixture_pdf

R = shutil.which("Rscript")
# The simulations check statistics, not memory or threads: a sanitizer build
# (VARNHOLT_SANITIZED), many times slower, leaves them to the plain build.
SIMULATION = pytest.mark.skipif(bool(os.environ.get("VARNHOLT_SANITIZED")),
                                reason="a simulation; run in the plain build")


def n_modes(p, mu1, mu2, s1, s2, points=20001):
    lo, hi = min(mu1 - 6 * s1, mu2 - 6 * s2), max(mu1 + 6 * s1, mu2 + 6 * s2)
    f = mixture_pdf(np.linspace(lo, hi, points), p, mu1, mu2, s1, s2)
    up = np.diff(f) > 0
    return int(np.sum(up[:-1] & ~up[1:]))


def penalised(x, a_n, p, mu1, mu2, s1, s2):
    S = float(np.mean((x - x.mean()) ** 2))
    ll = loglik(x, p, mu1, mu2, s1, s2)
    pen = lambda s: -a_n * (S / s**2 + math.log(s**2 / S))  # noqa: E731
    return ll + pen(s1) + pen(s2)


def two_mode_range(a, b, steps=4000):
    """The proportions q of N(0, 1) in q N(0, 1) + (1 - q) N(b, a^2) that
    give two modes, found by counting modes on a grid of q (no geometry)."""
    qs = np.linspace(0.0005, 0.9995, steps)
    two = [q for q in qs if n_modes(q, 0.0, b, 1.0, a, 8001) == 2]
    return (min(two), max(two)) if two else None


def fit_unequal(path, *extra):
    return run_json("--model", "unequal", "--gof-bootstrap", 0, *extra, path)


def draw(rng, n, p, mu1, mu2, s1, s2):
    first = rng.random(n) < p
    return np.where(first, rng.normal(mu1, s1, n), rng.normal(mu2, s2, n))


@pytest.fixture(scope="module")
def samples(tmp_path_factory):
    d = tmp_path_factory.mktemp("unequal")
    rng = np.random.default_rng(1313)
    # a = 0.6 with the means just past mu0(0.6) and the proportion on the
    # edge of the two-mode interval; a = 3 clearly bimodal; a = 0.25 skewed.
    edge = two_mode_range(0.6, 1.9)
    cases = {
        "faithful": np.loadtxt(DATA, comments="#"),
        "edge_a0.6": draw(rng, 300, edge[0], 0.0, 1.9, 1.0, 0.6),
        "bimodal_a3": draw(rng, 300, 0.5, 0.0, 9.0, 1.0, 3.0),
        "skewed_a0.25": draw(rng, 300, 0.7, 0.0, 1.2, 1.0, 0.25),
    }
    return {k: (write(d / f"{k}.txt", "\n".join(map(repr, v.tolist()))), v) for k, v in cases.items()}


@pytest.mark.parametrize("name", ["faithful", "edge_a0.6", "bimodal_a3", "skewed_a0.25"])
def test_restricted_fit_is_unimodal_and_no_unimodal_neighbour_beats_it(samples, name):
    path, x = samples[name]
    j = fit_unequal(path, "--bootstrap", 0)
    r, a_n = j["unimodal"], j["two_sigma"]["penalty_weight"]
    assert r["family"] in ("two_sigma_below", "two_sigma_above") and r["n_modes"] == 1
    fit = (r["p"], r["mu1"], r["mu2"], r["sigma1"], r["sigma2"])
    assert n_modes(*fit, points=400001) == 1
    best = penalised(x, a_n, *fit)
    assert best == pytest.approx(r["penalised_loglik"], abs=1e-8)
    # Random neighbours, kept only where a grid finds one mode: none is better.
    rng = np.random.default_rng(7)
    sd = float(np.std(x))
    gains = []
    for _ in range(600):
        p = min(max(fit[0] + rng.normal(0, 0.01), 1e-9), 1 - 1e-9)
        m1, m2 = fit[1] + rng.normal(0, 0.01 * sd), fit[2] + rng.normal(0, 0.01 * sd)
        s1, s2 = fit[3] * math.exp(rng.normal(0, 0.01)), fit[4] * math.exp(rng.normal(0, 0.01))
        if n_modes(p, m1, m2, s1, s2, 4001) == 1:
            gains.append(penalised(x, a_n, p, m1, m2, s1, s2) - best)
    assert len(gains) > 100 and max(gains) < 1e-6, max(gains)


def test_unequal_model_on_old_faithful_finds_two_modes():
    j = run_json("--model", "unequal", "--bootstrap", 199, "--gof-bootstrap", 0, "--example")
    assert j["model"] == "unequal"
    assert j["unrestricted"]["n_modes"] == 2 and j["unimodal"]["n_modes"] == 1
    assert "sigma1" in j["unrestricted"] and "sigma1" in j["unimodal"]
    assert j["lr"] > 100 and j["p_value"] == 1 / 200  # no replicate comes near
    assert j["conclusion"].startswith("Two modes")


def test_old_faithfuls_two_sigma_lr_is_the_independent_references():
    """The default model's LR on Old Faithful against a reference of its own
    (tests/reference/two_sigma_ref.py: penalised EM from many starts for all
    mixtures, a profile in p and Nelder-Mead for the unimodal ones, the same
    penalty). The engine's fits are at least as good: its unrestricted
    objective no lower than EM's, its unimodal one within what the
    reference's grid of the two-mode interval lets through (a bimodal
    mixture a hair inside the interval, counted unimodal, can score a few
    1e-6 higher)."""
    pytest.importorskip("scipy.optimize")
    from two_sigma_ref import two_sigma_lr
    x = np.loadtxt(DATA, comments="#")
    lr, top, uni = two_sigma_lr(x)
    j = run_json("--bootstrap", 0, DATA)
    assert j["model"] == "unequal"
    assert j["unrestricted"]["penalised_loglik"] >= top - 1e-9
    assert j["unimodal"]["penalised_loglik"] == pytest.approx(uni, abs=1e-5)
    assert j["unimodal"]["n_modes"] == 1
    assert j["lr"] == pytest.approx(lr, abs=2e-5)


def one_test(args):
    path, extra = args
    out = subprocess.run([FIT, "--json", "--threads", "1", *extra, path], capture_output=True,
                         text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


def many(tmp_path, xs, extra):
    paths = [write(tmp_path / f"s{i}.txt", "\n".join(map(repr, x.tolist()))) for i, x in enumerate(xs)]
    with ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        return list(pool.map(one_test, [(p, extra) for p in paths]))


@SIMULATION
def test_level_at_the_edge_of_the_two_mode_interval(tmp_path):
    # N samples of n = 100 from a unimodal two-sigma mixture with q at the
    # lower end of its two-mode interval (found on a grid, not by the engine),
    # each tested with B = 49. Rejections at 0.05: p <= 0.05.
    a, b, N = 0.5, 2.2, 160
    q = two_mode_range(a, b)[0]
    rng = np.random.default_rng(2024)
    xs = [draw(rng, 100, q, 0.0, b, 1.0, a) for _ in range(N)]
    res = many(tmp_path, xs, ["--model", "unequal", "--bootstrap", "49", "--gof-bootstrap", "0"])
    rate = np.mean([r["p_value"] <= 0.05 for r in res])
    se = math.sqrt(0.05 * 0.95 / N)  # Monte Carlo standard error at the nominal level: 0.017
    assert rate <= 0.05 + 2.5 * se, (rate, se)
    # A clearly bimodal two-sigma sample is rejected.
    bimodal = draw(np.random.default_rng(9), 150, 0.4, 0.0, 5.0, 1.0, 0.5)
    r = many(tmp_path, [bimodal], ["--model", "unequal", "--bootstrap", "99", "--gof-bootstrap", "0"])[0]
    assert r["p_value"] <= 0.05


@pytest.mark.skipif(R is None, reason="needs Rscript (MASS)")
def test_galaxies_are_flagged_as_poorly_fitted(tmp_path):
    f = tmp_path / "galaxies.txt"
    subprocess.run([R, "-e", f"write(MASS::galaxies / 1000, '{f}', ncolumns = 1)"], check=True,
                   capture_output=True, timeout=60)
    j = run_json("--bootstrap", 0, "--gof-bootstrap", 199, str(f))
    g = j["goodness_of_fit"]
    assert g["method"] == "Anderson-Darling" and g["p_value"] <= g["level"]
    assert g["warning"] and "two-component normal mixture" in g["warning"]
    assert "second mode" not in g["warning"]  # information about the model, not a verdict


@SIMULATION
def test_flag_rate_under_two_component_mixtures(tmp_path):
    # N samples of n = 100 from two-component mixtures (one unimodal, one
    # bimodal shape), each with G = 99 goodness-of-fit replicates: the flag
    # (p <= 0.01) must come at about its nominal rate 0.01 or less.
    N = 160
    rng = np.random.default_rng(77)
    xs = [draw(rng, 100, 0.35, 0.0, 2.8 if i % 2 else 1.0, 1.0, 0.8 if i % 2 else 1.3) for i in range(N)]
    res = many(tmp_path, xs, ["--bootstrap", "0", "--gof-bootstrap", "99"])
    rate = np.mean([r["goodness_of_fit"]["warning"] is not None for r in res])
    se = math.sqrt(0.01 * 0.99 / N)  # 0.0079
    assert rate <= 0.01 + 2.5 * se, (rate, se)
