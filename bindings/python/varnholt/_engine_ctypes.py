"""The ctypes layer of the analysis engine (libvarnholt-fit.so.1,
include/varnholt_fit.h): its calls, mirrors of its structs (their sizes
checked against the engine's at load), its version check, and its handles.

The engine is found in the first of these places that is given:

1. the environment variable ``VARNHOLT_ENGINE``: a path to the file, or a
   file name alone for the dynamic loader's search path (never a file of
   the working directory);
2. next to the module this package uses (``Library.path``), where the build,
   the wheel and ``cmake --install`` put it, when the package found that
   module itself; next to a module the user named (``load(path)``,
   ``VARNHOLT_LIB``) nothing is loaded that was not asked for, and the
   engine is looked for next to the package instead;
3. the engine's SONAME (``libvarnholt-fit.so.1``) as the system's dynamic
   loader finds it.

A path that is given but does not hold the engine raises
``LibraryNotFoundError``; the search does not go on to the next place. The
engine is told the module's path, so that the package and the engine use the
same module.

A file is checked before it is loaded: its SONAME, read from the file, must
be the engine's of this major version (``libvarnholt-fit.so.1``), so that no
code of another engine, or of some other library, runs in this process (its
constructors would run at load). The minor version, which needs a call, is
checked right after loading; an engine of the same major version keeps the
calling conventions this package uses.

ctypes releases the GIL for every call into the engine.
"""
import ctypes
import os
import sys
import threading

from ._module import LibraryNotFoundError, _loaded_file, elf_soname, env_path, was_given

# The engine's statuses (enum vhf_status).
OK = 0
ERR_ARGUMENT = 1
ERR_SAMPLE = 2
ERR_MODULE = 3
ERR_STATE = 4
ERR_NUMERIC = 5
ERR_INTERRUPTED = 6
ERR_MEMORY = 7
ERR_INTERNAL = 8
ERR_BUSY = 9

# enum vhf_which
FIT_UNRESTRICTED = 0
FIT_UNIMODAL = 1
FIT_TWO_SIGMA = 2

# enum vhf_limit: the engine's published limits and defaults (vhf_get_limit).
LIMIT_MIN_SAMPLE = 0
LIMIT_MAX_SAMPLE = 1
LIMIT_MAX_REPLICATES = 2
LIMIT_MAX_THREADS = 3
LIMIT_MAX_INDENT = 4
LIMIT_DEFAULT_BOOTSTRAP = 5
LIMIT_DEFAULT_AUTO_CAP = 6
LIMIT_AUTO_HITS = 7
LIMIT_DEFAULT_SEED = 8
LIMIT_DEFAULT_GOF_BOOTSTRAP = 9
LIMIT_AUTO_TAIL_MIN = 10
LIMIT_DEFAULT_GOF_LR_ZERO = 11
LIMIT_DEFAULT_GOF_MAX_SAMPLE = 12

# The engine this package is written for: its major version, and the least
# minor that has every call bound below.
ENGINE_MAJOR = 1
ENGINE_MINOR = 0


class EngineError(RuntimeError):
    """The analysis engine failed; ``status`` is its status code (a
    ``vhf_status``) and ``status_name`` the engine's short name for it."""

    def __init__(self, message, status, status_name=""):
        super().__init__(message)
        self.status = status
        self.status_name = status_name


_D = ctypes.c_double


class FitInfo(ctypes.Structure):
    """struct vhf_fit_info, field for field."""
    _fields_ = [
        ("family", ctypes.c_int),
        ("two_sigmas", ctypes.c_int),
        ("n_modes", ctypes.c_int),
        ("n_antimodes", ctypes.c_int),
        ("p", _D), ("mu1", _D), ("mu2", _D), ("sigma1", _D), ("sigma2", _D),
        ("loglik", _D),
        ("objective", _D),
        ("balance", _D),
        ("modes", _D * 2),
        ("antimodes", _D * 1),
        ("d", _D), ("p_lower", _D), ("p_upper", _D),
        ("b", _D), ("a", _D), ("mu0", _D),
        ("evaluations", ctypes.c_longlong),
    ]


