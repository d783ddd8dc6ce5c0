"""The varnholt module's nine exports, bound with ctypes.

The module is found, on first use or by ``load(path)``, in the first of these
places that is given:

1. the ``path`` argument of ``load()`` or ``Library()`` (a relative path is
   taken from the working directory at the call);
2. the environment variable ``VARNHOLT_LIB``: a path (a relative one from
   the working directory, as ``build/src/libvarnholt.so``), or a file name
   alone, which the dynamic loader looks up on its search path, never in the
   working directory;
3. next to the package: the module's file in this package's directory;
4. the installed location: the module's SONAME (``libvarnholt.so.1``) as the
   system's dynamic loader finds it (``LD_LIBRARY_PATH``, the loader's cache),
   then ``/usr/local/lib`` and the other usual library directories, where
   ``cmake --install`` puts it.

A path that is given but does not hold the module raises
``LibraryNotFoundError``; the search does not go on to the next place.

Every argument is checked here, since the module checks nothing: parameter
vectors must have their length, samples must be one-dimensional real numbers
no longer than a C int counts. Contiguous float64 samples are passed without
a copy; anything else is converted first. NaN and infinities pass through and
give what the module documents.
"""
# The annotations stay strings (help() shows "ArrayLike", not its expansion).
from __future__ import annotations

import ctypes
import glob
import os
import sys
import threading
from collections import namedtuple
from typing import Optional, Union

import numpy as np
from numpy.typing import ArrayLike

# A number for a number, an array of the broadcast shape for arrays.
RealOrArray = Union[float, np.ndarray]
Path = Union[str, "os.PathLike[str]"]

INT_MAX = 2**31 - 1

# One evaluation of the module at given parameters (not a fit: MixtureFit is
# one). Fit and FitTwoSigmas are their old names, kept for callers.
Evaluation = namedtuple("Evaluation", "loglik p sigma", module="varnholt")
Evaluation.__doc__ = ("One evaluation of the module: the log-likelihood at the parameters given, "
                      "with their mixing proportion and common standard deviation.")
EvaluationTwoSigmas = namedtuple("EvaluationTwoSigmas", "loglik p sigma1 sigma2", module="varnholt")
EvaluationTwoSigmas.__doc__ = ("One evaluation of the module: the log-likelihood at the parameters "
                               "given, with their mixing proportion and two standard deviations.")
Fit = Evaluation
FitTwoSigmas = EvaluationTwoSigmas
Bounds = namedtuple("Bounds", "lower upper", module="varnholt")
Bounds.__doc__ = "The interval of mixing proportions with two modes."


class LibraryNotFoundError(OSError):
    """The varnholt module could not be found or loaded."""


# Where a module comes from when the user names it; the package looks for
# nothing beside such a file (the engine is found as for the package's own).
GIVEN = ("the argument", "environment variable VARNHOLT_LIB")
_given_files = set()


def was_given(path):
    """Whether the module at path was loaded because the user named it."""
    return os.path.realpath(path) in _given_files


_D = ctypes.c_double
_PD = ctypes.POINTER(ctypes.c_double)
_PI = ctypes.POINTER(ctypes.c_int)
_SIGNATURES = {
    "calc_mu0_func": (_PD, _PD),
    "likelihood_res1_equal_sigmas": (_PD, _PD, _PD, _PI, _PD, _PD),
    "likelihood_res2_equal_sigmas": (_PD, _PD, _PD, _PI, _PD, _PD),
    "likelihood_unres_diff_sigmas": (_PD, _PD, _PD, _PI, _PD, _PD, _PD),
    "likelihood_unres_equal_sigmas": (_PD, _PD, _PD, _PI, _PD, _PD),
    "p_grenzen_equal_sigmas": (_PD, _PD, _PD),
    "palpha": (_PD, _PD),
    "penalty_func": (_PD, _PD, _PI, _PD, _PD),
    "pol_func": (_PD, _PD, _PD, _PD),
}


