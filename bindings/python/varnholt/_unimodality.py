"""The likelihood-ratio test of one mode against two, run by the engine."""
# The annotations stay strings (help() shows "x: 'SampleLike'", not its expansion).
from __future__ import annotations

import json
import math
import numbers
import operator
import os
import sys
import threading
import time
import warnings
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterator, Optional, Sequence, Tuple, Union, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _engine_ctypes
from ._module import library
from ._types import Bootstrap, ModelName, NanPolicy, PMethod, SampleLike

if TYPE_CHECKING:
    from matplotlib.axes import Axes

# The largest seed: the engine's is a uint64_t. Its other bounds are those
# it publishes (max_replicates, max_threads).
MAX_SEED = 2**64 - 1
# Where the table of the dip's p-value ends (VHF_DIP_P_FLOOR): a p-value there is a bound.
DIP_P_FLOOR = 1e-4


def _engine():
    """The engine for the module the package uses (loaded once)."""
    return _engine_ctypes.engine_for(library().path)


def max_replicates():
    """The most replicates of any kind the engine takes."""
    return _engine().limit(_engine_ctypes.LIMIT_MAX_REPLICATES)


def max_threads():
    """The most threads the engine takes."""
    return _engine().limit(_engine_ctypes.LIMIT_MAX_THREADS)



@dataclass(frozen=True)
class MixtureFit:
    """A fitted mixture ``p N(mu1, sigma1^2) + (1 - p) N(mu2, sigma2^2)``.

    Attributes
    ----------
    family : str
        ``"unrestricted"``, ``"below"`` or ``"above"`` (the unimodal
        common-sigma mixtures with p below or above the two-mode interval),
        ``"two_sigma"``, ``"two_sigma_below"`` or ``"two_sigma_above"``.
    p, mu1, mu2, sigma1, sigma2 : float
        The parameters; with a common sigma, ``sigma1 == sigma2``.
    loglik : float
        The module's log-likelihood of the sample at these parameters.
    objective : float
        What was maximised: ``loglik``, plus the variance penalties for two
        sigmas.
    balance : float
        ``2 min(p, 1 - p)``.
    modes, antimodes : tuple of float
        The density's local maxima (ascending; one or two) and its local
        minimum between two modes.
    d, p_lower, p_upper : float
        The half-separation ``|mu1 - mu2| / (2 sigma)`` (common sigma; NaN for
        two sigmas) and the interval of p with two modes (0.5 and 0.5 where
        every p gives one mode).
    b, a, mu0 : float
        Standardised on the component with the smaller mean: the separation
        b, the ratio a of the standard deviations, and the separation mu0(a)
        at or below which every p gives one mode.
    evaluations : int
        Log-likelihood evaluations spent on this fit.
    """
    family: str
    p: float
    mu1: float
    mu2: float
    sigma1: float
    sigma2: float
    loglik: float
    objective: float
    balance: float
    modes: tuple
    antimodes: tuple
    d: float
    p_lower: float
    p_upper: float
    b: float
    a: float
    mu0: float
    evaluations: int

    @classmethod
    def _from_info(cls, f, engine):
        family = engine.family_name(f.family)
        # n_modes is 1 or 2 and n_antimodes n_modes - 1 (the header); the
        # bounds keep a wrong count from reading past the arrays.
        modes = tuple(f.modes[i] for i in range(max(0, min(f.n_modes, 2))))
        antimodes = tuple(f.antimodes[i] for i in range(max(0, min(f.n_antimodes, 1))))
        return cls(family, f.p, f.mu1, f.mu2, f.sigma1, f.sigma2, f.loglik, f.objective, f.balance,
                   modes, antimodes, f.d, f.p_lower, f.p_upper, f.b, f.a, f.mu0,
                   int(f.evaluations))

    def pdf(self, x: ArrayLike) -> NDArray[np.float64]:
        """The fitted density at x (a number or an array): an array of x's
        shape (0-d for a number)."""
        x = np.asarray(x, dtype=np.float64)

        def normal(mu, s):
            return np.exp(-0.5 * ((x - mu) / s) ** 2) / (s * math.sqrt(2 * math.pi))

        return self.p * normal(self.mu1, self.sigma1) + (1 - self.p) * normal(self.mu2, self.sigma2)


@dataclass(frozen=True)
class GoodnessOfFit:
    """How well the unrestricted fit describes the sample.

    Attributes
    ----------
    statistic : float
        The Anderson-Darling distance A^2 between the sample and the fit.
    pvalue : float
        From a parametric bootstrap under the fit, every replicate refitted:
        ``(1 + exceedances) / (bootstrap + 1)``; NaN with ``bootstrap=0``.
    bootstrap : int
        Its replicates.
    exceedances : int
        Replicates with A^2* >= A^2.
    level : float
        A p-value at or below it gives `warning`.
    warning : str or None
        A sentence about the model when the fit is poor, else None.
    null_distribution : numpy.ndarray or None
        A^2* of each replicate (read-only), as `UnimodalityTestResult`'s
        ``null_distribution`` holds the test's LR*.
    """
    statistic: float
    pvalue: float
    bootstrap: int
    exceedances: int
    level: float
    warning: Optional[str]
    null_distribution: Optional[NDArray[np.float64]] = field(default=None, repr=False, compare=False)


