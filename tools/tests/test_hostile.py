"""varnholt-fit under hostile conditions: output that cannot be written, a
file-size limit while the plot is written, and input files that could be read
two ways, each an error with exit status 2 and a message, never exit 0."""
import os
import resource
import shutil
import subprocess

import pytest

from conftest import DATA, FIT, MODULE, run


def closed_stdout():
    os.close(1)


def full_stdout():
    fd = os.open("/dev/full", os.O_WRONLY)
    os.dup2(fd, 1)
    os.close(fd)


@pytest.mark.parametrize("args,what", [
    (["--help"], "the help"),
    (["--version"], "the version"),
    (["--bootstrap", "0", DATA], "the report"),
    (["--bootstrap", "0", "--json", DATA], "the report"),
])
@pytest.mark.parametrize("stdout", [full_stdout, closed_stdout], ids=["dev_full", "closed"])
def test_output_that_cannot_be_written_is_an_error(args, what, stdout):
    r = subprocess.run([FIT, *args], preexec_fn=stdout, stderr=subprocess.PIPE, text=True, timeout=120)
    assert r.returncode == 2 and f"cannot write {what} to standard output" in r.stderr, r.stderr


def full_stderr():
    fd = os.open("/dev/full", os.O_WRONLY)
    os.dup2(fd, 2)
    os.close(fd)


@pytest.mark.parametrize("args,stdin", [
    (["--bootstrap", "0", "--stats", DATA], None),
    (["--bootstrap", "9", "--columns", "all", "-"], "a,b\n" + "".join(f"{i},{(i * 7) % 11}\n" for i in range(30))),
], ids=["stats", "screen_summary"])
def test_diagnostics_that_cannot_be_written_are_a_failure(args, stdin):
    # With standard error on a full disk the summary or --stats is lost; the
    # exit status says so (the message itself cannot be seen).
    r = subprocess.run([FIT, *args], preexec_fn=full_stderr, input=stdin, stdout=subprocess.PIPE,
                       text=True, timeout=120)
    assert r.returncode == 2, r.stdout[:300]
    assert r.stdout  # the report or the table itself was written


