"""Screens: the test of one mode against two on many samples at once, as
``varnholt-fit --by/--columns`` runs it, on this machine's cores or on the
workers of a Dask cluster."""
import collections.abc
import contextlib
import concurrent.futures
import ctypes
import logging
import math
import numbers
import queue
import sys
import threading

import numpy as np

from . import _engine
from ._module import Library, library
from ._unimodality import (MAX_BOOTSTRAP, MAX_SEED, MAX_THREADS, _Bar, _integer, _nan_policy,
                           _penalty, _progress, _text)

log = logging.getLogger("varnholt")

COLUMNS = ("sample", "n", "lr", "p_value", "q_value", "n_modes", "modes", "verdict", "error")

# The false discovery rate at which a sample is called two-moded: a q-value
# at or below it gives the verdict "two modes" (as the command line's).
LEVEL = 0.05
# Replicates a thread runs between two looks at how many samples are left
# (the command line's figure): few enough that threads freed near the end
# of a screen are taken up soon, many enough that the calls cost nothing
# next to the replicates.
CHUNK_PER_THREAD = 8
# How often the progress bar is redrawn, and Ctrl-C looked at, while no
# sample finishes (seconds).
REDRAW = 0.25

# On a Dask cluster, a sample this large (values), or with B * n at least
# SPLIT_WORK, has its replicates split into ranges run as separate tasks:
# one such sample alone would otherwise keep one worker busy while the
# others wait at the end of the screen.
SPLIT_N = 20_000
SPLIT_WORK = 50_000_000
# A range task refits the data before its replicates; with at least this
# many replicates a range, that fit is a small part of the task.
RANGE_MIN = 32
# Samples a task of small samples takes at most: a worker that dies loses
# no more than this, and the progress bar moves in steps no larger.
BATCH_MAX = 64
# Tasks of small samples per worker thread (at least): enough that workers
# finishing early find more to do.
BATCHES_PER_THREAD = 4


class _Refused(Exception):
    """A sample that cannot be analysed: its row gets the message."""


# ---- names and seeds ---------------------------------------------------------

def _name_bytes(name):
    """A sample's name as the bytes its seed is derived from: its UTF-8
    encoding. A byte kept as a lone surrogate (os.fsdecode, errors=
    'surrogateescape') is that byte again, as the command line reads it;
    any other lone surrogate is written as UTF-8 would write it."""
    try:
        return name.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        return name.encode("utf-8", "surrogatepass")


def _seed_of(engine, seed, name_bytes):
    out = ctypes.c_uint64()
    status = engine.c.vhf_sample_seed(seed, name_bytes, len(name_bytes), ctypes.byref(out))
    if status != _engine.OK:
        raise _engine.EngineError("the engine cannot derive a sample's seed", status,
                                  engine.c.vhf_status_name(status).decode("ascii", "replace"))
    return out.value


def sample_seed(seed, name):
    """The seed a screen gives the sample called ``name``.

    Each sample's replicates in `screen` (and in ``varnholt-fit --by`` or
    ``--columns``) are seeded from the screen's seed and the sample's name
    alone, so ``unimodality_test(x, seed=sample_seed(seed, name))`` gives the
    sample's row again, bit for bit.

    Parameters
    ----------
    seed : int
        The screen's seed, from 0 to 2**64 - 1.
    name : str or bytes
        The sample's name; a str is taken as its UTF-8 bytes.

    Returns
    -------
    int
        The sample's seed, from 0 to 2**64 - 1.

    Examples
    --------
    >>> import varnholt
    >>> s = varnholt.sample_seed(1990, "CD4")
    >>> s == varnholt.sample_seed(1990, b"CD4") and 0 <= s < 2**64
    True
    """
    seed = _integer(seed, "seed", 0, MAX_SEED)
    if isinstance(name, str):
        raw = _name_bytes(name)
    elif isinstance(name, (bytes, bytearray)):
        raw = bytes(name)
    else:
        raise TypeError(f"name must be a str or bytes, not {type(name).__name__}")
    module = library()
    return _seed_of(_engine.engine_for(module.path), seed, raw)


def bh_adjust(p, engine):
    """The engine's Benjamini-Hochberg q-values of p (NaN: not tested)."""
    p = np.ascontiguousarray(p, dtype=np.float64)
    q = np.full(p.size, np.nan)
    if p.size:
        ptr = ctypes.POINTER(ctypes.c_double)
        status = engine.c.vhf_bh_adjust(p.ctypes.data_as(ptr), p.size, q.ctypes.data_as(ptr))
        if status != _engine.OK:
            raise MemoryError("varnholt: the engine cannot adjust the p-values (out of memory)")
    return q