@dataclass(frozen=True, eq=False, repr=False)
class UnimodalityTestResult:
    """The result of `unimodality_test`.

    Like the results of ``scipy.stats``, it unpacks as
    ``statistic, pvalue = result``; the other attributes give the fits and the
    bootstrap.

    Attributes
    ----------
    statistic : float
        The likelihood ratio LR = 2 (objective of the unrestricted fit -
        objective of the best unimodal fit), >= 0.
    pvalue : float
        The bootstrap p-value ``(1 + exceedances) / (bootstrap + 1)``; NaN
        with ``bootstrap=0``. With LR = 0 it is 1 without any replicate.
    unrestricted, unimodal, two_sigma : MixtureFit
        The fits to the sample: the mixture with two free means, the best
        unimodal one, and the penalised two-sigma mixture.
    bootstrap : int
        B, the number of bootstrap replicates.
    seed : int
        The seed of the replicates' random streams.
    exceedances : int
        How many replicates gave LR* >= LR.
    n : int
        The sample size (after NaNs were omitted).
    conclusion : str
        The conclusion in one sentence.
    verdict : str
        The verdict as data: ``"two modes"``, ``"fragile"``, ``"no
        evidence"`` or ``"no p-value"``; the engine says why in `reason`.
    reason : str
        Why the verdict is what it is, as the engine names it
        (``"sturdy"``, ``"few_observations"``, ``"shoulder"``,
        ``"past_ends"``, ``"not_significant"``, ...; the JSON's
        ``"verdict_reason"``), and `reason_text` in one sentence.
    penalty : float
        The weight a_n of the variance penalty of the two-sigma fits.
    model : str
        The model tested: ``"equal"`` or ``"unequal"``.
    goodness_of_fit : GoodnessOfFit
        How well the unrestricted fit describes the sample (Anderson-Darling,
        with its own bootstrap).
    null_distribution : numpy.ndarray
        LR* of each replicate (read-only; NaN where none was run, as with
        LR = 0, or past where a sequential bootstrap stopped).
    p_method : str
        How the p-value was obtained: "bootstrap" (a fixed B), "sequential",
        "exp_tail" (an exponential tail of a fixed mean excess) or "tail" (a
        generalized Pareto tail; all ``bootstrap="auto"``), "bound"
        (``bootstrap="auto"``: the tail puts p below what the replicates
        support, 1e-12 or 1 / (20 (cap + 1)), and ``pvalue`` is the bound,
        p < pvalue), "lr_zero" (LR = 0: p = 1 without
        replicates), "asymptotic", "none".
    replicates : int
        The replicates the p-value rests on.
    dip, dip_pvalue : float
        Hartigan's dip of the sample (the distance from its distribution
        function to the nearest unimodal one) and its p-value under the
        uniform, from the engine's simulated table: a second opinion that
        assumes no model, beside the verdict, which reads it only in its end rule. A p-value
        of 0.0001 (``DIP_P_FLOOR``) is a bound: the table ends there.

    Methods
    -------
    to_dict()
        The whole result as the command line's ``--json`` object.
    plot(ax=None)
        The histogram of the sample with the fitted densities.

    Examples
    --------
    >>> import numpy as np, varnholt
    >>> rng = np.random.default_rng(7)
    >>> x = np.concatenate([rng.normal(0, 1, 120), rng.normal(5, 1, 80)])
    >>> res = varnholt.unimodality_test(x, bootstrap=199)
    >>> statistic, pvalue = res
    >>> pvalue
    0.005
    >>> len(res.unrestricted.modes), len(res.unimodal.modes)
    (2, 1)
    >>> res.to_dict()["source"]
    'sample'
    """
    statistic: float
    pvalue: float
    unrestricted: MixtureFit
    unimodal: MixtureFit
    two_sigma: MixtureFit
    bootstrap: int
    seed: int
    exceedances: int
    n: int
    conclusion: str
    penalty: float
    model: str
    goodness_of_fit: GoodnessOfFit
    null_distribution: NDArray[np.float64]
    p_method: str = "bootstrap"
    replicates: int = 0
    verdict: str = ""
    dip: float = math.nan
    dip_pvalue: float = math.nan
    reason: str = ""
    reason_text: str = ""
    _json: str = field(default="", repr=False)
    _x: Optional[NDArray[np.float64]] = field(default=None, repr=False)

    def __repr__(self) -> str:
        return f"UnimodalityTestResult(statistic={self.statistic!r}, pvalue={self.pvalue!r})"

    def __str__(self) -> str:
        def fmt(v):
            return f"{v:.4g}"

        def line(name, f):
            sig = (f"sigma = {fmt(f.sigma1)}" if f.sigma1 == f.sigma2
                   else f"sigma = {fmt(f.sigma1)}, {fmt(f.sigma2)}")
            modes = ", ".join(fmt(m) for m in f.modes)
            return (f"  {name:<14}p = {fmt(f.p)}  mu = {fmt(f.mu1)}, {fmt(f.mu2)}  {sig}  "
                    f"loglik = {f.loglik:.3f}  mode{'s' if len(f.modes) > 1 else ''} {modes}")

        if self.p_method == "none":
            test = f"LR = {self.statistic:.2f}, no p-value: {self.reason_text}"
        elif self.p_method == "asymptotic":
            test = (f"LR = {self.statistic:.2f}, p-value = {self.pvalue:.4g} "
                    "(asymptotic: 1/2 P(chi2_1 >= LR), no replicates)")
        elif self.p_method == "lr_zero":
            test = "LR = 0, p-value = 1 (every LR* >= 0: no replicate was needed)"
        elif self.p_method in ("sequential", "tail", "exp_tail", "bound"):
            rel = "<" if self.p_method == "bound" else "="
            test = (f"LR = {self.statistic:.2f}, p-value {rel} {self.pvalue:.4g} ({self.p_method}: "
                    f"{self.exceedances} of the first {self.replicates} replicates with LR* >= LR, "
                    f"at most {self.bootstrap}, seed {self.seed})")
        else:
            test = (f"LR = {self.statistic:.2f}, p-value = {self.pvalue:.4g} "
                    f"({self.exceedances} of {self.bootstrap} replicates with LR* >= LR, seed {self.seed})")
        return "\n".join([
            f"Unimodality test (likelihood ratio, {self.model} sigmas), n = {self.n}",
            "  " + test,
            line("unrestricted", self.unrestricted),
            line("unimodal", self.unimodal) + f"  ({self.unimodal.family})",
            line("two sigmas", self.two_sigma),
            self.conclusion,
            f"Hartigan's dip test: D = {self.dip:.5g}, p-value "
            f"{'<= ' if self.dip_pvalue <= DIP_P_FLOOR else '= '}{self.dip_pvalue:.4g} "
            "(no model; the verdict reads it only in its end rule)",
        ] + ([self.goodness_of_fit.warning] if self.goodness_of_fit.warning else []))

    # Unpacks as (statistic, pvalue), as scipy.stats' results do.
    def __iter__(self) -> Iterator[float]:
        return iter((self.statistic, self.pvalue))

    def __len__(self) -> int:
        return 2

    @overload
    def __getitem__(self, i: int) -> float: ...

    @overload
    def __getitem__(self, i: slice) -> Tuple[float, ...]: ...

    def __getitem__(self, i: Union[int, slice]) -> Union[float, Tuple[float, ...]]:
        return (self.statistic, self.pvalue)[i]

    def to_dict(self) -> Dict[str, Any]:
        """The whole result as a new dict: the object the command line
        ``varnholt-fit --json`` prints for the same sample and options, with
        ``"source"`` the ``label`` given to `unimodality_test` (default
        ``"sample"``). Its keys ``statistic``, ``pvalue``, ``p_method`` and
        ``replicates`` are this result's attributes of those names; ``lr``,
        ``p_value``, ``p_value_method`` and ``replicates_used`` hold the same
        values under the names the JSON first gave them."""
        return json.loads(self._json)

    def plot(self, ax: Optional[Axes] = None, *, bins: Union[int, Sequence[float], str] = "auto") -> Axes:
        """Draws the histogram of the sample (as a density) with the
        unrestricted, unimodal and two-sigma fitted densities, their modes
        marked, a legend and LR and the p-value in the title.

        Parameters
        ----------
        ax : matplotlib.axes.Axes, optional
            Where to draw; by default the current Axes of pyplot.
        bins : int, sequence or str, optional
            The histogram's bins, as ``matplotlib.axes.Axes.hist`` takes them.

        Returns
        -------
        matplotlib.axes.Axes
            The Axes drawn on: one line per fitted density (one for the
            unrestricted and the two-sigma fit where they are the same
            mixture, as under the default model), the modes as markers (a
            collection per fit). The y-axis reaches to 2.5 times the
            histogram's highest bar at most, so that a fit with a narrow
            component does not flatten the histogram; a curve above it is
            cut at the top.
        """
        if ax is None:
            import matplotlib.pyplot as plt
            ax = plt.gca()
        x = self._x
        heights, _, _ = ax.hist(x, bins=bins, density=True, color="0.85", edgecolor="0.6",
                                label=f"sample, n = {self.n}")
        # The sample and each component to three of its sigmas: the curves
        # are drawn whole, with their tails.
        fits = (self.unrestricted, self.unimodal, self.two_sigma)
        lo = min([float(x.min())] + [min(f.mu1 - 3 * f.sigma1, f.mu2 - 3 * f.sigma2) for f in fits])
        hi = max([float(x.max())] + [max(f.mu1 + 3 * f.sigma1, f.mu2 + 3 * f.sigma2) for f in fits])
        grid = np.linspace(lo, hi, 801)
        curves = [("unrestricted", self.unrestricted, "C0"),
                  (f"unimodal ({self.unimodal.family})", self.unimodal, "C1"),
                  ("two sigmas", self.two_sigma, "C2")]
        if _same_mixture(self.unrestricted, self.two_sigma):
            curves = [("unrestricted = two sigmas", self.unrestricted, "C0"), curves[1]]
        top = 0.0
        for name, f, color in curves:
            y = f.pdf(grid)
            top = max(top, float(y.max()))
            ax.plot(grid, y, color=color, lw=1.8, label=name)
            modes = np.array(f.modes)
            ax.scatter(modes, f.pdf(modes), color=color, marker="v", s=36, zorder=3)
        bar = float(np.max(heights)) if np.size(heights) else top
        ax.set_ylim(0, 1.05 * max(bar, min(top, 2.5 * bar)))
        p = ("no p-value" if self.p_method == "none"
             else f"p = {self.pvalue:.3g} (asymptotic)" if self.p_method == "asymptotic"
             else f"p = {self.pvalue:.3g} (B = {self.bootstrap})")
        ax.set_title(f"LR = {self.statistic:.2f}, {p}")
        ax.set_xlabel("value")
        ax.set_ylabel("density")
        ax.legend(fontsize="small")
        return ax


