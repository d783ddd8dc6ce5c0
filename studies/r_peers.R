# The peers of the study on one cell's samples, in one R process:
#   Rscript r_peers.R dip|mclust IN OUT SEED
# IN holds one sample per line (comma-separated); OUT gets one p-value per line.
#   dip:    Hartigan's dip test, diptest::dip.test (p-value interpolated from
#           its table of the uniform's dip distribution).
#   mclust: mclust::mclustBootstrapLRT(x, modelName = "E", maxG = 1,
#           nboot = 99), one component against two with a common variance.
args <- commandArgs(trailingOnly = TRUE)
method <- args[1]
samples <- strsplit(readLines(args[2]), ",", fixed = TRUE)
set.seed(as.integer(args[4]))
pv <- vapply(samples, function(s) {
  x <- as.numeric(s)
  if (method == "dip") {
    suppressMessages(diptest::dip.test(x)$p.value)
  } else if (method == "mclust") {
    suppressMessages(mclust::mclustBootstrapLRT(x, modelName = "E", maxG = 1, nboot = 99,
                                                verbose = FALSE)$p.value[1])
  } else {
    stop("unknown method ", method)
  }
}, numeric(1))
writeLines(format(pv, digits = 17), args[3])
