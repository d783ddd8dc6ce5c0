"""Type-checked with mypy against the installed package (py.typed): the
public functions' annotations are what a user's checker sees."""
import numpy as np

import varnholt

x = np.array([1.0, 2.0, 2.5, 4.0, 4.5, 5.0])
res: varnholt.UnimodalityTestResult = varnholt.unimodality_test(x, bootstrap=99, seed=1, threads=2)
lr: float = res.statistic
seed: int = varnholt.sample_seed(1990, "gene1")
lib: varnholt.Library = varnholt.load(None)
fit: varnholt.Fit = varnholt.loglik_unres_equal([0.0, 1.0, 4.0, 0.0], x)
bounds: varnholt.Bounds = varnholt.p_bounds(2.0)
