"""Must fail mypy: a str where the annotations ask for an int."""
import varnholt

varnholt.unimodality_test([1.0, 2.0, 3.0, 4.0, 5.0], seed="1990")
varnholt.sample_seed("1990", "gene1")
