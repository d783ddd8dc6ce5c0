# unimodality_test(): the engine's test of one mode against two, reached
# through the .Call shim; its result, methods and errors.

x <- faithful$eruptions

# The common-sigma fits of faithful$eruptions computed here, independently of
# the engine: optim over the module's log-likelihoods (the .C wrappers) from
# several starts, Nelder-Mead to get close and BFGS to finish. The unimodal
# maximum lies on the edge of the two-mode interval, p = lower(d) or
# p = upper(d), where the restricted parameterisations need t -> Inf; it is
# searched on the edge itself, over (mu1, mu2, log sigma).
maximise <- function(objective, start) {
  fit <- optim(start, objective, control = list(maxit = 5000, reltol = 1e-14))
  for (k in 1:3) {
    fit <- optim(fit$par, objective, method = "BFGS", control = list(maxit = 2000, reltol = 1e-16))
  }
  -fit$value
}
finite <- function(v) if (is.finite(v)) v else 1e300
q <- quantile(x, c(0.25, 0.75), names = FALSE)
starts <- list(c(q, log(sd(x) / 2)), c(mean(x) - 0.5, mean(x) + 0.5, log(sd(x))),
               c(2, 4.3, log(0.4)), c(2.3, 4.1, log(0.6)))
independent_fits <- function() {
  unres <- max(vapply(starts, function(s) {
    maximise(function(th) finite(-loglik_unres_equal(th, x)$loglik), c(0, s))
  }, numeric(1)))
  edge <- function(side) function(th) {
    d <- abs(th[[1]] - th[[2]]) / (2 * exp(th[[3]]))
    finite(-loglik_unres_equal(c(qlogis(p_bounds(d)[[side]]), th), x)$loglik)
  }
  inside <- function(f) function(th) finite(-f(th, x)$loglik)
  unimodal <- max(vapply(starts, function(s) {
    max(maximise(edge("lower"), s), maximise(edge("upper"), s),
        maximise(inside(loglik_res1_equal), c(0, s)), maximise(inside(loglik_res2_equal), c(0, s)))
  }, numeric(1)))
  list(unrestricted = unres, unimodal = unimodal, lr = 2 * (unres - unimodal))
}

