import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))  # the package under test
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "reference"))

import varnholt  # noqa: E402


@pytest.fixture(scope="session")
def module_path():
    path = os.environ.get("VARNHOLT_LIB")
    if not path:
        pytest.fail("set VARNHOLT_LIB to the built module (build/src/libvarnholt.so)")
    return os.path.abspath(path)


@pytest.fixture(scope="session")
def lib(module_path):
    return varnholt.load(module_path)


ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
FAITHFUL = os.path.join(ROOT, "data", "faithful-eruptions.txt")


@pytest.fixture(scope="session")
def cli(module_path):
    """The command line varnholt-fit, the other host of the engine: $VARNHOLT_FIT,
    else the build's, beside the module's directory."""
    path = os.environ.get("VARNHOLT_FIT") or os.path.join(
        os.path.dirname(os.path.dirname(module_path)), "tools", "varnholt-fit")
    if not os.path.isfile(path):
        pytest.skip(f"no varnholt-fit at {path} (set VARNHOLT_FIT)")
    return path
