"""Screens: the test of one mode against two on many samples at once, as
``varnholt-fit --by/--columns`` runs it, on this machine's cores or on the
workers of a Dask cluster."""
# The annotations stay strings (help() shows their names, not expansions).
from __future__ import annotations

import collections.abc
import ctypes
import logging
import math
import numbers
import sys
import threading
from typing import TYPE_CHECKING, Any, Callable, Dict, Hashable, Optional, Union

import numpy as np

from . import _engine_ctypes
from ._module import Library, library
from ._types import Bootstrap, ModelName, NanPolicy
from ._unimodality import (MAX_SEED, _Bar, _bootstrap_option, _integer, _nan_policy, _penalty,
                           _progress, _text, max_replicates, max_threads)

if TYPE_CHECKING:
    import pandas as pd

log = logging.getLogger("varnholt")

COLUMNS = ("sample", "n", "lr", "p_value", "q_value", "p_method", "replicates", "n_modes", "mode1",
           "mode2", "antimode", "minor_proportion", "verdict", "reason", "error", "dip", "dip_p_value")

# How often the progress bar is redrawn, and Ctrl-C looked at, while the
# engine runs the screen (milliseconds).
REDRAW_MS = 250
# Samples a Dask task takes at most: a worker that dies loses no more than
# this, and the progress bar moves in steps no larger.
BATCH_MAX = 64
# Tasks per worker thread (at least): enough that workers finishing early
# find more to do.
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
    if status != _engine_ctypes.OK:
        raise _engine_ctypes.EngineError("the engine cannot derive a sample's seed", status,
                                  engine.c.vhf_status_name(status).decode("ascii", "replace"))
    return out.value


def sample_seed(seed: int, name: Union[str, bytes]) -> int:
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
    return _seed_of(_engine_ctypes.engine_for(module.path), seed, raw)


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


def _axis(axis, data):
    """axis as 0 (a sample a column) or 1 (a sample a row), scipy's way: the
    axis along which a sample's values lie."""
    if isinstance(axis, (bool, np.bool_)) or not isinstance(axis, numbers.Integral):
        raise TypeError(f"axis must be an int (0 or 1), not {type(axis).__name__}")
    if int(axis) not in (0, 1, -1, -2):
        raise ValueError(f"axis={axis} is out of range for a 2-D {data}: 0 (a sample a column) or "
                         "1 (a sample a row)")
    return int(axis) % 2


def _array_samples(data, axis):
    """The samples of a 2-D array, named "0", "1", ... in order along the
    other axis."""
    arr = np.asarray(data)
    if arr.ndim != 2:
        raise ValueError(f"an array of samples must be 2-D, not of shape {arr.shape} (one sample: "
                         "unimodality_test)")
    if axis is None:
        raise ValueError(f"a 2-D array of shape {arr.shape} needs axis=: axis=1 when each row is a "
                         "sample (its values along axis 1), axis=0 when each column is one")
    along = _axis(axis, "array")
    count = arr.shape[1 - along]
    return [(str(i), arr[i, :] if along == 1 else arr[:, i]) for i in range(count)]


def _samples(data, by, value, nan_policy, axis=None):
    """The samples of data as a list of (name, values); values are converted
    only when their sample is analysed."""
    pd = _pandas()
    is_frame = pd is not None and isinstance(data, pd.DataFrame)
    if axis is not None and (by is not None or value is not None):
        raise ValueError("axis= is for a table of a sample a column or a row; a long DataFrame "
                         "(by=, value=) has one observation a row")
    if isinstance(data, np.ndarray) and not is_frame:
        if by is not None or value is not None:
            raise ValueError("by= and value= name the columns of a long DataFrame, not of an array")
        return _array_samples(data, axis)
    if is_frame and axis is not None and _axis(axis, "DataFrame") == 1:
        # A sample a row, named by the index.
        names = [str(i) for i in data.index]
        _refuse_duplicates(names, "the DataFrame's index")
        return [(name, data.iloc[i, :]) for i, name in enumerate(names)]
    if isinstance(data, collections.abc.Mapping) and not is_frame:
        if axis is not None:
            raise ValueError("axis= is for an array or a DataFrame; a dict is already one sample per name")
        if by is not None or value is not None:
            raise ValueError("by= and value= name the columns of a long DataFrame; a dict is "
                             "already one sample per name")
        names = [str(k) for k in data]
        _refuse_duplicates(names, "the dict's keys")
        return list(zip(names, data.values()))
    if not is_frame:
        raise TypeError("data must be a pandas DataFrame (a sample a column, or long with by= "
                        "and value=), a dict of name -> values or a 2-D NumPy array with axis=, "
                        f"not {type(data).__name__}")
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