def _same_mixture(f: MixtureFit, g: MixtureFit) -> bool:
    """The same mixture: one curve, not two drawn over each other."""
    return (f.p, f.mu1, f.mu2, f.sigma1, f.sigma2) == (g.p, g.mu1, g.mu2, g.sigma1, g.sigma2)


# ---- the arguments ----------------------------------------------------------

def _integer(value, name, lo, hi):
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, not a bool")
    try:
        v = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not lo <= v <= hi:
        raise ValueError(f"{name} = {v}: must be from {lo} to {hi}")
    return v


def _penalty(value):
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"penalty must be a real number or None, not {type(value).__name__}")
    v = float(value)
    if not (math.isfinite(v) and v > 0):
        raise ValueError(f"penalty = {v!r}: the weight of the variance penalty must be a positive "
                         "finite number (without a penalty a component can collapse onto one point)")
    return v


def _text(value, name):
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    if "\0" in value:
        # The engine takes C strings: a NUL would cut the text short.
        raise ValueError(f"{name} must not contain a NUL character")
    return value


def _first(mask, what):
    k = int(np.count_nonzero(mask))
    return f"x holds {k} {what} value{'s' if k != 1 else ''}, the first at index {int(np.argmax(mask))}"


def _pandas_series(x):
    """x as an ndarray when it is a pandas Series or array; None for anything
    else. pandas is never imported here: a Series exists only if it was."""
    pd = sys.modules.get("pandas")
    if pd is None or not type(x).__module__.startswith("pandas"):
        return None
    if isinstance(x, pd.DataFrame):
        raise ValueError(f"x must be one-dimensional, not a DataFrame of shape {x.shape}; "
                         "pass one column")
    if isinstance(x, pd.api.extensions.ExtensionArray):
        x = pd.Series(x, copy=False)  # pd.array(..., dtype="Float64"): as its Series
    if not isinstance(x, pd.Series):
        return None
    types = pd.api.types
    if types.is_bool_dtype(x.dtype):
        raise TypeError(f"x must be real numbers, not a Series of dtype {x.dtype}")
    if types.is_extension_array_dtype(x.dtype) and types.is_numeric_dtype(x.dtype):
        # Nullable Int64, Float64, ...: pd.NA becomes NaN and meets nan_policy.
        return x.to_numpy(dtype=np.float64, na_value=np.nan)
    return x.to_numpy()