# ---- the input ----------------------------------------------------------------

def _pandas():
    """pandas if it was imported: a DataFrame can exist only if it was."""
    return sys.modules.get("pandas")


def _where(labels, i):
    """Where element i of a sample is: its row label in a DataFrame, its
    index otherwise."""
    if labels is None:
        return f"index {i}"
    return f"row {labels[i]!r}"


def _values(v, nan_policy):
    """A sample's values as a new C-contiguous float64 vector, and how many
    missing values were dropped. _Refused says why a sample cannot be taken."""
    pd = _pandas()
    labels = None
    if pd is not None and isinstance(v, pd.Series):
        labels = v.index
        types = pd.api.types
        if types.is_bool_dtype(v.dtype):
            raise _Refused(f"the values are booleans (dtype {v.dtype}), not numbers")
        if types.is_extension_array_dtype(v.dtype) and types.is_numeric_dtype(v.dtype):
            # Nullable Int64, Float64, ...: pd.NA is a missing value.
            arr = v.to_numpy(dtype=np.float64, na_value=np.nan)
        else:
            arr = v.to_numpy()
    else:
        if isinstance(v, (str, bytes, bytearray)) or isinstance(v, (dict, set, frozenset)):
            raise _Refused(f"the values are a {type(v).__name__}, not a sequence of numbers")
        if isinstance(v, np.ma.MaskedArray):
            raise _Refused("the values are a masked array; fill it first, e.g. .filled(np.nan)")
        try:
            arr = np.asarray(v)
        except (TypeError, ValueError) as e:
            raise _Refused(f"the values are not a flat sequence of numbers: {e}") from None
        if isinstance(v, (list, tuple)) and arr.dtype != object:
            # NumPy would take True as 1.0: a bool among numbers is refused.
            for i, e in enumerate(v):
                if isinstance(e, (bool, np.bool_)):
                    raise _Refused(f"the value at index {i} is a boolean, not a number")
        if arr.ndim != 1:
            if arr.ndim == 0:
                raise _Refused("the values are a single number, not a sample")
            raise _Refused(f"the values are not one-dimensional (shape {arr.shape})")
    if arr.dtype == object:
        out = np.empty(arr.shape, dtype=np.float64)
        for i, e in enumerate(arr):
            if isinstance(e, (bool, np.bool_)):
                raise _Refused(f"the value at {_where(labels, i)} is a boolean, not a number")
            if isinstance(e, numbers.Real):
                out[i] = float(e)
            elif e is None or (pd is not None and e is pd.NA) or (pd is not None and e is pd.NaT):
                out[i] = np.nan  # a missing value
            else:
                raise _Refused(f"the value at {_where(labels, i)} is not a number: {e!r:.40}")
        arr = out
    kind = arr.dtype.kind
    if kind not in "fiu":
        what = {"b": "booleans", "c": "complex numbers", "U": "strings", "S": "bytes",
                "M": "datetimes", "m": "timedeltas"}.get(kind, f"of dtype {arr.dtype}")
        raise _Refused(f"the values are {what}, not real numbers")
    with np.errstate(over="ignore"):  # a long double beyond float64 is caught as infinite
        x = np.array(arr, dtype=np.float64, order="C", copy=True)
    nan = np.isnan(x)
    dropped = int(np.count_nonzero(nan))
    if dropped:
        if nan_policy == "raise":
            first = int(np.argmax(nan))
            raise _Refused(f"a missing value (NaN) at {_where(labels, first)}"
                           f"{f', {dropped} in all' if dropped > 1 else ''}; "
                           "nan_policy='omit' leaves them out")
        x = np.ascontiguousarray(x[~nan])
    return x, dropped


