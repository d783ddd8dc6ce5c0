library(testthat)
library(varnholt)

test_check("varnholt")