class Summary(ctypes.Structure):
    """struct vhf_summary, field for field."""
    _fields_ = [
        ("n", ctypes.c_longlong),
        ("mean", _D), ("sd", _D), ("min", _D), ("max", _D),
        ("penalty", _D),
        ("lr", _D),
        ("bootstrap", ctypes.c_int),
        ("replicates_done", ctypes.c_int),
        ("p_value_without_replicates", ctypes.c_int),
        ("reserved0", ctypes.c_int),
        ("seed", ctypes.c_uint64),
        ("exceedances", ctypes.c_int),
        ("reserved1", ctypes.c_int),
        ("p_value", _D),
        ("evaluations_fits", ctypes.c_longlong),
        ("evaluations_replicates", ctypes.c_longlong),
    ]


class Gof(ctypes.Structure):
    """struct vhf_gof, field for field."""
    _fields_ = [
        ("statistic", _D),
        ("bootstrap", ctypes.c_int),
        ("replicates_done", ctypes.c_int),
        ("exceedances", ctypes.c_int),
        ("reserved0", ctypes.c_int),
        ("p_value", _D),
        ("level", _D),
        ("poor_fit", ctypes.c_int),
        ("reserved1", ctypes.c_int),
    ]


class PValueInfo(ctypes.Structure):
    """struct vhf_p_value_info, field for field."""
    _fields_ = [
        ("method", ctypes.c_int),
        ("settled", ctypes.c_int),
        ("replicates", ctypes.c_int),
        ("exceedances", ctypes.c_int),
        ("p_value", _D),
        ("tail_count", ctypes.c_int),
        ("reserved0", ctypes.c_int),
        ("tail_threshold", _D), ("tail_scale", _D), ("tail_shape", _D),
    ]


class ScreenRow(ctypes.Structure):
    """struct vhf_screen_row, field for field. The engine's row may be
    larger (fields appended by a later version): its size field, set to this
    mirror's size, tells the engine how much of it this package knows."""
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("name", ctypes.c_void_p),
        ("name_len", ctypes.c_size_t),
        ("status", ctypes.c_int),
        ("reserved0", ctypes.c_int),
        ("error", ctypes.c_char_p),
        ("n", ctypes.c_longlong),
        ("lr", _D), ("p_value", _D), ("q_value", _D),
        ("p_method", ctypes.c_int),
        ("replicates", ctypes.c_int),
        ("n_modes", ctypes.c_int),
        ("reserved1", ctypes.c_int),
        ("modes", _D * 2),
        ("antimode", _D),
        ("minor_proportion", _D),
        ("gof_p_value", _D),
        ("verdict", ctypes.c_char_p),
        ("fragile", ctypes.c_int),
        ("reserved2", ctypes.c_int),
        ("dip", _D),
        ("dip_p_value", _D),
        ("reason", ctypes.c_int),
        ("fragile_reason", ctypes.c_int),
    ]

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.size = ctypes.sizeof(ScreenRow)


class VerdictInfo(ctypes.Structure):
    """struct vhf_verdict_info, field for field."""
    _fields_ = [
        ("reason", ctypes.c_int),
        ("n_modes", ctypes.c_int),
        ("has_p_value", ctypes.c_int),
        ("p_method", ctypes.c_int),
        ("verdict", ctypes.c_char_p),
        ("reason_name", ctypes.c_char_p),
        ("p_method_name", ctypes.c_char_p),
        ("p_value", _D),
        ("level", _D),
        ("support", ctypes.c_int),
        ("fragile", ctypes.c_int),
        ("weight", _D), ("dip", _D), ("below_min", _D), ("above_max", _D), ("minor_mode", _D),
        ("sentence", ctypes.c_char * 256),
    ]