def _objects(arr):
    """An object array of real numbers as float64, None and pandas' NA as
    NaN (missing values, which meet nan_policy); TypeError naming the first
    element that is neither."""
    out = np.empty(arr.shape, dtype=np.float64)
    flat, dst = arr.reshape(-1), out.reshape(-1)
    pd = sys.modules.get("pandas")
    na = pd.NA if pd is not None else None
    for i, v in enumerate(flat):
        if v is None or v is na:
            dst[i] = np.nan
            continue
        if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Real):
            raise TypeError(f"x must be real numbers; element {i} is {type(v).__name__} ({v!r:.40})")
        dst[i] = float(v)
    return out


def _as_sample(x, nan_policy):
    """x as a new C-contiguous float64 vector of finite values, NaNs handled
    by nan_policy."""
    if x is None or isinstance(x, (str, bytes, bytearray)):
        raise TypeError(f"x must be real numbers, not {type(x).__name__}")
    if isinstance(x, np.ma.MaskedArray):
        # As the module's functions do: the values under the mask would be read.
        raise TypeError("x is a masked array; fill it first, e.g. with .filled(np.nan), "
                        "and pass nan_policy='omit'")
    if isinstance(x, dict) or isinstance(x, (set, frozenset)):
        raise TypeError(f"x must be a sequence or array of real numbers, not {type(x).__name__}")
    series = _pandas_series(x)
    if series is not None:
        arr = series
    else:
        if isinstance(x, (list, tuple)):
            for i, v in enumerate(x):
                if isinstance(v, (bool, np.bool_)):
                    raise TypeError(f"x must be real numbers; element {i} is a bool")
        try:
            arr = np.asarray(x)
        except (TypeError, ValueError) as e:
            raise ValueError(f"x must be a flat sequence of real numbers: {e}") from None
    if arr.dtype == object:
        arr = _objects(arr)
    kind = arr.dtype.kind
    if kind not in "fiu":
        what = {"b": "booleans", "c": "complex numbers", "U": "strings", "S": "bytes",
                "M": "datetimes", "m": "timedeltas"}.get(kind, f"dtype {arr.dtype}")
        raise TypeError(f"x must be real numbers, not {what} (dtype {arr.dtype})")
    if arr.ndim != 1:
        if arr.ndim == 0:
            raise ValueError("x must be a one-dimensional sample, not a single number")
        raise ValueError(f"x must be one-dimensional, not of shape {arr.shape}; "
                         "pass one column, or x.ravel() for all values")
    with np.errstate(over="ignore"):  # a long double beyond float64's range is caught as infinite
        sample = np.array(arr, dtype=np.float64, order="C", copy=True)
    nan = np.isnan(sample)
    inf = np.isinf(sample)
    if inf.any():
        raise ValueError(_first(inf, "infinite") + "; the test needs finite values")
    if nan.any():
        if nan_policy == "raise":
            raise ValueError(_first(nan, "NaN") + "; pass nan_policy='omit' to leave them out")
        sample = np.ascontiguousarray(sample[~nan])
    return sample


