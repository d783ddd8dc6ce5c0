"""varnholt.screen: the three input forms, rows independent of order and of
the other samples, rows equal to single-sample tests and to the command
line's screen, error rows, the q-values and verdicts against an independent
BH, usage errors, Ctrl-C, and Dask clusters (with a worker killed)."""
import concurrent.futures
import csv
import io
import logging
import math
import os
import signal
import subprocess
import textwrap

import numpy as np
import pytest

import varnholt
from conftest import interrupt_child
from mixture_ref import bh
from varnholt import _screen

pd = pytest.importorskip("pandas")

PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(varnholt.__file__)))
B, G, SEED = 99, 9, 77
NUMBERS = ("lr", "p_value", "q_value")


def good_samples(n=60, k=8, seed=11):
    """k samples of n values: some one-moded, some clearly two-moded, and
    names a CSV must quote or that are not ASCII."""
    rng = np.random.default_rng(seed)
    names = ["uni", "bi", "a, b", 'say "hi"', "ñandú", " pad ", "#hash", "7"][:k]
    out = {}
    for i, name in enumerate(names):
        x = rng.normal(size=n)
        if i % 2:
            x[: n // 2] += 2.0 + i
        out[name] = x
    return out


@pytest.fixture(scope="module")
def samples(lib):
    return good_samples()


@pytest.fixture(scope="module")
def table(samples):
    return varnholt.screen(samples, bootstrap=B, seed=SEED, gof_bootstrap=G)


def long_form(samples):
    return pd.DataFrame({"gene": [k for k, v in samples.items() for _ in v],
                         "expr": np.concatenate(list(samples.values()))})


def assert_same_rows(a, b):
    """Two tables row for row: every number the same double, NaN where NaN."""
    assert list(a.columns) == list(b.columns)
    assert list(a["sample"]) == list(b["sample"])
    for c in a.columns:
        if a[c].dtype == np.float64:
            assert np.array_equal(a[c].to_numpy(), b[c].to_numpy(), equal_nan=True), c
        else:
            assert a[c].tolist() == b[c].tolist(), c


# ---- forms, order, other samples ------------------------------------------

def test_wide_long_and_dict_give_one_table(samples, table):
    assert list(table.columns) == list(_screen.COLUMNS) + ["gof_p_value"]
    assert list(table["sample"]) == list(samples)
    assert str(table["n"].dtype) == "Int64" and table["lr"].dtype == np.float64
    assert set(table["verdict"]) <= {"fragile", "two modes", "no evidence"}
    assert (table["verdict"] == "two modes").sum() >= 2  # the fixture has clear cases
    wide = varnholt.screen(pd.DataFrame(samples), bootstrap=B, seed=SEED, gof_bootstrap=G)
    long = varnholt.screen(long_form(samples), by="gene", value="expr", bootstrap=B, seed=SEED,
                           gof_bootstrap=G)
    assert_same_rows(wide, table)
    assert_same_rows(long, table)
    assert table.equals(wide) and table.equals(long)


def test_arrays_and_frames_by_axis_as_scipy_reads_them(samples, table):
    # The samples (all of one length) as the rows of an array, its columns,
    # and a DataFrame of a sample a row: the table of the dict named "0", "1", ...
    by_index = {str(i): v for i, v in enumerate(samples.values())}
    expected = varnholt.screen(by_index, bootstrap=B, seed=SEED)
    rows = np.vstack(list(samples.values()))
    for data, axis in ((rows, 1), (rows, -1), (rows.T, 0), (pd.DataFrame(rows), 1)):
        assert_same_rows(varnholt.screen(data, axis=axis, bootstrap=B, seed=SEED), expected)
    # A DataFrame's default is a sample a column, as axis=0 says.
    frame = pd.DataFrame(samples)
    assert_same_rows(varnholt.screen(frame, axis=0, bootstrap=B, seed=SEED),
                     varnholt.screen(frame, bootstrap=B, seed=SEED))


def test_rows_do_not_depend_on_order_others_or_threads(samples, table):
    names = list(samples)
    order = [names[i] for i in np.random.default_rng(3).permutation(len(names))]
    shuffled = varnholt.screen({k: samples[k] for k in order}, bootstrap=B, seed=SEED,
                               gof_bootstrap=G, threads=3)
    assert_same_rows(shuffled.set_index("sample").loc[names].reset_index(), table)
    # Without the others only the q-values (which are over the samples
    # present) may change.
    alone = varnholt.screen({"bi": samples["bi"]}, bootstrap=B, seed=SEED, gof_bootstrap=G,
                            threads=1)
    row = table[table["sample"] == "bi"].reset_index(drop=True)
    cols = [c for c in table.columns if c not in ("q_value", "verdict")]
    assert_same_rows(alone[cols], row[cols])
    # Another seed: other replicates.
    other = varnholt.screen(samples, bootstrap=B, seed=SEED + 1, gof_bootstrap=G)
    assert not np.array_equal(other["p_value"], table["p_value"])
    assert np.array_equal(other["lr"], table["lr"])


def test_rows_equal_single_tests_with_the_derived_seed(samples, table):
    for i, (name, x) in enumerate(samples.items()):
        r = varnholt.unimodality_test(x, bootstrap=B, gof_bootstrap=G,
                                      seed=varnholt.sample_seed(SEED, name))
        row = table.iloc[i]
        assert (row["lr"], row["p_value"], row["n"]) == (r.statistic, r.pvalue, r.n), name
        assert row["gof_p_value"] == r.goodness_of_fit.pvalue
        modes = tuple(m for m in (row["mode1"], row["mode2"]) if not math.isnan(m))
        assert modes == r.unrestricted.modes and row["n_modes"] == len(r.unrestricted.modes)
        assert (row["p_method"], row["replicates"]) == (r.p_method, r.replicates)
    # The default of a screen for one test: the same p-value and how it came.
    for i, (name, x) in enumerate(samples.items()):
        r = varnholt.unimodality_test(x, bootstrap="auto", gof_bootstrap=0,
                                      seed=varnholt.sample_seed(SEED, name))
        row = varnholt.screen({name: x}, seed=SEED).iloc[0]
        assert (row["p_value"], row["p_method"], row["replicates"]) == (r.pvalue, r.p_method, r.replicates)
        if r.p_method in ("sequential", "tail", "exp_tail", "bound"):
            assert f"{r.p_method}: " in str(r) and f"first {r.replicates} replicates" in str(r)


def test_sample_seed_is_the_command_lines_name_seed(lib, cli, tmp_path):
    path = tmp_path / "x.txt"
    path.write_text("1\n2\n3\n4\n5.5\n6\n")
    for seed, name in [(1990, "CD4"), (0, " "), (2**64 - 1, "ñandú, \"q\"")]:
        out = subprocess.run([cli, "--name", name, "--seed", str(seed), "--json", "--bootstrap", "0",
                              "--gof-bootstrap", "0", str(path)], capture_output=True, text=True,
                             timeout=60, check=True).stdout
        import json
        assert varnholt.sample_seed(seed, name) == json.loads(out)["seed"], name
    assert varnholt.sample_seed(5, "é") == varnholt.sample_seed(5, "é".encode())
    assert varnholt.sample_seed(5, "a") != varnholt.sample_seed(5, "b")
    with pytest.raises(TypeError, match="name must be a str or bytes"):
        varnholt.sample_seed(5, 3)
    with pytest.raises(ValueError, match="seed = -1"):
        varnholt.sample_seed(-1, "a")


# ---- the command line ------------------------------------------------------

def field(v):
    """A value as the command line reads it back to the same double; NaN as
    an empty field (a missing value)."""
    return "" if math.isnan(v) else repr(float(v))


def quoted(name):
    # Always quoted: a name such as '#hash' first on a line would be a comment.
    return '"' + name.replace('"', '""') + '"'


def write_wide(samples, path):
    rows = max(len(v) for v in samples.values())
    with open(path, "w", encoding="utf-8") as f:
        f.write(",".join(quoted(k) for k in samples) + "\n")
        for i in range(rows):
            f.write(",".join(field(v[i]) if i < len(v) else "" for v in samples.values()) + "\n")


def write_long(samples, path):
    with open(path, "w", encoding="utf-8") as f:
        f.write("gene,expr\n")
        for k, v in samples.items():
            for e in v:
                f.write(f"{quoted(k)},{field(e)}\n")


def read_cli_table(text):
    """The command line's CSV as plain Python values, read with csv (not
    pandas, whose float parser is not round-trip by default)."""
    rows = list(csv.DictReader(io.StringIO(text)))
    num = lambda s: float(s) if s else math.nan  # noqa: E731
    return [{"sample": r["sample"], "n": int(r["n"]) if r["n"] else None,
             "lr": num(r["lr"]), "p_value": num(r["p_value"]), "q_value": num(r["q_value"]),
             "n_modes": int(r["n_modes"]) if r["n_modes"] else None,
             "p_method": r["p_method"] or None,
             "replicates": int(r["replicates"]) if r["replicates"] else None,
             **{k: num(r[k]) for k in ("mode1", "mode2", "antimode", "minor_proportion")},
             "verdict": r["verdict"] or None, "error": r["error"] or None,
             "gof_p_value": num(r.get("gof_p_value", ""))} for r in rows]


def same(a, b):
    return a == b or (isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b))