def _samples(data, by, value, nan_policy):
    """The samples of data as a list of (name, values); values are converted
    only when their sample is analysed."""
    pd = _pandas()
    is_frame = pd is not None and isinstance(data, pd.DataFrame)
    if isinstance(data, collections.abc.Mapping) and not is_frame:
        if by is not None or value is not None:
            raise ValueError("by= and value= name the columns of a long DataFrame; a dict is "
                             "already one sample per name")
        names = [str(k) for k in data]
        _refuse_duplicates(names, "the dict's keys")
        return list(zip(names, data.values()))
    if not is_frame:
        raise TypeError("data must be a pandas DataFrame (a sample a column, or long with by= "
                        f"and value=) or a dict of name -> values, not {type(data).__name__}")
    if by is None and value is None:
        names = [str(c) for c in data.columns]
        _refuse_duplicates(names, "the DataFrame's columns")
        return [(name, data.iloc[:, j]) for j, name in enumerate(names)]
    if by is None or value is None:
        raise ValueError("by= and value= go together: by= the column of the sample names, "
                         "value= the column of the values (neither for a sample a column)")
    keys = _column(data, by, "by")
    values = _column(data, value, "value")
    if _same_column(data, by, value):
        raise ValueError(f"by= and value= are the same column {by!r}")
    missing = keys.isna().to_numpy()
    if missing.any():
        k = int(np.count_nonzero(missing))
        if nan_policy == "raise":
            raise ValueError(f"{k} row{'s' if k > 1 else ''} without a sample name in column "
                             f"{by!r}, the first at row {keys.index[int(np.argmax(missing))]!r}; "
                             "nan_policy='omit' drops them")
        log.warning("varnholt.screen: %d row%s without a sample name dropped", k, "s" if k > 1 else "")
        keys, values = keys[~missing], values[~missing]
    names = [str(k) for k in keys.tolist()]
    codes, uniques = pd.factorize(np.array(names, dtype=object), sort=False)
    order = np.argsort(codes, kind="stable")
    bounds = np.cumsum(np.bincount(codes, minlength=len(uniques)))[:-1] if len(uniques) else []
    groups = np.split(order, bounds) if len(uniques) else []
    return [(str(name), _Rows(values, rows)) for name, rows in zip(uniques, groups)]


class _Rows:
    """The rows of one sample of a long DataFrame, taken out when it is
    analysed."""
    __slots__ = ("column", "rows")

    def __init__(self, column, rows):
        self.column, self.rows = column, rows

    def take(self):
        return self.column.iloc[self.rows]


def _column(data, key, what):
    if not isinstance(key, collections.abc.Hashable):
        raise TypeError(f"{what}= must be a column name, not {type(key).__name__}")
    matches = int(np.count_nonzero(data.columns == key)) if key in data.columns else 0
    if matches == 0:
        shown = ", ".join(repr(c) for c in list(data.columns)[:20])
        more = ", ..." if len(data.columns) > 20 else ""
        raise ValueError(f"{what}={key!r}: the DataFrame has no such column (its columns: "
                         f"{shown}{more})")
    if matches > 1:
        raise ValueError(f"{what}={key!r}: the DataFrame has {matches} columns of that name")
    return data[key]


def _same_column(data, a, b):
    try:
        return bool(a == b)
    except (TypeError, ValueError):
        return False


def _refuse_duplicates(names, what):
    seen, dup = set(), []
    for n in names:
        if n in seen and n not in dup:
            dup.append(n)
        seen.add(n)
    if dup:
        shown = ", ".join(repr(d) for d in dup[:5]) + (", ..." if len(dup) > 5 else "")
        raise ValueError(f"{what} give {len(dup)} sample name{'s' if len(dup) > 1 else ''} "
                         f"twice ({shown}, as str); each sample needs a name of its own")


# ---- one sample -------------------------------------------------------------

def _empty_row(name):
    return {"sample": name, "n": None, "lr": math.nan, "p_value": math.nan, "n_modes": None,
            "modes": None, "error": None, "gof_p_value": math.nan}


# Statuses that are the sample's own: its row gets the message, the screen
# goes on. Any other failure (the module, memory, a fault) stops the screen.
_SAMPLE_FAULTS = (_engine.ERR_SAMPLE, _engine.ERR_NUMERIC)


class _Fixed:
    """The same number of threads for every stage (a Dask task)."""

    def __init__(self, threads):
        self.threads = threads

    def take(self):
        return self.threads

    def give(self, t):
        pass

    stopped = False


class _Handles:
    """The handles in use, so that a Ctrl-C can stop their stages."""

    def __init__(self):
        self.lock = threading.Lock()
        self.live = set()

    def add(self, an):
        with self.lock:
            self.live.add(an)

    def close(self, an):
        with self.lock:
            self.live.discard(an)
            an.close()

    def cancel_all(self):
        with self.lock:
            for an in self.live:
                an.cancel()