# ---- the engine's screen ----------------------------------------------------

def _options(bootstrap, bootstrap_cap, seed, threads, model, penalty, nan_policy, gof_bootstrap,
             progress):
    B, auto = _bootstrap_option(bootstrap, bootstrap_cap, default_auto=True)
    opts = {
        "bootstrap": B,
        "auto": auto,
        "seed": None if seed is None else _integer(seed, "seed", 0, MAX_SEED),
        "threads": None if threads is None else _integer(threads, "threads", 1, max_threads()),
        "model": None if model is None else _text(model, "model"),
        "penalty": _penalty(penalty),
        "gof_bootstrap": _integer(gof_bootstrap, "gof_bootstrap", 0, max_replicates()),
    }
    _nan_policy(nan_policy)
    return opts, _progress(progress, _Bar("screen", "samples", width=30, percent=True))


def _configured(engine, module_path, opts, threads):
    """An analysis handle carrying the screen's options (the engine checks
    them here, before any sample: an unknown model is bad usage)."""
    an = _engine_ctypes.Analysis(engine)
    try:
        an.set_module(module_path)
        if opts["model"] is not None:
            an.set_model(opts["model"])
        if opts["auto"]:
            an.set_bootstrap_auto(opts["bootstrap"])
        elif opts["bootstrap"] is not None:
            an.set_bootstrap(opts["bootstrap"])
        an.set_gof_bootstrap(opts["gof_bootstrap"])
        if opts["seed"] is not None:
            an.set_seed(opts["seed"])
        an.set_threads(threads or 0)
        if opts["penalty"] is not None:
            an.set_penalty(opts["penalty"])
    except BaseException:
        an.close()
        raise
    return an


def _prepare(name, values, nan_policy):
    """(x, dropped), or the sample's error message."""
    if isinstance(values, _Rows):
        values = values.take()
    try:
        return _values(values, nan_policy)
    except _Refused as e:
        return str(e)


def _row(engine, name, r, dropped):
    """A row of the engine's screen as a dict of the table's columns."""
    ok = r.status == _engine_ctypes.OK
    error = None if ok else r.error.decode("utf-8", "replace")
    if error is not None and dropped:
        error += f" ({dropped} missing value{'s' if dropped > 1 else ''} dropped)"
    k = r.n_modes
    return {
        "sample": name,
        "n": int(r.n) if r.n >= 0 else None,
        "lr": r.lr, "p_value": r.p_value, "q_value": r.q_value,
        "p_method": _engine_ctypes.method_name(engine, r.p_method) if ok else None,
        "replicates": int(r.replicates) if ok else None,
        "n_modes": k if k > 0 else None,
        "mode1": r.modes[0], "mode2": r.modes[1], "antimode": r.antimode,
        "minor_proportion": r.minor_proportion,
        "verdict": r.verdict.decode("utf-8") if ok else None,
        "reason": _engine_ctypes.reason_name(engine, r.reason) if ok else None,
        "fragile": int(r.fragile),
        "fragile_reason": _engine_ctypes.reason_name(engine, r.fragile_reason) if r.fragile else None,
        "status": int(r.status),
        "error": error,
        "gof_p_value": r.gof_p_value,
        "dip": r.dip, "dip_p_value": r.dip_p_value,
    }


class Cancelled(Exception):
    """A task's screen stopped because the screen that sent it was cancelled."""