def _module_file():
    if sys.platform.startswith(("win", "cygwin")):
        return "varnholt.dll"
    if sys.platform == "darwin":
        return "libvarnholt.1.dylib"
    return "libvarnholt.so.1"


def _usual_dirs():
    if sys.platform.startswith("win"):
        return []
    return (["/usr/local/lib", "/usr/local/lib64"] + sorted(glob.glob("/usr/lib/*-linux-gnu*"))
            + ["/usr/lib64", "/usr/lib"])


def _loaded_file(cdll, fallback, symbol="palpha"):
    """The file the loader opened for cdll (found by one of its symbols),
    where dladdr can tell."""
    try:
        class DlInfo(ctypes.Structure):
            _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                        ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]
        dladdr = ctypes.CDLL(None).dladdr
        dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]
        info = DlInfo()
        if dladdr(ctypes.cast(getattr(cdll, symbol), ctypes.c_void_p), ctypes.byref(info)) and info.dli_fname:
            return os.path.realpath(os.fsdecode(info.dli_fname))
    except (AttributeError, OSError):
        pass
    return fallback


def _open(path, source):
    try:
        return ctypes.CDLL(path)
    except OSError as e:
        raise LibraryNotFoundError(f"varnholt: cannot load {path!r} (from {source}): {e}") from None


def env_path(variable):
    """The file an environment variable names, as (absolute path, None), or
    (None, name) for a file name alone, which the loader looks up on its
    search path as dlopen does (a name alone is never a file of the working
    directory); None when the variable is unset."""
    value = os.environ.get(variable)
    if not value:
        return None
    value = os.path.expanduser(value)
    if os.sep not in value and not (os.altsep and os.altsep in value):
        return None, value
    return os.path.abspath(value), None


def elf_soname(path):
    """The SONAME an ELF shared object's dynamic section names, read from the
    file without loading it (nothing of it runs); "" for an ELF file without
    one, None for a file that is not ELF or cannot be read."""
    import struct
    try:
        with open(path, "rb") as f:
            ident = f.read(16)
            if len(ident) < 16 or ident[:4] != b"\x7fELF" or ident[4] not in (1, 2) or ident[5] not in (1, 2):
                return None
            wide, end = ident[4] == 2, "<" if ident[5] == 1 else ">"
            head = f.read(48 if wide else 36)
            if wide:
                shoff, = struct.unpack_from(end + "Q", head, 24)
                shentsize, shnum = struct.unpack_from(end + "HH", head, 42)
            else:
                shoff, = struct.unpack_from(end + "I", head, 16)
                shentsize, shnum = struct.unpack_from(end + "HH", head, 30)
            if not shoff or not shnum or shnum > 4096:
                return None  # no section table to read it from: the loader decides
            f.seek(shoff)
            table = f.read(shentsize * shnum)
            shdr = end + ("IIQQQQIIQQ" if wide else "IIIIIIIIII")
            sections = [struct.unpack_from(shdr, table, i * shentsize) for i in range(shnum)]
            for sec in sections:
                if sec[1] != 6:  # SHT_DYNAMIC
                    continue
                offset, size, link = sec[4], sec[5], sec[6]
                f.seek(offset)
                dyn = f.read(size)
                entry = end + ("qQ" if wide else "iI")
                step = struct.calcsize(entry)
                soname = None
                for k in range(0, len(dyn) - step + 1, step):
                    tag, val = struct.unpack_from(entry, dyn, k)
                    if tag == 0:
                        break
                    if tag == 14:  # DT_SONAME, an offset into the linked string table
                        soname = val
                if soname is None or link >= len(sections):
                    return ""
                f.seek(sections[link][4] + soname)
                name = f.read(256).split(b"\0", 1)[0]
                return name.decode("ascii", "replace")
            return ""
    except (OSError, ValueError, struct.error):  # a file cut short or not what its header says
        return None