class _Stopped(Exception):
    """The screen was stopped (Ctrl-C or another sample's fatal error)."""


def _configure(an, module_path, opts, x, seed, refused):
    """Sets the handle's module, sample and options; a status that is the
    sample's own gives refused(status)."""
    c, h = an._c, an._h
    an.set_module(module_path)
    ptr = x.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
    st = c.vhf_set_sample(h, ptr, x.size)
    if st != _engine.OK:
        # ERR_ARGUMENT here is a sample too large for an int64 count.
        return refused(st if st != _engine.ERR_ARGUMENT else _engine.ERR_SAMPLE)
    if opts["model"] is not None:
        an.set_model(opts["model"])
    an.set_bootstrap(opts["bootstrap"])
    an.set_gof_bootstrap(opts["gof_bootstrap"])
    an.set_seed(seed)
    if opts["penalty"] is not None:
        an.set_penalty(opts["penalty"])
    return None


def _analyse(engine, module_path, name, x, dropped, opts, threads, handles):
    """One sample's row; its handle is destroyed when the row is made."""
    row = _empty_row(name)
    row["n"] = int(x.size)
    suffix = (f" ({dropped} missing value{'s' if dropped > 1 else ''} dropped)" if dropped else "")
    an = _engine.Analysis(engine)
    if handles is not None:
        handles.add(an)
    try:
        def refused(status):
            if status not in _SAMPLE_FAULTS:
                an.check(status)
            row["error"] = an._c.vhf_message(an._h).decode("utf-8", "replace") + suffix
            return row

        if _configure(an, module_path, opts, x, _seed_of(engine, opts["seed"], _name_bytes(name)),
                      refused) is not None:
            return row
        del x  # the engine has its copy
        c, h = an._c, an._h

        def run(fn, total, chunked):
            """Stage fn over [0, total) (the fit: total 0, not chunked), in
            chunks of CHUNK_PER_THREAD replicates a thread, the threads taken
            anew for each."""
            begin = 0
            while True:
                if threads.stopped:
                    raise _Stopped()
                t = threads.take()
                try:
                    an.set_threads(t)
                    end = min(total, begin + CHUNK_PER_THREAD * t) if chunked else total
                    st = fn(h, begin, end) if chunked else fn(h)
                finally:
                    threads.give(t)
                if st == _engine.ERR_INTERRUPTED and threads.stopped:
                    raise _Stopped()
                if st != _engine.OK or end >= total:
                    return st
                begin = end

        st = run(c.vhf_fit, 0, False)
        if st != _engine.OK:
            return refused(st)
        B = 0 if an.summary().p_value_without_replicates else opts["bootstrap"]
        for fn, total in ((c.vhf_run_replicates, B), (c.vhf_run_gof, opts["gof_bootstrap"])):
            if total > 0:
                st = run(fn, total, True)
                if st != _engine.OK:
                    return refused(st)
        _fill(row, an)
        return row
    finally:
        if handles is not None:
            handles.close(an)
        else:
            an.close()


def _fill(row, an):
    s = an.summary()
    f = an.fit_info(_engine.FIT_UNRESTRICTED)
    g, _ = an.gof()
    row["n"] = int(s.n)
    row["lr"] = s.lr
    row["p_value"] = s.p_value
    row["gof_p_value"] = g.p_value
    k = max(1, min(f.n_modes, 2))  # 1 or 2 (the header); never past the array
    row["n_modes"] = k
    row["modes"] = tuple(f.modes[i] for i in range(k))


