# Bad arguments are R errors raised before the module is called; R goes on.

x <- faithful$eruptions

test_that("bad parameter vectors and samples are errors of class varnholt_error", {
  theta4 <- c(0, 2, 4.3, log(0.4))
  cases <- list(
    list(quote(loglik_unres_equal(theta4[1:3], x)), "theta must have 4 elements .* not 3"),
    list(quote(loglik_res1_equal(c(theta4, 0), x)), "theta must have 4 elements .* not 5"),
    list(quote(loglik_res2_equal(numeric(0), x)), "theta must have 4 elements .* not 0"),
    list(quote(loglik_unres_diff(theta4, x)), "theta must have 5 elements .* not 4"),
    list(quote(loglik_unres_equal(as.character(theta4), x)), "theta must be numeric, not character"),
    list(quote(loglik_unres_equal(as.list(theta4), x)), "theta must be numeric, not list"),
    list(quote(loglik_unres_equal(NULL, x)), "theta must be numeric, not NULL"),
    list(quote(loglik_unres_equal(matrix(theta4, 2), x)), "theta must be a vector, not a matrix"),
    list(quote(loglik_unres_equal(theta4, as.character(x))), "x must be a numeric vector, not character"),
    list(quote(loglik_unres_equal(theta4, faithful)), "x must be a numeric vector, not data.frame"),
    list(quote(loglik_unres_equal(theta4, as.list(x))), "x must be a numeric vector, not list"),
    list(quote(loglik_unres_equal(theta4, factor(x))), "x must be a numeric vector, not factor"),
    list(quote(loglik_unres_equal(theta4, x > 3)), "x must be a numeric vector, not logical"),
    list(quote(loglik_unres_equal(theta4, complex(real = x))), "not complex"),
    list(quote(loglik_unres_diff(c(theta4, 0), as.matrix(faithful))), "x must be a vector, not a matrix"),
    list(quote(sigma_penalty(x, c(1, 2), 1)), "sigma must be a single number, not of length 2"),
    list(quote(sigma_penalty(x, 1, "1")), "weight must be numeric, not character"),
    list(quote(sigma_penalty("x", 1, 1)), "x must be a numeric vector"),
    list(quote(p_bounds("2")), "d must be numeric, not character"),
    list(quote(mu0(list(1))), "r must be numeric, not list"),
    list(quote(fold_alpha(TRUE)), "alpha must be numeric, not logical"),
    list(quote(mode_cubic(1:2, 1:3, 1)), "lengths of x, b and a \\(2, 3, 1\\) do not recycle"),
    list(quote(mode_cubic(1, "b", 1)), "b must be numeric"))
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "varnholt_error")
    expect_match(conditionMessage(err), case[[2]], label = deparse(case[[1]]))
    expect_identical(err$call[[1]], case[[1]][[1]])
  }
  # R is still running and the module still answers.
  expect_identical(fold_alpha(0.25), 0.5)
})

test_that("a sample longer than an int can count is refused before it is read", {
  long <- seq_len(2^31)  # a compact sequence: nothing is allocated
  expect_error(loglik_unres_equal(c(0, 2, 4, 0), long), "2147483648 values; .* at most 2147483647",
               class = "varnholt_error")
  expect_error(sigma_penalty(long, 1, 1), "at most 2147483647", class = "varnholt_error")
})

test_that("zero-length vectors give zero-length results", {
  expect_identical(p_bounds(numeric(0)), list(lower = numeric(0), upper = numeric(0)))
  expect_identical(mu0(numeric(0)), numeric(0))
  expect_identical(mode_cubic(numeric(0), 1, 1), numeric(0))
  expect_identical(fold_alpha(integer(0)), numeric(0))
})
