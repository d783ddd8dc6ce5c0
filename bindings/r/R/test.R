# unimodality_test(): the likelihood-ratio test of one mode against two, run
# by the engine; an object of class c("varnholt_test", "htest") and its
# methods.

.method <- function(two_sigmas, asymptotic = FALSE) {
  paste("Likelihood-ratio test of one mode against two (two-component normal mixtures,",
        if (two_sigmas) "two sigmas, penalised;" else "common sigma;",
        if (asymptotic) "asymptotic p-value, 1/2 chi2(0) + 1/2 chi2(1))" else "parametric bootstrap)")
}

# A whole number in [lower, upper], as a double.
.whole <- function(value, what, lower, upper, call, text = NULL) {
  ok <- is.numeric(value) && length(value) == 1L && !is.na(value) && is.finite(value) &&
    value == trunc(value) && value >= lower && value <= upper
  if (!ok) {
    shown <- if (is.numeric(value) && length(value) == 1L) format(value, digits = 17)
             else if (is.numeric(value)) sprintf("of length %d", length(value))
             else .describe(value)
    varnholt_error(sprintf("%s must be %s, not %s", what,
                           if (is.null(text)) sprintf("a whole number from %.0f to %.0f", lower,
                                                      upper) else text, shown), call)
  }
  as.double(value)
}

.flag <- function(value, what, call) {
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    varnholt_error(sprintf("%s must be TRUE or FALSE", what), call)
  }
  value
}

# The sample: a numeric vector (or a one-column matrix or data frame), NA
# dropped with na.rm; NaN and infinite values refused with their position in x.
.test_sample <- function(x, na.rm, call) {
  if (is.data.frame(x)) {
    if (length(x) != 1L) {
      varnholt_error(sprintf(paste("x is a data frame of %d columns; give one column (x$name), or",
                                   "screen them all with unimodality_screen()"), length(x)), call)
    }
    x <- x[[1L]]
  }
  if (!is.numeric(x)) {
    varnholt_error(sprintf("x must be a numeric vector, not %s", .describe(x)), call)
  }
  d <- dim(x)
  if (length(d) > 1L && prod(d[-1L]) != 1L) {
    varnholt_error(sprintf("x must be a vector (or a one-column matrix), not a %s with dimensions %s",
                           .describe(x), paste(d, collapse = " x ")), call)
  }
  x <- as.double(x)
  missing <- is.na(x) & !is.nan(x)
  if (any(missing)) {
    if (!na.rm) {
      varnholt_error(sprintf(paste("x has %d missing value%s (NA), the first x[%d]; drop %s with",
                                   "na.rm = TRUE"), sum(missing), if (sum(missing) > 1L) "s" else "",
                             which(missing)[[1L]], if (sum(missing) > 1L) "them" else "it"), call)
    }
  }
  bad <- which(!missing & !is.finite(x))
  if (length(bad) > 0L) {
    varnholt_error(sprintf("x[%d] is %s: every value must be a finite number", bad[[1L]],
                           format(x[[bad[[1L]]]])), call)
  }
  x[!missing]
}

# The options a test and a screen share, checked as far as R must, against
# the loaded engine's limits: B within int (the engine checks its range),
# the seed within what an R number carries exactly; gof_B and threads by
# their R names and choices (the engine's messages name G and offer 0 for
# every core, which R spells NULL). NULL for B, B.max and seed is the
# engine's default.
.check_options <- function(B, gof_B, seed, threads, penalty, model, call, B.max = NULL) {
  most <- .limit("max_replicates")
  upto <- function(from, to) sprintf("a whole number from %.0f to %.0f", from, to)
  # B = "auto": the sequential bootstrap, at most B.max replicates (NULL: the
  # engine's default, 0 here).
  auto <- identical(B, "auto")
  if (!auto && !is.null(B.max)) {
    varnholt_error("B.max is the most replicates of B = \"auto\", not of a fixed B", call)
  }
  B <- if (auto) {
    if (is.null(B.max)) 0L
    else .whole(B.max, "B.max", 1, .Machine$integer.max, call, upto(1, most))
  } else if (!is.null(B)) {
    .whole(B, "B", -.Machine$integer.max, .Machine$integer.max, call,
           paste("NULL, \"auto\" or", upto(0, most)))
  }
  if (!is.null(gof_B)) gof_B <- .whole(gof_B, "gof_B", 0, most, call, paste("NULL or", upto(0, most)))
  if (!is.null(seed)) {
    seed <- .whole(seed, "seed", 0, 2^53 - 1, call, "NULL or a whole number from 0 to 2^53 - 1")
  }
  if (!is.null(threads)) {
    threads <- .whole(threads, "threads", 1, .limit("max_threads"), call,
                      paste("NULL (every core) or", upto(1, .limit("max_threads"))))
  }
  if (!is.null(penalty) && (!is.numeric(penalty) || length(penalty) != 1L)) {
    varnholt_error(sprintf("penalty must be NULL or a positive number, not %s",
                           if (is.numeric(penalty)) sprintf("of length %d", length(penalty))
                           else .describe(penalty)), call)
  }
  if (!is.null(model) && (!is.character(model) || length(model) != 1L || is.na(model))) {
    varnholt_error(sprintf("model must be NULL or one string (%s), not %s",
                           paste(sprintf("\"%s\"", .state$engine$models), collapse = ", "),
                           .describe(model)), call)
  }
  list(B = B, gof_B = gof_B, seed = seed, threads = threads, auto = auto)
}

