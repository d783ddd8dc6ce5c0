"""The small version of the level and power study, kept true in CI.

A few cells of studies/level_power.py, each the first samples of the full
study's cell (same key, so the same samples and bootstrap seeds): the level at
the edge of the two-mode interval must stay within its Monte Carlo band, and
the power at one clearly bimodal cell must stay above a bound set from the
full study (docs/level-and-power.md). About 40 s on two cores.
"""
import concurrent.futures as cf
import math
import os
import sys
from dataclasses import replace
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import level_power as lp  # noqa: E402

# A rate is flagged when it exceeds nominal by more than this many binomial
# standard errors at the nominal rate: with the samples fixed the check is
# deterministic, and 3 SE leaves a true level of nominal a ~0.1 % chance of
# failing once the engine's changes redraw the bootstrap.
LEVEL_SE = 3.0
# The power bound sits this many standard errors (of the small run, at the
# full study's rate) below the full study's rate: 4 SE keeps a false failure
# below 1 in 10,000 while a drop of a third of the power still fails.
POWER_SE = 4.0


def cores():
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


def find_cell(**want):
    """The full study's cell with these fields."""
    hits = [c for c in lp.study_cells(1.0)
            if all(getattr(c, k) == v or (isinstance(v, float) and math.isclose(getattr(c, k), v))
                   for k, v in want.items())]
    assert len(hits) == 1, (want, hits)
    return hits[0]


def pvalues(cell, m):
    with cf.ThreadPoolExecutor(cores()) as ex:
        rows = list(ex.map(lambda i: lp.run_one(cell, i), range(m)))
    return np.array([r["pvalue"] for r in rows])


def density_modes(w, x, comps):
    """Local maxima on the grid x of sum w_k N(mu_k, s_k^2)."""
    f = sum(wk * np.exp(-0.5 * ((x - mu) / s) ** 2) / s for wk, (mu, s) in zip(w, comps))
    return int(np.count_nonzero((f[1:-1] > f[:-2]) & (f[1:-1] >= f[2:])))


# ---- the null cells are where they claim to be -------------------------------

@pytest.mark.parametrize("d", [1.1, 1.5, 2.0, 3.0])
def test_edge_weights_bound_the_two_mode_interval(d):
    # p_lower from the closed form, computed here, not taken from the module.
    u = math.sqrt(d * d - 1)
    A = (d - u) ** 2 * math.exp(2 * d * u)
    p_lower = 1 / (1 + A)
    edge = find_cell(part="level", dist="edge-lower", d=d, n=200)
    assert edge.p == pytest.approx(p_lower, rel=1e-9)
    assert find_cell(part="level", dist="edge-upper", d=d, n=200).p == pytest.approx(A / (1 + A), rel=1e-9)
    # Just inside the interval the mixture has two modes, just outside one.
    # A 1 % step in p moves the second mode ~0.1 sd from the shoulder; a grid
    # step of 1e-4 sd resolves it.
    x = np.linspace(-d - 4, d + 4, 160_001)
    comps = [(-d, 1.0), (d, 1.0)]
    assert density_modes([p_lower * 1.01, 1 - p_lower * 1.01], x, comps) == 2
    assert density_modes([p_lower * 0.99, 1 - p_lower * 0.99], x, comps) == 1


def test_two_sigma_edges_bound_the_two_mode_interval():
    a, b = 0.5, 2.2
    lo, hi = lp.two_sigma_q_bounds(a, b)
    # On a grid of its own (other span and step): one mode at the ends found,
    # two a little inside (1e-3 in q shifts the density by far more than the
    # grid can miss).
    x = np.linspace(-5, 5, 120_001)
    comps = [(0.0, 1.0), (b, a)]
    modes = lambda q: density_modes([q, 1 - q], x, comps)  # noqa: E731
    assert (modes(lo), modes(lo + 1e-3), modes(hi - 1e-3), modes(hi)) == (1, 2, 2, 1)
    assert 0 < lo < hi < 1


def test_limit_quantiles_match_scipy():
    scipy_stats = pytest.importorskip("scipy.stats")
    for prob in (0.80, 0.90, 0.98):
        # 1e-9: the bisection stops at 1e-12; float noise of erfc is far below.
        assert lp.chi2_1_quantile(prob) == pytest.approx(scipy_stats.chi2.ppf(prob, 1), abs=1e-9)
        assert lp.chi2_1_sf(scipy_stats.chi2.ppf(prob, 1)) == pytest.approx(1 - prob, abs=1e-12)


# ---- the level and the power --------------------------------------------------

# The edge cells (the mirror sides at two separations, n = 50 to keep it
# quick) and the samples run of each here.
LEVEL_CELLS = [dict(part="level", dist="edge-upper", d=1.5, n=50),
               dict(part="level", dist="edge-lower", d=2.0, n=50)]
LEVEL_SAMPLES = 300