def assert_table_is_clis(table, cli_rows):
    assert len(table) == len(cli_rows)
    for (_, row), c in zip(table.iterrows(), cli_rows):
        for k in ("sample", "lr", "p_value", "q_value", "p_method", "replicates", "mode1", "mode2",
                  "antimode", "minor_proportion", "verdict", "gof_p_value"):
            got = row[k] if k in row else math.nan
            got = None if got is pd.NA else got
            assert same(got, c[k]), (c["sample"], k, got, c[k])
        assert (None if row["n"] is pd.NA else int(row["n"])) == c["n"], c["sample"]
        assert (row["error"] is None) == (c["error"] is None), c["sample"]


@pytest.mark.parametrize("form", ["wide", "long"])
def test_table_is_the_command_lines_screen(cli, module_path, tmp_path, form):
    samples = good_samples(k=7)
    samples["flat"] = np.full(60, 2.5)
    samples["gap"] = np.r_[samples["uni"][:30], np.nan, samples["uni"][31:]]
    path = tmp_path / f"{form}.csv"
    args = ["--columns", "all"] if form == "wide" else ["--by", "gene", "--column", "expr"]
    (write_wide if form == "wide" else write_long)(samples, path)
    # A fixed B with and without the goodness of fit, and the default (sequential).
    for boot, gof in ((B, 0), (B, G), ("auto", 0)):
        fixed = ["--bootstrap", str(boot)] if boot != "auto" else []
        out = subprocess.run([cli, *args, *fixed, "--seed", str(SEED),
                              "--gof-bootstrap", str(gof), str(path)], capture_output=True,
                             text=True, encoding="utf-8", timeout=300,
                             env={**os.environ, "VARNHOLT_LIB": module_path})
        assert out.returncode == 0, out.stderr
        table = varnholt.screen(samples, bootstrap=boot, seed=SEED, gof_bootstrap=gof)
        assert ("gof_p_value" in table.columns) == (gof > 0)
        cli_rows = read_cli_table(out.stdout)
        assert_table_is_clis(table, cli_rows)
        # The engine's message is the command line's too.
        assert table.loc[len(samples) - 2, "error"] == cli_rows[-2]["error"]


