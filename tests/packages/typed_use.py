"""Type-checked with mypy --strict against the installed package (py.typed),
as a user's script is: the public functions' annotations are what the
checker sees, and none of them leaves an untyped call or an Any behind."""
from typing import Any, Dict, Tuple

import numpy as np

import varnholt

x = np.array([1.0, 2.0, 2.5, 4.0, 4.5, 5.0])
res: varnholt.UnimodalityTestResult = varnholt.unimodality_test(x, bootstrap=99, seed=1, threads=2)
statistic, pvalue = res
both: Tuple[float, float] = (statistic + 0.0, pvalue)
lr: float = res.statistic + res[0]
d: Dict[str, Any] = res.to_dict()
density = res.unrestricted.pdf(x)
peak: float = float(density.max())
also = varnholt.unimodality_test([1, 2, 3, 5, 8, 13], model="equal", p_method="asymptotic", nan_policy="omit")
auto = varnholt.unimodality_test((1.0, 2.0, 4.0, 8.0, 9.0), bootstrap="auto")
seed: int = varnholt.sample_seed(1990, "gene1")
lib: varnholt.Library = varnholt.load(None)
fit: varnholt.Fit = varnholt.loglik_unres_equal([0.0, 1.0, 4.0, 0.0], x)
bounds: varnholt.Bounds = varnholt.p_bounds(2.0)