# The mirrors above by their enum vhf_struct, checked against the engine's
# sizes at load; the screen's row may be larger in the engine (GROWS).
STRUCTS = {0: FitInfo, 1: Summary, 2: PValueInfo, 3: Gof, 4: ScreenRow, 5: VerdictInfo}
GROWS = {4}


_H = ctypes.c_void_p
_S = ctypes.c_int
_SIGNATURES = {  # name: (restype, argtypes)
    "vhf_create": (_S, [ctypes.POINTER(_H)]),
    "vhf_destroy": (None, [_H]),
    "vhf_message": (ctypes.c_char_p, [_H]),
    "vhf_status_name": (ctypes.c_char_p, [_S]),
    "vhf_version": (ctypes.c_char_p, []),
    "vhf_version_numbers": (None, [ctypes.POINTER(ctypes.c_int)] * 3),
    "vhf_get_limit": (_S, [ctypes.c_int, ctypes.POINTER(ctypes.c_longlong)]),
    "vhf_level": (_D, []),
    "vhf_struct_size": (ctypes.c_size_t, [ctypes.c_int]),
    "vhf_family_name": (ctypes.c_char_p, [ctypes.c_int]),
    "vhf_model_name": (ctypes.c_char_p, [ctypes.c_int]),
    "vhf_default_model": (ctypes.c_char_p, []),
    "vhf_get_model": (_S, [_H, ctypes.POINTER(ctypes.c_char_p)]),
    "vhf_set_sample": (_S, [_H, ctypes.POINTER(_D), ctypes.c_int64]),
    "vhf_set_module": (_S, [_H, ctypes.c_char_p]),
    "vhf_set_model": (_S, [_H, ctypes.c_char_p]),
    "vhf_set_bootstrap": (_S, [_H, ctypes.c_int]),
    "vhf_set_seed": (_S, [_H, ctypes.c_uint64]),
    "vhf_set_threads": (_S, [_H, ctypes.c_int]),
    "vhf_set_penalty": (_S, [_H, _D]),
    "vhf_set_label": (_S, [_H, ctypes.c_char_p]),
    "vhf_set_gof_bootstrap": (_S, [_H, ctypes.c_int]),
    "vhf_set_p_value_method": (_S, [_H, ctypes.c_char_p]),
    "vhf_get_threads": (_S, [_H, ctypes.POINTER(ctypes.c_int)]),
    "vhf_run_gof": (_S, [_H, ctypes.c_int, ctypes.c_int]),
    "vhf_run_gof_all": (_S, [_H]),
    "vhf_get_gof_replicates": (_S, [_H, ctypes.c_int, ctypes.c_int, ctypes.POINTER(_D)]),
    "vhf_put_gof_replicates": (_S, [_H, ctypes.c_int, ctypes.c_int, ctypes.POINTER(_D)]),
    "vhf_get_gof": (_S, [_H, ctypes.POINTER(Gof)]),
    "vhf_get_dip": (_S, [_H, ctypes.POINTER(_D), ctypes.POINTER(_D)]),
    "vhf_get_gof_warning": (_S, [_H, ctypes.POINTER(ctypes.c_char_p)]),
    "vhf_sample_seed": (_S, [ctypes.c_uint64, ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_uint64)]),
    "vhf_bh_adjust": (_S, [ctypes.POINTER(_D), ctypes.c_size_t, ctypes.POINTER(_D)]),
    "vhf_fit": (_S, [_H]),
    "vhf_run_replicates": (_S, [_H, ctypes.c_int, ctypes.c_int]),
    "vhf_run_test": (_S, [_H]),
    "vhf_get_replicates": (_S, [_H, ctypes.c_int, ctypes.c_int, ctypes.POINTER(_D)]),
    "vhf_put_replicates": (_S, [_H, ctypes.c_int, ctypes.c_int, ctypes.POINTER(_D)]),
    "vhf_cancel": (None, [_H]),
    "vhf_get_progress": (_S, [_H, ctypes.POINTER(ctypes.c_longlong), ctypes.POINTER(ctypes.c_longlong)]),
    "vhf_get_summary": (_S, [_H, ctypes.POINTER(Summary)]),
    "vhf_get_fit": (_S, [_H, ctypes.c_int, ctypes.POINTER(FitInfo)]),
    "vhf_get_conclusion": (_S, [_H, ctypes.POINTER(ctypes.c_char_p)]),
    "vhf_get_verdict": (_S, [_H, ctypes.POINTER(ctypes.c_char_p)]),
    "vhf_get_json": (_S, [_H, ctypes.c_int, ctypes.POINTER(ctypes.c_char_p)]),
    "vhf_set_bootstrap_auto": (_S, [_H, ctypes.c_int]),
    "vhf_get_p_value_info": (_S, [_H, ctypes.POINTER(PValueInfo)]),
    "vhf_p_method_name": (ctypes.c_char_p, [ctypes.c_int]),
    "vhf_verdict": (ctypes.c_char_p, [_D, ctypes.c_int, ctypes.c_int]),
    "vhf_get_verdict_info": (_S, [_H, ctypes.POINTER(VerdictInfo)]),
    "vhf_reason_name": (ctypes.c_char_p, [ctypes.c_int]),
    "vhf_screen_create": (_S, [_H, ctypes.POINTER(_H)]),
    "vhf_screen_destroy": (None, [_H]),
    "vhf_screen_message": (ctypes.c_char_p, [_H]),
    "vhf_screen_add": (_S, [_H, ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_D), ctypes.c_int64,
                            ctypes.c_char_p]),
    "vhf_screen_start": (_S, [_H]),
    "vhf_screen_wait": (_S, [_H, ctypes.c_int, ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_int)]),
    "vhf_screen_cancel": (None, [_H]),
    "vhf_screen_size": (_S, [_H, ctypes.POINTER(ctypes.c_size_t)]),
    "vhf_screen_get_row": (_S, [_H, ctypes.c_size_t, ctypes.POINTER(ScreenRow)]),
    "vhf_screen_count": (_S, [_H, ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t)]),
    "vhf_screen_get_summary": (_S, [_H, ctypes.POINTER(ctypes.c_char_p)]),
    "vhf_screen_put_row": (_S, [_H, ctypes.POINTER(ScreenRow)]),
}


