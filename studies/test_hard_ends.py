"""The engine's test of hard ends (studies/hard_ends.py) in small: which
samples get the bootstrap's null held to their range.

* On a table of flat and normal-tailed samples, the engine holds the null
  exactly where the sample has LR > 0, its gain within the range, refitted
  here by SciPy from the engine's fit, exceeds max(4, 0.4 sqrt(n)) and each
  end's gain alone 0.03 sqrt(n), its smaller component at least 5 % of the
  weight (the samples within 0.02 of a threshold
  are left out: two optimisers may end either side).
* On normal-tailed bimodal samples (the first of studies/shapes.py's bimodal
  cells), the share held stays near its rate in the full study, and well
  below the old rule's (more than one observation expected beyond each end),
  whose cost in power the test replaced.
"""
import concurrent.futures as cf
import math
import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import hard_ends  # noqa: E402
import level_power as lp  # noqa: E402


def cores():
    return max(1, min(8, len(os.sched_getaffinity(0))))


def run(jobs):
    # The refits here are Python's: a process each.
    with cf.ProcessPoolExecutor(cores()) as ex:
        return list(ex.map(hard_ends.one, jobs, chunksize=4))


def test_the_engine_holds_the_null_where_the_range_gains():
    todo = [j for j in hard_ends.jobs(6, (100, 200), (), ["equal", "unequal"])]
    todo += [j for j in hard_ends.jobs(3, (), (100, 200), ["unequal"])]
    rows = run(todo)
    held = 0
    for r in rows:
        rule, margin = hard_ends.held(r)
        if margin < 0.02:
            continue
        expect = r["lr"] > 0 and rule
        held += expect
        assert r["engine_bounded"] == expect, r
    # Both sides of the threshold are in the table.
    assert 10 <= held <= len(rows) - 10


# The full study (docs/level-and-power.md, "Hard ends"): of the bimodal
# cells' common-sigma samples with LR > 0 (n = 100-500), the engine held the
# null for 0.043 (0.103 at n = 100, 0.024 at 200, 0.004 at 500; the test
# before, both ends' gains above 1.4, 0.057); the old rule (more than one
# observation expected beyond each end) would have for 0.096, which the
# bound below, 3 SE above 0.043 over about 620 samples, does not let
# through.
BIMODAL_SAMPLES = 20  # a cell: 720 samples
BIMODAL_RATE = 0.043


def test_normal_tailed_samples_are_seldom_held_to_their_range():
    def one(job):
        x = job[4]
        j = hard_ends.varnholt.unimodality_test(x, bootstrap=0, threads=1, model="equal", gof_bootstrap=0).to_dict()
        return j["lr"], j["null_within_range"]

    with cf.ThreadPoolExecutor(cores()) as ex:
        rows = [r for r in ex.map(one, hard_ends.jobs(BIMODAL_SAMPLES, (), (100, 200, 500), ["equal"]))
                if r[0] > 0]
    m = len(rows)
    rate = sum(held for _, held in rows) / m
    bound = BIMODAL_RATE + 3 * math.sqrt(BIMODAL_RATE * (1 - BIMODAL_RATE) / m)
    assert rate <= bound, f"{rate:.3f} of {m} normal-tailed samples held to their range, above {bound:.3f}"


def test_a_sample_piled_at_both_ends_is_tested_not_refused():
    # Arcsine samples (hard_ends.py --arcsine, n = 100): bimodal, piled at
    # both ends, so held to their range. Their best unimodal mixture within
    # the range was a normal's far tail, with 1e-17 and 3e-12 of its mass
    # there: every value of a replicate was clamped to the minimum, and the
    # test failed ("no search found a finite likelihood"). The null now puts
    # at least 5 % of its mass in the range, and LR is beyond every replicate.
    key = "hard_ends/arcsine/n=100"
    for i in (0, 31):
        x = hard_ends.np.random.default_rng([lp.MASTER_SEED, hard_ends.zlib.crc32(key.encode()), i]).beta(0.5, 0.5, 100)
        r = hard_ends.varnholt.unimodality_test(x, bootstrap=99, seed=hard_ends.zlib.crc32(key.encode()) * 2**20 + i,
                                                threads=cores(), gof_bootstrap=0)
        assert r.to_dict()["null_within_range"] and r.pvalue == 0.01 and r.verdict == "two modes", (i, r.conclusion)


def test_a_small_component_at_an_end_is_no_hard_end():
    # The common sigma's level cell at the d = 2 edge, n = 100: a component
    # of 1.35 % 4 sd from the rest puts a value or two at the maximum. These
    # samples were held to their range (the range and each end gain enough)
    # and 51 of the 75 held in the cell's 1000 had p <= 0.10: their
    # replicates cannot put values beyond the maximum. A fit whose smaller
    # component has under 5 % of the weight is not held.
    cell = [c for c in lp.study_cells() if c.key == "level/equal/edge-lower/d=2/p=0.013463/n=100"][0]
    for i in (15, 25, 42):
        x = lp.sample(cell, i)
        j = hard_ends.varnholt.unimodality_test(x, bootstrap=0, threads=1, model="equal", gof_bootstrap=0).to_dict()
        p = j["unrestricted"]["p"]
        assert j["lr"] > 0 and min(p, 1 - p) < hard_ends.MINOR_FLOOR, (i, j["lr"], p)
        assert not j["null_within_range"], i


def test_the_range_refit_finds_the_higher_maximum():
    # Triangular samples of 100 values (the shapes study's samples 20 and
    # 47, two sigmas) whose objective within the range has a higher maximum
    # than the one the engine's refit from the unrestricted fit alone climbed
    # to (3.83 and 3.59, under the floor of 4: not held): a narrow component
    # on a broad one all but flat within the range. SciPy's searches here
    # (hard_ends.end_gains) find 5.67 and 5.23, as does a search from 140
    # starts; the engine's refit from its five starts holds both.
    for i, best in ((20, 5.67), (47, 5.23)):
        x = hard_ends.shapes.shape_sample("triangular", 100, i)
        row = hard_ends.one(("flat", "triangular", 100, i, x, "unequal"))
        assert abs(row["gain_range"] - best) < 0.01 and hard_ends.held(row)[0], (i, row)
        assert row["engine_bounded"], i