def _nan_policy(value):
    if not isinstance(value, str) or value not in ("raise", "omit"):
        extra = (" ('propagate' has no use here: the test has no result for a sample with NaN)"
                 if value == "propagate" else "")
        raise ValueError(f"nan_policy must be 'raise' or 'omit', not {value!r}{extra}")
    return value


class _Bar:
    """A text progress bar on standard error: what runs, its count and (for
    a screen) the percentage."""

    def __init__(self, what="bootstrap", unit="", width=40, percent=False):
        self.what, self.unit, self.width, self.percent = what, unit, width, percent

    def __call__(self, done, total):
        stream = sys.stderr
        if stream is None:
            return
        filled = self.width * done // total if total else self.width
        pct = 100 * done // total if total else 100
        unit = f" {self.unit}" if self.unit else ""
        stream.write(f"\r{self.what} [{'#' * filled}{'.' * (self.width - filled)}] "
                     f"{done}/{total}{unit}" + (f" {pct:3d}%" if self.percent else ""))
        if done >= total:
            stream.write("\n")
        stream.flush()


# With progress=None (the default) a stage draws its bar in an interactive
# session only once it has run this long: quick analyses print nothing.
AUTO_BAR_SECONDS = 2.0


def _interactive():
    """Whether a person is likely watching: standard error is a terminal, or
    the code runs in a Jupyter kernel (a notebook)."""
    stream = sys.stderr
    try:
        if stream is not None and stream.isatty():
            return True
    except (AttributeError, ValueError):  # a replaced or closed stream
        pass
    return "ipykernel" in sys.modules


class _Delayed:
    """bar(done, total) from the first call after `seconds`; the end once
    anything was drawn."""

    def __init__(self, bar, seconds=None):
        self.bar, self.t0, self.drawn = bar, time.perf_counter(), False
        self.seconds = AUTO_BAR_SECONDS if seconds is None else seconds

    def __call__(self, done, total):
        if self.drawn or (done < total and time.perf_counter() - self.t0 > self.seconds):
            self.drawn = True
            self.bar(done, total)


def _progress(progress, bar):
    """The progress argument as a callable (or None): True gives bar, None
    (the default) bar once the stage has run AUTO_BAR_SECONDS in an
    interactive session (_interactive), else nothing."""
    if progress is None:
        return _Delayed(bar) if _interactive() else None
    if isinstance(progress, bool):
        return bar if progress else None
    if callable(progress):
        return progress
    raise TypeError(f"progress must be a bool, a callable or None, not {type(progress).__name__}")


# The data fits draw a bar once they have run this long.
FIT_BAR_SECONDS = 1.0