class _Share:
    """The screen's W threads handed out as tokens, as the command line does:
    each stage takes its part of the W among the samples running, as far as
    they are free, and always one. So one a sample while at least W are
    running, more as the screen runs out. The results do not depend on it."""

    def __init__(self, workers):
        self.workers = workers
        self.free = workers
        self.running = 0
        self.stopped = False
        self.lock = threading.Lock()

    def take(self):
        with self.lock:
            part = -(-self.workers // max(1, self.running))
            t = max(1, min(part, self.free))
            self.free -= t
            return t

    def give(self, t):
        with self.lock:
            self.free += t

    def enter(self):
        with self.lock:
            self.running += 1

    def leave(self):
        with self.lock:
            self.running -= 1


# ---- the screen -----------------------------------------------------------

def _options(bootstrap, seed, threads, model, penalty, nan_policy, gof_bootstrap, progress):
    opts = {
        "bootstrap": _integer(bootstrap, "bootstrap", 0, MAX_BOOTSTRAP),
        "seed": _integer(seed, "seed", 0, MAX_SEED),
        "threads": None if threads is None else _integer(threads, "threads", 1, MAX_THREADS),
        "model": None if model is None else _text(model, "model"),
        "penalty": _penalty(penalty),
        "gof_bootstrap": _integer(gof_bootstrap, "gof_bootstrap", 0, MAX_BOOTSTRAP),
    }
    _nan_policy(nan_policy)
    return opts, _progress(progress, _Bar("screen", "samples", width=30, percent=True))


def _probe(engine, module_path, opts):
    """Checks the options with the engine before any sample (an unknown
    model is bad usage, not every sample's error) and gives its thread
    count for the screen."""
    with _engine.Analysis(engine) as an:
        an.set_module(module_path)
        if opts["model"] is not None:
            an.set_model(opts["model"])
        an.set_threads(opts["threads"] or 0)
        n = ctypes.c_int()
        an.check(engine.c.vhf_get_threads(an._h, ctypes.byref(n)))
        return max(1, n.value)


def _prepare(name, values, nan_policy):
    """(x, dropped), or the sample's error row."""
    if isinstance(values, _Rows):
        values = values.take()
    try:
        return _values(values, nan_policy)
    except _Refused as e:
        row = _empty_row(name)
        row["error"] = str(e)
        return row


def _screen_local(items, opts, nan_policy, engine, module_path, report):
    W = _probe(engine, module_path, opts)
    share, handles = _Share(W), _Handles()
    rows = [None] * len(items)

    def task(i):
        name, values = items[i]
        share.enter()
        try:
            got = _prepare(name, values, nan_policy)
            if isinstance(got, dict):
                return got
            return _analyse(engine, module_path, name, got[0], got[1], opts, share, handles)
        finally:
            share.leave()

    total, done = len(items), 0
    if report is not None:
        report(0, total)
    if not total:
        return rows
    # At most this many samples are submitted ahead of the pool: the queue
    # stays small (no future, and no converted values, for every sample of
    # a large screen at once) and each completion costs the same whatever
    # the screen's size.
    ahead = 2 * W
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=min(W, total),
                                                 thread_name_prefix="varnholt-screen")
    finished = queue.SimpleQueue()
    inflight = {}
    following = 0
    try:
        while done < total:
            while following < total and len(inflight) < ahead:
                f = pool.submit(task, following)
                inflight[f] = following
                following += 1
                f.add_done_callback(finished.put)
            try:
                # A timeout, so that Ctrl-C is seen while no sample finishes.
                f = finished.get(timeout=REDRAW)
            except queue.Empty:
                continue
            rows[inflight.pop(f)] = f.result()  # a fatal error is raised here
            done += 1
            if report is not None:
                report(done, total)
    except BaseException:
        # Ctrl-C or a fatal error: no sample starts, the running stages stop.
        share.stopped = True
        for f in inflight:
            f.cancel()
        handles.cancel_all()
        raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
    return rows


def _table(rows, engine, gof):
    import pandas as pd

    p = np.array([r["p_value"] for r in rows], dtype=np.float64)
    q = bh_adjust(p, engine)
    verdicts = []
    for r, qi in zip(rows, q):
        if r["error"] is not None:
            verdicts.append(None)
        elif r["n_modes"] == 1:
            verdicts.append("one mode")  # LR = 0: the best fit has one mode itself
        elif math.isnan(r["p_value"]):
            verdicts.append("not tested")  # B = 0
        else:
            verdicts.append("two modes" if qi <= LEVEL else "no evidence")
    cols = {
        "sample": pd.Series([r["sample"] for r in rows], dtype=object),
        "n": pd.array([r["n"] for r in rows], dtype="Int64"),
        "lr": np.array([r["lr"] for r in rows], dtype=np.float64),
        "p_value": p,
        "q_value": q,
        "n_modes": pd.array([r["n_modes"] for r in rows], dtype="Int64"),
        "modes": pd.Series([r["modes"] for r in rows], dtype=object),
        "verdict": pd.Series(verdicts, dtype=object),
        "error": pd.Series([r["error"] for r in rows], dtype=object),
    }
    if gof:
        cols["gof_p_value"] = np.array([r["gof_p_value"] for r in rows], dtype=np.float64)
    df = pd.DataFrame({k: (v.to_numpy() if isinstance(v, pd.Series) else v) for k, v in cols.items()})
    for k in ("sample", "modes", "verdict", "error"):
        df[k] = df[k].astype(object)
    tested = int(np.count_nonzero(~np.isnan(p)))
    refused = sum(r["error"] is not None for r in rows)
    log.info("varnholt.screen: %d samples: %d tested, %d refused, %d at q <= %g", len(rows), tested,
             refused, sum(v == "two modes" for v in verdicts), LEVEL)
    return df


