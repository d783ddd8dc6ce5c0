"""varnholt-fit as a screen of many samples from one table: the long and the
wide form, rows that depend on a sample's name and values only, rows equal
to runs of the sample on its own, errors confined to their sample, and
q-values checked against Benjamini-Hochberg by its definition
(tests/reference)."""
import csv
import io
import json
import os
import pty
import random
import select
import shutil
import subprocess

import numpy as np
import pytest

from conftest import FIT, run, write
from mixture_ref import bh

B = 99
HEADER = ("sample,n,lr,p_value,q_value,p_method,replicates,n_modes,mode1,mode2,antimode,"
          "minor_proportion,verdict,reason,error,dip,dip_p_value")

_rng = np.random.default_rng(20240611)
# Samples of different shapes and sizes; names with a comma, a space and
# bytes beyond ASCII, which must survive quoting and reach the seed intact.
SAMPLES = {
    "uni": _rng.normal(10, 2, 40),
    "bi": np.r_[_rng.normal(0, 1, 25), _rng.normal(5, 1, 25)],
    "a, b": np.r_[_rng.normal(0, 1, 30), _rng.normal(3, 1, 20)],
    "β-cells": _rng.normal(0, 1, 45),
    "skew": _rng.exponential(1, 40),
    "close": np.r_[_rng.normal(0, 1, 20), _rng.normal(2.2, 1, 20)],
    "t3": _rng.standard_t(3, 35),
    "wide gap": np.r_[_rng.normal(-4, 0.5, 15), _rng.normal(4, 0.5, 30)],
}
SAMPLES = {k: [float(v) for v in np.round(x, 4)] for k, x in SAMPLES.items()}


def quoted(name):
    return '"' + name.replace('"', '""') + '"'


def long_text(samples, order=None):
    pairs = [(k, v) for k, xs in samples.items() for v in xs]
    if order is not None:
        pairs = [pairs[i] for i in order]
    return "g,x\n" + "".join(f"{quoted(k)},{v!r}\n" for k, v in pairs)


def wide_text(samples, pad=""):
    names = list(samples)
    rows = max(len(x) for x in samples.values())
    cells = [[repr(samples[k][i]) if i < len(samples[k]) else pad for k in names] for i in range(rows)]
    return ",".join(map(quoted, names)) + "\n" + "".join(",".join(r) + "\n" for r in cells)


def screen(*args):
    r = run("--bootstrap", B, "--seed", 11, *args)
    assert r.returncode == 0, r.stderr
    return r


def table(stdout):
    lines = stdout.splitlines()
    assert lines[0].startswith(HEADER)
    return list(csv.DictReader(io.StringIO(stdout)))


def key(row):
    """What a row says of its sample, independent of the others."""
    return tuple(row[k] for k in ("sample", "n", "lr", "p_value", "p_method", "replicates", "n_modes",
                                  "mode1", "mode2", "antimode", "minor_proportion", "error"))


def modes_of(row):
    return [float(row[k]) for k in ("mode1", "mode2") if row[k] != ""]


@pytest.fixture(scope="module")
def long_file(tmp_path_factory):
    return write(tmp_path_factory.mktemp("screen") / "long.csv", long_text(SAMPLES))


@pytest.fixture(scope="module")
def long_rows(long_file):
    return table(screen("--by", "g", "--column", "x", long_file).stdout)


def test_long_and_wide_forms_give_one_table(tmp_path, long_file, long_rows):
    assert [r["sample"] for r in long_rows] == list(SAMPLES)
    assert [int(r["n"]) for r in long_rows] == [len(x) for x in SAMPLES.values()]
    assert all(r["error"] == "" and float(r["lr"]) >= 0 for r in long_rows)
    long_out = screen("--by", "g", "--column", "x", long_file).stdout
    # Unequal columns are padded with missing values, dropped under omit.
    for pad in ("", "NA"):
        wide = write(tmp_path / "wide.csv", wide_text(SAMPLES, pad))
        assert screen("--columns", "all", "--na", "omit", wide).stdout == long_out
    # A chosen subset, in the order asked for; R's write.csv row names skipped.
    names = ["wide gap", "uni", "a, b"]
    sub = {k: SAMPLES[k] for k in names}
    rows = wide_text(sub, "NA").splitlines()
    csv_like = ['""' + "," + rows[0]] + [f'"{i}",{r}' for i, r in enumerate(rows[1:], 1)]
    wide = write(tmp_path / "write_csv.csv", "\n".join(csv_like) + "\n")
    got = table(screen("--columns", ",".join(map(quoted, names)), "--na", "omit", wide).stdout)
    by_name = {r["sample"]: r for r in long_rows}
    assert [key(r) for r in got] == [key(by_name[k]) for k in names]