test_that("faithful$eruptions: LR = 154.43 as optim finds it, p = 0.001 with B = 999", {
  # The common sigma, whose fits optim checks here.
  r <- unimodality_test(x, model = "equal", progress = FALSE)
  ref <- independent_fits()
  expect_s3_class(r, c("varnholt_test", "htest"), exact = TRUE)
  expect_identical(names(r$statistic), "LR")
  expect_identical(r$parameter, c(B = 999L))
  expect_equal(r$unrestricted$loglik, ref$unrestricted, tolerance = 1e-9)
  expect_lt(abs(r$unrestricted$loglik - ref$unrestricted), 1e-8)
  # The engine's unimodal fit ends about 1.1e-6 below the maximum on the edge
  # (its search approaches the edge only as t -> Inf), so its LR is about
  # 2.2e-6 larger than the one found here: 1e-6 relative, 1e-5 absolute.
  expect_lt(abs(r$unimodal$loglik - ref$unimodal), 5e-6)
  expect_equal(r$statistic[["LR"]], ref$lr, tolerance = 1e-6)
  expect_lt(abs(r$statistic[["LR"]] - ref$lr), 1e-5)
  expect_identical(format(r$statistic[["LR"]], digits = 5), "154.43")
  expect_identical(r$statistic[["LR"]],
                   2 * (r$unrestricted$objective - r$unimodal$objective))
  # No replicate reaches LR: p = 1 / (B + 1), the smallest p there is.
  expect_identical(r$exceedances, 0L)
  expect_identical(r$p.value, 1 / 1000)
  expect_length(r$replicates, 999L)
  expect_true(all(r$replicates >= 0 & r$replicates < r$statistic))
  expect_identical(r$seed, 1990)
  expect_identical(r$n, 272L)
  expect_identical(r$data.name, "x")
  expect_match(r$conclusion, "^Two modes: .*p = 0.001")
  expect_identical(r$verdict, "two modes")
  # The estimate: the unrestricted fit's modes, antimode and proportion.
  expect_identical(r$estimate, c("first mode" = r$unrestricted$modes[1],
                                 "second mode" = r$unrestricted$modes[2],
                                 antimode = r$unrestricted$antimodes[1], p = r$unrestricted$p))

  out <- capture.output(print(r))
  expect_true(any(grepl("LR = 154.43", out, fixed = TRUE)))
  expect_true(any(grepl("p-value = 0.001", out, fixed = TRUE)))
  expect_true(any(grepl("LR = 154.43, B = 999, p-value = 0.001", out, fixed = TRUE)))
  expect_true(any(grepl("^data:  x$", out)))
  expect_true(any(grepl("alternative hypothesis: true number of modes is greater than 1", out,
                        fixed = TRUE)))
  expect_true(any(grepl("^\tLikelihood-ratio test of one mode against two", out)))
  expect_true(any(grepl("^Two modes:", out)))

  # The fits and their geometry.
  u <- r$unrestricted; m <- r$unimodal; s <- r$two_sigma
  expect_identical(c(u$family, m$family, s$family), c("unrestricted", "below", "two_sigma"))
  expect_identical(c(u$two_sigmas, m$two_sigmas, s$two_sigmas), c(FALSE, FALSE, TRUE))
  expect_length(u$modes, 2L); expect_length(u$antimodes, 1L)
  expect_length(m$modes, 1L); expect_length(m$antimodes, 0L)
  expect_true(u$modes[[1]] < u$antimodes && u$antimodes < u$modes[[2]])
  expect_identical(u$sigma1, u$sigma2)
  expect_equal(u$d, abs(u$mu1 - u$mu2) / (2 * u$sigma1), tolerance = 1e-12)
  expect_true(u$p_lower < u$p && u$p < u$p_upper)
  expect_equal(m$p, m$p_lower, tolerance = 1e-6)
  expect_equal(c(u$p_lower, u$p_upper), unlist(p_bounds(u$d), use.names = FALSE),
               tolerance = 1e-12)
  expect_identical(u$balance, balance(u$p))
  expect_identical(fold_alpha, balance)
  expect_true(is.nan(s$d) && is.finite(s$b) && is.finite(s$a) && is.finite(s$mu0))
  expect_equal(s$objective, s$loglik + sigma_penalty(x, s$sigma1, r$penalty) +
                 sigma_penalty(x, s$sigma2, r$penalty), tolerance = 1e-12)
  expect_identical(r$penalty, 1 / sqrt(272))
  expect_true(all(r$evaluations > 0))
})

test_that("threads, chunks and the progress bar do not change a bit", {
  r1 <- unimodality_test(x, B = 49, threads = 1, progress = FALSE)
  r4 <- unimodality_test(x, B = 49, threads = 4, progress = FALSE)
  old <- options(varnholt.progress_after = 0)
  out <- capture.output(rp <- unimodality_test(x, B = 49, threads = 4, gof_B = 9, progress = TRUE))
  options(old)
  expect_true(identical(r1, r4))
  expect_true(identical(r4[names(r4) != "goodness_of_fit"], rp[names(rp) != "goodness_of_fit"]))
  # A bar for each stage, each to its end.
  out <- paste(out, collapse = "")
  for (stage in c("data fits", "replicates", "goodness of fit")) {
    expect_match(out, paste0(stage, " +\\|=+\\| 100%"), label = stage)
  }
  # Threads left to the engine (every core).
  expect_true(identical(unimodality_test(x, B = 49, progress = FALSE), r1))
  # Another seed, other replicates; the fits stay.
  r7 <- unimodality_test(x, B = 49, seed = 7, threads = 2, progress = FALSE)
  expect_false(identical(r7$replicates, r1$replicates))
  expect_identical(r7$statistic, r1$statistic)
  expect_identical(r7$seed, 7)
  big <- unimodality_test(x, B = 9, seed = 2^53 - 1, threads = 2, progress = FALSE)
  expect_identical(big$seed, 2^53 - 1)
})