def _find(path):
    """(CDLL, file, source) of the module, by the order in the module docstring."""
    if path is not None:
        path = os.fspath(path)
        if not isinstance(path, str) or not path:
            raise TypeError("varnholt: the path must be a non-empty str or os.PathLike")
        given = [(path, "the argument")]
    elif env_path("VARNHOLT_LIB"):
        file, name = env_path("VARNHOLT_LIB")
        source = "environment variable VARNHOLT_LIB"
        if name is not None:
            cdll = _open(name, source + ", on the loader's path")
            return cdll, _loaded_file(cdll, name), source
        given = [(file, source)]
    else:
        given = []
        beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), _module_file())
        if os.path.exists(beside):
            given = [(beside, "next to the package")]
    if given:
        file, source = given[0]
        file = os.path.abspath(os.path.expanduser(file))
        if not os.path.isfile(file):
            raise LibraryNotFoundError(f"varnholt: no module at {file!r} (from {source})")
        return _open(file, source), file, source
    source = "the installed location"
    try:
        cdll = ctypes.CDLL(_module_file())
        return cdll, _loaded_file(cdll, _module_file()), source
    except OSError as e:
        loader_error = str(e)
    dirs = _usual_dirs()
    for d in dirs:
        file = os.path.join(d, _module_file())
        if os.path.isfile(file):
            return _open(file, source), file, source
    raise LibraryNotFoundError(
        "varnholt: the module was not found. Pass its path to varnholt.load(), set the "
        "environment variable VARNHOLT_LIB, put it next to the package, or install it "
        f"(cmake --install) where the loader finds {_module_file()}; the loader said: "
        f"{loader_error}; also looked in: {', '.join(dirs) or 'nothing else'}")


def _describe(value):
    if isinstance(value, np.ndarray):
        return f"an array of dtype {value.dtype}"
    return type(value).__name__


def _reals(value, what):
    """value as an ndarray of real numbers (any shape), without a copy where possible."""
    if isinstance(value, np.ma.MaskedArray):
        # The module would read the values under the mask.
        raise TypeError(f"{what} is a masked array; fill it first, e.g. with .filled(np.nan)")
    arr = value
    if not isinstance(value, np.ndarray):
        try:
            arr = np.asarray(value)
        except (TypeError, ValueError):
            raise TypeError(f"{what} must be real numbers, not {_describe(value)}") from None
    if arr.dtype.kind not in "fiu":
        raise TypeError(f"{what} must be real numbers, not {_describe(value)}"
                        + (f" holding {arr.dtype}" if not isinstance(value, np.ndarray) else ""))
    return arr


def _float64(arr):
    """A C-contiguous native float64 array: arr itself when it is one already."""
    if arr.dtype == np.float64 and arr.dtype.isnative and arr.flags.c_contiguous:
        return arr
    return np.ascontiguousarray(arr, dtype=np.float64)


def _sample(x, what="x"):
    arr = _reals(x, what)
    if arr.ndim > 1:
        raise ValueError(f"{what} must be one-dimensional, not of shape {arr.shape}")
    if arr.size > INT_MAX:
        raise ValueError(f"{what} has {arr.size} values; the module counts at most {INT_MAX}")
    return _float64(np.atleast_1d(arr))


def _theta(theta, k, layout):
    arr = _reals(theta, "theta")
    if arr.ndim != 1 or arr.size != k:
        got = f"shape {arr.shape}" if arr.ndim != 1 else f"{arr.size}"
        raise ValueError(f"theta must have {k} elements ({layout}), not {got}")
    return _float64(arr)


def _scalar(value, what):
    arr = _reals(value, what)
    if arr.size != 1:
        raise ValueError(f"{what} must be a single number, not of shape {arr.shape}")
    return float(arr.reshape(()))


def _ptr(arr):
    return arr.ctypes.data_as(_PD)