def test_rows_depend_on_the_sample_alone(tmp_path, long_rows):
    # The rows of the samples interleaved at random, each sample's values in
    # their order: the same rows, bit for bit, q-values included.
    labels = [k for k, xs in SAMPLES.items() for _ in xs]
    random.Random(5).shuffle(labels)
    taken = {k: iter(xs) for k, xs in SAMPLES.items()}
    text = "g,x\n" + "".join(f"{quoted(k)},{next(taken[k])!r}\n" for k in labels)
    rows = table(screen("--by", "g", "--column", "x", "--threads", 3,
                        write(tmp_path / "interleaved.csv", text)).stdout)
    assert [r["sample"] for r in rows] != list(SAMPLES)
    assert sorted(rows, key=key) == sorted(long_rows, key=key)
    # Every row shuffled, which reorders the values within a sample too: the
    # engine analyses them in ascending order, so the rows are the same bits.
    order = list(range(len(labels)))
    random.Random(6).shuffle(order)
    rows = table(screen("--by", "g", "--column", "x",
                        write(tmp_path / "shuffled.csv", long_text(SAMPLES, order))).stdout)
    assert sorted(rows, key=key) == sorted(long_rows, key=key)
    # Other samples present or not, the rows of those left keep their result.
    few = {k: SAMPLES[k] for k in ("close", "bi", "t3")}
    rows = table(screen("--by", "g", "--column", "x", "--threads", 1,
                        write(tmp_path / "few.csv", long_text(few))).stdout)
    by_name = {r["sample"]: r for r in long_rows}
    assert [key(r) for r in rows] == [key(by_name[k]) for k in few]


def test_rows_equal_runs_of_the_sample_on_its_own(tmp_path, long_file):
    rows = table(screen("--by", "g", "--column", "x", "--gof-bootstrap", 19, long_file).stdout)
    assert list(rows[0])[-1] == "gof_p_value"
    seeds = set()
    for row in rows:
        if row["sample"] not in ("bi", "a, b", "β-cells", "uni"):
            continue
        path = write(tmp_path / "one.txt", "\n".join(map(repr, SAMPLES[row["sample"]])) + "\n")
        r = run("--json", "--bootstrap", B, "--seed", 11, "--gof-bootstrap", 19, "--name", row["sample"], path)
        assert r.returncode == 0, r.stderr
        one = json.loads(r.stdout)
        seeds.add(one["seed"])
        modes = modes_of(row)
        assert (float(row["lr"]), float(row["p_value"]), modes, int(row["n"])) == \
            (one["lr"], one["p_value"], one["unrestricted"]["modes"], one["n"]), row["sample"]
        assert float(row["gof_p_value"]) == one["goodness_of_fit"]["p_value"]
        assert (float(row["dip"]), float(row["dip_p_value"])) == \
            (one["dip_test"]["statistic"], one["dip_test"]["p_value"]), row["sample"]
    # Each name its own seed, none of them the screen's.
    assert len(seeds) == 4 and 11 not in seeds


def test_the_default_screen_is_sequential_and_its_columns_are_numbers(tmp_path, long_file):
    # No --bootstrap: the sequential bootstrap, each row saying how its
    # p-value was obtained; the antimode between the modes, and the smaller
    # peak's mass from the mixture's normal distribution functions (math.erf
    # here, against the engine's erfc).
    import math
    r = run("--seed", 11, "--by", "g", "--column", "x", long_file)
    assert r.returncode == 0, r.stderr
    rows = table(r.stdout)
    methods = {row["p_method"] for row in rows}
    assert methods <= {"sequential", "tail", "exp_tail", "bound", "lr_zero"} and "lr_zero" in methods
    for row in rows:
        used = int(row["replicates"])
        if row["p_method"] == "lr_zero":
            assert used == 0 and float(row["p_value"]) == 1
        elif row["p_method"] == "sequential" and used < 1999:
            assert float(row["p_value"]) == 10 / used
        else:
            assert used == 1999
        if int(row["n_modes"]) < 2:
            assert row["antimode"] == row["minor_proportion"] == row["mode2"] == ""
            continue
        m1, m2, a = float(row["mode1"]), float(row["mode2"]), float(row["antimode"])
        assert m1 < a < m2
        path = write(tmp_path / "one.txt", "\n".join(map(repr, SAMPLES[row["sample"]])) + "\n")
        one = json.loads(run("--json", "--bootstrap", 0, "--gof-bootstrap", 0, path).stdout)
        f = one["unrestricted"]
        s1, s2 = f.get("sigma1", f.get("sigma")), f.get("sigma2", f.get("sigma"))
        def cdf(x):
            return (f["p"] * (1 + math.erf((x - f["mu1"]) / (s1 * math.sqrt(2)))) / 2
                    + (1 - f["p"]) * (1 + math.erf((x - f["mu2"]) / (s2 * math.sqrt(2)))) / 2)
        def dens(x):
            return (f["p"] * math.exp(-((x - f["mu1"]) / s1) ** 2 / 2) / s1
                    + (1 - f["p"]) * math.exp(-((x - f["mu2"]) / s2) ** 2 / 2) / s2)
        want = cdf(a) if dens(m1) < dens(m2) else 1 - cdf(a)
        assert float(row["minor_proportion"]) == pytest.approx(want, rel=1e-9), row["sample"]