test_that("B = 0 gives no p-value, a sample without two modes p = 1 without replicates", {
  r <- unimodality_test(x, B = 0, progress = FALSE)
  expect_identical(r$p.value, NA_real_)
  expect_length(r$replicates, 0L)
  expect_true(any(grepl("B = 0, p-value = NA", capture.output(print(r)), fixed = TRUE)))
  expect_match(r$conclusion, "no bootstrap")
  flat <- qnorm(ppoints(50))
  r <- unimodality_test(flat, B = 19, progress = FALSE)
  expect_identical(r$statistic, c(LR = 0))
  expect_identical(r$p.value, 1)
  expect_true(r$p_value_without_replicates)
  expect_identical(r$exceedances, 0L)  # no replicate computed, none exceeding
  expect_identical(r$data.name, "flat")
})

test_that("NA is dropped with na.rm = TRUE only; integers and a one-column matrix are samples", {
  y <- c(NA, x[1:100], NA)
  err <- tryCatch(unimodality_test(y, B = 9), error = identity)
  expect_s3_class(err, "varnholt_error")
  expect_match(conditionMessage(err), "x has 2 missing values \\(NA\\), the first x\\[1\\]; .*na.rm")
  ref <- unimodality_test(x[1:100], B = 9, progress = FALSE)
  r <- unimodality_test(y, B = 9, na.rm = TRUE, progress = FALSE)
  expect_identical(r$statistic, ref$statistic)
  expect_identical(r$replicates, ref$replicates)
  expect_identical(r$n, 100L)
  expect_identical(unimodality_test(matrix(x[1:100]), B = 9, progress = FALSE)$replicates,
                   ref$replicates)
  w <- as.integer(faithful$waiting)
  expect_identical(unimodality_test(w, B = 9, progress = FALSE)$n, 272L)
  expect_identical(unimodality_test(w, B = 9, progress = FALSE)$statistic,
                   unimodality_test(as.double(faithful$waiting), B = 9, progress = FALSE)$statistic)
})

