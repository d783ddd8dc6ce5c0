"""Every reason of the verdict, on a sample that gives it: the engine's
reason follows the rule as docs/verdict.md states it, recomputed here
from the sample and the fitted mixture (the observations beyond the
antimode, the smaller weight, the dip of a density of our own, the expected
counts beyond the ends from math.erfc), and what the report and the plot
print is the engine's reason, not one of their own."""
import math
import xml.etree.ElementTree as ET

import numpy as np
import pytest
from cli_run import DATA, run, run_json

from test_plot import svg_texts


def normal(n, seed):
    return np.random.default_rng(seed).normal(0, 1, n)


def outliers():  # five values far out: a second mode on five observations
    return np.concatenate([normal(300, 3), [8.0, 8.3, 8.6, 8.1, 8.4]])


def small_group():  # 20 of 3020: a component under 1 % of the weight
    rng = np.random.default_rng(7)
    return np.concatenate([normal(3000, 6), rng.normal(7, 0.3, 20)])


def gamma_bumps():  # two gamma(4) bumps 8 apart: studies/end_rule.py's sample 36 of n = 300
    import zlib
    rng = np.random.default_rng([20240611, zlib.crc32(b"end_rule/gamma bumps/n=300"), 36])
    return rng.gamma(4.0, 1.0, 300) + 8.0 * (rng.random(300) < 0.5)


def close_halves():
    rng = np.random.default_rng(3)
    return np.concatenate([rng.normal(0, 1, 60), rng.normal(2.6, 1, 60)])


# name, sample (None: Old Faithful), options, the reason expected
CASES = [
    ("faithful", None, ["--bootstrap", 99], "sturdy"),
    ("five outliers", outliers, ["--p-method", "asymptotic"], "few_observations"),
    # The statistic counts no second mode on a component under 1 % of the
    # weight: LR = 0 and p = 1, though the fit has two modes.
    ("a small group", small_group, ["--p-method", "asymptotic"], "not_significant"),
    ("lognormal", lambda: np.random.default_rng(4).lognormal(0, 1, 2000), ["--p-method", "asymptotic"],
     "shoulder"),
    ("uniform", lambda: np.random.default_rng(2).uniform(0, 1, 300), ["--p-method", "asymptotic"],
     "past_ends"),
    # Its fit expects 5.8 values below the smallest, with a dip ratio of
    # 0.36, but the dip test rejects one mode beyond its table: not fragile.
    ("gamma bumps", gamma_bumps, ["--bootstrap", 99], "sturdy"),
    ("close halves", close_halves, ["--p-method", "asymptotic"], "not_significant"),
    ("one normal", lambda: normal(300, 1), ["--bootstrap", 99], "unimodal_fit"),
    ("B = 0", None, ["--bootstrap", 0], "no_test"),
]


def sample_file(tmp_path, make):
    if make is None:
        return DATA, np.loadtxt(DATA, comments="#")
    x = make()
    path = tmp_path / "x.txt"
    np.savetxt(path, x, fmt="%.17g")
    return str(path), x


def name_overruns(below, above, ratio):
    """The fit runs past an end (more than 5 expected beyond it) with a dip
    no deeper than 70 %."""
    return max(below, above) > 5 and ratio > 0.3


