# The wrappers against direct .C calls of the exports (the same bits), and
# against values known in closed form.

x <- faithful$eruptions
SQRT_2PI <- 2.5066282746310002

direct4 <- function(name, theta, x) {
  r <- .C(name, theta = as.double(theta), x = as.double(x), loglik = double(1),
          n = length(x), p = double(1), sigma = double(1), NAOK = TRUE, PACKAGE = module_dll())
  list(loglik = r$loglik, p = r$p, sigma = r$sigma)
}

test_that("the log-likelihood wrappers give the bits of direct .C calls", {
  thetas <- list(c(0, 2, 4.3, log(0.4)), c(-0.6, 2.02, 4.27, -1.1), c(800, 1, 3, 0),
                 c(0, -2, 2, 0), c(NA, 2, 4, 0), c(0, 2, 4, -Inf))
  samples <- list(x, numeric(0), c(1.5, Inf), c(2, NaN, 3))
  wrappers <- list(likelihood_unres_equal_sigmas = loglik_unres_equal,
                   likelihood_res1_equal_sigmas = loglik_res1_equal,
                   likelihood_res2_equal_sigmas = loglik_res2_equal)
  for (name in names(wrappers)) for (theta in thetas) for (s in samples) {
    expect_bits(wrappers[[name]](theta, s), direct4(name, theta, s))
  }
  for (theta in list(c(0, 2, 4.3, log(0.25), log(0.45)), c(1, 2, 4, NaN, 0))) {
    r <- .C("likelihood_unres_diff_sigmas", theta = theta, x = x, loglik = double(1),
            n = length(x), p = double(1), sigma1 = double(1), sigma2 = double(1),
            NAOK = TRUE, PACKAGE = module_dll())
    expect_bits(loglik_unres_diff(theta, x), r[c("loglik", "p", "sigma1", "sigma2")])
  }
})

test_that("the vectorised wrappers give the bits of one direct call per element", {
  d <- c(-1, 0, 1, 1 + 1e-6, 2, 18.9, 1e300, Inf, NaN, NA)
  b <- p_bounds(d)
  for (i in seq_along(d)) {
    r <- .C("p_grenzen_equal_sigmas", d = d[i], lower = double(1), upper = double(1),
            NAOK = TRUE, PACKAGE = module_dll())
    expect_bits(c(b$lower[i], b$upper[i]), c(r$lower, r$upper))
  }
  one <- function(name, v) {
    .C(name, v = v, result = double(1), NAOK = TRUE, PACKAGE = module_dll())$result
  }
  r <- c(0, 1e-5, 0.5, 1, 2000, 2000.5, Inf, -2, -Inf, NaN, NA)
  expect_bits(mu0(r), vapply(r, function(v) one("calc_mu0_func", v), 0))
  alpha <- c(0, 0.1, 0.25, 0.5, 1, -1, Inf, -Inf, NaN)
  expect_bits(fold_alpha(alpha), vapply(alpha, function(v) one("palpha", v), 0))
  px <- c(-2, 0, 0.5, 3); pb <- c(1, 3); pa <- 1.5
  want <- vapply(1:4, function(i) {
    .C("pol_func", x = px[i], b = pb[(i - 1) %% 2 + 1], a = pa, result = double(1),
       NAOK = TRUE, PACKAGE = module_dll())$result
  }, 0)
  expect_bits(mode_cubic(px, pb, pa), want)
  r <- .C("penalty_func", x = x, sigma = 0.9, n = length(x), result = double(1), a_n = 2,
          NAOK = TRUE, PACKAGE = module_dll())
  expect_bits(sigma_penalty(x, 0.9, 2), r$result)
})