def engine_file():
    if sys.platform == "darwin":
        return "libvarnholt-fit.1.dylib"
    return "libvarnholt-fit.so.1"


class Engine:
    """One loaded engine: ``path`` is its file, ``source`` where it was found."""

    def __init__(self, cdll, path, source):
        self.path, self.source = path, source
        where = f"{path!r} (from {source})"
        missing = []
        for name, (restype, argtypes) in _SIGNATURES.items():
            try:
                fn = getattr(cdll, name)
            except AttributeError:
                missing.append(name)
                continue
            fn.restype, fn.argtypes = restype, argtypes
        if "vhf_version" in missing:
            raise LibraryNotFoundError(f"varnholt: {where} is not the analysis engine: it lacks "
                                       f"{', '.join(missing)}")
        # An engine of another version is said to be one before any call it lacks.
        self.version = self._version(cdll, where)
        if missing:
            raise LibraryNotFoundError(f"varnholt: {where} is not the analysis engine this package "
                                       f"needs: it lacks {', '.join(missing)}")
        # The mirrors of the structs must be the engine's, or every read of
        # one would be garbage.
        for which, mirror in STRUCTS.items():
            size = cdll.vhf_struct_size(which)
            if size != ctypes.sizeof(mirror) and not (which in GROWS and size > ctypes.sizeof(mirror)):
                raise LibraryNotFoundError(
                    f"varnholt: {where}: the engine's struct {mirror.__doc__.split()[1].rstrip(',')} is {size} "
                    f"bytes, this package's mirror of it {ctypes.sizeof(mirror)}; the engine and the "
                    "package are of different builds")
        self.c = cdll
        self._limits = {}

    @staticmethod
    def _version(cdll, where):
        """The engine's version, checked: its major must be ENGINE_MAJOR and its
        minor at least ENGINE_MINOR. The message names both versions."""
        text = (cdll.vhf_version() or b"?").decode("ascii", "replace")
        try:
            numbers_of = cdll.vhf_version_numbers
        except AttributeError:  # an engine older than the numbers
            parts = (text.split(".") + ["0", "0"])[:3]
            major, minor = (int(p) if p.isdigit() else -1 for p in parts[:2])
        else:
            numbers_of.restype, numbers_of.argtypes = None, [ctypes.POINTER(ctypes.c_int)] * 3
            nums = [ctypes.c_int(-1) for _ in range(3)]
            numbers_of(*(ctypes.byref(v) for v in nums))
            major, minor = nums[0].value, nums[1].value
        if major != ENGINE_MAJOR or minor < ENGINE_MINOR:
            raise LibraryNotFoundError(
                f"varnholt: {where} is engine version {text}; this package needs "
                f"{ENGINE_MAJOR}.{ENGINE_MINOR} or a later {ENGINE_MAJOR}.x")
        return text

    def limit(self, which):
        """A published limit or default (a LIMIT_... number), asked once."""
        if which not in self._limits:
            out = ctypes.c_longlong()
            if self.c.vhf_get_limit(which, ctypes.byref(out)) != OK:
                raise EngineError(f"the engine publishes no limit {which}", ERR_ARGUMENT, "argument")
            self._limits[which] = out.value
        return self._limits[which]

    def level(self):
        """The significance level of the verdict."""
        return self.c.vhf_level()

    def family_name(self, family):
        return self.c.vhf_family_name(family).decode("ascii", "replace")

    def model_names(self):
        names, i = [], 0
        while (name := self.c.vhf_model_name(i)) is not None:
            names.append(name.decode("ascii", "replace"))
            i += 1
        return names

    def default_model(self):
        return self.c.vhf_default_model().decode("ascii", "replace")

    def __repr__(self):
        return f"<varnholt engine {self.path!r} from {self.source}, version {self.version}>"