def screen(data, *, by=None, value=None, bootstrap=999, seed=1990, threads=None, model=None,
           penalty=None, nan_policy="raise", gof_bootstrap=0, progress=False, client=None,
           worker_libraries=None):
    """The test of one mode against two on every sample of a table.

    Each sample gets a row with the likelihood ratio, its bootstrap p-value,
    the Benjamini-Hochberg q-value over the samples tested and a verdict: the
    table ``varnholt-fit --by/--column`` or ``--columns`` prints for the same
    samples, seed and options, bit for bit. A sample's replicates are seeded
    from ``seed`` and its name alone (`sample_seed`), so its row does not
    depend on the order of the samples, on the others present, on the
    threads or on where it ran.

    Parameters
    ----------
    data : pandas.DataFrame or dict
        A DataFrame with one sample a column, named by its column; a long
        DataFrame with ``by=`` and ``value=``, one observation a row; or a
        dict of name -> values (a sequence or array). Names become str
        (``str(name)``); two samples whose names are the same str are
        refused, as are two columns of one name.
    by, value : column names, optional
        For a long DataFrame: the column of the sample names and the column
        of the values. Samples come in the order of their first row.
    bootstrap : int, optional
        B, replicates per sample, 0 to 10,000,000 (0: the fits only, verdict
        "not tested"). Default 999.
    seed : int, optional
        The screen's seed, 0 to 2**64 - 1. Default 1990.
    threads : int or None, optional
        Threads for the screen, 1 to 4096; None: every usable core. With
        ``client``, the threads of each task (default 1).
    model : {'unequal', 'equal'} or None, optional
        The model tested, as in `unimodality_test` (None: the engine's default).
    penalty : float or None, optional
        The weight of the two-sigma fits' variance penalty; None: 1 / sqrt(n).
    nan_policy : {'raise', 'omit'}, optional
        'raise' (the default): a missing value (NaN, None, pd.NA) gives its
        sample an error row, and a long-form row without a sample name is a
        ValueError; 'omit' leaves both out.
    gof_bootstrap : int, optional
        Replicates of each sample's goodness-of-fit check; > 0 adds the
        column ``gof_p_value``. Default 0 (the check refits every replicate
        and would dominate a large screen's time).
    progress : bool or callable, optional
        True draws a bar over the samples on standard error; a callable is
        called as ``progress(done, total)`` in the calling thread.
    client : dask.distributed.Client, optional
        Runs the samples as tasks on the cluster's workers (see Notes).
    worker_libraries : dict, optional
        With ``client``: ``{"module": path, "engine": path}``, the files the
        workers load (paths on the workers); by default each worker finds
        them as the package does there (``VARNHOLT_LIB``,
        ``VARNHOLT_ENGINE``, the package directory).

    Returns
    -------
    pandas.DataFrame
        One row per sample in input order, the columns ``sample`` (str),
        ``n`` (Int64; the values analysed, <NA> when the values were not
        numbers), ``lr``, ``p_value``, ``q_value`` (float64, NaN where there
        is none), ``n_modes`` (Int64), ``modes`` (a tuple of floats,
        ascending: the modes of the unrestricted fit; None on an error row),
        ``verdict`` ("one mode", "two modes" at q <= 0.05, "no evidence",
        "not tested"; None on an error row), ``error`` (why the sample was
        not analysed; None otherwise), and ``gof_p_value`` with
        ``gof_bootstrap > 0``.

    Raises
    ------
    TypeError, ValueError
        Bad usage: data of another type, a ``by``/``value`` column the
        DataFrame does not have, duplicate names, an option of the wrong
        type or out of range, an unknown model. A sample that cannot be
        analysed is never raised: it gets an error row.
    LibraryNotFoundError
        The module or the engine cannot be loaded.
    EngineError
        The engine failed otherwise.
    KeyboardInterrupt
        Ctrl-C: the running analyses stop at their next replicate.

    Notes
    -----
    Locally, the samples run on a pool of threads, one engine thread each
    while many samples remain and more as the screen runs out; a sample's
    handle, with its replicates, is released as soon as its row is made.

    With ``client``, small samples go to the workers in tasks of up to 64;
    a large sample (n >= 20,000 or B n >= 5e7) has its replicates split
    into ranges, each a task that fits the data and runs its range; this
    process fits it too, takes the ranges' LR* into one handle and reads
    the p-value. Each worker loads the package and the engine itself. A
    worker lost in the middle has its tasks rerun by Dask; the table is the
    same as a local run's.

    Examples
    --------
    >>> import numpy as np, varnholt
    >>> rng = np.random.default_rng(5)
    >>> data = {"one": rng.normal(size=100),
    ...         "two": np.r_[rng.normal(0, 1, 60), rng.normal(6, 1, 60)],
    ...         "flat": [1.0, 1.0, 1.0, 1.0, 1.0]}
    >>> t = varnholt.screen(data, bootstrap=99)
    >>> list(t["verdict"])
    ['one mode', 'two modes', None]
    >>> t.loc[2, "error"]
    'all values are equal; there is nothing to fit'
    """
    nan_policy = _nan_policy(nan_policy)
    opts, report = _options(bootstrap, seed, threads, model, penalty, nan_policy, gof_bootstrap,
                            progress)
    try:
        import pandas  # noqa: F401  (the table is a DataFrame)
    except ImportError:
        raise ImportError("varnholt.screen needs pandas (Debian: python3-pandas)") from None
    items = _samples(data, by, value, nan_policy)
    module = library()
    engine = _engine.engine_for(module.path)
    if client is None:
        if worker_libraries is not None:
            raise ValueError("worker_libraries= is for the workers of a client=")
        rows = _screen_local(items, opts, nan_policy, engine, module.path, report)
    else:
        from . import _dask
        _probe(engine, module.path, opts)
        rows = _dask.screen(client, items, opts, nan_policy, engine, module.path, report,
                            worker_libraries)
    return _table(rows, engine, opts["gof_bootstrap"] > 0)


