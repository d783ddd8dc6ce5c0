"""Running varnholt-fit from a test: the paths ctest passes in the environment,
the tool run with its output captured, its JSON read. The default sample and its fit
as fixtures. Shared by the command line's own tests (tools/tests) and the
engine's statistics checked through it (tests/statistics), whose conftest
imports what it uses."""
import json
import os
import subprocess

import numpy as np
import pytest

FIT = os.environ.get("VARNHOLT_FIT", "")
MODULE = os.environ.get("VARNHOLT_MODULE", "")
DATA = os.environ.get("VARNHOLT_DATA", "")
MISSING = "set VARNHOLT_FIT, VARNHOLT_MODULE and VARNHOLT_DATA (ctest does)"


def run(*args, stdin=None, env_extra=None, exe=None):
    env = {k: v for k, v in os.environ.items() if k != "VARNHOLT_LIB"}
    env.update(env_extra or {})
    return subprocess.run([exe or FIT, *map(str, args)], input=stdin, capture_output=True,
                          text=True, env=env, timeout=120)


def run_json(*args, **kw):
    r = run("--json", *args, **kw)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def write(path, text):
    path.write_text(text)
    return str(path)


@pytest.fixture(scope="session")
def faithful():
    return np.loadtxt(DATA, comments="#")


@pytest.fixture(scope="session")
def faithful_fit():
    # The common-sigma model, where each of the three fits is a search of its own.
    return run_json("--model", "equal", "--bootstrap", 199, "--seed", 7, DATA)