test_that("bad arguments and samples are errors of class varnholt_error with a message", {
  small <- x[1:20]
  lib <- varnholt_module()$path
  cases <- list(
    # The sample, refused in R.
    list(quote(unimodality_test(as.character(small))), "x must be a numeric vector, not character"),
    list(quote(unimodality_test(factor(small))), "x must be a numeric vector, not factor"),
    list(quote(unimodality_test(complex(real = small))), "not complex"),
    list(quote(unimodality_test(as.list(small))), "x must be a numeric vector, not list"),
    list(quote(unimodality_test(faithful)), "x is a data frame of 2 columns; give one column"),
    list(quote(unimodality_test(data.frame(a = letters))), "x must be a numeric vector, not character"),
    list(quote(unimodality_test(small > 3)), "x must be a numeric vector, not logical"),
    list(quote(unimodality_test(NULL)), "x must be a numeric vector, not NULL"),
    list(quote(unimodality_test(as.matrix(faithful))), "x must be a vector .* dimensions 272 x 2"),
    list(quote(unimodality_test(c(small, NA))), "missing value \\(NA\\), the first x\\[21\\]"),
    list(quote(unimodality_test(c(small, NaN), na.rm = TRUE)), "x\\[21\\] is NaN"),
    list(quote(unimodality_test(c(small, Inf))), "x\\[21\\] is Inf: every value must be a finite number"),
    list(quote(unimodality_test(c(-Inf, small), na.rm = TRUE)), "x\\[1\\] is -Inf"),
    # The sample, refused by the engine (status "sample").
    list(quote(unimodality_test(small[1:4])), "only 4 values; fitting a two-component mixture needs at least 5", "sample"),
    list(quote(unimodality_test(c(NA_real_, NA_real_), na.rm = TRUE)), "no values \\(the sample is empty\\)", "sample"),
    list(quote(unimodality_test(rep(2.5, 10))), "all values are equal", "sample"),
    list(quote(unimodality_test(small * 1e200)), "spread is out of range", "sample"),
    # Not continuous: a 0/1 variable, a spike of ties.
    list(quote(unimodality_test(rep(0:1, c(18, 14)))), "32 values take only 2 distinct values: 0 \\(18x\\), 1 \\(14x\\)", "sample"),
    list(quote(unimodality_test(c(rep(0, 999), 1))), "only 2 distinct values", "sample"),
    list(quote(unimodality_test(c(rep(0, 60), small * 10 + 50))), "60 of its 80 values .* are tied at 0", "sample"),
    # Options refused in R.
    list(quote(unimodality_test(small, B = 1.5)), "B must be NULL, \"auto\" or a whole number from 0 to 10000000, not 1.5"),
    list(quote(unimodality_test(small, B = NA)), "B must be NULL, \"auto\" or a whole number"),
    list(quote(unimodality_test(small, B = "9")), "B must be .*, not character"),
    list(quote(unimodality_test(small, B = c(9, 19))), "B must be .*, not of length 2"),
    list(quote(unimodality_test(small, B = 2^31)), "B must be NULL, \"auto\" or a whole number"),
    list(quote(unimodality_test(small, seed = -1)), "seed must be NULL or a whole number from 0 to 2\\^53 - 1, not -1"),
    list(quote(unimodality_test(small, seed = 2^53)), "seed must be NULL or a whole number from 0 to 2\\^53 - 1"),
    list(quote(unimodality_test(small, seed = 0.5)), "seed must be NULL or a whole number"),
    list(quote(unimodality_test(small, seed = "1")), "seed must be .*, not character"),
    list(quote(unimodality_test(small, threads = 0)), "threads must be NULL \\(every core\\) or a whole number from 1 to 4096, not 0"),
    list(quote(unimodality_test(small, threads = 5000)), "threads must be NULL \\(every core\\) or a whole number from 1 to 4096, not 5000"),
    list(quote(unimodality_test(small, gof_B = -1)), "gof_B must be NULL or a whole number from 0 to 10000000, not -1"),
    list(quote(unimodality_test(small, gof_B = 1e7 + 1)), "gof_B must be NULL or a whole number from 0 to 10000000, not 10000001"),
    list(quote(unimodality_test(small, threads = 2.5)), "threads must be NULL"),
    list(quote(unimodality_test(small, penalty = "1")), "penalty must be NULL or a positive number, not character"),
    list(quote(unimodality_test(small, penalty = c(1, 2))), "penalty must be .* not of length 2"),
    list(quote(unimodality_test(small, model = 2)), "model must be NULL or one string \\(\"equal\", \"unequal\"\\), not numeric"),
    list(quote(unimodality_test(small, model = NA_character_)), "model must be NULL or one string"),
    list(quote(unimodality_test(small, na.rm = NA)), "na.rm must be TRUE or FALSE"),
    list(quote(unimodality_test(small, progress = "yes")), "progress must be TRUE or FALSE"),
    # Options refused by the engine (status "argument").
    list(quote(unimodality_test(small, B = -1)), "B = -1: the number of replicates must be from 0 to 10000000", "argument"),
    list(quote(unimodality_test(small, B = 1e7 + 1)), "B = 10000001: the number of replicates must be from 0 to 10000000", "argument"),
    list(quote(unimodality_test(small, penalty = 0)), "penalty weight must be a positive number", "argument"),
    list(quote(unimodality_test(small, penalty = -1)), "penalty weight must be a positive number", "argument"),
    list(quote(unimodality_test(small, penalty = Inf)), "penalty weight must be a positive number", "argument"),
    list(quote(unimodality_test(small, penalty = NaN)), "penalty weight must be a positive number", "argument"),
    list(quote(unimodality_test(small, model = "three")), "unknown model 'three' \\(the models are equal", "argument"))
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    label <- deparse(case[[1]])
    expect_s3_class(err, "varnholt_error")
    expect_match(conditionMessage(err), case[[2]], label = label)
    expect_identical(err$call[[1]], quote(unimodality_test), label = label)
    if (length(case) == 3L) expect_identical(err$status, case[[3]], label = label)
  }
  # "unequal" (two sigmas) is refused by an engine that has only "equal".
  r <- tryCatch(unimodality_test(small, B = 9, model = "unequal", progress = FALSE),
                varnholt_error = identity)
  if (inherits(r, "varnholt_error")) {
    expect_identical(r$status, "argument")
    expect_match(conditionMessage(r), "unknown model 'unequal' \\(the models are equal\\)")
  } else {
    expect_true(r$unrestricted$two_sigmas && r$unimodal$two_sigmas)
    expect_match(r$method, "two sigmas, penalised")
    expect_identical(attr(logLik(r), "df"), 5L)
  }
  # The penalty is taken when it is valid.
  expect_identical(unimodality_test(small, B = 0, penalty = 0.5, progress = FALSE)$penalty, 0.5)
  # R is still running and the engine still answers.
  expect_identical(unimodality_test(x, B = 9, threads = 2, progress = FALSE)$p.value, 0.1)
})

