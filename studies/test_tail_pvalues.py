"""The small version of studies/tail_pvalues.py, for CI: a sample far beyond
its replicates gets the same bound under every name and seed (not a tail
estimate that moves by orders of magnitude), a sample near the floor keeps
its p-values within a decade, and the smallest p-values keep their level on
a null cell. The full run is in docs/screen.md."""
import math
import os
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import tail_pvalues as tp  # noqa: E402

# 1 / (20 (cap + 1)) at the default cap, from the rule, not the engine.
FLOOR = 1.0 / (20 * 2000)


def threads():
    return min(4, len(os.sched_getaffinity(0)))


def test_a_sample_far_beyond_its_replicates_reports_one_bound_under_every_name_and_seed():
    x = tp.stability_samples(with_r=False)["faithful$eruptions"]
    p, meth = tp.stability_of(x, seeds=(1, 2), threads=threads(), names=("a", "gene1", "1", "s"))
    assert list(meth) == ["bound"] * 8, list(zip(meth, p))
    assert np.all(p == FLOOR)


def test_a_planted_sample_between_the_cap_and_the_floor_keeps_its_p_values_close():
    # planted 60 #1 (30 x N(0,1) + 30 x N(4,1)): tail estimates and bounds
    # from 2.6e-5 to 5.2e-4, 1.3 decades over 100 names and seeds
    # (studies/results/tail-stability.csv); the tail it had before spread
    # such samples over tens of decades.
    x = tp.stability_samples(with_r=False)["planted 60 #1"]
    p, meth = tp.stability_of(x, seeds=(1, 2, 3), threads=threads(), names=("a", "b", "gene1", "x"))
    assert np.ptp(np.log10(p)) <= 1.5, list(zip(meth, p))
    assert set(meth) <= {"tail", "bound", "sequential"}


def test_the_smallest_p_values_keep_their_level_on_a_null_cell():
    cell = next(c for c in tp.null_cells() if c[0] == "unequal edge d=1.5 n=60")
    m = 4000
    row = tp.validity_cell(cell, m, check=300, threads=threads())
    assert row["missed_below_cut"] == 0
    for a in tp.LEVELS:
        se = math.sqrt(a * (1 - a) / m)
        assert row[f"rate<={a:g}"] <= a + 3 * se, row