def _check_soname(path, source):
    """Refuses a file whose SONAME is not this major version's engine, read
    without loading it."""
    if not sys.platform.startswith("linux"):
        return
    name = elf_soname(path)
    if name is None or name == engine_file():  # not ELF: the loader says why it cannot load it
        return
    major = name[len("libvarnholt-fit.so."):] if name.startswith("libvarnholt-fit.so.") else None
    if major is not None:
        raise LibraryNotFoundError(
            f"varnholt: {path!r} (from {source}) is engine major version {major} ({name}); this "
            f"package needs {ENGINE_MAJOR}.{ENGINE_MINOR} or a later {ENGINE_MAJOR}.x (not loaded)")
    raise LibraryNotFoundError(
        f"varnholt: {path!r} (from {source}) is not the analysis engine: its SONAME is "
        f"{name or 'missing'}, not {engine_file()} (not loaded)")


def _open(path, source):
    _check_soname(path, source)
    try:
        cdll = ctypes.CDLL(path)
    except OSError as e:
        raise LibraryNotFoundError(f"varnholt: cannot load the engine {path!r} (from {source}): {e}") from None
    return Engine(cdll, path, source)


def find_engine(module_path):
    """The engine, by the order in this file's docstring; module_path is the
    file of the module the package uses."""
    given = env_path("VARNHOLT_ENGINE")
    if given:
        file, name = given
        source = "environment variable VARNHOLT_ENGINE"
        if name is not None:
            try:
                cdll = ctypes.CDLL(name)
            except OSError as e:
                raise LibraryNotFoundError(
                    f"varnholt: cannot load the engine {name!r} (from {source}, on the loader's path): {e}"
                ) from None
            return Engine(cdll, _loaded_file(cdll, name, "vhf_create"), source)
        if not os.path.isfile(file):
            raise LibraryNotFoundError(f"varnholt: no engine at {file!r} (from {source})")
        return _open(file, source)
    if was_given(module_path):
        module_dir = os.path.dirname(os.path.abspath(__file__))
        beside = os.path.join(module_dir, engine_file())
        if os.path.isfile(beside):
            return _open(beside, "next to the package")
    else:
        module_dir = os.path.dirname(os.path.abspath(module_path))
        beside = os.path.join(module_dir, engine_file())
        if os.path.isfile(beside):
            return _open(beside, "next to the module")
    try:
        cdll = ctypes.CDLL(engine_file())
    except OSError as e:
        raise LibraryNotFoundError(
            f"varnholt: the analysis engine {engine_file()} was not found: not next to the "
            f"{'package' if was_given(module_path) else 'module'} (in {module_dir}) nor where the loader "
            f"looks ({e}). Set the environment variable VARNHOLT_ENGINE to its path, or put it beside "
            "the module (the build and cmake --install do; beside a module named by VARNHOLT_LIB or "
            "load() it is not looked for)") from None
    return Engine(cdll, _loaded_file(cdll, engine_file(), "vhf_create"), "the loader's path")