def run_screen(engine, module_path, opts, threads, items, nan_policy, report=None, stop=None):
    """The rows of items, a list of (name, values), through one engine
    screen, and the engine's summary line of them: the values converted
    here, the samples run by the engine on `threads` (None: every usable
    core). Ctrl-C cancels the screen, waits for its analyses to stop and is
    raised again; so does `stop()` returning true (asked at every wait),
    with Cancelled."""
    with _configured(engine, module_path, opts, threads) as options, \
            _engine_ctypes.Screen(engine, options) as sc:
        dropped = []
        for name, values in items:
            got = _prepare(name, values, nan_policy)
            raw = _name_bytes(name)
            if isinstance(got, str):
                sc.add(raw, error=got)
                dropped.append(0)
            else:
                sc.add(raw, got[0])
                dropped.append(got[1])
            del got  # the engine has its copy
        total = len(items)
        sc.start()
        try:
            if report is not None:
                report(0, total)
            finished = False
            while not finished:
                done, finished = sc.wait(REDRAW_MS)
                if report is not None:
                    report(done, total)
                if not finished and stop is not None and stop():
                    raise Cancelled("the screen was cancelled")
        except BaseException:
            sc.cancel()
            sc.wait_stopped()
            raise
        return [_row(engine, items[i][0], sc.row(i), dropped[i]) for i in range(total)], sc.summary()


def _screen_row(methods, reasons, r):
    """A row of the table (a dict of _row's) as the engine's struct again,
    with the buffers its strings point into."""
    name = _name_bytes(r["sample"])
    buf = ctypes.create_string_buffer(name, len(name))
    error = None if r["error"] is None else r["error"].encode("utf-8", "replace")
    c = _engine_ctypes.ScreenRow()
    c.name, c.name_len = ctypes.cast(buf, ctypes.c_void_p), len(name)
    c.status, c.error = r["status"], error
    c.n = -1 if r["n"] is None else r["n"]
    c.lr, c.p_value, c.q_value = r["lr"], r["p_value"], math.nan
    c.p_method = methods.get(r["p_method"], 0)
    c.replicates = r["replicates"] or 0
    c.n_modes = r["n_modes"] or 0
    c.modes[0], c.modes[1] = r["mode1"], r["mode2"]
    c.antimode, c.minor_proportion, c.gof_p_value = r["antimode"], r["minor_proportion"], r["gof_p_value"]
    c.fragile = r["fragile"]
    c.dip, c.dip_p_value = r["dip"], r["dip_p_value"]
    c.fragile_reason = reasons.get(r["fragile_reason"], 0)
    return c, (buf, error)


def _conclude(rows, engine, module_path, opts):
    """q-values, verdicts and the summary line over rows run in several
    engine screens (Dask tasks): the rows put into one engine screen
    (vhf_screen_put_row), which gives them as it does for the samples it
    runs itself."""
    methods = {}
    for k in range(16):
        name = _engine_ctypes.method_name(engine, k)
        if name == "unknown":
            break
        methods[name] = k
    reasons = {}
    for k in range(1, 64):
        name = _engine_ctypes.reason_name(engine, k)
        if name == "unknown":
            break
        reasons[name] = k
    with _configured(engine, module_path, opts, 1) as options, \
            _engine_ctypes.Screen(engine, options) as sc:
        for r in rows:
            c, _keep = _screen_row(methods, reasons, r)
            sc.put_row(c)
        sc.start()
        finished = False
        while not finished:
            _, finished = sc.wait(REDRAW_MS)
        for i, r in enumerate(rows):
            got = sc.row(i)
            r["q_value"] = got.q_value
            if r["error"] is None:
                r["verdict"] = got.verdict.decode("utf-8")
                r["reason"] = _engine_ctypes.reason_name(engine, got.reason)
        return sc.summary()


def _table(rows, gof):
    import pandas as pd

    def floats(k):
        return np.array([r[k] for r in rows], dtype=np.float64)

    def objects(k):
        out = np.empty(len(rows), dtype=object)
        out[:] = [r[k] for r in rows]
        return out

    cols = {
        "sample": objects("sample"),
        "n": pd.array([r["n"] for r in rows], dtype="Int64"),
        "lr": floats("lr"), "p_value": floats("p_value"), "q_value": floats("q_value"),
        "p_method": objects("p_method"),
        "replicates": pd.array([r["replicates"] for r in rows], dtype="Int64"),
        "n_modes": pd.array([r["n_modes"] for r in rows], dtype="Int64"),
        "mode1": floats("mode1"), "mode2": floats("mode2"), "antimode": floats("antimode"),
        "minor_proportion": floats("minor_proportion"),
        "verdict": objects("verdict"),
        "reason": objects("reason"),
        "error": objects("error"),
        "dip": floats("dip"), "dip_p_value": floats("dip_p_value"),
    }
    if gof:
        cols["gof_p_value"] = floats("gof_p_value")
    return pd.DataFrame(cols)