test_that("the engine: option, environment variable, the package's own, and its failures", {
  module <- varnholt_module()$path
  # The module is the user's (VARNHOLT_LIB): the engine is the package's, not
  # one that happens to lie beside that module.
  beside <- normalizePath(file.path(dirname(getLoadedDLLs()[["varnholt"]][["path"]]),
                                    "libvarnholt-fit.so.1"))
  old_opt <- options(varnholt.engine = NULL)
  old_env <- Sys.getenv("VARNHOLT_ENGINE", NA)
  on.exit({
    options(old_opt)
    if (is.na(old_env)) Sys.unsetenv("VARNHOLT_ENGINE") else Sys.setenv(VARNHOLT_ENGINE = old_env)
    varnholt_load(module)
  })
  Sys.unsetenv("VARNHOLT_ENGINE")
  e <- varnholt_engine()
  expect_identical(e$from, "the package")
  expect_identical(e$path, beside)
  expect_match(e$version, "^1\\.[0-9]+\\.[0-9]+$")

  dir <- file.path(tempdir(), "engine-copy")
  dir.create(dir, showWarnings = FALSE)
  copy <- file.path(dir, "libvarnholt-fit.so.1")
  file.copy(beside, copy, overwrite = TRUE)
  Sys.setenv(VARNHOLT_ENGINE = copy)
  expect_identical(varnholt_engine()[c("path", "from")],
                   list(path = normalizePath(copy), from = "environment variable VARNHOLT_ENGINE"))
  expect_identical(unimodality_test(x, B = 9, threads = 2, progress = FALSE)$p.value, 0.1)
  options(varnholt.engine = beside)
  expect_identical(varnholt_engine()$from, "option varnholt.engine")

  nowhere <- file.path(tempdir(), "nowhere", "libvarnholt-fit.so.1")
  options(varnholt.engine = nowhere)
  err <- tryCatch(unimodality_test(x, B = 9), error = identity)
  expect_s3_class(err, "varnholt_error")
  expect_identical(err$status, "module")
  expect_match(conditionMessage(err), "cannot load the engine .*nowhere.*\\(from option varnholt.engine\\)")
  expect_identical(err$call[[1]], quote(unimodality_test))
  options(varnholt.engine = c("a", "b"))
  expect_error(unimodality_test(x, B = 9), "option varnholt.engine must be one file path",
               class = "varnholt_error")
  libm <- Sys.glob(c("/lib/*-linux-gnu*/libm.so.6", "/usr/lib/*-linux-gnu*/libm.so.6",
                     "/lib64/libm.so.6"))
  if (length(libm) > 0L) {
    options(varnholt.engine = libm[[1]])
    expect_error(unimodality_test(x, B = 9), "is not the varnholt engine: its SONAME is libm.so.6, not libvarnholt-fit.so.1 \\(not loaded\\)",
                 class = "varnholt_error")
  }
  # The module is the package's: a missing one is the package's error.
  options(varnholt.engine = NULL)
  old_lib <- options(varnholt.lib = file.path(tempdir(), "nowhere", "libvarnholt.so.1"))
  varnholt_unload()
  expect_error(unimodality_test(x, B = 9), "no module at .*nowhere", class = "varnholt_error")
  options(old_lib)
  varnholt_load(module)
  expect_identical(unimodality_test(x, B = 9, threads = 2, progress = FALSE)$p.value, 0.1)
})