_engines = {}
_engines_lock = threading.Lock()


def engine_for(module_path):
    """The engine for a module, loaded once per (VARNHOLT_ENGINE, module)."""
    key = (os.environ.get("VARNHOLT_ENGINE") or "", os.path.abspath(module_path), was_given(module_path))
    with _engines_lock:
        if key not in _engines:
            _engines[key] = find_engine(module_path)
        return _engines[key]


def engine_at(path):
    """The engine in the file path (opened as given, not searched for),
    loaded once per path."""
    file = os.path.abspath(os.path.expanduser(path))
    key = ("file", file)
    with _engines_lock:
        if key not in _engines:
            if not os.path.isfile(file):
                raise LibraryNotFoundError(f"varnholt: no engine at {file!r} (given as its path)")
            _engines[key] = _open(file, "the path given")
        return _engines[key]


def raise_for(status, message, name):
    """The exception for a failed call: ValueError for what the caller gave,
    LibraryNotFoundError for the module, EngineError for everything else."""
    if status in (ERR_ARGUMENT, ERR_SAMPLE):
        raise ValueError(message)
    if status == ERR_MODULE:
        raise LibraryNotFoundError(f"varnholt: {message}")
    raise EngineError(f"{message} (engine status {status}, {name})", status, name)


class _Handle:
    """An engine handle owned by this object: made by `make` (the engine's
    create call, given a pointer to fill), destroyed by close() or on leaving
    a with block; check() raises a failed status with the handle's message."""
    _destroy = _message = ""  # the engine's calls of this kind of handle
    _what = ""

    def __init__(self, engine, make):
        self._c = engine.c
        h = _H()
        status = make(ctypes.byref(h))
        if status != OK or not h.value:
            raise MemoryError(f"varnholt: the engine cannot make {self._what} (out of memory)")
        self._h = h

    def close(self):
        if self._h is not None:
            getattr(self._c, self._destroy)(self._h)
            self._h = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def check(self, status):
        if status != OK:
            message = getattr(self._c, self._message)(self._h).decode("utf-8", "replace")
            raise_for(status, message, self._c.vhf_status_name(status).decode("ascii", "replace"))