test_that("results agree with closed forms and with dnorm", {
  for (f in list(loglik_unres_equal, loglik_res1_equal, loglik_res2_equal)) {
    r <- f(c(0, 0, 0, 0), 0)
    expect_identical(r$loglik, log(1 / SQRT_2PI))
    expect_identical(r$sigma, 1)
  }
  expect_identical(loglik_unres_equal(c(0, 0, 0, 0), 0)$p, 0.5)
  expect_identical(loglik_res1_equal(c(0, 0, 0, 0), 0)$p, 0.25)
  expect_identical(loglik_res2_equal(c(0, 0, 0, 0), 0)$p, 0.75)
  # theta = (0, -2, 2, 0): d = 2, so p is half the lower bound, or halfway above the upper one.
  A <- (2 - sqrt(3))^2 * exp(4 * sqrt(3))
  expect_equal(p_bounds(2), list(lower = 1 / (A + 1), upper = A / (A + 1)), tolerance = 1e-15)
  expect_equal(loglik_res1_equal(c(0, -2, 2, 0), x)$p, 0.5 / (A + 1), tolerance = 1e-15)
  expect_equal(loglik_res2_equal(c(0, -2, 2, 0), x)$p, 0.5 + 0.5 * A / (A + 1), tolerance = 1e-15)

  theta <- c(-0.6, 2.02, 4.27, log(0.24), log(0.44))
  p <- exp(theta[1]) / (exp(theta[1]) + 1)
  want <- sum(log(p * dnorm(x, 2.02, 0.24) + (1 - p) * dnorm(x, 4.27, 0.44)))
  r <- loglik_unres_diff(theta, x)
  expect_equal(r$loglik, want, tolerance = 1e-13)
  expect_equal(c(r$p, r$sigma1, r$sigma2), c(p, 0.24, 0.44), tolerance = 1e-15)
  swapped <- loglik_unres_diff(theta[c(1, 2, 3, 5, 4)], x)
  expect_identical(c(swapped$sigma1, swapped$sigma2), c(r$sigma2, r$sigma1))

  S <- mean((x - mean(x))^2)
  expect_equal(sigma_penalty(x, sqrt(S), 2), -2, tolerance = 1e-15)
  expect_identical(sigma_penalty(x, -0.7, 1.5), sigma_penalty(x, 0.7, 1.5))
  expect_identical(fold_alpha(c(0, 0.25, 0.5, 0.75, 1, -1)), c(0, 0.5, 1, 0.5, 0, -2))
  expect_identical(mu0(c(1, 0, 3000, Inf)), c(2, 0, 2.598449, 2.598449))
  expect_identical(mu0(-2), -mu0(2))
  px <- c(-1, 0, 0.5, 2)
  expect_equal(mode_cubic(px, 3, 1), 3 * px^2 - 9 * px + 3, tolerance = 1e-15)
  expect_identical(mode_cubic(0, 3, 1.5), 1.5^2 * 3)
})

test_that("NA, NaN and infinite values pass through as the module documents", {
  expect_true(is.na(loglik_unres_equal(c(0, 2, 4, 0), c(x[1:5], NA))$loglik))
  expect_true(is.nan(loglik_unres_equal(c(0, NaN, 4, 0), x)$loglik))
  expect_identical(loglik_unres_equal(c(0, 2, 4, 0), c(2, Inf))$loglik, -Inf)
  expect_identical(loglik_unres_equal(c(1e4, 2, 4, 0), x)$p, 1)
  empty <- loglik_unres_diff(c(0, 1, 2, 0, log(2)), numeric(0))
  expect_identical(empty, list(loglik = 0, p = 0.5, sigma1 = 1, sigma2 = 2))
  b <- p_bounds(c(NA, Inf))
  expect_true(all(is.na(b$lower[1]), is.na(b$upper[1])))
  expect_identical(c(b$lower[2], b$upper[2]), c(0, 1))
  expect_identical(fold_alpha(c(Inf, -Inf)), c(-Inf, -Inf))
  expect_identical(mu0(c(NA, NaN)), c(0, 0))
  expect_true(is.nan(sigma_penalty(numeric(0), 1, 1)))
  expect_identical(sigma_penalty(3, 1, 1), -Inf)
})
