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


def interrupt_child(child, module_path):
    """Runs the Python code `child` (which prints "started" once it runs its
    long call) in a new process, sends it SIGINT half a second later, and
    returns (its standard output, the seconds from the signal to its exit);
    the child must exit with status 0."""
    import signal
    import subprocess
    import time
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(varnholt.__file__)))
    p = subprocess.Popen([sys.executable, "-c", child], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, env={**os.environ, "PYTHONPATH": package_parent,
                                         "VARNHOLT_LIB": module_path})
    try:
        assert p.stdout.readline().strip() == "started"
        time.sleep(0.5)
        t0 = time.perf_counter()
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=30)
        took = time.perf_counter() - t0
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    assert p.returncode == 0, err
    return out, took
