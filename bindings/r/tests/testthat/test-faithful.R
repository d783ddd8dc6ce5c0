# Maximum likelihood for faithful$eruptions with optim over the wrappers,
# checked against an EM fit written here with dnorm alone.

x <- faithful$eruptions

em_fit <- function(x, equal, tol = 1e-13, max_iter = 20000) {
  p <- 0.5; m1 <- 2; m2 <- 4.3; s1 <- s2 <- 0.4
  loglik <- function() sum(log(p * dnorm(x, m1, s1) + (1 - p) * dnorm(x, m2, s2)))
  old <- -Inf
  for (i in seq_len(max_iter)) {
    f1 <- p * dnorm(x, m1, s1)
    w <- f1 / (f1 + (1 - p) * dnorm(x, m2, s2))
    p <- mean(w)
    m1 <- sum(w * x) / sum(w)
    m2 <- sum((1 - w) * x) / sum(1 - w)
    ss1 <- sum(w * (x - m1)^2); ss2 <- sum((1 - w) * (x - m2)^2)
    if (equal) {
      s1 <- s2 <- sqrt((ss1 + ss2) / length(x))
    } else {
      s1 <- sqrt(ss1 / sum(w)); s2 <- sqrt(ss2 / sum(1 - w))
    }
    new <- loglik()
    if (new - old < tol) break
    old <- new
  }
  list(p = p, mu1 = m1, mu2 = m2, sigma1 = s1, sigma2 = s2, loglik = new)
}

ml_fit <- function(f, start) {
  fit <- optim(start, function(th) -f(th, x)$loglik, method = "BFGS",
               control = list(reltol = 1e-15, maxit = 2000))
  fit <- optim(fit$par, function(th) -f(th, x)$loglik, method = "BFGS",
               control = list(reltol = 1e-15, maxit = 2000))
  expect_identical(fit$convergence, 0L)
  f(fit$par, x)
}

test_that("the two-sigma fit converges to the EM fit", {
  em <- em_fit(x, equal = FALSE)
  fit <- ml_fit(loglik_unres_diff, c(0, 2, 4.3, log(0.4), log(0.4)))
  expect_equal(fit$loglik, em$loglik, tolerance = 1e-9)
  expect_equal(fit$loglik, -276.36, tolerance = 1e-4)
  expect_equal(c(fit$p, fit$sigma1, fit$sigma2), c(em$p, em$sigma1, em$sigma2), tolerance = 1e-4)
  expect_equal(c(fit$p, fit$sigma1, fit$sigma2), c(0.348, 0.236, 0.437), tolerance = 0.01)
})

test_that("the common-sigma fit converges to the EM fit", {
  em <- em_fit(x, equal = TRUE)
  fit <- ml_fit(loglik_unres_equal, c(0, 2, 4.3, log(0.4)))
  expect_equal(fit$loglik, em$loglik, tolerance = 1e-9)
  expect_equal(c(fit$p, fit$sigma), c(em$p, em$sigma1), tolerance = 1e-4)
  # Both fits are two-mode mixtures: the common-sigma one lies inside its interval.
  d <- abs(em$mu1 - em$mu2) / (2 * em$sigma1)
  b <- p_bounds(d)
  expect_true(b$lower < fit$p && fit$p < b$upper)
})