class Analysis(_Handle):
    """One analysis handle (vhf_analysis)."""
    _destroy, _message, _what = "vhf_destroy", "vhf_message", "an analysis"

    def __init__(self, engine):
        super().__init__(engine, engine.c.vhf_create)

    def cancel(self):
        """Asks the running stage to stop (vhf_cancel): any thread may call it."""
        if self._h is not None:
            self._c.vhf_cancel(self._h)

    def progress(self):
        """(done, total) of the running stage (vhf_get_progress): any thread may call it."""
        done, total = ctypes.c_longlong(0), ctypes.c_longlong(0)
        if self._h is not None:
            self._c.vhf_get_progress(self._h, ctypes.byref(done), ctypes.byref(total))
        return done.value, total.value

    # ---- options
    def set_sample(self, x):
        """x: a C-contiguous float64 ndarray; the engine copies it."""
        self.check(self._c.vhf_set_sample(self._h, x.ctypes.data_as(ctypes.POINTER(_D)), x.size))

    def set_module(self, path):
        self.check(self._c.vhf_set_module(self._h, os.fsencode(path)))

    def set_model(self, model):
        self.check(self._c.vhf_set_model(self._h, model.encode("utf-8")))

    def model(self):
        """The model in force, the default included."""
        out = ctypes.c_char_p()
        self.check(self._c.vhf_get_model(self._h, ctypes.byref(out)))
        return out.value.decode("ascii", "replace")

    def set_bootstrap(self, B):
        self.check(self._c.vhf_set_bootstrap(self._h, B))

    def set_bootstrap_auto(self, cap):
        """The sequential bootstrap, at most cap replicates (0: the engine's default)."""
        self.check(self._c.vhf_set_bootstrap_auto(self._h, cap))

    def p_value_info(self):
        out = PValueInfo()
        self.check(self._c.vhf_get_p_value_info(self._h, ctypes.byref(out)))
        return out

    def set_seed(self, seed):
        self.check(self._c.vhf_set_seed(self._h, seed))

    def set_threads(self, threads):
        self.check(self._c.vhf_set_threads(self._h, threads))

    def set_penalty(self, a_n):
        self.check(self._c.vhf_set_penalty(self._h, a_n))

    def set_label(self, label):
        self.check(self._c.vhf_set_label(self._h, label.encode("utf-8")))

    def set_p_value_method(self, method):
        self.check(self._c.vhf_set_p_value_method(self._h, method.encode("utf-8")))

    def set_gof_bootstrap(self, G):
        self.check(self._c.vhf_set_gof_bootstrap(self._h, G))

    # ---- stages
    def fit(self):
        self.check(self._c.vhf_fit(self._h))

    def run_replicates(self, begin, end):
        self.check(self._c.vhf_run_replicates(self._h, begin, end))

    def run_test(self):
        self.check(self._c.vhf_run_test(self._h))

    def run_gof(self, begin, end):
        self.check(self._c.vhf_run_gof(self._h, begin, end))

    def run_gof_all(self):
        self.check(self._c.vhf_run_gof_all(self._h))

    # ---- results
    def replicates(self, begin, end, out):
        """LR* of [begin, end) into out, a float64 ndarray of end - begin."""
        self.check(self._c.vhf_get_replicates(self._h, begin, end, out.ctypes.data_as(ctypes.POINTER(_D))))

    def gof_replicates(self, begin, end, out):
        """A^2* of the goodness-of-fit replicates [begin, end) into out."""
        self.check(self._c.vhf_get_gof_replicates(self._h, begin, end,
                                                  out.ctypes.data_as(ctypes.POINTER(_D))))

    def put_gof_replicates(self, begin, a2):
        """A^2* computed elsewhere for replicates [begin, begin + a2.size)."""
        self.check(self._c.vhf_put_gof_replicates(self._h, begin, begin + a2.size,
                                                  a2.ctypes.data_as(ctypes.POINTER(_D))))

    def summary(self):
        s = Summary()
        self.check(self._c.vhf_get_summary(self._h, ctypes.byref(s)))
        return s

    def fit_info(self, which):
        f = FitInfo()
        self.check(self._c.vhf_get_fit(self._h, which, ctypes.byref(f)))
        return f

    def gof(self):
        g = Gof()
        self.check(self._c.vhf_get_gof(self._h, ctypes.byref(g)))
        out = ctypes.c_char_p()
        self.check(self._c.vhf_get_gof_warning(self._h, ctypes.byref(out)))
        return g, (out.value.decode("utf-8", "replace") if out.value else None)

    def dip(self):
        """Hartigan's dip and its p-value (vhf_get_dip)."""
        d, p = _D(), _D()
        self.check(self._c.vhf_get_dip(self._h, ctypes.byref(d), ctypes.byref(p)))
        return d.value, p.value

    def conclusion(self):
        out = ctypes.c_char_p()
        self.check(self._c.vhf_get_conclusion(self._h, ctypes.byref(out)))
        return (out.value or b"").decode("utf-8", "replace")

    def verdict_info(self):
        """The verdict with its reason (struct vhf_verdict_info)."""
        out = VerdictInfo()
        self.check(self._c.vhf_get_verdict_info(self._h, ctypes.byref(out)))
        return out

    def verdict(self):
        out = ctypes.c_char_p()
        self.check(self._c.vhf_get_verdict(self._h, ctypes.byref(out)))
        return (out.value or b"").decode("utf-8")

    def json(self):
        """The result as the command line's --json gives it, on one line."""
        out = ctypes.c_char_p()
        # A negative indent gives the object on one line.
        self.check(self._c.vhf_get_json(self._h, -1, ctypes.byref(out)))
        return (out.value or b"").decode("utf-8")