# The p-value's method, from p.method or the deprecated p.value (which is a
# number in an htest, so a misleading name for a method).
.p_method <- function(p.method, p.value, call) {
  if (!is.null(p.value)) {
    warning(warningCondition("p.value = is deprecated: the method is p.method = (an htest's $p.value is the number)",
                             class = "deprecatedWarning", call = call))
    p.method <- p.value
  }
  tryCatch(match.arg(p.method, c("bootstrap", "asymptotic")), error = function(e) {
    varnholt_error("p.method must be \"bootstrap\" or \"asymptotic\"", call)
  })
}

# A new analysis of the library with the options of a test or a screen set
# (the sample and label are the caller's); freed by its finalizer or by the
# caller's on.exit.
.analysis_with <- function(paths, opts, model, penalty, p_method, call) {
  h <- .analysis(call)
  .set(h, call, module = paths$module, model = model)
  if (opts$auto) .set(h, call, bootstrap_auto = as.integer(opts$B))
  else if (!is.null(opts$B)) .set(h, call, bootstrap = as.integer(opts$B))
  .set(h, call, gof_bootstrap = if (is.null(opts$gof_B)) NULL else as.integer(opts$gof_B), p_value_method = p_method, seed = opts$seed,
       threads = if (is.null(opts$threads)) 0L else as.integer(opts$threads),
       penalty = if (is.null(penalty)) NULL else as.double(penalty))
  h
}

# The stages after the options: the data fits, the replicates (all the
# p-value needs, in one call: a fixed B, or the sequential bootstrap as far
# as the engine's stopping rule goes) and the goodness of fit's replicates, each on the shim's thread with its
# bar. Returns the summary after the replicates.
.run_test <- function(h, opts, progress, call) {
  bar <- .progress_bar(.stage_labels[["fits"]], progress)
  on.exit(bar$close(), add = TRUE)  # the bar of the stage running then
  .run_stage(h, "fits", call, bar)
  bar$close()
  s <- .engine_check(.Call(C_vh_get_summary, h), call)
  B <- as.integer(s$bootstrap)
  if (s$replicates_done < B && !isTRUE(s$p_value_without_replicates)) {
    bar <- .progress_bar(.stage_labels[["replicates"]], progress)
    .run_stage(h, "replicates", call, bar)
    bar$close()
    s <- .engine_check(.Call(C_vh_get_summary, h), call)
  }
  # The check's replicates in force: gof_B, or the engine's default for this fit.
  G <- as.integer(.engine_check(.Call(C_vh_get_gof, h), call)$bootstrap)
  if (G > 0L) {
    bar <- .progress_bar(.stage_labels[["gof"]], progress)
    .run_stage(h, "gof", call, bar, 0L, G)
    bar$close()
  }
  s
}

# The unrestricted fit's modes, antimode and proportion, as an htest's
# estimate (NA where the fit has one mode).
.estimate <- function(u) {
  c("first mode" = u$modes[1], "second mode" = if (length(u$modes) > 1L) u$modes[2] else NA,
    antimode = if (length(u$antimodes) > 0L) u$antimodes[1] else NA, p = u$p)
}

# Hartigan's dip and its p-value (the engine's table; at 1e-4, where the
# table ends, a bound), beside the verdict and not part of it.
.dip_p_floor <- 1e-4
.dip <- function(v) list(statistic = c(D = v[[1L]]), p.value = v[[2L]])
.print_dip <- function(dip, digits) {
  p <- dip$p.value
  cat(strwrap(sprintf("Hartigan's dip test: D = %s, p-value %s%s (no model; the verdict reads it only in its end rule)",
                      format(dip$statistic[[1L]], digits = digits), if (p <= .dip_p_floor) "<= " else "= ",
                      format(p, digits = digits, scientific = FALSE))), sep = "\n")
}