def screen(data: Any, *, by: Optional[Hashable] = None, value: Optional[Hashable] = None,
           bootstrap: Optional[Bootstrap] = None, bootstrap_cap: Optional[int] = None,
           seed: Optional[int] = None,
           threads: Optional[int] = None, model: Optional[ModelName] = None, penalty: Optional[float] = None,
           nan_policy: NanPolicy = "raise", gof_bootstrap: int = 0,
           progress: Union[bool, Callable[[int, int], object], None] = None,
           client: Any = None, worker_libraries: Optional[Dict[str, str]] = None,
           axis: Optional[int] = None) -> pd.DataFrame:
    """The test of one mode against two on every sample of a table.

    Each sample gets a row with the likelihood ratio, its bootstrap p-value
    and how it was obtained, the Benjamini-Hochberg q-value over the samples
    tested, the modes, the antimode and the smaller peak's share, and a
    verdict: the table ``varnholt-fit --by/--column`` or ``--columns`` prints
    for the same samples, seed and options, bit for bit, from the engine's
    own screen. A sample's replicates are seeded from ``seed`` and its name
    alone (`sample_seed`), and its values analysed in ascending order, so its
    row does not depend on the order of the samples or of its values, on the
    others present, on the threads or on where it ran.

    Parameters
    ----------
    data : pandas.DataFrame, dict or 2-D numpy.ndarray
        A DataFrame with one sample a column, named by its column (or a row,
        named by its index, with ``axis=1``); a long DataFrame with ``by=``
        and ``value=``, one observation a row; a dict of name -> values (a
        sequence or array); or a 2-D array with ``axis=``, its samples named
        "0", "1", ... in order. Names become str (``str(name)``); two
        samples whose names are the same str are refused, as are two
        columns of one name.
    by, value : column names, optional
        For a long DataFrame: the column of the sample names and the column
        of the values. Samples come in the order of their first row.
    bootstrap : "auto", int or None, optional
        "auto": the sequential bootstrap, stopped once 10 replicates reach
        LR, at most ``bootstrap_cap``, with a generalized Pareto tail
        beyond. An int: a fixed B, 0 to 10,000,000 (0: the fits only,
        verdict "no p-value"). None (the default): the engine's default for
        a screen, "auto".
    bootstrap_cap : int or None, optional
        The most replicates of "auto" (None: the engine's, 1999).
    seed : int or None, optional
        The screen's seed, 0 to 2**64 - 1; None (the default): the engine's,
        1990.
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
        column ``gof_p_value``. Default 0.
    progress : bool, callable or None, optional
        True draws a bar over the samples on standard error; a callable is
        called as ``progress(done, total)`` in the calling thread; False
        draws nothing. None (the default) draws the bar once the screen has
        run 2 s, when standard error is a terminal or in a notebook.
    client : dask.distributed.Client, optional
        Runs the samples as tasks on the cluster's workers (see Notes).
    worker_libraries : dict, optional
        With ``client``: ``{"module": path, "engine": path}``, the files the
        workers load (paths on the workers).
    axis : {0, 1} or None, optional
        As in scipy.stats, the axis along which a sample's values lie: 1 for
        a sample a row, 0 for a sample a column. Needed for a 2-D array
        (which could be read either way); for a DataFrame None is 0.

    Returns
    -------
    pandas.DataFrame
        One row per sample in input order, the columns ``sample`` (str),
        ``n`` (Int64; <NA> when the values were not numbers), ``lr``,
        ``p_value``, ``q_value`` (float64, NaN where there is none),
        ``p_method`` ("sequential", "exp_tail", "tail", "bound": p < p_value, "bootstrap", "lr_zero", "none";
        None on an error row), ``replicates`` (Int64, those the p-value
        rests on), ``n_modes`` (Int64), ``mode1``, ``mode2``, ``antimode``
        (float64: the modes of the unrestricted fit, ascending, and the
        antimode between them; NaN where absent), ``minor_proportion``
        (float64: the fitted mass on the side of the antimode of the smaller
        peak), ``verdict`` ("two modes" at q <= 0.05 with a sturdy second
        mode, "fragile" at q <= 0.05 without one, "no evidence", "no
        p-value"; None on an error row), ``reason`` (why, the engine's
        name: docs/verdict.md), ``error`` (None when
        analysed), and ``gof_p_value`` with ``gof_bootstrap > 0``.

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
        Ctrl-C: the running analyses stop at their next chunk of replicates.

    Notes
    -----
    Locally, the engine runs the screen on its own threads (``vhf_screen``).
    With ``client``, the samples go to the workers in tasks of up to 64, each
    task an engine screen of its samples; this process then takes the
    q-values and verdicts from the engine over all rows. Each worker loads
    the package and the engine itself. A worker lost in the middle has its
    tasks rerun by Dask; the table is the same as a local run's.

    Examples
    --------
    >>> import numpy as np, varnholt
    >>> rng = np.random.default_rng(5)
    >>> data = {"one": rng.normal(size=100),
    ...         "two": np.r_[rng.normal(0, 1, 60), rng.normal(6, 1, 60)],
    ...         "flat": [1.0, 1.0, 1.0, 1.0, 1.0]}
    >>> t = varnholt.screen(data)
    >>> list(t["verdict"])
    ['no evidence', 'two modes', None]
    >>> t.loc[2, "error"]
    'all values are equal; there is nothing to fit'
    """
    nan_policy = _nan_policy(nan_policy)
    opts, report = _options(bootstrap, bootstrap_cap, seed, threads, model, penalty, nan_policy,
                            gof_bootstrap, progress)
    try:
        import pandas  # noqa: F401  (the table is a DataFrame)
    except ImportError:
        raise ImportError("varnholt.screen needs pandas (Debian: python3-pandas)") from None
    items = _samples(data, by, value, nan_policy, axis)
    module = library()
    engine = _engine_ctypes.engine_for(module.path)
    if client is None:
        if worker_libraries is not None:
            raise ValueError("worker_libraries= is for the workers of a client=")
        rows, summary = run_screen(engine, module.path, opts, opts["threads"], items, nan_policy, report)
    else:
        from . import _dask
        _configured(engine, module.path, opts, 1).close()  # the options checked here first
        rows = _dask.screen(client, items, opts, nan_policy, report, worker_libraries)
        summary = _conclude(rows, engine, module.path, opts)
    log.info("varnholt.screen: %s", summary)
    return _table(rows, opts["gof_bootstrap"] > 0)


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
            engine = _engine_ctypes.engine_at(eng) if eng else _engine_ctypes.engine_for(module.path)
            return engine, module.path
        module = library()
        return _engine_ctypes.engine_for(module.path), module.path


# ---- what the Dask screen (_dask.py) uses ------------------------------------

def tasks(items, workers):
    """The batches of a screen of items, a list of (name, values), over
    `workers` threads: lists of (index, name, values), the values of a long
    form's sample taken out (a task converts them as a local screen does).
    At least BATCHES_PER_THREAD a thread, of at most BATCH_MAX samples."""
    entries = [(i, name, values.take() if isinstance(values, _Rows) else values)
               for i, (name, values) in enumerate(items)]
    size = max(1, min(BATCH_MAX, math.ceil(len(entries) / (BATCHES_PER_THREAD * max(1, workers)))))
    return [entries[j:j + size] for j in range(0, len(entries), size)]


def run_batch(libraries, opts, nan_policy, batch, stop=None):
    """A task: the rows of a batch of (index, name, values), one engine
    screen on the task's threads (default 1), stopped (Cancelled) once
    `stop()` says so."""
    engine, module_path = worker_engine(libraries)
    rows, _ = run_screen(engine, module_path, opts, opts["threads"] or 1,
                         [(name, values) for _, name, values in batch], nan_policy, stop=stop)
    return [(i, row) for (i, _, _), row in zip(batch, rows)]