def reason_name(engine, reason):
    """The engine's name of a vhf_reason ("sturdy", "few_observations", ...)."""
    return engine.c.vhf_reason_name(reason).decode("ascii", "replace")


def method_name(engine, method):
    """The engine's name of a vhf_p_method ("bootstrap", "sequential", ...)."""
    return engine.c.vhf_p_method_name(method).decode("ascii", "replace")


class Screen(_Handle):
    """One engine screen (vhf_screen), made from an analysis handle that
    carries the options."""
    _destroy, _message, _what = "vhf_screen_destroy", "vhf_screen_message", "a screen"

    def __init__(self, engine, options):
        super().__init__(engine, lambda out: engine.c.vhf_screen_create(options._h, out))

    def add(self, name, x=None, error=None, n=-1):
        """A sample: name (bytes) and x (a C-contiguous float64 ndarray, copied),
        or error (str) for a sample that could not be read."""
        if error is not None:
            self.check(self._c.vhf_screen_add(self._h, name, len(name), None, n,
                                              error.encode("utf-8", "replace")))
        else:
            self.check(self._c.vhf_screen_add(self._h, name, len(name),
                                              x.ctypes.data_as(ctypes.POINTER(_D)), x.size, None))

    def put_row(self, row):
        """A row analysed elsewhere (a ScreenRow whose strings the caller
        keeps alive for the call; the engine copies them)."""
        self.check(self._c.vhf_screen_put_row(self._h, ctypes.byref(row)))

    def start(self):
        self.check(self._c.vhf_screen_start(self._h))

    def wait(self, ms):
        """(done, finished) after waiting up to ms; raises the screen's failure."""
        done, finished = ctypes.c_size_t(), ctypes.c_int()
        self.check(self._c.vhf_screen_wait(self._h, ms, ctypes.byref(done), ctypes.byref(finished)))
        return done.value, bool(finished.value)

    def wait_stopped(self):
        """Waits until a cancelled screen has stopped, whatever it returns."""
        done, finished = ctypes.c_size_t(), ctypes.c_int()
        while not finished.value:
            self._c.vhf_screen_wait(self._h, 100, ctypes.byref(done), ctypes.byref(finished))

    def cancel(self):
        if self._h is not None:
            self._c.vhf_screen_cancel(self._h)

    def row(self, i):
        r = ScreenRow()
        self.check(self._c.vhf_screen_get_row(self._h, i, ctypes.byref(r)))
        return r

    def summary(self):
        """The screen's summary line, as the engine words it."""
        out = ctypes.c_char_p()
        self.check(self._c.vhf_screen_get_summary(self._h, ctypes.byref(out)))
        return out.value.decode("utf-8", "replace")

    def count(self, verdict):
        """The rows with this verdict ("" for those not analysed)."""
        out = ctypes.c_size_t()
        self.check(self._c.vhf_screen_count(self._h, verdict.encode("utf-8"), ctypes.byref(out)))
        return out.value
