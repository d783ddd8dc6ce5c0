"""Must fail mypy --strict, once on each line marked: what the annotations
refuse (a sample that is text, bytes or a complex number, a model or p-value
method that does not exist, a str for an int) and the float the statistic is."""
import varnholt

varnholt.unimodality_test([1.0, 2.0, 3.0, 4.0, 5.0], seed="1990")  # error
varnholt.sample_seed("1990", "gene1")  # error
varnholt.unimodality_test("1.5 2.5 3.5 4.5 5.5")  # error
varnholt.unimodality_test(b"12345")  # error
varnholt.unimodality_test(3 + 4j)  # error
r = varnholt.unimodality_test([1.0, 2.0, 3.0, 4.0, 5.0], model="bimodal")  # error
varnholt.unimodality_test([1.0, 2.0, 3.0, 4.0, 5.0], p_method="exact")  # error
statistic, pvalue = r
text: str = statistic  # error