class Library:
    """One loaded varnholt module; its methods call the nine exports.

    ``Library(path)`` loads the module from ``path``, or finds it as the
    package docstring says when ``path`` is None. ``path`` is the file that
    was loaded, ``source`` where it was found."""

    def __init__(self, path: Optional[Path] = None) -> None:
        cdll, self.path, self.source = _find(path)
        if self.source in GIVEN:
            _given_files.add(os.path.realpath(self.path))
        self._fn = {}
        missing = []
        for name, argtypes in _SIGNATURES.items():
            try:
                fn = getattr(cdll, name)
            except AttributeError:
                missing.append(name)
                continue
            fn.argtypes = argtypes
            fn.restype = None
            self._fn[name] = fn
        if missing:
            raise LibraryNotFoundError(f"varnholt: {self.path!r} (from {self.source}) is not the "
                                       f"varnholt module: it lacks {', '.join(missing)}")
        self._cdll = cdll

    def __repr__(self):
        return f"<varnholt.Library {self.path!r} from {self.source}>"

    # ---- log-likelihoods
    def _loglik(self, name, theta, x, k, layout):
        theta = _theta(theta, k, layout)
        x = _sample(x)
        out = [_D() for _ in range(k - 1)]
        self._fn[name](_ptr(theta), _ptr(x), ctypes.byref(out[0]), ctypes.byref(ctypes.c_int(x.size)),
                       *[ctypes.byref(o) for o in out[1:]])
        return [o.value for o in out]

    def loglik_unres_equal(self, theta: ArrayLike, x: ArrayLike) -> Evaluation:
        """Log-likelihood of the sample x under the common-sigma mixture,
        theta = (t, mu1, mu2, log sigma), p = exp(t) / (exp(t) + 1)."""
        return Evaluation(*self._loglik("likelihood_unres_equal_sigmas", theta, x, 4, _LAYOUT4))

    def loglik_unres_diff(self, theta: ArrayLike, x: ArrayLike) -> EvaluationTwoSigmas:
        """Log-likelihood under the two-sigma mixture,
        theta = (t, mu1, mu2, log sigma1, log sigma2)."""
        return EvaluationTwoSigmas(*self._loglik("likelihood_unres_diff_sigmas", theta, x, 5, _LAYOUT5))

    def loglik_res1_equal(self, theta: ArrayLike, x: ArrayLike) -> Evaluation:
        """As loglik_unres_equal with p kept below the two-mode interval:
        p = w * lower(d), w = exp(t) / (exp(t) + 1), d = |mu1 - mu2| / (2 sigma)."""
        return Evaluation(*self._loglik("likelihood_res1_equal_sigmas", theta, x, 4, _LAYOUT4))

    def loglik_res2_equal(self, theta: ArrayLike, x: ArrayLike) -> Evaluation:
        """As loglik_unres_equal with p kept above the two-mode interval:
        p = (1 - upper(d)) * w + upper(d)."""
        return Evaluation(*self._loglik("likelihood_res2_equal_sigmas", theta, x, 4, _LAYOUT4))

    # ---- geometry and auxiliary, elementwise
    def _elementwise(self, name, arrays, nout):
        shape = arrays[0].shape
        flat = [_float64(a).reshape(-1) for a in arrays]
        outs = [np.empty(flat[0].size) for _ in range(nout)]
        cin = [_D() for _ in arrays]
        cout = [_D() for _ in range(nout)]
        args = [ctypes.byref(c) for c in cin + cout]
        fn = self._fn[name]
        for i in range(flat[0].size):
            for c, a in zip(cin, flat):
                c.value = a[i]
            fn(*args)
            for o, c in zip(outs, cout):
                o[i] = c.value
        if shape == ():
            return [float(o[0]) for o in outs]
        return [o.reshape(shape) for o in outs]

    def p_bounds(self, d: ArrayLike) -> Bounds:
        """The two-mode interval of p for half-separation d (a number or an
        array): Bounds(lower, upper), both 0.5 for d <= 1."""
        return Bounds(*self._elementwise("p_grenzen_equal_sigmas", [_reals(d, "d")], 2))

    def mode_cubic(self, x: ArrayLike, b: ArrayLike, a: ArrayLike) -> RealOrArray:
        """(a^2 - 1) x^3 - (a^2 - 2) b x^2 - b^2 x + a^2 b, broadcast over x, b, a."""
        arrays = [_reals(x, "x"), _reals(b, "b"), _reals(a, "a")]
        try:
            arrays = np.broadcast_arrays(*arrays)
        except ValueError:
            raise ValueError("x, b and a do not broadcast together: shapes "
                             + ", ".join(str(v.shape) for v in arrays)) from None
        return self._elementwise("pol_func", arrays, 1)[0]

    def mu0(self, r: ArrayLike) -> RealOrArray:
        """The separation of the means at or below which the mixture with
        standard-deviation ratio r is unimodal for every p; mu0(1) = 2."""
        return self._elementwise("calc_mu0_func", [_reals(r, "r")], 1)[0]

    def balance(self, alpha: ArrayLike) -> RealOrArray:
        """1 - |1 - 2 alpha|, elementwise: for a proportion, 2 min(alpha, 1 - alpha),
        the balance of a mixture (``MixtureFit.balance``; the module's palpha)."""
        return self._elementwise("palpha", [_reals(alpha, "alpha")], 1)[0]

    fold_alpha = balance  # the name before 1.0

    def sigma_penalty(self, x: ArrayLike, sigma: float, weight: float) -> float:
        """-weight * (S / v + log(v / S)) with v = sigma^2 and the sample
        variance S of x (divisor n)."""
        x = _sample(x)
        s, w, out = _D(_scalar(sigma, "sigma")), _D(_scalar(weight, "weight")), _D()
        self._fn["penalty_func"](_ptr(x), ctypes.byref(s), ctypes.byref(ctypes.c_int(x.size)),
                                 ctypes.byref(out), ctypes.byref(w))
        return out.value