# The test's object from a finished analysis.
.test_result <- function(h, s, x, data_name, seed, name, p_method, auto, call) {
  run <- function(value) .engine_check(value, call)
  p_info <- run(.Call(C_vh_get_p_value_info, h))
  gof <- run(.Call(C_vh_get_gof, h))
  if (is.nan(gof$p.value)) gof$p.value <- NA_real_
  gof$replicates <- run(.Call(C_vh_get_replicates, h, .stages[["gof"]], 0L, gof$bootstrap))
  fits <- lapply(names(.fit_names), function(w) .read_fit(h, w, call))
  names(fits) <- names(.fit_names)
  u <- fits$unrestricted
  B <- as.integer(s$bootstrap)
  p <- s$p_value
  structure(list(
    statistic = c(LR = s$lr),
    parameter = c(B = B),
    p.value = if (is.nan(p)) NA_real_ else p,
    estimate = .estimate(u),
    null.value = c("number of modes" = 1),
    alternative = "greater",
    method = .method(u$two_sigmas, p_method == "asymptotic"),
    p_value_method = p_info$method,
    replicates_used = p_info$replicates,
    data.name = data_name,
    unrestricted = fits$unrestricted,
    unimodal = fits$unimodal,
    two_sigma = fits$two_sigma,
    exceedances = s$exceedances,
    replicates = run(.Call(C_vh_get_replicates, h, .stages[["replicates"]], 0L, B)),
    p_value_without_replicates = s$p_value_without_replicates,
    seed = seed,
    name = name,
    n = as.integer(s$n),
    conclusion = .text(h, "conclusion", call),
    verdict = .text(h, "verdict", call),
    reason = .text(h, "reason", call),
    reason_sentence = .text(h, "reason_sentence", call),
    goodness_of_fit = gof,
    dip = .dip(run(.Call(C_vh_get_dip, h))),
    evaluations = c(fits = s$evaluations_fits, replicates = s$evaluations_replicates),
    model = .text(h, "model", call),
    penalty = s$penalty,
    moments = c(mean = s$mean, sd = s$sd, min = s$min, max = s$max),
    sample = x),
    class = c("varnholt_test", "htest"))
}

unimodality_test <- function(x, B = NULL, seed = NULL, threads = NULL, penalty = NULL,
                             na.rm = FALSE, progress = interactive(), model = NULL,
                             gof_B = NULL, name = NULL, p.method = c("bootstrap", "asymptotic"),
                             B.max = NULL, p.value = NULL) {
  call <- sys.call()
  data_name <- paste(deparse(substitute(x), width.cutoff = 500L), collapse = " ")
  na.rm <- .flag(na.rm, "na.rm", call)
  progress <- .flag(progress, "progress", call)
  x <- .test_sample(x, na.rm, call)
  p_method <- .p_method(p.method, p.value, call)
  paths <- .engine_load(call)
  opts <- .check_options(B, gof_B, seed, threads, penalty, model, call, B.max)
  if (!is.null(name) && (!is.character(name) || length(name) != 1L || is.na(name))) {
    varnholt_error(sprintf("name must be NULL or one string, not %s",
                           if (is.character(name)) sprintf("of length %d", length(name))
                           else .describe(name)), call)
  }

  h <- .analysis_with(paths, opts, model, penalty, p_method, call)
  on.exit(.analysis_free(h), add = TRUE)
  .set(h, call, sample = x, label = enc2utf8(data_name))
  # With a name, the seed of that sample in a screen of this seed (derived in
  # the shim: it takes 64 bits).
  seed <- if (is.null(opts$seed)) .limit("default_seed") else opts$seed
  if (!is.null(name)) .engine_check(.Call(C_vh_set_sample_seed, h, seed, name), call)
  s <- .run_test(h, opts, progress, call)
  .test_result(h, s, x, data_name, seed, name, p_method, opts$auto, call)
}

print.varnholt_test <- function(x, digits = getOption("digits"), ...) {
  if (identical(x$p_value_method, "bound")) {
    # htest's print would say "p-value = ": the engine says only that p is
    # below this, so the line says so.
    y <- x
    y$p.value <- NULL
    utils::getS3method("print", "htest")(y, digits = digits, ...)
    cat("p-value < ", format(x$p.value, digits = max(1L, digits - 3L)),
        " (a bound, not an estimate)\n", sep = "")
  } else {
    NextMethod()
  }
  cat(strwrap(x$conclusion), sep = "\n")
  .print_dip(x$dip, min(digits, 4L))
  # The note on the model, apart from the verdict.
  if (!is.null(x$goodness_of_fit$warning)) {
    cat("\n")
    cat(strwrap(x$goodness_of_fit$warning), sep = "\n")
  }
  cat("\n")
  invisible(x)
}

