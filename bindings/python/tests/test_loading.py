"""Where the module comes from: the argument, then VARNHOLT_LIB, then next to
the package, then the installed location."""
import glob
import os
import shutil
import subprocess
import sys

import pytest

import varnholt

PACKAGE = os.path.dirname(os.path.abspath(varnholt.__file__))
SONAME = "libvarnholt.so.1"
REPORT = "import varnholt; v = varnholt.library(); print(v.source, v.path, v.fold_alpha(0.25), sep='|')"


def copy_module(module_path, directory, name=SONAME):
    os.makedirs(directory, exist_ok=True)
    target = os.path.join(directory, name)
    shutil.copy(module_path, target)
    return os.path.realpath(target)


def run_python(code, cwd, **env):
    base = {k: v for k, v in os.environ.items() if k not in ("VARNHOLT_LIB", "LD_LIBRARY_PATH")}
    base["PYTHONPATH"] = cwd
    base.update(env)
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=base, capture_output=True,
                          text=True, timeout=60)


def test_argument_comes_before_the_environment_variable(module_path, tmp_path, monkeypatch):
    a = copy_module(module_path, tmp_path / "a")
    b = copy_module(module_path, tmp_path / "b")
    monkeypatch.setenv("VARNHOLT_LIB", a)
    from_env = varnholt.Library()
    assert (from_env.path, from_env.source) == (a, "environment variable VARNHOLT_LIB")
    from_arg = varnholt.Library(b)
    assert (from_arg.path, from_arg.source) == (b, "the argument")
    assert from_arg.mu0(1.0) == 2.0


@pytest.fixture
def package_copy(module_path, tmp_path):
    """A copy of the package with the module next to it."""
    root = tmp_path / "site"
    shutil.copytree(PACKAGE, root / "varnholt", ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    return root, copy_module(module_path, root / "varnholt")


def test_next_to_the_package_comes_after_the_environment_variable(package_copy, module_path, tmp_path):
    root, beside = package_copy
    r = run_python(REPORT, str(root))
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == f"next to the package|{beside}|0.5"
    other = copy_module(module_path, tmp_path / "other")
    r = run_python(REPORT, str(root), VARNHOLT_LIB=other)
    assert r.stdout.strip() == f"environment variable VARNHOLT_LIB|{other}|0.5", r.stderr


def test_a_file_name_alone_in_varnholt_lib_is_the_loaders_never_the_working_directorys(module_path, tmp_path):
    # A file of the module's name in the working directory is not what a
    # name alone means; the loader's search path is.
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    (cwd / SONAME).write_text("not a shared object")
    installed = copy_module(module_path, tmp_path / "lib")
    code = "import varnholt; v = varnholt.library(); print(v.source, v.path, v.fold_alpha(0.25), sep='|')"
    r = subprocess.run([sys.executable, "-c", code], cwd=cwd, capture_output=True, text=True, timeout=60,
                       env={**{k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"},
                            "PYTHONPATH": os.path.dirname(PACKAGE), "VARNHOLT_LIB": SONAME,
                            "LD_LIBRARY_PATH": str(tmp_path / "lib")})
    assert r.stdout.strip() == f"environment variable VARNHOLT_LIB|{installed}|0.5", r.stderr


def test_the_installed_location_is_the_loaders_search_path(module_path, tmp_path):
    installed = copy_module(module_path, tmp_path / "prefix" / "lib")
    r = run_python(REPORT, os.path.dirname(PACKAGE), LD_LIBRARY_PATH=str(tmp_path / "prefix" / "lib"))
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == f"the installed location|{installed}|0.5"


def test_a_missing_module_is_a_clear_error(tmp_path):
    usual = ["/usr/local/lib", "/usr/local/lib64", *glob.glob("/usr/lib/*-linux-gnu*"), "/usr/lib64", "/usr/lib"]
    if any(os.path.exists(os.path.join(d, SONAME)) for d in usual):
        pytest.skip("a module is installed on this machine")
    code = ("import varnholt\ntry:\n    varnholt.fold_alpha(0.25)\n"
            "except varnholt.LibraryNotFoundError as e:\n    print(e)\nprint('still running')")
    r = run_python(code, os.path.dirname(PACKAGE), LD_LIBRARY_PATH=str(tmp_path))
    assert r.returncode == 0, r.stderr
    assert "the module was not found" in r.stdout and "VARNHOLT_LIB" in r.stdout
    assert r.stdout.rstrip().endswith("still running")


def test_a_given_path_without_the_module_is_an_error_not_a_fallback(tmp_path, monkeypatch):
    missing = str(tmp_path / "nowhere" / SONAME)
    with pytest.raises(varnholt.LibraryNotFoundError, match=r"no module at .*nowhere.*from the argument"):
        varnholt.Library(missing)
    monkeypatch.setenv("VARNHOLT_LIB", missing)
    with pytest.raises(varnholt.LibraryNotFoundError, match=r"from environment variable VARNHOLT_LIB"):
        varnholt.Library()
    junk = tmp_path / "junk.so"
    junk.write_text("not a shared object")
    with pytest.raises(varnholt.LibraryNotFoundError, match=r"cannot load .*junk\.so"):
        varnholt.Library(junk)
    with pytest.raises(TypeError, match="non-empty"):
        varnholt.Library("")
    libm = glob.glob("/lib/*-linux-gnu*/libm.so.6") + glob.glob("/usr/lib/*-linux-gnu*/libm.so.6")
    if libm:
        with pytest.raises(varnholt.LibraryNotFoundError,
                           match=r"is not the varnholt module: it lacks calc_mu0_func"):
            varnholt.Library(libm[0])
