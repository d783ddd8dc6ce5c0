# The generics on a test: nobs, as.data.frame, broom's tidy, glance and
# augment, and confint's intervals for the modes and the antimode.

set.seed(5)
two <- c(rnorm(80, 0, 1), rnorm(120, 4, 1))
r2 <- unimodality_test(two, B = 19, progress = FALSE)

test_that("nobs, as.data.frame and broom's tidy, glance and augment keep the test's names", {
  expect_identical(nobs(r2), 200L)
  expect_identical(nobs(unimodality_test(c(two, NA), B = 0, na.rm = TRUE, progress = FALSE)), 200L)
  d <- as.data.frame(r2)
  expect_identical(nrow(d), 1L)
  # The screen's row of the same sample under the same name has the same values.
  s <- suppressMessages(unimodality_screen(list(two = two), B = 19, progress = FALSE))
  named <- as.data.frame(unimodality_test(two, B = 19, name = "two", progress = FALSE))
  common <- intersect(names(s), names(named))
  expect_true(all(c("sample", "n", "lr", "p_value", "mode1", "mode2", "antimode", "verdict") %in% common))
  expect_identical(as.list(named[common]), as.list(s[common]))

  skip_if_not_installed("broom")
  t <- broom::tidy(r2)
  expect_identical(t$term, c("first mode", "second mode", "antimode", "p"))
  expect_identical(t$estimate, unname(r2$estimate))
  g <- broom::glance(r2)
  expect_identical(nrow(g), 1L)
  expect_identical(c(g$statistic, g$p.value, g$nobs), c(r2$statistic[["LR"]], r2$p.value, 200))
  expect_identical(g$verdict, r2$verdict)
  a <- broom::augment(r2)
  expect_identical(a$x, r2$sample)
  # Each value's side of the fit's antimode, and the fitted density there
  # against the mixture's formula.
  expect_identical(a$.mode, ifelse(two > r2$estimate[["antimode"]], 2L, 1L))
  u <- r2$unrestricted
  expect_equal(a$.density, u$p * dnorm(two, u$mu1, u$sigma1) + (1 - u$p) * dnorm(two, u$mu2, u$sigma2),
               tolerance = 1e-14)
})

test_that("confint: percentiles of the replicates' modes, the same for any thread count", {
  ci <- confint(r2, B = 99, progress = FALSE)
  expect_identical(dimnames(ci), list(c("first mode", "second mode", "antimode"), c("2.5 %", "97.5 %")))
  expect_identical(attr(ci, "level"), 0.95)
  expect_identical(attr(ci, "B"), 99L)
  expect_match(attr(ci, "method"), "parametric bootstrap of the unrestricted fit")
  reps <- attr(ci, "replicates")
  expect_identical(dim(reps), c(99L, 3L))
  # The limits are R's quantile (type 7) of the replicates with two modes,
  # as the fit has.
  both <- !is.na(reps[, "second mode"])
  expect_identical(attr(ci, "two_modes"), mean(both))
  for (j in 1:3) {
    expect_equal(unname(ci[j, ]), unname(quantile(reps[both, j], c(0.025, 0.975), type = 7)),
                 tolerance = 1e-14)
  }
  estimate <- r2$estimate[c("first mode", "second mode", "antimode")]
  expect_true(all(ci[, 1] < estimate & estimate < ci[, 2]))
  expect_identical(unclass(confint(r2, B = 99, threads = 1, progress = FALSE)), unclass(ci))
  # A narrower level inside the wider one; parm picks rows.
  ci80 <- confint(r2, parm = c("antimode", "first mode"), level = 0.8, B = 99, progress = FALSE)
  expect_identical(rownames(ci80), c("antimode", "first mode"))
  expect_identical(colnames(ci80), c("10 %", "90 %"))
  expect_true(all(ci80[, 1] >= ci[rownames(ci80), 1] & ci80[, 2] <= ci[rownames(ci80), 2]))
  expect_identical(unclass(confint(r2, 3, B = 99, progress = FALSE))[1, ], unclass(ci)[3, ])
  out <- capture.output(print(ci))
  expect_match(paste(out, collapse = " "), "level 0.95, B = 99; [0-9]+ of the 99 replicates have two modes")

  # A test seeded by its name (as in a screen) is refitted under that seed,
  # and the refit is the test's fit.
  named <- unimodality_test(two, B = 0, name = "CD4", progress = FALSE)
  expect_false(identical(unclass(confint(named, B = 99, progress = FALSE)), unclass(ci)))
  skip_if_not_installed("broom")
  t <- broom::tidy(r2, conf.int = TRUE, B = 99, progress = FALSE)
  expect_identical(t$conf.low[1:3], unname(ci[, 1]))
  expect_identical(t$conf.high[1:3], unname(ci[, 2]))
  expect_true(is.na(t$conf.low[[4]]))
})

