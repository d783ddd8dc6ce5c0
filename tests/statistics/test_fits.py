"""The engine's fits and test through the command line, against independent
references: a plain EM and the penalised likelihood written out (the fits),
random searches of the neighbourhood (the unimodal fits), a fine grid of
each fitted density (the modes), the closed-form chi-square tail (the
asymptotic p-value); and the answer independent of the thread count."""
import json
import math
import re

import numpy as np
import pytest

from conftest import DATA, density, grid_extrema, run, run_json, write
from mixture_ref import best_em_common_sigma, em_common_sigma, loglik, p_bounds


# ---- the fits on the default sample ---------------------------------------

def test_unrestricted_fit_matches_independent_em(faithful, faithful_fit):
    best = best_em_common_sigma(faithful)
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


# ---- other samples ----------------------------------------------------------

def one_normal_sample(tmp_path, seed=20240607):
    x = np.random.default_rng(seed).normal(10.0, 2.0, 300)
    return write(tmp_path / "normal.txt", "\n".join(repr(float(v)) for v in x) + "\n"), x


# Normal samples of 300 whose unrestricted fit has one mode, and two: a
# normal sample's fit may well dip (by 29 % for the second seed, a density of
# our own), and the test must still find no evidence.
@pytest.mark.parametrize("seed,modes,reason", [(20240607, 1, "unimodal_fit"), (20240621, 2, "not_significant")])
def test_a_normal_sample_is_not_called_bimodal(tmp_path, seed, modes, reason):
    path, x = one_normal_sample(tmp_path, seed)
    f = run_json("--bootstrap", 199, "--seed", 3, path)
    u = f["unrestricted"]
    assert u["n_modes"] == modes
    assert f["p_value"] > 0.05 and f["verdict"] == "no evidence" and f["verdict_reason"] == reason
    assert f["conclusion"].startswith("No evidence of a second mode")
    if modes == 2:
        dip = 1 - density(u, u["antimodes"][0]) / min(density(u, m) for m in u["modes"])
        assert 0.2 < dip < 0.35 and f["lr"] < 1


# Large normal samples (numpy's default_rng(seed).normal) whose data fits
# cost thousands of evaluations: 10^5 seed 3 (a subsample's end on a lone
# value whose component drained away, 3,102 evaluations), seed 11 (a
# subsample's flat ridges, 635), 10^6 seed 17 (a second mode of 17 values
# that the test does not count, whose unimodal fit took 3,360). Each is no
# evidence at LR = 0 within a bound on its evaluations (exact on any
# machine), its unrestricted fit at least one normal's penalised
# log-likelihood in closed form, -n/2 (log(2 pi S) + 1) - 2 a_n.
@pytest.mark.parametrize("n,seed,most", [(10**5, 3, 400), (10**5, 11, 400), (10**6, 17, 1500)])
def test_large_normal_samples_fit_in_few_evaluations(tmp_path, n, seed, most):
    x = np.random.default_rng(seed).normal(size=n)
    path = write(tmp_path / "normal.txt", "\n".join(map(repr, map(float, x))) + "\n")
    r = run("--json", "--stats", path)
    assert r.returncode == 0, r.stderr
    f = json.loads(r.stdout)
    used = re.search(r"data fits [\d.]+ s, (\d+) evaluations", r.stderr)
    assert used and int(used.group(1)) <= most, r.stderr
    assert f["lr"] == 0 and f["verdict"] == "no evidence"
    one_normal = -n / 2 * (math.log(2 * math.pi * x.var()) + 1) - 2 / math.sqrt(n)
    u, m = f["unrestricted"], f["unimodal"]
    assert u["penalised_loglik"] >= one_normal - 1e-9 * abs(one_normal)
    assert m["n_modes"] == 1 and m["penalised_loglik"] <= u["penalised_loglik"]


def test_common_sigma_fits_a_heavy_tail_with_a_far_extreme(tmp_path):
    """A t4 sample of 10^4 values whose minimum, -72.2, is 45 sds out: under
    a common sigma of about one sd its density underflows to 0, so every
    start but one that reaches it has a log-likelihood of -inf. The fit is
    found, and is at least as good as a plain EM started with that value as
    a component of its own (the maximum; one wide normal is at -19369)."""
    x = np.random.default_rng(1077).standard_t(4, 10_000)
    assert x.min() < -72
    path = write(tmp_path / "t4.txt", "\n".join(map(repr, map(float, x))) + "\n")
    f = run_json("--model", "equal", "--bootstrap", 0, path)
    rest = np.sort(x)[1:]
    ref, _ = em_common_sigma(x, 1 / len(x), x.min(), rest.mean(), rest.std())
    assert math.isfinite(ref) and ref > -17800
    assert f["unrestricted"]["loglik"] >= ref - 1e-6
    assert f["unimodal"]["loglik"] <= f["unrestricted"]["loglik"] and math.isfinite(f["unimodal"]["loglik"])
    assert f["verdict"] == "no p-value"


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