def _on_worker(an, call, tick):
    """call() (one stage of the engine) on a worker thread, so that the
    calling thread stays in Python: Ctrl-C there cancels the stage
    (vhf_cancel, honoured within a second) and raises KeyboardInterrupt;
    tick(seconds) is called every 0.1 s while it runs."""
    failure = []
    # Our own flag, not the thread's: a Ctrl-C inside Thread.join can leave
    # is_alive() false while the thread still runs (Python before 3.13).
    finished = threading.Event()

    def work():
        try:
            call()
        except BaseException as e:  # handed to the calling thread
            failure.append(e)
        finally:
            finished.set()

    worker = threading.Thread(target=work, name="varnholt-fit", daemon=True)
    t0 = time.perf_counter()
    worker.start()
    try:
        while not finished.wait(0.1):
            tick(time.perf_counter() - t0)
    except BaseException:
        an.cancel()
        # The handle must outlive the stage: wait for it, whatever comes.
        while not finished.is_set():
            try:
                finished.wait()
            except KeyboardInterrupt:
                an.cancel()
        raise
    if failure:
        raise failure[0]


def _fit(an, bar):
    """The data fits (vhf_fit) on a worker thread (_on_worker); bar(done,
    total), if given, draws the searches done once the fits take longer
    than FIT_BAR_SECONDS."""
    drawn = []

    def tick(seconds):
        if bar is not None and seconds > FIT_BAR_SECONDS:
            done, total = an.progress()
            if total > 0:
                bar(min(done, total - 1), total)  # the full bar once the fits are done
                drawn.append(True)

    _on_worker(an, an.fit, tick)
    if drawn:
        done, total = an.progress()
        bar(total, total)


def _replicates(an, call, total, report):
    """One stage of replicates (the test's, vhf_run_test, or the goodness of
    fit's) as one engine call on a worker thread (_on_worker), its progress
    polled: report(done, total) with done from 0 to total, each value once."""
    last = [-1]

    def tell(done):
        if report is not None and done > last[0]:
            last[0] = done
            report(done, total)

    def tick(_seconds):
        done, of = an.progress()
        if of > 0:
            tell(min(done, total - 1))  # total once the stage is done

    tell(0)
    _on_worker(an, call, tick)
    tell(total)


def _bootstrap_option(bootstrap, cap, default_auto=False):
    """(B, auto) from bootstrap= ("auto", an int, or None for the engine's
    default, which is sequential where default_auto) and bootstrap_cap=;
    with auto, B is the cap (0: the engine's default); B is None where the
    engine's default stands."""
    if bootstrap is None:
        if cap is None:
            return None, False
        if not default_auto:
            raise ValueError("bootstrap_cap= is the most replicates of bootstrap='auto', not of a fixed B")
        bootstrap = "auto"
    if isinstance(bootstrap, str):
        if bootstrap != "auto":
            raise ValueError(f"bootstrap must be 'auto' or an integer, not {bootstrap!r}")
        return (0 if cap is None else _integer(cap, "bootstrap_cap", 1, max_replicates())), True
    if cap is not None:
        raise ValueError("bootstrap_cap= is the most replicates of bootstrap='auto', not of a fixed B")
    return _integer(bootstrap, "bootstrap", 0, max_replicates()), False


def _p_method(p_method, p_value):
    """The p-value method from p_method= or its deprecated old name p_value=."""
    if p_value is not None:
        if p_method is not None:
            raise TypeError("p_method= and p_value= are one option (p_value= is its old name); "
                            "give p_method= alone")
        warnings.warn("p_value= is deprecated: it is p_method= under its old name",
                      DeprecationWarning, stacklevel=3)
        p_method, name = p_value, "p_value"
    else:
        name = "p_method"
    if p_method is None:
        return "bootstrap"
    p_method = _text(p_method, name)
    if p_method not in ("bootstrap", "asymptotic"):
        raise ValueError(f"{name} must be 'bootstrap' or 'asymptotic', not {p_method!r}")
    return p_method