# ---- on a worker ------------------------------------------------------------

_worker_lock = threading.Lock()


def worker_engine(libraries):
    """The (engine, module path) a task uses: the files given, else as the
    package finds them in this process."""
    with _worker_lock:
        if libraries:
            module_path = libraries.get("module")
            module = Library(module_path) if module_path else library()
            eng = libraries.get("engine")
            engine = _engine.engine_at(eng) if eng else _engine.engine_for(module.path)
            return engine, module.path
        module = library()
        return _engine.engine_for(module.path), module.path


def run_batch(libraries, opts, batch):
    """A task: the rows of a batch of (index, name, x, dropped)."""
    engine, module_path = worker_engine(libraries)
    threads = _Fixed(opts["threads"] or 1)
    return [(i, _analyse(engine, module_path, name, x, dropped, opts, threads, None))
            for i, name, x, dropped in batch]


@contextlib.contextmanager
def _fitted(libraries, opts, name, x):
    """On a worker: the engine and an analysis of one sample with opts, its
    data fitted; a status that is the sample's own raises."""
    engine, module_path = worker_engine(libraries)
    with _engine.Analysis(engine) as an:
        _configure(an, module_path, opts, x, _seed_of(engine, opts["seed"], _name_bytes(name)),
                   an.check)
        an.set_threads(opts["threads"] or 1)
        an.fit()
        yield engine, an


def run_range(libraries, opts, name, x, begin, end):
    """A task: LR of the data and LR* of replicates [begin, end) of one
    sample, with the engine's version (the driver checks they agree)."""
    with _fitted(libraries, dict(opts, gof_bootstrap=0), name, x) as (engine, an):
        an.run_replicates(begin, end)
        out = np.empty(end - begin)
        an.replicates(begin, end, out)
        return an.summary().lr, out, engine.version


def run_gof(libraries, opts, name, x):
    """A task: the goodness-of-fit p-value of one sample (its replicates
    cannot be put together from ranges)."""
    with _fitted(libraries, dict(opts, bootstrap=0), name, x) as (_, an):
        an.run_gof(0, opts["gof_bootstrap"])
        g, _ = an.gof()
        return g.p_value
