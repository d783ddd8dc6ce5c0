"""varnholt: two-component normal mixtures and the test of one mode against two.

Two layers, both loaded at run time with ctypes:

* the varnholt module (``libvarnholt.so.1``): the log-likelihoods and the
  mode geometry of two-component normal mixtures, one function per export
  (``loglik_unres_equal``, ``p_bounds``, ``mu0``, ...; see ``Library``);
* the analysis engine (``libvarnholt-fit.so.1``): the maximum-likelihood fits
  and the likelihood-ratio test of unimodality with a parametric bootstrap,
  as ``unimodality_test``, and on many samples at once as ``screen``.

Where each is looked for is told in the docstrings of ``Library`` (the
module) and ``unimodality_test`` (the engine, by default the one next to the
module).
"""
from ._module import (
    Bounds,
    Evaluation,
    EvaluationTwoSigmas,
    Fit,
    FitTwoSigmas,
    Library,
    LibraryNotFoundError,
    balance,
    fold_alpha,
    library,
    load,
    loglik_res1_equal,
    loglik_res2_equal,
    loglik_unres_diff,
    loglik_unres_equal,
    mode_cubic,
    mu0,
    p_bounds,
    sigma_penalty,
)
from ._engine_ctypes import EngineError
from ._unimodality import GoodnessOfFit, MixtureFit, UnimodalityTestResult, unimodality_test
from ._screen import sample_seed, screen

__all__ = [
    "Library", "LibraryNotFoundError", "load", "library",
    "Evaluation", "EvaluationTwoSigmas", "Fit", "FitTwoSigmas", "Bounds",
    "loglik_unres_equal", "loglik_unres_diff", "loglik_res1_equal", "loglik_res2_equal",
    "p_bounds", "mode_cubic", "mu0", "sigma_penalty", "balance", "fold_alpha",
    "unimodality_test", "UnimodalityTestResult", "MixtureFit", "GoodnessOfFit", "EngineError",
    "screen", "sample_seed",
]
__version__ = "1.0.0"

# The public classes are varnholt.X wherever they are defined: in
# tracebacks, reprs and pickles.
for _cls in (Library, LibraryNotFoundError, EngineError, MixtureFit, GoodnessOfFit,
             UnimodalityTestResult):
    _cls.__module__ = __name__
del _cls