_LAYOUT4 = "t, mu1, mu2, log sigma"
_LAYOUT5 = "t, mu1, mu2, log sigma1, log sigma2"

_default = None
_default_lock = threading.Lock()


def load(path: Optional[Path] = None) -> "Library":
    """Loads the module (from path, or found as the package docstring says)
    and makes it the one the module-level functions call."""
    global _default
    lib = Library(path)
    with _default_lock:
        _default = lib
    return lib


def library() -> "Library":
    """The Library the module-level functions call, loaded on first use."""
    global _default
    with _default_lock:
        if _default is None:
            _default = Library()
        return _default


def loglik_unres_equal(theta: ArrayLike, x: ArrayLike) -> Evaluation:
    return library().loglik_unres_equal(theta, x)


def loglik_unres_diff(theta: ArrayLike, x: ArrayLike) -> EvaluationTwoSigmas:
    return library().loglik_unres_diff(theta, x)


def loglik_res1_equal(theta: ArrayLike, x: ArrayLike) -> Evaluation:
    return library().loglik_res1_equal(theta, x)


def loglik_res2_equal(theta: ArrayLike, x: ArrayLike) -> Evaluation:
    return library().loglik_res2_equal(theta, x)


def p_bounds(d: ArrayLike) -> Bounds:
    return library().p_bounds(d)


def mode_cubic(x: ArrayLike, b: ArrayLike, a: ArrayLike) -> RealOrArray:
    return library().mode_cubic(x, b, a)


def mu0(r: ArrayLike) -> RealOrArray:
    return library().mu0(r)


def sigma_penalty(x: ArrayLike, sigma: float, weight: float) -> float:
    return library().sigma_penalty(x, sigma, weight)


def balance(alpha: ArrayLike) -> RealOrArray:
    return library().balance(alpha)


fold_alpha = balance  # the name before 1.0


for _name in ("loglik_unres_equal", "loglik_unres_diff", "loglik_res1_equal", "loglik_res2_equal",
              "p_bounds", "mode_cubic", "mu0", "sigma_penalty", "balance"):
    globals()[_name].__doc__ = getattr(Library, _name).__doc__
del _name