@pytest.mark.parametrize("where", LEVEL_CELLS, ids=lambda w: f"{w['dist']}-d{w['d']:g}-n{w['n']}")
def test_level_at_the_edge_stays_in_its_band(where):
    cell = find_cell(**where)
    pv = pvalues(cell, LEVEL_SAMPLES)
    assert np.all((pv > 0) & (pv <= 1))
    for alpha in (0.05, 0.10):
        se = math.sqrt(alpha * (1 - alpha) / LEVEL_SAMPLES)
        rate = float(np.mean(pv <= alpha + 1e-12))  # p = (1+k)/(B+1) can equal alpha exactly
        assert rate <= alpha + LEVEL_SE * se, (
            f"{cell.key}: rejection rate {rate:.3f} at {alpha} over {LEVEL_SAMPLES} samples, "
            f"above {alpha} + {LEVEL_SE} SE = {alpha + LEVEL_SE * se:.3f}")


# The bimodal cell, its rate in the full study (docs/level-and-power.md) and
# the sample count here.
POWER_CELL = dict(part="power", dist="bimodal", d=2.0, p=0.3, n=50)
POWER_FULL_RATE = 0.695   # 0.695 +- 0.033 over 200 samples in the full study
POWER_SAMPLES = 150


def test_power_at_a_bimodal_cell_holds():
    cell = find_cell(**POWER_CELL)
    pv = pvalues(cell, POWER_SAMPLES)
    rate = float(np.mean(pv <= 0.05 + 1e-12))
    r = POWER_FULL_RATE
    bound = r - POWER_SE * math.sqrt(r * (1 - r) / POWER_SAMPLES)
    assert rate >= bound, (f"{cell.key}: power {rate:.3f} over {POWER_SAMPLES} samples, below "
                           f"the full study's {r:.3f} - {POWER_SE} SE = {bound:.3f}")


# ---- the default model on shapes outside the model ------------------------------

import shapes  # noqa: E402

# Skewed, heavy-tailed and outlying unimodal samples (studies/shapes.py, the
# first samples of its cells, same seeds), tested with the default model and
# verdict: the share called "two modes", pooled over the cells, must stay at
# or below 0.05 + LEVEL_SE SE. The full screen gives 0.00-0.01 on each of
# these cells (docs/level-and-power.md, "Shapes outside the model"); the
# common sigma's p-values reject about half of them pooled, and the
# two-sigma p-values all of the uniform's.
SHAPE_CELLS = [("lognormal(0, 0.5)", 200), ("t4", 200), ("chi-square(3)", 200), ("normal + 3 outliers", 200),
               ("uniform", 1000)]
SHAPE_SAMPLES = 60


def default_verdicts(jobs):
    """jobs: (x, seed) pairs; the default model's verdict of each (B = 99)."""
    with cf.ThreadPoolExecutor(cores()) as ex:
        return list(ex.map(lambda j: shapes.run_one("", "", len(j[0]), 0, j[0], j[1], None, 99), jobs))


def test_skew_heavy_tails_and_outliers_are_not_called_two_modes():
    jobs = [(shapes.shape_sample(s, n, i), shapes.shape_seed(s, n, i))
            for s, n in SHAPE_CELLS for i in range(SHAPE_SAMPLES)]
    rows = default_verdicts(jobs)
    assert all(r["model"] is None for r in rows)
    m = len(rows)
    rate = sum(r["verdict"] == "two modes" for r in rows) / m
    bound = 0.05 + LEVEL_SE * math.sqrt(0.05 * 0.95 / m)
    assert rate <= bound, f"{rate:.3f} of {m} unimodal samples called two modes, above {bound:.3f}"


# A bimodal cell of the study under the default model: its rate in the screen
# (docs/level-and-power.md, 100 samples) and the bound POWER_SE below it.
DEFAULT_POWER_CELL = dict(part="power", dist="bimodal", d=2.0, p=0.5, n=100)
DEFAULT_POWER_RATE = 0.95
DEFAULT_POWER_SAMPLES = 100


def test_default_model_finds_two_modes_at_a_bimodal_cell():
    cell = find_cell(**DEFAULT_POWER_CELL)
    rows = default_verdicts([(lp.sample(cell, i), lp.engine_seed(cell, i)) for i in range(DEFAULT_POWER_SAMPLES)])
    rate = sum(r["verdict"] == "two modes" for r in rows) / len(rows)
    r = DEFAULT_POWER_RATE
    bound = r - POWER_SE * math.sqrt(r * (1 - r) / DEFAULT_POWER_SAMPLES)
    assert rate >= bound, f"{cell.key}, default model: {rate:.3f} called two modes, below {bound:.3f}"


