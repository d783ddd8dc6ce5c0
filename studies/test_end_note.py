"""The small version of studies/end_note.py: the conclusion's note on a fit
that runs past the sample's end, given about as rarely as its 0.05 says on
samples the mixture describes, and on most samples with a hard end."""
import math

import end_note


def test_the_note_is_rare_where_the_fit_describes_the_ends():
    # 300 normal samples of 1000 (the full study: 0.007 ± 0.003): more than
    # the note's 0.05 by 3 Monte Carlo SE would mean it fires on fitted tails.
    samples = 300
    k, r, _ = end_note.rate("normal", 1000, samples)
    assert r <= 0.05 + 3 * math.sqrt(0.05 * 0.95 / samples), (k, samples)


def test_the_note_is_given_where_the_sample_is_cut():
    # Exponential samples (a hard end at 0): every one in the full study.
    k, r, se = end_note.rate("exponential", 200, 100)
    assert r >= 0.95, k
    # A normal cut at -0.5, n = 100: 0.433 ± 0.016 in the full study.
    k, r, se = end_note.rate("normal truncated below at -0.5", 100, 200)
    assert r >= 0.30, k
