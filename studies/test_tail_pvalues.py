"""The small version of studies/tail_pvalues.py, for CI: a sample far beyond
its replicates gets the same bound under every name and seed, 1e-12, not a
tail estimate that moves by orders of magnitude; samples between the cap and
that floor keep their p-values within a decade under other names and seeds,
from the exponential tail; and the smallest p-values keep their level on a
null cell. The full run is in docs/screen.md."""
import math
import os
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import tail_pvalues as tp  # noqa: E402

# The exponential tail's floor (VHF_EXP_TAIL_FLOOR), from the rule, not the engine.
FLOOR = 1e-12


def threads():
    return min(4, len(os.sched_getaffinity(0)))


def test_a_sample_far_beyond_its_replicates_reports_one_bound_under_every_name_and_seed():
    x = tp.stability_samples(with_r=False)["faithful$eruptions"]
    p, meth = tp.stability_of(x, seeds=(1, 2), threads=threads(), names=("a", "gene1", "1", "s"))
    assert list(meth) == ["bound"] * 8, list(zip(meth, p))
    assert np.all(p == FLOOR)


def test_samples_between_the_cap_and_the_floor_keep_their_p_values_within_a_decade():
    # planted 60 #1 (30 x N(0,1) + 30 x N(4,1)): 6e-5 to 1e-4 over 100 names
    # and seeds, where the Pareto tail spread it over 1.3 decades; planted
    # 200 #1 (140 x N(0,1) + 60 x N(4,1)): about 2e-6, far beyond the
    # replicates, where that tail could only give its bound
    # (studies/results/tail-stability.csv).
    samples = tp.stability_samples(with_r=False)
    for name, lo, hi in (("planted 60 #1", 1e-5, 1e-3), ("planted 200 #1", 1e-7, 1e-5)):
        p, meth = tp.stability_of(samples[name], seeds=(1, 2, 3), threads=threads(), names=("a", "b", "gene1", "x"))
        assert set(meth) == {"exp_tail"}, (name, list(zip(meth, p)))
        assert np.ptp(np.log10(p)) <= 1.0, (name, list(p))
        assert lo < np.median(p) < hi, (name, list(p))


def test_the_smallest_p_values_keep_their_level_on_a_null_cell():
    cell = next(c for c in tp.null_cells() if c[0] == "unequal edge d=1.5 n=60")
    m = 4000
    row = tp.validity_cell(cell, m, check=300, threads=threads())
    assert row["missed_below_cut"] == 0
    assert row["exp_tail"] > 0, row  # the cell reaches the exponential tail
    for a in tp.LEVELS:
        se = math.sqrt(a * (1 - a) / m)
        assert row[f"rate<={a:g}"] <= a + 3 * se, row