test_that("confint covers the true modes and antimode of the mixture sampled (fixed seeds)", {
  # N = 60 samples of 200 from 0.4 N(0, 1) + 0.6 N(4, 1); the true modes and
  # antimode by optimize on the density. With B = 199 the percentile
  # intervals covered them in 0.88, 0.96 and 0.93 of 400 samples (standard
  # error 0.016; docs/r.md): the smaller component's mode is covered less
  # often than 0.95. Here at least 0.75 of 60, three standard errors below
  # the lowest of those.
  f <- function(t) 0.4 * dnorm(t) + 0.6 * dnorm(t, 4)
  truth <- c(optimize(f, c(-2, 2), maximum = TRUE, tol = 1e-10)$maximum,
             optimize(f, c(2, 6), maximum = TRUE, tol = 1e-10)$maximum,
             optimize(f, c(1, 3), tol = 1e-10)$minimum)
  set.seed(2027)
  hit <- t(vapply(1:60, function(k) {
    x <- c(rnorm(80), rnorm(120, 4))
    ci <- confint(unimodality_test(x, B = 0, progress = FALSE), B = 99, progress = FALSE)
    ci[, 1] <= truth & truth <= ci[, 2]
  }, logical(3)))
  expect_true(all(colMeans(hit) >= 0.75), label = paste(colMeans(hit), collapse = ", "))
})

test_that("confint's print says when the test found no second mode", {
  r <- unimodality_test(rivers, B = 19, progress = FALSE)
  expect_identical(r$verdict, "no evidence")
  ci <- confint(r, B = 19, progress = FALSE)
  expect_false(anyNA(unclass(ci)))  # the fit has two modes: they have intervals
  out <- paste(capture.output(print(ci)), collapse = " ")
  expect_match(out, "The test's verdict is \"no evidence\": the second mode and the antimode are the fitted mixture's, not evidence of a second mode.")
  expect_false(grepl("verdict", paste(capture.output(print(confint(r2, B = 19, progress = FALSE))),
                                      collapse = " ")))
})

test_that("confint's arguments are checked", {
  cases <- list(
    list(quote(confint(r2, level = 1)), "level must be one number between 0 and 1"),
    list(quote(confint(r2, level = c(0.9, 0.95))), "level must be one number between 0 and 1"),
    list(quote(confint(r2, parm = "p")), "parm must name some of \"first mode\", \"second mode\", \"antimode\""),
    list(quote(confint(r2, parm = 4)), "parm must name some of"),
    list(quote(confint(r2, B = 0)), "B must be a whole number from 1 to"),
    list(quote(confint(r2, B = 99, threads = 0)), "threads must be NULL \\(every core\\) or"))
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "varnholt_error")
    expect_match(conditionMessage(err), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("an interrupt stops confint's replicates and leaves R running", {
  expect_interrupts_leave_r_running(
    list("mode intervals" = c("fit <- unimodality_test(faithful$eruptions, B = 0, progress = FALSE)",
                              "confint(fit, B = 1e6, threads = 2, progress = FALSE)")),
    "nrow(confint(fit, B = 9, threads = 2, progress = FALSE))", "after 3")
})
