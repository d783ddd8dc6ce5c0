library(testthat)
library(varnholt)

# The tests need the module and the engine: the package's own, built by
# R CMD INSTALL, or those VARNHOLT_LIB and VARNHOLT_ENGINE name. Where neither
# can be loaded (a Windows build carries neither) they are skipped, saying why.
why <- tryCatch({ varnholt_engine(); NULL }, error = conditionMessage)
if (is.null(why)) {
  test_check("varnholt")
} else {
  message("varnholt: the tests are skipped: ", why)
}
