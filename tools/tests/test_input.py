"""varnholt-fit meets the files people have: a pipe is read, never replaced
by the shipped sample; R's write, write.csv and write.table files; missing
values; progress from the start of a long run."""
import os
import re
import pty
import select
import shutil
import signal
import subprocess
import time

import numpy as np
import pytest

from conftest import DATA, FIT, run, run_json, write

R = shutil.which("Rscript")
VALUES = [2.5, 3.1, 4.75, 1.2, 5.0, 3.3, 2.25, 4.1, 3.9, 1.85, 4.6, 2.05]


def loglik_of(*args, **kw):
    j = run_json("--bootstrap", 0, *args, **kw)
    return j["n"], j["unrestricted"]["loglik"], j["source"]


@pytest.fixture(scope="module")
def reference(tmp_path_factory):
    path = write(tmp_path_factory.mktemp("ref") / "plain.txt", "\n".join(map(repr, VALUES)) + "\n")
    return loglik_of(path)[:2]


def test_a_pipe_is_read_and_never_replaced_by_the_shipped_sample(reference):
    text = "\n".join(map(repr, VALUES)) + "\n"
    assert loglik_of(stdin=text)[:2] == reference  # no FILE, stdin a pipe
    assert loglik_of("-", stdin=text)[:2] == reference
    empty = run("--bootstrap", 0, stdin="")
    assert empty.returncode == 2 and "<stdin>: no values (the sample is empty)" in empty.stderr
    # The shipped sample only on request, and the report says so.
    shipped = run("--bootstrap", 0, "--example", stdin=text)
    assert shipped.returncode == 0 and "(the shipped example), n = 272" in shipped.stdout


def test_header_line_in_a_pipe_names_the_column(reference):
    n, ll, source = loglik_of("-", stdin="duration\n" + "\n".join(map(repr, VALUES)))
    assert (n, ll) == reference and source == "<stdin> (column duration)"


@pytest.mark.skipif(R is None, reason="needs Rscript")
@pytest.mark.parametrize("how,args", [
    ("write(x, f)", []),                                   # 5 numbers a line
    ("write.csv(data.frame(x = x), f)", []),               # "","x" header, row names
    ("write.csv(data.frame(x = x, y = rev(x)), f)", ["--column", "x"]),
    ("write.csv(data.frame(x = x, y = rev(x)), f)", ["--column", "2"]),  # fields as written
    ("write.table(data.frame(x = x), f)", []),             # short header, row names
    ("write.table(data.frame(y = rev(x), x = x), f)", ["--column", "x"]),
    ("write.table(data.frame(x = x, y = rev(x)), f, sep = '\\t', row.names = FALSE)", ["--column", "x"]),
    ("write.table(data.frame(x = x, y = rev(x)), f, sep = ';', row.names = FALSE)", ["--column", "x"]),
])
def test_files_written_by_r(tmp_path, reference, how, args):
    f = tmp_path / "from_r.txt"
    x = "c(" + ", ".join(map(repr, VALUES)) + ")"
    subprocess.run([R, "-e", f"x <- {x}; f <- '{f}'; {how}"], check=True, capture_output=True, timeout=60)
    n, ll, source = loglik_of(*args, str(f))
    assert (n, ll) == reference, (how, f.read_text()[:200])
    if args and args[1] == "x":
        assert source.endswith("(column x)")


def test_missing_values_fail_by_default_or_are_dropped_and_counted(tmp_path, reference):
    values = [repr(v) for v in VALUES]
    rows = ["x,y"] + [f"{v},1" for v in values[:3] + ["NA", "", "NaN"] + values[3:]]
    path = write(tmp_path / "na.csv", "\n".join(rows) + "\n")
    r = run("--bootstrap", 0, "--column", "x", path)
    assert r.returncode == 2 and f"{path}:5: missing value 'NA' (use --na omit" in r.stderr
    assert loglik_of("--column", "x", "--na", "omit", path)[:2] == reference
    report = run("--bootstrap", 0, "--column", "x", "--na", "omit", path)
    assert report.returncode == 0 and "; 3 missing values dropped" in report.stdout.splitlines()[0]


def test_version_and_help_point_to_r_and_python():
    v = run("--version")
    assert v.returncode == 0 and v.stdout.startswith("varnholt-fit 1.")
    h = run("--help")
    assert "unimodality_test(x)" in h.stdout and "varnholt.unimodality_test" in h.stdout


def test_a_long_run_shows_progress_within_a_second(tmp_path):
    rng = np.random.default_rng(5)
    x = np.concatenate([rng.normal(0, 1, 50000), rng.normal(2.5, 1, 50000)])
    path = write(tmp_path / "big.txt", "\n".join(map(repr, x.tolist())) + "\n")
    master, slave = pty.openpty()
    t0 = time.monotonic()
    p = subprocess.Popen([FIT, "--bootstrap", "99", path], stdout=subprocess.DEVNULL, stderr=slave,
                         stdin=subprocess.DEVNULL)
    os.close(slave)
    seen = b""
    try:
        while time.monotonic() - t0 < 5 and b"searches" not in seen:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                seen += os.read(master, 4096)
        elapsed = time.monotonic() - t0
        # Then the bootstrap's bar, drawn while its one engine call runs.
        while time.monotonic() - t0 < 60 and not re.search(rb"bootstrap \[[#.]+\] [1-9]\d*/99", seen):
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                seen += os.read(master, 4096)
    finally:
        p.kill()
        p.wait()
        os.close(master)
    # Within a second; a sanitizer build (VARNHOLT_SANITIZED) runs many times
    # slower and gets five.
    limit = 5.0 if os.environ.get("VARNHOLT_SANITIZED") else 1.0
    # The data fits draw their own bar: searches done of those planned.
    assert re.search(rb"fitting the mixtures to 100000 values \[[#.]+\] \d+/\d+ searches", seen), seen
    assert elapsed < limit, (seen, elapsed)
    assert re.search(rb"bootstrap \[[#.]+\] [1-9]\d*/99", seen), seen[-400:]


def test_ctrl_c_ends_a_run_in_its_data_fits_within_a_second(tmp_path):
    # 400,000 values, common sigma, one thread: seconds of data fits. The
    # tool leaves SIGINT to its default action: the process ends at once.
    rng = np.random.default_rng(3)
    x = np.concatenate([rng.normal(0, 1, 260_000), rng.normal(2.2, 1, 140_000)])
    path = write(tmp_path / "big.txt", "\n".join(map(repr, x.tolist())) + "\n")
    p = subprocess.Popen([FIT, "--model", "equal", "--threads", "1", "--bootstrap", "0", path],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    time.sleep(1.5)  # the values read, the fits running
    assert p.poll() is None, "the data fits of 400,000 values took under 1.5 s"
    t0 = time.monotonic()
    p.send_signal(signal.SIGINT)
    p.wait(timeout=30)
    assert time.monotonic() - t0 < 1.0
    assert p.returncode == -signal.SIGINT
