"""The small version of studies/sequential_level.py, for CI: the sequential
bootstrap's p-values (varnholt.screen's default) keep their level on the
hardest null cell of the level study, and stop early where they should.
The full run, with P(p <= a) down to a = 10^-4, is in docs/screen.md."""
import math
import os
import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import sequential_level as sl  # noqa: E402

SAMPLES = 1000
# A rate above nominal by more than this many Monte Carlo standard errors fails.
LEVEL_SE = 3.0


def threads():
    return min(6, len(os.sched_getaffinity(0)))


@pytest.fixture(scope="module")
def edge():
    cell = next(c for c in sl.cells() if c[0] == "edge-upper d=1.5 n=50")
    return sl.pvalues(cell, SAMPLES, threads())


@pytest.mark.parametrize("alpha", [0.05, 0.01])
def test_level_on_the_edge_stays_in_its_band(edge, alpha):
    pv = edge["p_value"].to_numpy()
    rate = float(np.mean(pv <= alpha))
    se = math.sqrt(alpha * (1 - alpha) / SAMPLES)
    assert rate <= alpha + LEVEL_SE * se, f"P(p <= {alpha}) = {rate:.4f} over {SAMPLES} samples"


def test_replicates_follow_the_stopping_rule(edge):
    used = edge["replicates"].to_numpy(dtype=float)
    pv = edge["p_value"].to_numpy()
    method = edge["p_method"].to_numpy()
    seq = method == "sequential"
    early = seq & (used < 1999)
    # Stopped at the 10th replicate to reach LR: p = 10 / L exactly.
    assert np.array_equal(pv[early], 10.0 / used[early])
    assert np.all(used[method == "lr_zero"] == 0) and np.all(pv[method == "lr_zero"] == 1)
    assert np.all(used[method == "tail"] == 1999)
    # Under the null most samples stop early: far fewer replicates than a fixed 999.
    assert used.mean() < 150
