"""The engine's statistics, checked through the command line: the fits
against independent references (tests/reference), the modes against fine
grids, the invariances, and small simulations of the level (each with its
Monte Carlo standard error)."""
import os
import sys

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "reference"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "tests"))

from cli_run import DATA, FIT, MISSING, MODULE, faithful, faithful_fit, run, run_json, write  # noqa: E402,F401
from mixture_ref import mixture_pdf  # noqa: E402


def pytest_configure(config):
    if not (FIT and MODULE and DATA):
        pytest.exit(MISSING, returncode=2)


def sigmas(fit):
    return (fit["sigma1"], fit["sigma2"]) if "sigma1" in fit else (fit["sigma"], fit["sigma"])


def density(fit, x):
    """The density of a fit as the JSON gives it (common sigma or two)."""
    return mixture_pdf(x, fit["p"], fit["mu1"], fit["mu2"], *sigmas(fit))


def grid_extrema(fit, lo, hi, points=400001):
    """Local maxima and minima of the fitted density on a fine grid."""
    g = np.linspace(lo, hi, points)
    f = density(fit, g)
    up = np.diff(f) > 0
    turns = np.nonzero(up[:-1] != up[1:])[0] + 1
    maxima = [g[i] for i in turns if up[i - 1]]
    minima = [g[i] for i in turns if not up[i - 1]]
    return maxima, minima, g[1] - g[0]
