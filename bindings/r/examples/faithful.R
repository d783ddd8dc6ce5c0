# Is the eruption time of Old Faithful bimodal? Fits a two-component normal
# mixture with a common standard deviation to faithful$eruptions, once
# unrestricted and once restricted to unimodal mixtures, prints both fits and
# the likelihood-ratio statistic, and draws the histogram with both fitted
# densities into a PNG.
#
#   Rscript bindings/r/examples/faithful.R [output.png]
#
# The module comes from VARNHOLT_LIB, the option varnholt.lib or the installed
# location (see ?varnholt_load).
library(varnholt)

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1L) args[[1]] else "faithful.png"
x <- faithful$eruptions

# Maximises a log-likelihood over theta: Nelder-Mead to get close, BFGS to finish.
fit <- function(loglik, start) {
  objective <- function(theta) -loglik(theta, x)$loglik
  nm <- optim(start, objective, control = list(maxit = 5000, reltol = 1e-12))
  bfgs <- optim(nm$par, objective, method = "BFGS", control = list(maxit = 1000, reltol = 1e-15))
  best <- if (bfgs$value <= nm$value) bfgs else nm
  r <- loglik(best$par, x)
  c(p = r$p, mu1 = best$par[[2]], mu2 = best$par[[3]], sigma = r$sigma, loglik = r$loglik,
    converged = as.numeric(best$convergence == 0L))
}

start <- c(0, quantile(x, 0.25, names = FALSE), quantile(x, 0.75, names = FALSE), log(sd(x) / 2))
unres <- fit(loglik_unres_equal, start)
# The unimodal model: p below (res1) or above (res2) the two-mode interval,
# each from two starts (the unrestricted means, and means close together);
# the best of the four is the restricted fit.
starts <- list(c(0, unres[["mu1"]], unres[["mu2"]], log(unres[["sigma"]])),
               c(0, mean(x) - 0.5, mean(x) + 0.5, log(sd(x))))
fits <- unlist(lapply(list(loglik_res1_equal, loglik_res2_equal), function(f) {
  lapply(starts, function(s) fit(f, s))
}), recursive = FALSE)
res <- fits[[which.max(vapply(fits, function(f) f[["loglik"]], 0))]]

show <- function(name, f) {
  cat(sprintf("%-12s p = %.4f  mu1 = %.4f  mu2 = %.4f  sigma = %.4f  loglik = %.4f%s\n",
              name, f[["p"]], f[["mu1"]], f[["mu2"]], f[["sigma"]], f[["loglik"]],
              if (f[["converged"]] == 1) "" else "  (not converged)"))
}
cat(sprintf("faithful$eruptions: n = %d\n", length(x)))
show("unrestricted", unres)
show("unimodal", res)
d <- abs(unres[["mu1"]] - unres[["mu2"]]) / (2 * unres[["sigma"]])
b <- p_bounds(d)
cat(sprintf("two-mode interval of the unrestricted fit (d = %.4f): (%.4g, %.4g)\n", d, b$lower,
            b$upper))
lr <- 2 * (unres[["loglik"]] - res[["loglik"]])
cat(sprintf("likelihood-ratio statistic 2 * (%.4f - %.4f) = %.4f\n", unres[["loglik"]],
            res[["loglik"]], lr))

density_of <- function(f) {
  function(t) f[["p"]] * dnorm(t, f[["mu1"]], f[["sigma"]]) +
    (1 - f[["p"]]) * dnorm(t, f[["mu2"]], f[["sigma"]])
}
# The cairo device draws without a display.
if (!capabilities("cairo")) stop("this R has no cairo support, which the PNG needs")
png(out, width = 900, height = 600, type = "cairo")
hist(x, breaks = 30, freq = FALSE, col = "grey90", border = "grey60",
     main = "Old Faithful: eruption times", xlab = "eruption time (min)")
curve(density_of(unres)(x), add = TRUE, lwd = 2, col = "firebrick", n = 501)
curve(density_of(res)(x), add = TRUE, lwd = 2, lty = 2, col = "steelblue", n = 501)
legend("topleft", bty = "n", lwd = 2, lty = c(1, 2), col = c("firebrick", "steelblue"),
       legend = c(sprintf("two modes, loglik %.2f", unres[["loglik"]]),
                  sprintf("unimodal, loglik %.2f", res[["loglik"]])))
invisible(dev.off())
cat(sprintf("wrote %s\n", out))