# ---- bad samples ------------------------------------------------------------

X = good_samples(k=1)["uni"]


@pytest.mark.parametrize("values,n,message", [
    (np.full(30, 4.0), 30, "all values are equal"),
    ([1.5, 2.5], 2, "only 2 values"),
    ([], 0, "no values"),
    (np.r_[X[:20], np.nan, X[20:], np.nan], None, r"missing value \(NaN\) at index 20, 2 in all"),
    (np.r_[X[:20], np.inf], 21, "value 21 is not a finite number"),
    ([str(v) for v in X], None, "strings, not real numbers"),
    (list(X[:10]) + [True], None, "index 10 is a boolean"),
    (np.array(list(X[:10]) + ["7"], dtype=object), None, "index 10 is not a number: '7'"),
    (X > 0, None, "booleans, not real numbers"),
    (X + 1j, None, "complex numbers"),
    (X.reshape(-1, 2), None, r"not one-dimensional \(shape \(30, 2\)\)"),
    (3.5, None, "a single number"),
    ("1 2 3 4 5 6", None, "a str, not a sequence"),
    ([[1.0], [2.0, 3.0]], None, "not a flat sequence"),
])
def test_a_bad_sample_gets_an_error_row_and_the_screen_goes_on(samples, values, n, message):
    data = {"uni": samples["uni"], "bad": values, "bi": samples["bi"]}
    t = varnholt.screen(data, bootstrap=B, seed=SEED)
    bad = t.iloc[1]
    assert bad["error"] is not None and pd.Series([bad["error"]]).str.contains(message).all(), bad["error"]
    assert (None if bad["n"] is pd.NA else bad["n"]) == n
    assert math.isnan(bad["lr"]) and math.isnan(bad["p_value"]) and math.isnan(bad["q_value"])
    assert math.isnan(bad["mode1"]) and bad["verdict"] is None and bad["n_modes"] is pd.NA
    assert bad["p_method"] is None and bad["replicates"] is pd.NA
    good = varnholt.screen({"uni": samples["uni"], "bi": samples["bi"]}, bootstrap=B, seed=SEED)
    assert_same_rows(t.iloc[[0, 2]].reset_index(drop=True), good)  # error rows are not counted in BH