def test_a_file_size_limit_fails_the_plot_and_leaves_no_temporary_file(tmp_path):
    limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (10 * 1024, 10 * 1024))
    target = tmp_path / "x.svg"
    r = subprocess.run([FIT, "--bootstrap", "19", "--plot", str(target), DATA], preexec_fn=limit,
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 2 and f"{target}: write failed: File too large" in r.stderr, r.stderr
    assert os.listdir(tmp_path) == []  # no .x.svg.tmp-XXXXXX, and no part of a plot


# (input, arguments, exit status, a part of stderr or of the report's first line)
TWO_READINGS = [
    ("1,5\n2,5\n3,1\n4,2\n5,9\n", [], 2,
     "<stdin>:1: '1,5' is two fields separated by ',', or one number with a decimal comma"),
    ("1,5\n2,5\n3,1\n4,2\n5,9\n", ["--sep", "comma"], 0, "<stdin>, n = 10 (mean 3.7,"),
    ("weight\n10,5\n3,2\n7,1\n8,9\n6,6\n9,3\n", [], 2,
     "<stdin>:2: one field more than the header names: a row name first, or '10,5'"),
    ("weight\n10,5\n3,2\n7,1\n8,9\n6,6\n9,3\n", ["--sep", "comma"], 0, "n = 6 (mean 4.3333,"),
    ("g,x\nA,3\nA,3,7\nA,4\nA,5\nA,6\nA,7\n", ["--column", "x"], 2,
     "<stdin>:3: the line has 3 fields, the first row 2 (a decimal comma in '3,7'?"),
    ("g,x\nA,3\nA,3,7\nA,4\nA,5\nA,6\nA,7\n", ["--by", "g", "--column", "x"], 2,
     "<stdin>:3: the line has 3 fields, the first row 2"),
    ("x\r1\r2\r3\r4\r5\r", [], 2, "<stdin>:1: a carriage return inside the line"),
    ("\u22121.5\n1\n2\n3\n4\n5\n", [], 2, "<stdin>:1: not a number: '\u22121.5' (its minus sign is not '-')"),
    ("nan(123)\n1\n2\n3\n4\n5\n", [], 2, "<stdin>:1: not a finite number: 'nan(123)'"),
    ("1\n2\n0x1A\n4\n5\n6\n", [], 2, "<stdin>:3: not a decimal number: '0x1A' (hexadecimal"),
    # A header of numbers: named, or refused where it reads two ways, never a value.
    ("id,2020\na,1.5\nb,2\nc,3\nd,4.5\ne,5\nf,7\n", ["--column", "2020"], 0, "(column 2020), n = 6"),
    ("id,2020\na,1.5\nb,2\nc,3\nd,4.5\ne,5\nf,7\n", ["--column", "2"], 2,
     "<stdin>:1: the first line 'id,2020' reads two ways"),
    ("2020\n1.5\n2\n3\n4.5\n5\n7\n", ["--header", "yes"], 0, "(column 2020), n = 6"),
    ("x,x\n1,2\n3,4\n5,6\n7,8\n9,1\n", ["--column", "x"], 2, "<stdin>:1: two columns are named 'x'"),
    ("a,b\n1,2\n", ["--header", "no", "--columns", "all"], 2, "--header no: a screen's first line"),
]


@pytest.mark.parametrize("text,args,status,part", TWO_READINGS)
def test_a_file_is_read_one_way_or_refused(text, args, status, part):
    r = run("--bootstrap", 0, *args, "-", stdin=text)
    out = r.stderr if status else r.stdout.splitlines()[0]
    assert r.returncode == status and part in out, (r.returncode, r.stdout[:300], r.stderr)


def test_a_missing_module_names_every_place_tried(tmp_path):
    # The engine alone in a directory (found there before the build tree's),
    # no module beside it and none on the loader's path.
    engine = os.path.join(os.path.dirname(MODULE), "libvarnholt-fit.so.1")
    shutil.copy(engine, tmp_path / "libvarnholt-fit.so.1")
    r = run("--bootstrap", 0, DATA, env_extra={"LD_LIBRARY_PATH": str(tmp_path)})
    assert r.returncode == 2, r.stderr
    assert "cannot load the varnholt module (tried next to the engine, then the loader's path)" in r.stderr
    for place in (f"{tmp_path}/libvarnholt.so.1", f"{tmp_path}/libvarnholt.so", "libvarnholt.so.1: cannot open"):
        assert place in r.stderr, r.stderr


def test_a_file_name_alone_in_varnholt_lib_is_found_by_the_loader_not_in_the_working_directory(tmp_path):
    cwd, lib = tmp_path / "cwd", tmp_path / "lib"
    cwd.mkdir()
    lib.mkdir()
    (cwd / "libvarnholt.so.1").write_text("not a shared object")
    shutil.copy(MODULE, lib / "libvarnholt.so.1")
    env = {**os.environ, "VARNHOLT_LIB": "libvarnholt.so.1", "LD_LIBRARY_PATH": str(lib)}
    r = subprocess.run([FIT, "--bootstrap", "0", "--json", DATA], cwd=cwd, env=env, capture_output=True,
                       text=True, timeout=120)
    assert r.returncode == 0 and '"n": 272' in r.stdout, r.stderr
    # Not on the loader's path either: the error says where it looked.
    r = subprocess.run([FIT, "--bootstrap", "0", DATA], cwd=cwd, capture_output=True, text=True, timeout=120,
                       env={**env, "LD_LIBRARY_PATH": str(tmp_path)})
    if r.returncode == 0:
        pytest.skip("a module is installed on this machine")
    assert "VARNHOLT_LIB, on the loader's path" in r.stderr and str(cwd) not in r.stderr, r.stderr