def test_the_example_in_docs_screen_md_is_a_real_run():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    doc = open(os.path.join(root, "docs", "screen.md"), encoding="utf-8").read()
    block = doc.split("<!-- example:cells -->")[1].split("<!-- end:cells -->")[0]
    lines = block.strip().strip("`").strip().splitlines()
    command, table_text = lines[0], "\n".join(lines[1:]) + "\n"
    assert command == "$ varnholt-fit --columns all --na omit examples/screen/cells.csv"
    r = subprocess.run([FIT, "--columns", "all", "--na", "omit", "examples/screen/cells.csv"],
                       capture_output=True, text=True, cwd=root, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout == table_text


def test_the_cap_of_the_sequential_bootstrap(tmp_path, long_file):
    one = write(tmp_path / "one.txt", "\n".join(map(repr, SAMPLES["bi"])) + "\n")
    # A single test is sequential only when asked: a cap alone is refused.
    r = run("--bootstrap-cap", 99, one)
    assert r.returncode == 2 and "--bootstrap-cap is the most replicates" in r.stderr
    r = run("--bootstrap", "auto", "--bootstrap-cap", 300, "--json", one)
    assert r.returncode == 0 and json.loads(r.stdout)["bootstrap"] == 300
    # A screen is sequential by default, and takes the cap.
    r = run("--seed", 11, "--bootstrap-cap", 300, "--by", "g", "--column", "x", long_file)
    assert r.returncode == 0, r.stderr
    assert max(int(row["replicates"]) for row in table(r.stdout)) <= 300


def test_q_values_and_verdicts(long_rows):
    p = [float(r["p_value"]) for r in long_rows]
    assert len(set(p)) >= 4  # enough distinct p-values for the adjustment to matter
    for row, q in zip(long_rows, bh(p)):
        assert float(row["q_value"]) == pytest.approx(q, rel=1e-12, abs=0)
        lr, n_modes = float(row["lr"]), int(row["n_modes"])
        assert n_modes == len(modes_of(row))
        if n_modes == 1:
            assert (lr, float(row["p_value"]), row["verdict"]) == (0, 1, "no evidence")
        elif q <= 0.05:  # "fragile" when the second mode rests on few values (the single test's rule)
            assert row["verdict"] in ("two modes", "fragile")
        else:
            assert row["verdict"] == "no evidence"
    verdicts = {r["verdict"] for r in long_rows}
    assert {"two modes", "no evidence"} <= verdicts


BAD_LONG = {"constant": [3.5] * 8, "two values": [1.0, 2.0]}


def test_a_bad_sample_gets_an_error_row_and_the_screen_goes_on(tmp_path):
    good = {k: SAMPLES[k] for k in ("bi", "skew", "close")}
    # Long form: a constant sample, one of two values, a value that is no number.
    text = long_text({"bi": good["bi"], **BAD_LONG, "skew": good["skew"], "close": good["close"]})
    text += '"word",1.5\n"word",oops\n"word",2.5\n' + "".join(f"word,{v}\n" for v in range(10))
    r = screen("--by", "g", "--column", "x", write(tmp_path / "bad.csv", text))
    rows = {row["sample"]: row for row in table(r.stdout)}
    assert list(rows) == ["bi", "constant", "two values", "skew", "close", "word"]
    oops = text.splitlines().index('"word",oops') + 1
    expect = {"constant": ("8", "all values are equal"), "two values": ("2", "only 2 values"),
              "word": ("", f"line {oops}: not a finite number: 'oops'")}
    for name, (n, message) in expect.items():
        row = rows[name]
        assert row["n"] == n and message in row["error"], row
        assert row["lr"] == row["p_value"] == row["q_value"] == row["mode1"] == row["verdict"] == ""
    for name in good:
        assert rows[name]["error"] == "" and rows[name]["q_value"] != "" and int(rows[name]["n"]) == len(good[name])
    # q-values over the tested samples alone.
    p = [float(rows[k]["p_value"]) for k in good]
    assert [float(rows[k]["q_value"]) for k in good] == pytest.approx(bh(p), rel=1e-12)
    two = sum(rows[k]["verdict"] == "two modes" for k in good)
    assert r.stderr.strip().endswith(f"6 samples: 3 tested, 3 refused, {two} at q <= 0.05")

    # Wide form: an NA is an error of its column under --na fail, dropped under omit.
    wide = {k: [repr(v) for v in good[k][:40]] for k in good}
    wide["close"][7] = "NA"
    lines = [",".join(wide)] + [",".join(wide[k][i] for k in wide) for i in range(40)]
    path = write(tmp_path / "wide_na.csv", "\n".join(lines) + "\n")
    r = screen("--columns", "all", path)
    failed = table(r.stdout)
    assert [row["error"] for row in failed] == [
        "", "", "line 9: missing value 'NA' (use --na omit to drop missing values)"]
    assert failed[2]["n"] == failed[2]["lr"] == "" and r.stderr.strip().endswith("2 tested, 1 refused, "
                                                                                 + r.stderr.split("refused, ")[1].strip())
    kept = table(screen("--columns", "close,bi", "--na", "omit", path).stdout)
    assert [(row["sample"], row["n"], row["error"]) for row in kept] == [("close", "39", ""), ("bi", "40", "")]


def test_json_lines_equal_the_csv(long_file, long_rows):
    r = screen("--by", "g", "--column", "x", "--json", long_file)
    lines = r.stdout.splitlines()
    assert len(lines) == len(long_rows)
    for line, row in zip(lines, long_rows):
        j = json.loads(line)
        assert list(j) == HEADER.split(",")
        assert j["sample"] == row["sample"] and j["n"] == int(row["n"]) and j["error"] is None
        for k in ("lr", "p_value", "q_value"):
            assert j[k] == float(row[k])
        assert [j[k] for k in ("mode1", "mode2") if j[k] is not None] == modes_of(row)
        assert (j["p_method"], j["replicates"]) == (row["p_method"], int(row["replicates"]))
        assert (j["n_modes"], j["verdict"]) == (int(row["n_modes"]), row["verdict"])


def test_json_of_an_error_row_and_names_that_need_escaping(tmp_path):
    names = ['say "hi"', "tab\there", "ünï"]
    text = "g,x\n" + "".join(f"{quoted(k)},{v!r}\n" for k in names for v in SAMPLES["bi"])
    text += '"bad",1\n'
    r = screen("--by", "g", "--column", "x", "--json", write(tmp_path / "names.csv", text))
    rows = [json.loads(line) for line in r.stdout.splitlines()]
    assert [j["sample"] for j in rows] == names + ["bad"]
    assert len({j["lr"] for j in rows[:3]}) == 1  # the same values whatever the name
    assert rows[3] == {"sample": "bad", "n": 1, "lr": None, "p_value": None, "q_value": None,
                       "p_method": None, "replicates": None, "n_modes": None, "mode1": None,
                       "mode2": None, "antimode": None, "minor_proportion": None, "verdict": None,
                       "reason": None, "error": "only 1 value; fitting a two-component mixture needs at least 5",
                       "dip": None, "dip_p_value": None}
    # The CSV quotes what needs it and reads back to the same names.
    back = table(screen("--by", "g", "--column", "x", write(tmp_path / "names.csv", text)).stdout)
    assert [row["sample"] for row in back] == names + ["bad"]


@pytest.mark.parametrize("args,text,message", [
    (["--by", "g"], None, "--by NAME needs --column VALUE"),
    (["--by", "g", "--column", "x", "--columns", "all"], None, "exclude each other"),
    (["--columns", "all", "--column", "x"], None, "--columns reads a sample from each column"),
    (["--columns", "a,,b"], None, "expected all, or column names"),
    (["--columns", "a,a"], None, "names 'a' twice"),
    (["--by", "g", "--column", "x", "--name", "a"], None, "--name is for one sample"),
    (["--by", "g", "--column", "x", "--plot", "p.svg"], None, "--plot is for one sample"),
    (["--bootstrap-cap", "99"], "1\n2\n3\n4\n5\n", "--bootstrap-cap is the most replicates of --bootstrap auto"),
    (["--by", "grp", "--column", "x"], "g,x\na,1\n", "no column named 'grp' in the header; the columns are: g, x"),
    (["--columns", "a,zz"], "a,b,c\n1,2,3\n", "no column named 'zz' in the header; the columns are: a, b, c"),
    (["--by", "g", "--column", "g"], "g,x\na,1\n", "--by and --column name the same column"),
    (["--by", "g", "--column", "x"], "g,x\na,1\nNA,2\n", ":3: missing sample name 'NA'"),
    (["--by", "g", "--column", "x"], "g,x\na,1\nb\n", ":3: no column 2 (the line has 1)"),
    (["--columns", "all"], "a,b\n1,2\n3\n", ":3: the line has 1 fields, the first row 2"),
    (["--columns", "all"], "a,a\n1,2\n", "two columns are named 'a'"),
    (["--columns", "all"], "1.5,2.5\n1,2\n", "holds numbers, not column names"),
    (["--by", "g", "--column", "x"], "", "no header"),
    # The module is every sample's: a screen without it fails as a whole.
    (["--by", "g", "--column", "x", "--lib", "/nonexistent/libvarnholt.so"], "g,x\n" + "".join(
        f"a,{v}\n" for v in range(9)), "varnholt-fit: cannot load the varnholt module"),
])
def test_usage_and_file_errors_exit_2(tmp_path, args, text, message):
    path = write(tmp_path / "t.csv", text if text is not None else "g,x\na,1\n")
    r = run("--bootstrap", B, *args, path)
    assert r.returncode == 2 and message in r.stderr and r.stdout == "", r.stderr


def test_rows_without_a_name_are_dropped_under_omit_and_counted(tmp_path):
    text = long_text({"bi": SAMPLES["bi"]}) + "NA,1.0\n,2.0\n"
    r = screen("--by", "g", "--column", "x", "--na", "omit", write(tmp_path / "t.csv", text))
    assert [row["n"] for row in table(r.stdout)] == [str(len(SAMPLES["bi"]))]
    assert r.stderr.strip().endswith("1 sample: 1 tested, 0 refused, 1 at q <= 0.05; "
                                     "2 rows without a sample name dropped")


R = shutil.which("Rscript")


@pytest.mark.skipif(R is None, reason="needs Rscript")
@pytest.mark.parametrize("how,args", [
    # Row names first on every row, under a header with "" over them.
    ("write.csv(long, f)", ["--by", "g", "--column", "x"]),
    ("write.csv(long, f)", ["--by", "2", "--column", "3"]),  # fields as written
    # A header one field short of the rows, and NA padding an unequal column.
    ("write.table(wide, f)", ["--columns", "all", "--na", "omit"]),
    ("write.table(wide, f, sep = '\\t', row.names = FALSE)", ["--columns", "all", "--na", "omit"]),
])
def test_tables_written_by_r(tmp_path, long_rows, how, args):
    few = {k: SAMPLES[k] for k in ("bi", "skew", "close")}
    setup = ("g <- c({}); x <- c({}); long <- data.frame(g = g, x = x); "
             "wide <- data.frame(bi = x[g == 'bi'], skew = c(x[g == 'skew'], rep(NA, 10)), "
             "close = c(x[g == 'close'], rep(NA, 10)))").format(
        ", ".join(f"'{k}'" for k, xs in few.items() for _ in xs),
        ", ".join(repr(v) for xs in few.values() for v in xs))
    f = tmp_path / "from_r.txt"
    subprocess.run([R, "-e", f"{setup}; f <- '{f}'; {how}"], check=True, capture_output=True, timeout=60)
    rows = table(screen(*args, str(f)).stdout)
    by_name = {r["sample"]: r for r in long_rows}
    assert [key(r) for r in rows] == [key(by_name[k]) for k in few], f.read_text()[:300]


def test_progress_over_the_samples_on_a_terminal(long_file, long_rows):
    master, slave = pty.openpty()
    p = subprocess.Popen([FIT, "--bootstrap", str(B), "--seed", "11", "--by", "g", "--column", "x", long_file],
                         stdout=subprocess.PIPE, stderr=slave, stdin=subprocess.DEVNULL)
    os.close(slave)
    seen = b""
    try:
        while True:
            ready, _, _ = select.select([master], [], [], 10)
            try:
                chunk = os.read(master, 4096) if ready else b""
            except OSError:  # the terminal's other end closed
                chunk = b""
            if not chunk:
                break
            seen += chunk
        out = p.stdout.read().decode()
    finally:
        p.wait(timeout=60)
        os.close(master)
    text = seen.decode()
    assert "screen [" in text and f"{len(SAMPLES)}/{len(SAMPLES)} samples 100%" in text and "elapsed" in text
    two = sum(r["verdict"] == "two modes" for r in long_rows)
    assert text.rstrip().endswith(f"0 refused, {two} at q <= 0.05")
    assert table(out) == long_rows