test_that("an analysis is freed explicitly and by its finalizer", {
  ns <- asNamespace("varnholt")
  ns$.engine_load(NULL)
  h <- ns$.analysis(NULL)
  ns$.analysis_free(h)
  ns$.analysis_free(h)  # twice is harmless
  expect_error(.Call(ns$C_vh_get_summary, h), "the analysis has been destroyed")
  for (i in 1:50) h <- ns$.analysis(NULL)
  rm(h)
  invisible(gc())
  expect_error(.Call(ns$C_vh_get_summary, "not a handle"), "not an analysis of the varnholt engine")
  # A stage asked for before its input: the engine's status "state".
  h <- ns$.analysis(NULL)
  err <- tryCatch(ns$.run_stage(h, "fits", NULL, ns$.progress_bar("", FALSE)), error = identity)
  expect_s3_class(err, "varnholt_error")
  expect_identical(err$status, "state")
  expect_match(conditionMessage(err), "no sample")
})

test_that("summary, coef, logLik and plot", {
  r <- unimodality_test(x, B = 19, threads = 2, model = "equal", progress = FALSE)
  out <- capture.output(print(summary(r)))
  expect_s3_class(summary(r), "summary.varnholt_test")
  expect_true(any(grepl("^unrestricted ", out)) && any(grepl("^unimodal ", out)) &&
                any(grepl("^two_sigma ", out)))
  expect_true(any(grepl("0 of 19 replicates", out, fixed = TRUE)))
  expect_true(any(grepl("antimode at", out, fixed = TRUE)))

  cf <- coef(r)
  expect_identical(dim(cf), c(3L, 5L))
  expect_identical(dimnames(cf), list(c("unrestricted", "unimodal", "two_sigma"),
                                      c("p", "mu1", "mu2", "sigma1", "sigma2")))
  expect_identical(cf[["unimodal", "mu2"]], r$unimodal$mu2)

  ll <- logLik(r)
  expect_s3_class(ll, "logLik")
  expect_identical(as.numeric(ll), r$unrestricted$loglik)
  expect_identical(attr(ll, "df"), 4L)
  expect_identical(attr(ll, "nobs"), 272L)
  expect_identical(as.numeric(logLik(r, "unimodal")), r$unimodal$loglik)
  expect_identical(attr(logLik(r, "two_sigma"), "df"), 5L)
  expect_equal(AIC(ll), -2 * r$unrestricted$loglik + 8)
  expect_error(logLik(r, "other"))
  # The log-likelihood the module gives for the fit's parameters.
  u <- r$unrestricted
  expect_equal(loglik_unres_equal(c(qlogis(u$p), u$mu1, u$mu2, log(u$sigma1)), x)$loglik,
               u$loglik, tolerance = 1e-12)

  file <- file.path(tempdir(), "unimodality.png")
  if (capabilities("cairo")) {
    png(file, width = 600, height = 400, type = "cairo")
  } else {
    pdf(NULL)
  }
  expect_identical(plot(r), r)
  plot(r, breaks = 10, legend = NULL, main = "no legend")
  dev.off()
  if (capabilities("cairo")) expect_gt(file.size(file), 1000)
})

test_that("an interrupt stops every stage within a second and leaves R running", {
  # Each call runs for tens of seconds in the stage named, interrupted half a
  # second in.
  stages <- list(
    # 400,000 values on one thread, common sigma: the data fits.
    "data fits" = c("set.seed(3); x <- c(rnorm(260000), rnorm(140000, 2.2))",
                    "unimodality_test(x, B = 0, model = 'equal', threads = 1, progress = FALSE)"),
    "replicates" = c("x <- faithful$eruptions",
                     "unimodality_test(x, B = 1e5, threads = 2, progress = FALSE)"),
    "sequential replicates" = c("x <- faithful$eruptions",
                                "unimodality_test(x, B = 'auto', B.max = 1e6, threads = 2, progress = FALSE)"),
    "goodness of fit" = c("x <- faithful$eruptions",
                          "unimodality_test(x, B = 0, gof_B = 1e6, threads = 2, progress = FALSE)"))
  expect_interrupts_leave_r_running(
    stages, "unimodality_test(faithful$eruptions, B = 9, threads = 2)$p.value", "after 0.1")
})