def test_missing_values_in_wide_and_long_forms(samples):
    x = samples["uni"].copy()
    x[[3, 17]] = np.nan
    wide = pd.DataFrame({"uni": x, "bi": samples["bi"]})
    t = varnholt.screen(wide, bootstrap=B, seed=SEED)
    assert t.loc[0, "error"].startswith("a missing value (NaN) at row 3, 2 in all")
    assert t.loc[1, "error"] is None
    omitted = varnholt.screen(wide, bootstrap=B, seed=SEED, nan_policy="omit")
    r = varnholt.unimodality_test(x[~np.isnan(x)], bootstrap=B, gof_bootstrap=0,
                                  seed=varnholt.sample_seed(SEED, "uni"))
    assert (omitted.loc[0, "n"], omitted.loc[0, "lr"], omitted.loc[0, "p_value"]) == (58, r.statistic, r.pvalue)
    # Nullable dtypes and None in an object column are missing values too.
    nullable = pd.DataFrame({"uni": pd.array(list(x[:40]) + [None] * 20, dtype="Float64")})
    assert varnholt.screen(nullable, bootstrap=0, nan_policy="omit").loc[0, "n"] == 38
    # An error of the engine after missing values were dropped says so.
    few = pd.DataFrame({"g": ["a"] * 6, "v": [1.0, np.nan, 2.0, np.nan, 3.0, np.nan]})
    t = varnholt.screen(few, by="g", value="v", nan_policy="omit", bootstrap=0)
    assert t.loc[0, "error"] == ("only 3 values; fitting a two-component mixture needs at least 5 "
                                 "(3 missing values dropped)")
    # A long-form row without a sample name is refused, or dropped with omit.
    unnamed = long_form(samples)
    unnamed.loc[5, "gene"] = None
    with pytest.raises(ValueError, match="1 row without a sample name in column 'gene', the first at row 5"):
        varnholt.screen(unnamed, by="gene", value="expr", bootstrap=0)
    t = varnholt.screen(unnamed, by="gene", value="expr", bootstrap=0, nan_policy="omit")
    assert t.loc[0, "n"] == 59 and t["error"].isna().all()


def test_long_form_names_are_str_and_keep_first_appearance_order():
    rng = np.random.default_rng(2)
    v = rng.normal(size=30)
    df = pd.DataFrame({"k": [2, 1.5, 2] * 10, "v": v})  # a float column: names '2.0', '1.5'
    t = varnholt.screen(df, by="k", value="v", bootstrap=0)
    assert list(t["sample"]) == ["2.0", "1.5"] and list(t["n"]) == [20, 10]
    d = varnholt.screen({"2.0": v[df["k"] == 2], "1.5": v[df["k"] == 1.5]}, bootstrap=0)
    assert_same_rows(t, d)


# ---- q-values and verdicts ------------------------------------------------

def test_q_values_and_verdicts_against_an_independent_bh():
    rng = np.random.default_rng(8)
    data = {}
    for i in range(24):
        x = rng.normal(size=50)
        x[: 10 + i] += 0.25 * i  # from one mode to two, many ties among the p-values
        data[f"s{i}"] = x
    data["flat"] = np.ones(10)
    t = varnholt.screen(data, bootstrap=99, seed=4)
    q = bh(t["p_value"])
    assert np.allclose(t["q_value"], q, rtol=1e-15, atol=0, equal_nan=True)
    assert np.isnan(t["q_value"].iloc[-1])
    for _, r in t.iloc[:-1].iterrows():
        if r["n_modes"] == 1 or r["q_value"] > 0.05:
            assert r["verdict"] == "no evidence"
        else:  # "fragile" where the second mode rests on few values (the single test's rule)
            assert r["verdict"] in ("two modes", "fragile")
    assert {"two modes", "no evidence"} <= set(t["verdict"])
    # LR = 0 gives p = 1 without replicates; B = 0 leaves the two-moded untested.
    assert (t.loc[t["lr"] == 0, "p_value"] == 1).all()
    none = varnholt.screen(data, bootstrap=0)
    assert set(none["verdict"].dropna()) == {"no evidence", "no p-value"}
    assert none["p_value"].isna().all() and none["q_value"].isna().all()


