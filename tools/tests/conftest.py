"""Shared helpers of the varnholt-fit tests: running the tool, and an
independent numpy model of the fitted mixture (density, log-likelihood)."""
import json
import math
import os
import subprocess

import numpy as np
import pytest

FIT = os.environ.get("VARNHOLT_FIT", "")
MODULE = os.environ.get("VARNHOLT_MODULE", "")
DATA = os.environ.get("VARNHOLT_DATA", "")


def pytest_configure(config):
    if not (FIT and MODULE and DATA):
        pytest.exit("set VARNHOLT_FIT, VARNHOLT_MODULE and VARNHOLT_DATA (ctest does)", returncode=2)


def run(*args, stdin=None, env_extra=None, exe=None):
    env = {k: v for k, v in os.environ.items() if k != "VARNHOLT_LIB"}
    env.update(env_extra or {})
    return subprocess.run([exe or FIT, *map(str, args)], input=stdin, capture_output=True,
                          text=True, env=env, timeout=120)


def run_json(*args, **kw):
    r = run("--json", *args, **kw)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def normal_pdf(x, mu, s):
    return np.exp(-0.5 * ((x - mu) / s) ** 2) / (s * math.sqrt(2 * math.pi))


def sigmas(fit):
    return (fit["sigma1"], fit["sigma2"]) if "sigma1" in fit else (fit["sigma"], fit["sigma"])


def density(fit, x):
    s1, s2 = sigmas(fit)
    return fit["p"] * normal_pdf(x, fit["mu1"], s1) + (1 - fit["p"]) * normal_pdf(x, fit["mu2"], s2)


def loglik(x, p, mu1, mu2, s1, s2):
    return float(np.sum(np.log(p * normal_pdf(x, mu1, s1) + (1 - p) * normal_pdf(x, mu2, s2))))


def grid_extrema(fit, lo, hi, points=400001):
    """Local maxima and minima of the fitted density on a fine grid."""
    g = np.linspace(lo, hi, points)
    f = density(fit, g)
    up = np.diff(f) > 0
    turns = np.nonzero(up[:-1] != up[1:])[0] + 1
    maxima = [g[i] for i in turns if up[i - 1]]
    minima = [g[i] for i in turns if not up[i - 1]]
    return maxima, minima, g[1] - g[0]


def write(path, text):
    path.write_text(text)
    return str(path)


@pytest.fixture(scope="session")
def faithful():
    return np.loadtxt(DATA, comments="#")


@pytest.fixture(scope="session")
def faithful_fit():
    # The common-sigma model: the fits are checked against a common-sigma EM.
    return run_json("--model", "equal", "--bootstrap", 199, "--seed", 7, DATA)