test_that("the asymptotic p-value is half a chi-square(1) tail, with no replicate", {
  x <- faithful$eruptions
  r <- unimodality_test(x, p.method = "asymptotic", gof_B = 0, progress = FALSE)
  expect_equal(r$p.value, 0.5 * pchisq(r$statistic[["LR"]], df = 1, lower.tail = FALSE),
               tolerance = 1e-12)
  expect_identical(r$parameter[["B"]], 0L)
  expect_match(r$method, "asymptotic")
  # The method is the engine's name, and summary() says how the p-value came
  # about, never "no p-value" beside one.
  expect_identical(r$p_value_method, "asymptotic")
  printed <- paste(capture.output(print(summary(r))), collapse = "\n")
  expect_match(printed, "asymptotic: p = 1/2 P(chi2_1 >= LR)", fixed = TRUE)
  expect_false(grepl("no p-value|no bootstrap", printed))
  none <- unimodality_test(x, B = 0, progress = FALSE)
  expect_identical(none$p_value_method, "none")
  expect_match(paste(capture.output(print(summary(none))), collapse = "\n"), "no p-value (B = 0)", fixed = TRUE)
  expect_error(unimodality_test(x, p.method = "chi2"), "p.method must be \"bootstrap\" or \"asymptotic\"",
               class = "varnholt_error")
  # The old name still works, with a warning: an htest's $p.value is a number.
  expect_warning(old <- unimodality_test(x, p.value = "asymptotic", progress = FALSE),
                 "p.value = is deprecated", class = "deprecatedWarning")
  expect_identical(old$p.value, r$p.value)
})

test_that("the goodness of fit's replicates are given, and its p-value is their share", {
  g <- unimodality_test(x, B = 0, gof_B = 39, threads = 2, progress = FALSE)$goodness_of_fit
  expect_length(g$replicates, 39L)
  expect_true(all(is.finite(g$replicates) & g$replicates > 0))
  expect_identical(g$exceedances, sum(g$replicates >= g$statistic))
  expect_equal(g$p.value, (1 + g$exceedances) / 40, tolerance = 1e-15)
  one <- unimodality_test(x, B = 0, gof_B = 39, threads = 1, progress = FALSE)$goodness_of_fit
  expect_identical(one$replicates, g$replicates)
  # None asked for, none given.
  expect_length(unimodality_test(x, B = 0, progress = FALSE)$goodness_of_fit$replicates, 0L)
})

test_that("the dip test beside the verdict is diptest's dip, and print and summary show it", {
  skip_if_not_installed("diptest")
  skip_if_not_installed("MASS")
  sets <- list(faithful = faithful$eruptions, galaxies = MASS::galaxies,
               islands = log(datasets::islands), medv = MASS::Boston$medv)
  for (name in names(sets)) {
    x <- sets[[name]]
    r <- unimodality_test(x, B = 0, progress = FALSE)
    expect_named(r$dip, c("statistic", "p.value"))
    expect_lt(abs(r$dip$statistic[["D"]] - diptest::dip(x)), 1e-12, label = name)
    # With ties the engine's p-value is of the sample with its ties spread.
    if (!anyDuplicated(x)) {
      expect_lt(abs(r$dip$p.value - diptest::dip.test(x)$p.value), 0.01, label = name)
    }
    for (out in list(capture.output(print(r)), capture.output(print(summary(r))))) {
      line <- grep("^Hartigan's dip test", out, value = TRUE)
      expect_length(line, 1L)
      expect_match(line, format(r$dip$statistic[["D"]], digits = 4), fixed = TRUE)
    }
  }
  # Beyond the table the p-value is its floor and printed as a bound.
  r <- unimodality_test(faithful$eruptions, B = 0, progress = FALSE)
  expect_identical(r$dip$p.value, 1e-4)
  expect_true(any(grepl("p-value <= 0.0001", capture.output(print(r)), fixed = TRUE)))
})