# ---- usage ----------------------------------------------------------------

def dup_columns():
    return pd.DataFrame([[1.0, 2.0]], columns=["a", "a"])


@pytest.mark.parametrize("data,kw,error,message", [
    ([[1.0, 2.0]], {}, TypeError, "data must be a pandas DataFrame"),
    (np.zeros((5, 2)), {}, ValueError, r"a 2-D array of shape \(5, 2\) needs axis=: axis=1 when each row"),
    (np.zeros((5, 2)), dict(axis=2), ValueError, r"axis=2 is out of range"),
    (np.zeros((5, 2)), dict(axis=True), TypeError, "axis must be an int"),
    (np.zeros(5), dict(axis=0), ValueError, r"must be 2-D, not of shape \(5,\)"),
    (np.zeros((5, 2)), dict(axis=0, by="g", value="v"), ValueError, "axis= is for a table"),
    ({"a": [1.0]}, dict(axis=0), ValueError, "axis= is for an array or a DataFrame"),
    (dup_columns(), {}, ValueError, r"columns give 1 sample name twice \('a'"),
    ({1: [1.0], "1": [2.0]}, {}, ValueError, r"keys give 1 sample name twice \('1'"),
    (pd.DataFrame({"g": ["a"], "v": [1.0]}), dict(by="g"), ValueError, "by= and value= go together"),
    (pd.DataFrame({"g": ["a"], "v": [1.0]}), dict(by="gene", value="v"), ValueError,
     r"by='gene': the DataFrame has no such column \(its columns: 'g', 'v'\)"),
    (pd.DataFrame({"g": ["a"], "v": [1.0]}), dict(by="g", value="g"), ValueError, "the same column"),
    (pd.DataFrame({"g": ["a"], "v": [1.0]}), dict(by=["g"], value="v"), TypeError, "column name"),
    ({"a": [1.0]}, dict(by="g", value="v"), ValueError, "a dict is already one sample per name"),
    ({"a": [1.0]}, dict(bootstrap=9.0), TypeError, "bootstrap must be an integer"),
    ({"a": [1.0]}, dict(bootstrap="many"), ValueError, "bootstrap must be 'auto' or an integer"),
    ({"a": [1.0]}, dict(bootstrap=99, bootstrap_cap=999), ValueError, "not of a fixed B"),
    ({"a": [1.0]}, dict(bootstrap_cap=0), ValueError, "bootstrap_cap = 0"),
    ({"a": [1.0]}, dict(seed=True), TypeError, "seed must be an integer, not a bool"),
    ({"a": [1.0]}, dict(threads=0), ValueError, "threads = 0"),
    ({"a": [1.0]}, dict(model="bimodal"), ValueError, "unknown model 'bimodal'"),
    ({"a": [1.0]}, dict(penalty=-1.0), ValueError, "penalty"),
    ({"a": [1.0]}, dict(nan_policy="propagate"), ValueError, "nan_policy"),
    ({"a": [1.0]}, dict(progress="yes"), TypeError, "progress must be"),
    ({"a": [1.0]}, dict(client=object()), TypeError, "dask.distributed.Client"),
    ({"a": [1.0]}, dict(worker_libraries={"module": "x"}), ValueError, "for the workers of a client"),
])
def test_bad_usage_is_raised(lib, data, kw, error, message):
    if "client" in kw:
        pytest.importorskip("distributed")
    with pytest.raises(error, match=message):
        varnholt.screen(data, **kw)