def test_a_shoulder_of_a_long_tail_is_fragile_not_two_modes():
    # lognormal(0, 1): the two-sigma fit is bimodal with a dip of about 2.5 %
    # (a grid of the fitted density, studies/shapes.py), significant at B = 49.
    x = shapes.shape_sample("lognormal(0, 1)", 1000, 1)
    r = shapes.varnholt.unimodality_test(x, bootstrap=49, seed=shapes.shape_seed("lognormal(0, 1)", 1000, 1),
                                         threads=cores())
    u = r.unrestricted
    assert len(u.modes) == 2
    grid = np.linspace(u.modes[0], u.modes[1], 2001)
    f = u.pdf(grid)
    assert f.min() / min(f[0], f[-1]) > 0.9  # the dip, from the fitted density itself
    if r.pvalue <= 0.05:
        assert r.verdict == "fragile" and "is a shoulder more than a mode" in r.conclusion, r.conclusion
    else:
        assert r.verdict == "no evidence"


# Flat tops and bounded ends (studies/shapes.py's uniform and semicircle,
# n = 500, their first samples): significant at almost every sample with the
# null's normal tails ("fragile" 1.00 and 0.78 in the screen before the null
# was held to the sample's range), and at 0.06 and 0.00 since. "Two modes" or
# "fragile", pooled, must stay at or below 0.10 + LEVEL_SE SE.
FLAT_CELLS = [("uniform", 500), ("semicircle", 500)]
FLAT_SAMPLES = 40


def assert_called_at_most(jobs, rate_limit, what):
    """The share of the default's verdicts "two modes" or "fragile" over the
    jobs is at most rate_limit + LEVEL_SE Monte Carlo SE."""
    rows = default_verdicts(jobs)
    m = len(rows)
    rate = sum(r["verdict"] in ("two modes", "fragile") for r in rows) / m
    bound = rate_limit + LEVEL_SE * math.sqrt(rate_limit * (1 - rate_limit) / m)
    assert rate <= bound, f"{rate:.3f} of {m} {what} samples called two modes or fragile, above {bound:.3f}"


def test_flat_shapes_are_not_called_two_modes_or_fragile():
    jobs = [(shapes.shape_sample(s, n, i), shapes.shape_seed(s, n, i))
            for s, n in FLAT_CELLS for i in range(FLAT_SAMPLES)]
    assert_called_at_most(jobs, 0.10, "flat")


# The semicircle (its first samples at n = 200 and n = 100): "two modes" or
# "fragile" in 3 of 60 at n = 200 with the null held where its gain within
# the range exceeds max(4, 0.4 sqrt(n)) (the engine's kBoundedGainFloor and
# kBoundedGainSlope), 2 where both ends' gains had to exceed 1.4 (the test
# before), 29 with the null's normal tails always; at n = 100 in 6 of 100,
# 10 with the test before, 12 with a floor of 4.5, 32 with normal tails
# always (docs/level-and-power.md, "Hard ends"). Each must
# stay at or below 0.05 + LEVEL_SE SE.
SEMICIRCLE_CELLS = [(200, 60), (100, 100)]


@pytest.mark.parametrize("n,m", SEMICIRCLE_CELLS)
def test_a_semicircle_is_held_to_its_range(n, m):
    jobs = [(shapes.shape_sample("semicircle", n, i), shapes.shape_seed("semicircle", n, i)) for i in range(m)]
    assert_called_at_most(jobs, 0.05, f"semicircle (n = {n})")


# Clearly bimodal samples with skewed bumps (studies/end_rule.py's two gamma(4)
# bumps 8 apart, n = 300, its first samples): their fits overrun the sample's
# lower end with dips of 0.30-0.37, which the end rule called "fragile" in
# 3 and 8 of 100 samples (two sigmas, common sigma) until it read the dip
# test; 1.00 "two modes" for both since. Pooled over both models the share
# must stay at or above 0.97 (the old rule's 0.945 mostly fails it).
import end_rule  # noqa: E402

GAMMA_SAMPLES = 40


def test_skewed_bumps_are_not_fragile_by_their_ends():
    def one(job):
        i, model = job
        key = "end_rule/gamma bumps/n=300"
        rng = np.random.default_rng([end_rule.MASTER_SEED, end_rule.zlib.crc32(key.encode()), i])
        x = end_rule.gamma_bumps(rng, 300)
        r = shapes.varnholt.unimodality_test(x, bootstrap=99, seed=end_rule.zlib.crc32(key.encode()) * 2**20 + i,
                                             threads=1, model=model, gof_bootstrap=0)
        return r.verdict

    with cf.ThreadPoolExecutor(cores()) as ex:
        verdicts = list(ex.map(one, [(i, m) for m in ("unequal", "equal") for i in range(GAMMA_SAMPLES)]))
    rate = sum(v == "two modes" for v in verdicts) / len(verdicts)
    assert rate >= 0.97, f"{rate:.3f} of {len(verdicts)} gamma-bump samples called two modes, below 0.97"
