"""Shared helpers of the varnholt-fit tests: running the tool and the default
sample with its fit (cli_run.py); the independent references are
tests/reference's."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "reference"))

from cli_run import DATA, FIT, MISSING, MODULE, faithful, faithful_fit, run, run_json, write  # noqa: E402,F401


def pytest_configure(config):
    if not (FIT and MODULE and DATA):
        pytest.exit(MISSING, returncode=2)