def test_empty_input_and_progress(samples):
    for empty in ({}, pd.DataFrame()):
        t = varnholt.screen(empty)
        assert len(t) == 0 and list(t.columns) == list(_screen.COLUMNS)
    seen = []
    varnholt.screen(samples, bootstrap=9, progress=lambda d, n: seen.append((d, n)))
    assert seen[0] == (0, 8) and seen[-1] == (8, 8)
    assert all(a[0] <= b[0] for a, b in zip(seen, seen[1:]))


@pytest.mark.parametrize("data,options", [
    # Many samples in their replicates; one large sample (400,000 values,
    # common sigma, one thread) in its data fits, which the engine's screen
    # cancels within one evaluation.
    ('{f"s{i}": np.r_[rng.normal(0, 1, 80), rng.normal(4, 1, 80)] for i in range(64)}',
     "bootstrap=5_000_000"),
    ('{"s0": np.r_[rng.normal(0, 1, 260_000), rng.normal(2.2, 1, 140_000)]}',
     'bootstrap=0, model="equal", threads=1'),
])
def test_ctrl_c_stops_the_screen_and_the_process_goes_on(module_path, data, options):
    child = textwrap.dedent(f"""
        import os, threading, time, numpy as np, pandas, varnholt
        rng = np.random.default_rng(1)
        data = {data}
        def running():
            # Threads of this process other than this one that are running
            # (the engine's pool keeps its threads, asleep).
            me, n = str(threading.get_native_id()), 0
            for t in os.listdir("/proc/self/task"):
                try:
                    with open(f"/proc/self/task/{{t}}/stat") as f:
                        n += t != me and f.read().rsplit(")", 1)[1].split()[0] == "R"
                except OSError:
                    pass
            return n
        said = []
        def started(done, total):
            if not said:
                print("started", flush=True)
                said.append(1)
        try:
            varnholt.screen(data, {options}, progress=started)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        # The engine's threads of the screen have all stopped working.
        quiet = []
        for _ in range(5):
            quiet.append(running())
            time.sleep(0.02)
        print(min(quiet), flush=True)
        print(varnholt.screen({{"a": data["s0"][:160]}}, bootstrap=99).loc[0, "n"], flush=True)
    """)
    out, took = interrupt_child(child, module_path)
    assert out.split() == ["interrupted", "0", "160"]
    assert took < 2.0


# ---- Dask ---------------------------------------------------------------

DASK_TIMEOUT = 60  # seconds a screen on the local cluster may take before the test fails


@pytest.fixture(scope="module")
def dask_client(module_path):
    distributed = pytest.importorskip("distributed")
    # The workers are new processes: they find the package and the module
    # through their environment, as workers of a real cluster do.
    saved = {k: os.environ.get(k) for k in ("PYTHONPATH", "VARNHOLT_LIB")}
    os.environ["PYTHONPATH"] = PACKAGE_PARENT
    os.environ["VARNHOLT_LIB"] = module_path
    import dask
    # A connection to a worker that was killed is refused at once, but Dask
    # retries it until this timeout (30 s by default) before it gives up and
    # recomputes what that worker held: 5 s is plenty on loopback.
    config = dask.config.set({"distributed.comm.timeouts.connect": "5s"})
    cluster = distributed.LocalCluster(n_workers=4, processes=True, threads_per_worker=1,
                                       host="127.0.0.1", dashboard_address=None,
                                       silence_logs=40)
    client = distributed.Client(cluster, timeout=DASK_TIMEOUT)
    try:
        yield client
    finally:
        client.close()
        cluster.close()
        config.__exit__(None, None, None)
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


def dask_samples():
    data = good_samples(k=8)
    rng = np.random.default_rng(21)
    for i in range(24):
        data[f"g{i}"] = rng.normal(size=40) + (i % 3) * (np.arange(40) < 20)
    data["large"] = np.r_[rng.normal(0, 1, 1500), rng.normal(2.5, 1, 1000)]
    data["large, one mode"] = rng.normal(size=1200)
    data["bad"] = [1.0, 1.0, 1.0, 1.0, 1.0]
    return data


def bounded(fn, *args, **kw):
    with concurrent.futures.ThreadPoolExecutor(1) as ex:
        return ex.submit(fn, *args, **kw).result(timeout=DASK_TIMEOUT)


@pytest.fixture(scope="module")
def dask_reference(lib):
    return varnholt.screen(dask_samples(), bootstrap=B, seed=SEED, gof_bootstrap=G)