# ---- summary -----------------------------------------------------------------

.fit_labels <- c(unrestricted = "unrestricted", unimodal = "unimodal",
                 two_sigma = "two sigmas, penalised")

.family_labels <- c(unrestricted = "common sigma, unrestricted",
                    below = "common sigma, p below the two-mode interval",
                    above = "common sigma, p above the two-mode interval",
                    two_sigma = "two sigmas, unrestricted",
                    two_sigma_below = "two sigmas, p below the two-mode interval",
                    two_sigma_above = "two sigmas, p above the two-mode interval")

summary.varnholt_test <- function(object, ...) {
  fits <- object[names(.fit_labels)]
  table <- do.call(rbind, lapply(fits, function(f) {
    data.frame(p = f$p, mu1 = f$mu1, mu2 = f$mu2, sigma1 = f$sigma1, sigma2 = f$sigma2,
               loglik = f$loglik, objective = f$objective, modes = length(f$modes))
  }))
  rownames(table) <- names(fits)
  structure(list(test = object, fits = fits, table = table), class = "summary.varnholt_test")
}

# One fit of the summary: its family, modes and geometry.
.print_fit <- function(w, f, digits) {
  cat("\n", w, " (", .family_labels[[f$family]], "), balance ",
      format(f$balance, digits = digits), "\n", sep = "")
  cat("  ", length(f$modes), if (length(f$modes) == 1L) " mode at " else " modes at ",
      paste(format(f$modes, digits = digits), collapse = ", "), sep = "")
  if (length(f$antimodes) > 0L) {
    cat("; antimode at", format(f$antimodes, digits = digits))
  }
  cat("\n")
  if (!f$two_sigmas) {
    cat(sprintf("  separation d = %s; two modes for p in (%s, %s)\n", format(f$d, digits = digits),
                format(f$p_lower, digits = digits), format(f$p_upper, digits = digits)))
  } else {
    cat(sprintf("  standardised: separation b = %s, sigma ratio a = %s; one mode for every p up to mu0(a) = %s\n",
                format(f$b, digits = digits), format(f$a, digits = digits),
                format(f$mu0, digits = digits)))
  }
}

# The summary's lines on how the p-value came about.
.print_p_value <- function(t, digits) {
  B <- t$parameter[["B"]]
  seeded <- function() {
    sprintf("seed %s%s", format(t$seed, scientific = FALSE),
            if (is.null(t$name)) "" else sprintf(" and the name '%s'", t$name))
  }
  # The engine names the method; "none" is a test without a p-value (B = 0).
  if (t$p_value_method == "none") {
    cat("  no p-value (B = 0)\n")
  } else if (t$p_value_method == "asymptotic") {
    cat(sprintf("  asymptotic: p = 1/2 P(chi2_1 >= LR) = %s, without replicates\n",
                format(t$p.value, digits = digits)))
  } else if (t$p_value_method == "lr_zero") {
    cat(sprintf("  LR = 0: p = 1 without replicates (B = %d)\n", B))
  } else if (t$p_value_method %in% c("sequential", "tail", "exp_tail", "bound")) {
    # The sequential bootstrap: B is its cap.
    cat(sprintf(paste("  sequential: %d of the first %d replicates under the unimodal fit with",
                      "LR* >= LR, at most %d (%s):\n"),
                t$exceedances, t$replicates_used, B, seeded()))
    cat(sprintf("  p %s %s (%s)\n", if (t$p_value_method == "bound") "<" else "=",
                format(t$p.value, digits = digits),
                if (t$p_value_method == "bound") "a bound: the tail fitted to the largest LR* puts p below it"
                else if (t$p_value_method == "tail") "a generalized Pareto tail fitted to the largest LR*"
                else if (t$p_value_method == "exp_tail")
                  "an exponential tail of a fixed mean excess beyond the largest LR*"
                else if (t$replicates_used < B) sprintf("%d / %d", t$exceedances, t$replicates_used)
                else sprintf("(1 + %d) / (%d + 1)", t$exceedances, B)))
  } else {
    cat(sprintf("  %d of %d replicates under the unimodal fit with LR* >= LR (%s):\n",
                t$exceedances, B, seeded()))
    cat(sprintf("  p = (1 + %d) / (%d + 1) = %s\n", t$exceedances, B,
                format(t$p.value, digits = digits)))
  }
}