# The rule is the engine's: searches of one stage run in parallel, the first
# best start wins ties, replicate i draws from stream (seed, i). One table of
# runs here; the hosts check only that they pass the count through.
THREAD_CASES = [
    # (name, options): the data fits and replicates of both models, the
    # goodness-of-fit replicates, and a screen (samples sharing the threads)
    ("two sigmas", ["--bootstrap", 199]),
    ("common sigma", ["--model", "equal", "--bootstrap", 199]),
    ("goodness of fit", ["--bootstrap", 19, "--gof-bootstrap", 39]),
]


@pytest.mark.parametrize("name,options", THREAD_CASES, ids=[c[0] for c in THREAD_CASES])
def test_same_json_for_any_thread_count(tmp_path, name, options):
    rng = np.random.default_rng(2)
    k = rng.random(150) < 0.5
    x = np.where(k, rng.normal(0, 1, 150), rng.normal(2.6, 1, 150))
    path = write(tmp_path / "mid.txt", "\n".join(map(repr, map(float, x))))
    outs = [run("--json", *options, "--seed", 42, "--threads", t, path) for t in (1, 4, 7)]
    assert all(o.returncode == 0 for o in outs), [o.stderr for o in outs]
    assert outs[0].stdout == outs[1].stdout == outs[2].stdout
    f = json.loads(outs[0].stdout)
    assert 0 < f["exceedances"] < f["bootstrap"]  # the replicates decide, not an extreme LR
    # The seed is what the replicates depend on: other seeds give the same
    # fits and other tallies (so the equal outputs above are not replicates
    # that ignore their streams), each p-value its own tally's.
    tallies = {(f["exceedances"], f["goodness_of_fit"]["exceedances"])}
    for seed in (43, 44):
        other = run_json(*options, "--seed", seed, "--threads", 4, path)
        assert other["lr"] == f["lr"] and other["unrestricted"] == f["unrestricted"]
        assert other["p_value"] == (1 + other["exceedances"]) / (other["bootstrap"] + 1)
        tallies.add((other["exceedances"], other["goodness_of_fit"]["exceedances"]))
    assert len(tallies) > 1


def test_same_screen_for_any_thread_count(tmp_path):
    rng = np.random.default_rng(4)
    rows = [(f"s{i}", v) for i in range(6) for v in rng.normal(0, 1, 60) + (2.5 * (rng.random(60) < 0.4) if i % 2 else 0)]
    path = write(tmp_path / "long.csv", "g,x\n" + "".join(f"{g},{v!r}\n" for g, v in rows))
    outs = [run("--by", "g", "--column", "x", "--bootstrap", 49, "--seed", 5, "--threads", t, path)
            for t in (1, 3, 7)]
    assert all(o.returncode == 0 for o in outs), [o.stderr for o in outs]
    assert outs[0].stdout == outs[1].stdout == outs[2].stdout and outs[0].stdout.count("\n") == 7


def test_asymptotic_p_value_is_half_the_chi2_1_tail(tmp_path):
    rng = np.random.default_rng(8)
    k = rng.random(400) < 0.5
    mid = write(tmp_path / "mid.txt", "\n".join(map(repr, map(float, np.where(
        k, rng.normal(0, 1, 400), rng.normal(2.4, 1, 400))))))
    one = write(tmp_path / "one.txt", "\n".join(map(repr, map(float, rng.normal(0, 1, 300)))))
    for path in (DATA, mid, one):
        boot = run_json("--bootstrap", 0, path)
        f = run_json("--p-value", "asymptotic", path)
        assert boot["p_value_method"] == "none" and f["p_value_method"] == "asymptotic"
        assert f["lr"] == boot["lr"] and f["bootstrap"] == 0
        want = 0.5 * math.erfc(math.sqrt(f["lr"] / 2)) if f["lr"] > 0 else 1.0
        assert f["p_value"] == pytest.approx(want, rel=1e-12, abs=1e-300)
        assert "asymptotic" in f["conclusion"] or f["lr"] == 0