def rule(j, x):
    """The reason by the rule, from the sample and the unrestricted fit."""
    u = j["unrestricted"]
    s1, s2 = (u["sigma1"], u["sigma2"]) if "sigma1" in u else (u["sigma"], u["sigma"])

    def pdf(v):
        return (u["p"] * math.exp(-0.5 * ((v - u["mu1"]) / s1) ** 2) / s1
                + (1 - u["p"]) * math.exp(-0.5 * ((v - u["mu2"]) / s2) ** 2) / s2)

    def tail(z):  # P(Z > z)
        return 0.5 * math.erfc(z / math.sqrt(2))

    if j["p_value"] is None:
        return "no_test"
    if u["n_modes"] < 2:
        return "unimodal_fit"
    if j["p_value"] > 0.05:
        return "not_significant"
    cut = u["antimodes"][0]
    support = min(int(np.sum(x < cut)), int(np.sum(x >= cut)))
    weight = min(u["p"], 1 - u["p"])
    ratio = pdf(cut) / min(pdf(m) for m in u["modes"])
    n = len(x)
    below = n * (u["p"] * tail((u["mu1"] - x.min()) / s1) + (1 - u["p"]) * tail((u["mu2"] - x.min()) / s2))
    above = n * (u["p"] * tail((x.max() - u["mu1"]) / s1) + (1 - u["p"]) * tail((x.max() - u["mu2"]) / s2))
    assert j["minor_mode"]["support"] == support
    assert j["minor_mode"]["dip_ratio"] == pytest.approx(ratio, rel=1e-9)
    assert j["expected_beyond_range"] == pytest.approx([below, above], rel=1e-9, abs=1e-12)
    if support < 10:
        return "few_observations"
    if weight < 0.01:
        return "small_weight"
    if ratio > 0.9:
        return "shoulder"
    if name_overruns(below, above, ratio) and not j["dip_test"]["p_value"] <= 1e-4:
        return "past_ends"
    return "sturdy"


@pytest.mark.parametrize("name,make,options,expected", CASES, ids=[c[0] for c in CASES])
def test_each_reason_follows_the_rule_and_every_output_prints_it(tmp_path, name, make, options, expected):
    path, x = sample_file(tmp_path, make)
    args = [*options, "--seed", 7, path]
    j = run_json(*args)
    assert j["verdict_reason"] == expected == rule(j, x)
    if name == "a small group":
        assert j["lr"] == 0 and j["unrestricted"]["n_modes"] == 2
        assert min(j["unrestricted"]["p"], 1 - j["unrestricted"]["p"]) < 0.01
    if name == "gamma bumps":  # the end rule's case, exempted by the dip test alone
        assert max(j["expected_beyond_range"]) > 5 and j["minor_mode"]["dip_ratio"] > 0.3
        assert j["dip_test"]["p_value_bound"] and j["p_value"] <= 0.05
    verdicts = {"sturdy": "two modes", "not_significant": "no evidence", "unimodal_fit": "no evidence",
                "no_test": "no p-value"}
    assert j["verdict"] == verdicts.get(expected, "fragile")
    assert j["verdict_sentence"].endswith(".") and len(j["verdict_sentence"]) < 256
    # The report: the conclusion is the engine's, and with no p-value the
    # test's line gives the engine's sentence.
    r = run(*args)
    assert r.returncode == 0, r.stderr
    assert j["conclusion"] in " ".join(r.stdout.split())
    if j["p_value"] is None:
        assert f"no p-value: {j['verdict_sentence']}" in r.stdout
    # The plot's title names the engine's reason.
    out = tmp_path / "p.svg"
    r = run("--plot", out, *args)
    assert r.returncode == 0, r.stderr
    title = " ".join(t for t in svg_texts(ET.parse(out).getroot()) if "LR" in t)
    if expected != "sturdy":
        assert expected.replace("_", " ") in title, title
    if "asymptotic" in options:
        assert "asymptotic p = " in title and "no bootstrap" not in title


def test_docs_verdict_md_lists_the_engines_reasons():
    """The rule's one statement names each reason with its verdict as the
    engine gives them (the CASES above, and "incomplete", which a host that
    runs every replicate never shows)."""
    import os
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    text = open(os.path.join(root, "docs", "verdict.md"), encoding="utf-8").read()
    rows = [line.split("|")[1:3] for line in text.splitlines() if line.startswith("| `")]
    table = {name.strip().strip("`"): verdict.strip() for name, verdict in rows}
    verdicts = {"sturdy": "two modes", "not_significant": "no evidence", "unimodal_fit": "no evidence",
                "no_test": "no p-value", "incomplete": "no p-value"}
    want = {c[3]: verdicts.get(c[3], "fragile") for c in CASES}
    want["incomplete"] = "no p-value"
    want["small_weight"] = "fragile"  # never significant: LR = 0 (the small group above)
    assert table == want