print.summary.varnholt_test <- function(x, digits = max(3L, getOption("digits") - 2L), ...) {
  t <- x$test
  cat("\n")
  cat(strwrap(t$method, prefix = "\t"), sep = "\n")
  cat("\n")
  cat("data:  ", t$data.name, sprintf(" (n = %d; mean %s, sd %s, range %s to %s)", t$n,
      format(t$moments[["mean"]], digits = digits), format(t$moments[["sd"]], digits = digits),
      format(t$moments[["min"]], digits = digits), format(t$moments[["max"]], digits = digits)),
      "\n\n", sep = "")
  cat("Fits:\n")
  print(x$table, digits = digits)
  for (w in names(x$fits)) .print_fit(w, x$fits[[w]], digits)
  cat("\nTest:\n")
  objective <- if (t$unrestricted$two_sigmas) "objective" else "loglik"
  cat(sprintf("  LR = 2 (%s unrestricted - %s unimodal) = %s\n", objective, objective,
              format(t$statistic[[1L]], digits = digits + 2L)))
  .print_p_value(t, digits)
  cat(sprintf("  penalty weight of the two-sigma fit a_n = %s; %s log-likelihood evaluations\n",
              format(t$penalty, digits = digits),
              format(sum(t$evaluations), big.mark = ",", scientific = FALSE)))
  cat("\n")
  cat(strwrap(t$conclusion), sep = "\n")
  .print_dip(t$dip, digits)
  cat("\n")
  invisible(x)
}

# ---- coef, logLik, plot ------------------------------------------------------

coef.varnholt_test <- function(object, ...) {
  fits <- object[names(.fit_labels)]
  m <- t(vapply(fits, function(f) c(p = f$p, mu1 = f$mu1, mu2 = f$mu2, sigma1 = f$sigma1,
                                   sigma2 = f$sigma2), numeric(5)))
  m
}

logLik.varnholt_test <- function(object, which = c("unrestricted", "unimodal", "two_sigma"),
                                 ...) {
  which <- match.arg(which)
  f <- object[[which]]
  structure(f$loglik, df = if (f$two_sigmas) 5L else 4L, nobs = object$n, class = "logLik")
}

.mixture_density <- function(f) {
  function(t) f$p * stats::dnorm(t, f$mu1, f$sigma1) + (1 - f$p) * stats::dnorm(t, f$mu2, f$sigma2)
}

plot.varnholt_test <- function(x, breaks = 30, main = NULL, xlab = NULL,
                               col = c("firebrick", "steelblue", "darkgreen"), legend = "topleft",
                               ...) {
  fits <- x[names(.fit_labels)]
  dens <- lapply(fits, .mixture_density)
  grid <- seq(min(x$sample), max(x$sample), length.out = 501L)
  h <- graphics::hist(x$sample, breaks = breaks, plot = FALSE)
  top <- max(h$density, vapply(dens, function(d) max(d(grid)), numeric(1)))
  if (is.null(main)) {
    main <- sprintf("%s: LR = %s, p = %s", x$data.name, format(x$statistic[[1L]], digits = 5),
                    if (is.na(x$p.value)) "NA" else format(x$p.value, digits = 3))
  }
  if (is.null(xlab)) xlab <- x$data.name
  graphics::plot(h, freq = FALSE, col = "grey90", border = "grey60", main = main, xlab = xlab,
       ylim = c(0, top * 1.05), ...)
  lty <- c(1L, 2L, 3L)
  for (i in seq_along(fits)) {
    graphics::lines(grid, dens[[i]](grid), col = col[[i]], lty = lty[[i]], lwd = 2)
    f <- fits[[i]]
    graphics::points(f$modes, dens[[i]](f$modes), col = col[[i]], pch = 19)
    if (length(f$antimodes) > 0L) {
      graphics::points(f$antimodes, dens[[i]](f$antimodes), col = col[[i]], pch = 1)
    }
  }
  if (!is.null(legend)) {
    labels <- vapply(names(fits), function(w) {
      f <- fits[[w]]
      sprintf("%s: %d mode%s, loglik %.2f", .fit_labels[[w]], length(f$modes),
              if (length(f$modes) == 1L) "" else "s", f$loglik)
    }, character(1))
    graphics::legend(legend, legend = c(labels, "mode", "antimode"), bty = "n",
                     col = c(col, "black", "black"), lty = c(lty, NA, NA), lwd = c(2, 2, 2, NA, NA),
                     pch = c(NA, NA, NA, 19, 1), cex = 0.85)
  }
  invisible(x)
}