def unimodality_test(x: SampleLike, *, bootstrap: Optional[Bootstrap] = None, seed: Optional[int] = None,
                     threads: Optional[int] = None, penalty: Optional[float] = None,
                     nan_policy: NanPolicy = "raise",
                     progress: Union[bool, Callable[[int, int], object], None] = None,
                     model: Optional[ModelName] = None, label: Optional[str] = None,
                     gof_bootstrap: Optional[int] = None, p_method: Optional[PMethod] = None,
                     bootstrap_cap: Optional[int] = None,
                     p_value: Optional[PMethod] = None) -> UnimodalityTestResult:
    """Likelihood-ratio test of one mode against two in normal mixtures.

    Fits two-component normal mixtures to the sample by maximum likelihood,
    once with free parameters and once kept unimodal, and tests one mode
    against two by the likelihood ratio, calibrated by a parametric bootstrap
    from the unimodal fit. The analysis engine (``libvarnholt-fit.so.1``)
    does the work, with the module the package uses (`library`); the results
    are those of the command line ``varnholt-fit`` for the same sample and
    options, and do not depend on the number of threads.

    Parameters
    ----------
    x : array_like
        The sample: a 1-D sequence of at least 5 real numbers, not all equal
        (list, tuple, NumPy array of any real dtype, pandas Series). It is
        converted to float64.
    bootstrap : int or "auto", optional
        "auto": the sequential bootstrap (stopped once 10 replicates reach
        LR, at most ``bootstrap_cap``, default 1999, with a tail of the
        largest LR* beyond), as a screen's default. An int:
        B, the number of bootstrap replicates, from 0 (no test: the fits
        only, `pvalue` NaN) to 10,000,000. None (the default): the engine's
        default B, 999.
    seed : int or None, optional
        The seed of the replicates' random streams, from 0 to 2**64 - 1.
        Replicate i depends only on the seed and i. None (the default): the
        engine's default seed, 1990.
    threads : int or None, optional
        Threads for the engine, from 1 to 4096; None (the default) uses
        every usable core.
    penalty : float or None, optional
        The weight a_n > 0 of the variance penalty of the two-sigma fits;
        None gives 1 / sqrt(n).
    nan_policy : {'raise', 'omit'}, optional
        What NaNs in x do: 'raise' (the default) raises ValueError; 'omit'
        leaves them out. Infinite values are always an error.
    progress : bool, callable or None, optional
        True draws a progress bar on standard error; a callable is called as
        ``progress(done, total)`` before the first replicate, as they are
        done (polled every 0.1 s) and at the end; False draws nothing. None
        (the default) draws the bar of a stage that runs longer than 2 s
        when standard error is a terminal or the code runs in a notebook.
    model : {'unequal', 'equal'} or None, optional
        The model tested: ``"unequal"``, penalised mixtures with a sigma for
        each component, or ``"equal"``, mixtures with a common sigma; None
        (the default) is the engine's default, ``"unequal"``.
    label : str or None, optional
        The name of the sample, ``to_dict()["source"]``; None gives
        ``"sample"``. The command line gives there the file's name as
        typed.
    gof_bootstrap : int or None, optional
        Replicates of the goodness-of-fit check of the unrestricted fit, from
        0 (none) to 10,000,000. None (the default) is the engine's: 999 where
        the fit is unimodal and the bootstrap test runs no replicates (LR =
        0, p = 1) on at most 10,000 values, so that p = 1 is not the last word
        on a sample two normals describe poorly; none elsewhere, where the
        check costs many times the fits or fires on most real samples. ``goodness_of_fit.bootstrap`` says how many ran.
    p_method : {'bootstrap', 'asymptotic'} or None, optional
        How the p-value is obtained: ``"bootstrap"`` (the default, also for
        None), or ``"asymptotic"``: the limit of LR on the edge of the
        two-mode interval, 1/2 chi2(0) + 1/2 chi2(1), so
        ``pvalue = 0.5 * P(chi2_1 >= LR)``, with no bootstrap run
        (``bootstrap`` is then ignored). It holds on the edge from
        n = 1000 on and is conservative elsewhere (docs/level-and-power.md).
    bootstrap_cap : int or None, optional
        The most replicates of ``bootstrap="auto"`` (None: 1999).
    p_value : {'bootstrap', 'asymptotic'} or None, optional
        Deprecated: the old name of ``p_method`` (it names a method, while
        ``pvalue`` is a number). It still works, with a DeprecationWarning.

    Returns
    -------
    UnimodalityTestResult
        ``statistic`` (LR) and ``pvalue``, the three fits, the bootstrap's
        figures and `UnimodalityTestResult.to_dict`; it unpacks as
        ``statistic, pvalue``.

    Raises
    ------
    TypeError
        x is not real numbers (strings, booleans, complex numbers, objects
        that are not numbers, a masked array), or an option has the wrong
        type (``bootstrap=10.0``, ``seed=True``).
    ValueError
        x is not one-dimensional, holds NaN (with nan_policy='raise') or an
        infinity, has fewer than 5 values or all of them equal; or an option
        is out of its range.
    LibraryNotFoundError
        The module or the engine cannot be found or loaded.
    EngineError
        The engine failed otherwise (``.status`` tells how).
    KeyboardInterrupt
        Ctrl-C: the running stage stops within a second.

    Notes
    -----
    The engine is found in the first of: the environment variable
    ``VARNHOLT_ENGINE``; ``libvarnholt-fit.so.1`` next to the module the
    package uses (`Library.path`); the engine's SONAME as the dynamic loader
    finds it. It is given the module's path, so both use the same module.

    The GIL is released while the engine computes. Each stage is one engine
    call on a worker thread; the calling thread handles signals (Ctrl-C
    cancels the stage) and reports progress, polled every 0.1 s.

    The p-value is ``(1 + exceedances) / (B + 1)``, so the smallest is
    ``1 / (B + 1)``.

    Examples
    --------
    >>> import numpy as np, varnholt
    >>> rng = np.random.default_rng(1)
    >>> two = np.concatenate([rng.normal(0, 1, 150), rng.normal(4, 1, 150)])
    >>> res = varnholt.unimodality_test(two, bootstrap=99)
    >>> res.pvalue
    0.01
    >>> round(res.statistic, 1) > 10
    True
    >>> one = rng.normal(0, 1, 300)
    >>> varnholt.unimodality_test(one, bootstrap=99).pvalue > 0.05
    True

    NaNs are an error unless they are to be left out:

    >>> varnholt.unimodality_test([1.0, np.nan, 2.0])
    Traceback (most recent call last):
    ...
    ValueError: x holds 1 NaN value, the first at index 1; pass nan_policy='omit' to leave them out
    """
    nan_policy = _nan_policy(nan_policy)
    B, auto = _bootstrap_option(bootstrap, bootstrap_cap)
    seed = None if seed is None else _integer(seed, "seed", 0, MAX_SEED)
    n_threads = 0 if threads is None else _integer(threads, "threads", 1, max_threads())
    a_n = _penalty(penalty)
    model = None if model is None else _text(model, "model")
    label = "sample" if label is None else _text(label, "label")
    G = None if gof_bootstrap is None else _integer(gof_bootstrap, "gof_bootstrap", 0, max_replicates())
    method = _p_method(p_method, p_value)
    report = _progress(progress, _Bar())
    sample = _as_sample(x, nan_policy)

    module = library()
    engine = _engine_ctypes.engine_for(module.path)
    with _engine_ctypes.Analysis(engine) as an:
        an.set_module(module.path)
        an.set_sample(sample)
        if model is not None:
            an.set_model(model)
        if auto:
            an.set_bootstrap_auto(B)
        elif B is not None:
            an.set_bootstrap(B)
        an.set_p_value_method(method)
        if G is not None:
            an.set_gof_bootstrap(G)
        if seed is not None:
            an.set_seed(seed)
        an.set_threads(n_threads)
        if a_n is not None:
            an.set_penalty(a_n)
        an.set_label(label)
        fit_bar = _Bar("data fits", unit="searches")
        _fit(an, fit_bar if progress is True else
             _Delayed(fit_bar) if progress is None and _interactive() else None)
        s = an.summary()
        if s.replicates_done < s.bootstrap and not s.p_value_without_replicates:
            # The replicates the engine still counts as to do: all B, or
            # sequentially as far as the stopping rule goes (counted against
            # the cap); none at LR = 0, with B = 0 or the asymptotic p-value.
            _replicates(an, an.run_test, s.bootstrap, report)
        G = an.gof()[0].bootstrap  # those asked for, or the engine's default for this fit
        if G > 0:
            _replicates(an, an.run_gof_all, G, _progress(progress, _Bar("goodness of fit")))
        s = an.summary()
        g, warning = an.gof()
        gof_null = np.empty(g.bootstrap)
        an.gof_replicates(0, g.bootstrap, gof_null)
        gof_null.flags.writeable = False
        gof = GoodnessOfFit(statistic=g.statistic, pvalue=g.p_value, bootstrap=g.bootstrap,
                            exceedances=g.exceedances, level=g.level, warning=warning,
                            null_distribution=gof_null)
        fits = [MixtureFit._from_info(an.fit_info(w), engine)
                for w in (_engine_ctypes.FIT_UNRESTRICTED, _engine_ctypes.FIT_UNIMODAL, _engine_ctypes.FIT_TWO_SIGMA)]
        null = np.empty(s.bootstrap)
        an.replicates(0, s.bootstrap, null)
        pv = an.p_value_info()
        null.flags.writeable = False
        conclusion = an.conclusion()
        info = an.verdict_info()
        dip, dip_pvalue = an.dip()
        text = an.json()
    sample.flags.writeable = False
    return UnimodalityTestResult(
        statistic=s.lr, pvalue=s.p_value, unrestricted=fits[0], unimodal=fits[1], two_sigma=fits[2],
        bootstrap=s.bootstrap, seed=int(s.seed), exceedances=s.exceedances, n=int(s.n),
        conclusion=conclusion, penalty=s.penalty, model=json.loads(text)["model"], goodness_of_fit=gof,
        null_distribution=null, p_method=_engine_ctypes.method_name(engine, pv.method),
        replicates=int(pv.replicates), verdict=info.verdict.decode("utf-8"),
        reason=info.reason_name.decode("utf-8"), reason_text=info.sentence.decode("utf-8"),
        dip=dip, dip_pvalue=dip_pvalue,
        _json=text, _x=sample)