test_that("galaxies, log(islands) and Boston's medv say what two normals miss, or why not", {
  skip_if_not_installed("MASS")
  # galaxies: a unimodal fit (LR = 0), so the engine runs the check by
  # default, and the conclusion names its rejection rather than ending at p = 1.
  g <- unimodality_test(MASS::galaxies, seed = 1, progress = FALSE)
  expect_identical(g$verdict, "no evidence")
  expect_identical(g$goodness_of_fit$bootstrap, 999L)
  expect_lte(g$goodness_of_fit$p.value, 0.01)
  expect_match(g$conclusion, "describes this sample poorly", fixed = TRUE)
  expect_match(paste(capture.output(print(g)), collapse = " "), "describes this sample poorly", fixed = TRUE)
  none <- unimodality_test(MASS::galaxies, seed = 1, gof_B = 0, progress = FALSE)
  expect_identical(none$goodness_of_fit$bootstrap, 0L)
  expect_match(none$conclusion, "(p = 1.000).", fixed = TRUE)
  # Boston's medv: top-coded at 50, which the answer names.
  b <- unimodality_test(MASS::Boston$medv, seed = 1, progress = FALSE)
  expect_identical(b$verdict, "no evidence")
  expect_match(b$conclusion, "16 values, 3.2 %, tied at the maximum 50", fixed = TRUE)
  # log(islands): LR > 0 and not significant, so no check by default; asked
  # for, it sits just above its level (docs/verdict.md gives the figures).
  # What the answer names is the cut lower end (islands over 10,000 square
  # miles): n F(min) values expected below the smallest, and the chance of
  # none there if the fit were right, (1 - E/n)^n, from the fit here.
  i <- unimodality_test(log(datasets::islands), seed = 1, gof_B = 999, progress = FALSE)
  expect_identical(i$verdict, "no evidence")
  expect_gt(i$goodness_of_fit$p.value, 0.01)
  expect_lt(i$goodness_of_fit$p.value, 0.02)
  x <- log(datasets::islands)
  u <- i$unrestricted
  E <- length(x) * (u[["p"]] * pnorm(min(x), u[["mu1"]], u[["sigma1"]]) +
                    (1 - u[["p"]]) * pnorm(min(x), u[["mu2"]], u[["sigma2"]]))
  expect_equal(E, 4.3, tolerance = 0.05 / 4.3)
  chance <- (1 - E / length(x))^length(x)
  # Its ends are harder than normal tails: the null is held to the range and
  # the conclusion says so; without a bootstrap it gives the end's note.
  expect_match(i$conclusion, sprintf("it expects %.1f observations below the smallest value", E), fixed = TRUE)
  expect_match(i$conclusion, "within the sample's range", fixed = TRUE)
  i0 <- unimodality_test(x, B = 0, gof_B = 0, progress = FALSE)
  expect_match(i0$conclusion, sprintf("the fit expects %.1f observations below the smallest value, 2.485, where there are none (a chance of %.3f if the fit were right)", E, chance), fixed = TRUE)
  expect_match(paste(capture.output(print(i0)), collapse = " "), "About the model: the fit expects", fixed = TRUE)
  expect_identical(unimodality_test(log(datasets::islands), B = 19, progress = FALSE)$goodness_of_fit$bootstrap, 0L)
})

test_that("a p-value the engine gives as a bound is printed as one", {
  # Old Faithful's LR is far beyond what 200 sequential replicates reach: the
  # exponential tail's estimate stops at its floor, 1e-12, which is a bound.
  r <- unimodality_test(faithful$eruptions, B = "auto", B.max = 200, progress = FALSE)
  expect_identical(r$p_value_method, "bound")
  expect_equal(r$p.value, 1e-12)
  out <- capture.output(print(r))
  expect_true(any(grepl("^p-value < 1e-12 \\(a bound", out)))
  expect_false(any(grepl("p-value =", out, fixed = TRUE)))
})