def test_dask_cluster_gives_the_local_table(dask_client, dask_reference, module_path, monkeypatch,
                                           caplog):
    monkeypatch.setattr(_screen, "BATCH_MAX", 5)  # several tasks, each an engine screen
    data = dask_samples()
    with caplog.at_level(logging.INFO, logger="varnholt"):
        varnholt.screen(data, bootstrap=B, seed=SEED, gof_bootstrap=G)
        t = bounded(varnholt.screen, data, bootstrap=B, seed=SEED, gof_bootstrap=G, client=dask_client)
    assert_same_rows(t, dask_reference)
    # The summary counted over the tasks' rows is the one screen's (the engine's).
    local, dask = [r.getMessage() for r in caplog.records if r.getMessage().startswith("varnholt.screen:")]
    assert dask == local and f"{len(data)} samples: " in local
    assert t.loc[len(data) - 1, "error"] == "all values are equal; there is nothing to fit"
    # The libraries named for the workers; a wrong one is the screen's error.
    engine = os.path.join(os.path.dirname(module_path), "libvarnholt-fit.so.1")
    t = bounded(varnholt.screen, data, bootstrap=B, seed=SEED, gof_bootstrap=G, client=dask_client,
                worker_libraries={"module": module_path, "engine": engine})
    assert_same_rows(t, dask_reference)
    # The default, sequential bootstrap: the local table too.
    local = varnholt.screen(data, seed=SEED)
    assert_same_rows(bounded(varnholt.screen, data, seed=SEED, client=dask_client), local)
    with pytest.raises(varnholt.LibraryNotFoundError, match="no engine at"):
        bounded(varnholt.screen, {"a": data["uni"]}, bootstrap=9, client=dask_client,
                worker_libraries={"engine": "/nonexistent/libvarnholt-fit.so.1"})


def test_dask_worker_killed_mid_screen_changes_nothing(dask_client, dask_reference, monkeypatch):
    monkeypatch.setattr(_screen, "BATCH_MAX", 2)  # many small tasks: some still to come at the kill
    address, victim = sorted(dask_client.run(os.getpid).items())[0]
    killed = []

    def kill_once(done, total):
        if done > 0 and not killed:
            # The tasks the worker holds as it dies (the scheduler's view).
            held = len(dask_client.processing().get(address, ()))
            os.kill(victim, signal.SIGKILL)
            killed.append((done, held))

    t = bounded(varnholt.screen, dask_samples(), bootstrap=B, seed=SEED, gof_bootstrap=G,
                client=dask_client, progress=kill_once)
    assert killed and killed[0][0] < len(t) and killed[0][1] > 0  # killed at work, samples left
    assert_same_rows(t, dask_reference)
    dask_client.wait_for_workers(4, timeout=DASK_TIMEOUT)
    assert victim not in dask_client.run(os.getpid).values()


def test_ctrl_c_on_a_dask_screen_stops_the_workers(module_path):
    # Dask cancels only the tasks not yet started; the running ones must stop
    # their engine screens too. After Ctrl-C each worker's CPU time over the
    # next 1.5 s (past a second's grace) is what an idle worker spends.
    pytest.importorskip("distributed")
    child = textwrap.dedent("""
        import os, time, numpy as np, distributed, varnholt
        rng = np.random.default_rng(1)
        data = {f"s{i}": np.r_[rng.normal(0, 1, 80), rng.normal(4, 1, 80)] for i in range(4)}
        cluster = distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                           host="127.0.0.1", dashboard_address=None, silence_logs=50)
        client = distributed.Client(cluster)
        def cpu():
            t = os.times()
            return t.user + t.system
        said = []
        def started(done, total):
            if not said:
                # The tasks running: each worker busy.
                while min(len(v) for v in client.processing().values()) == 0:
                    time.sleep(0.05)
                time.sleep(1.0)
                print("started", flush=True)
                said.append(1)
        try:
            varnholt.screen(data, bootstrap=5_000_000, client=client, progress=started)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        time.sleep(1.0)
        before = client.run(cpu)
        time.sleep(1.5)
        after = client.run(cpu)
        print(max(after[w] - before[w] for w in before), flush=True)
        client.close()
        cluster.close()
    """)
    out, _ = interrupt_child(child, module_path)
    words = out.split()
    assert words[0] == "interrupted", out
    assert float(words[1]) < 0.15, out  # CPU-s in 1.5 s; a worker still computing spends about 1.5
