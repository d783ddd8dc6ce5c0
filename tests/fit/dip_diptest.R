# The expected values of tests/fit/dip_test.cpp, from R's diptest (a peer):
#   Rscript tests/fit/dip_diptest.R > tests/fit/dip_diptest.txt
# Samples "lcg": made by a generator both R and the test compute exactly (an
# integer congruential sequence, each value a correctly rounded expression of
# it), so no sample is stored; "data": R's data sets, stored value by value.
# Each line: the sample, n, dip(x) and dip.test(x)$p.value.
suppressPackageStartupMessages({ library(diptest); library(MASS) })
lcg <- function(n, seed) {
  u <- numeric(n); s <- seed
  for (i in seq_len(n)) { s <- (69069 * s + 1) %% 4294967296; u[i] <- s / 4294967296 }
  u
}
shape <- function(kind, n, seed) {
  u <- lcg(2 * n, seed); a <- u[seq(1, 2 * n, 2)]; b <- u[seq(2, 2 * n, 2)]
  half <- rep(c(0, 1), length.out = n)
  switch(kind,
         uniform = a,
         skew = a * a * a,
         triangle = a + b,
         ties = floor(a * 7),
         gap10 = a + 1.1 * half,
         gap30 = a + 1.3 * half,
         apart = a + 3 * half)
}
cat(sprintf("# diptest %s, %s\n", packageVersion("diptest"), R.version.string))
fmt <- function(v) formatC(v, digits = 17, format = "g")
seed <- 1
for (n in c(5, 6, 7, 10, 25, 64, 150, 333, 1000, 2500, 10000, 31623, 100000))
  for (kind in c("uniform", "skew", "triangle", "ties", "gap10", "gap30", "apart")) {
    x <- shape(kind, n, seed)
    cat("lcg", kind, sprintf("%d", as.integer(n)), seed, fmt(dip(x)), fmt(dip.test(x)$p.value), "\n")
    seed <- seed + 1
  }
sets <- list(faithful_eruptions = faithful$eruptions, galaxies = MASS::galaxies,
             log_islands = log(islands), boston_medv = MASS::Boston$medv)
for (name in names(sets)) {
  x <- sets[[name]]
  cat("data", name, length(x), fmt(dip(x)), fmt(dip.test(x)$p.value), fmt(x), "\n")
}
