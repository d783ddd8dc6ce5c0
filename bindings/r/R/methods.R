# The generics R users reach for on a test: nobs, as.data.frame, confint, and
# broom's tidy, glance and augment (registered by NAMESPACE for the generics
# package whenever it is loaded; no dependency on it).

nobs.varnholt_test <- function(object, ...) object$n

# The test as one row, with the screen table's column names where a column
# means the same (so that a test and a screen's rows bind together).
as.data.frame.varnholt_test <- function(x, row.names = NULL, optional = FALSE, ...) {
  u <- x$unrestricted
  data.frame(sample = if (is.null(x$name)) x$data.name else x$name, n = x$n,
             lr = x$statistic[["LR"]], p_value = x$p.value, p_method = x$p_value_method,
             replicates = x$replicates_used, n_modes = length(u$modes),
             mode1 = x$estimate[["first mode"]], mode2 = x$estimate[["second mode"]],
             antimode = x$estimate[["antimode"]], verdict = x$verdict, model = x$model,
             row.names = row.names, stringsAsFactors = FALSE)
}

.interval_terms <- c("first mode", "second mode", "antimode")
.interval_method <- paste("parametric bootstrap of the unrestricted fit (each replicate refitted),",
                          "percentile intervals")

# Intervals for the unrestricted fit's modes and antimode, by the engine
# (vhf_mode_intervals): the sample refitted with the test's options, then B
# replicates drawn from the fit and refitted. The level, the method, B and the
# share of replicates with two modes are attributes of the matrix.
confint.varnholt_test <- function(object, parm, level = 0.95, B = 199, threads = NULL,
                                  progress = interactive(), ...) {
  call <- sys.call()
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || !(level > 0 && level < 1)) {
    varnholt_error("level must be one number between 0 and 1", call)
  }
  progress <- .flag(progress, "progress", call)
  terms <- .interval_terms
  if (!missing(parm)) {
    if (is.numeric(parm)) parm <- terms[parm]
    if (!is.character(parm) || anyNA(parm) || !all(parm %in% terms)) {
      varnholt_error(sprintf("parm must name some of %s (or be their numbers 1 to 3)",
                             paste(sprintf("\"%s\"", terms), collapse = ", ")), call)
    }
  }
  paths <- .engine_load(call)
  B <- .whole(B, "B", 1, .limit("max_replicates"),
              call, sprintf("a whole number from 1 to %.0f", .limit("max_replicates")))
  if (!is.null(threads)) {
    threads <- .whole(threads, "threads", 1, .limit("max_threads"), call,
                      sprintf("NULL (every core) or a whole number from 1 to %.0f",
                              .limit("max_threads")))
  }
  h <- .analysis(call)
  on.exit(.analysis_free(h), add = TRUE)
  .set(h, call, module = paths$module, model = object$model, penalty = object$penalty,
       threads = if (is.null(threads)) 0L else as.integer(threads), sample = object$sample)
  if (is.null(object$name)) .set(h, call, seed = object$seed)
  else .engine_check(.Call(C_vh_set_sample_seed, h, object$seed, object$name), call)
  bar <- .progress_bar(.stage_labels[["fits"]], progress)
  on.exit(bar$close(), add = TRUE)
  .run_stage(h, "fits", call, bar)
  bar$close()
  .engine_check(.Call(C_vh_intervals_prepare, h, as.integer(B), as.double(level)), call)
  bar <- .progress_bar(.stage_labels[["intervals"]], progress)
  .run_stage(h, "intervals", call, bar, as.integer(B), 0L)
  bar$close()
  r <- .engine_check(.Call(C_vh_intervals_get, h), call)
  iv <- r$intervals
  iv[is.nan(iv)] <- NA_real_
  out <- matrix(iv, ncol = 2L, byrow = TRUE,
                dimnames = list(terms, sprintf("%s %%", format(100 * c((1 - level) / 2, (1 + level) / 2),
                                                             trim = TRUE, scientific = FALSE,
                                                             digits = 3))))
  if (!missing(parm)) out <- out[parm, , drop = FALSE]
  reps <- matrix(r$replicates, ncol = 3L, byrow = TRUE, dimnames = list(NULL, terms))
  reps[is.nan(reps)] <- NA_real_
  structure(out, level = level, method = .interval_method, B = as.integer(B),
            two_modes = r$two_modes / B, replicates = reps, verdict = object$verdict,
            class = "varnholt_confint")
}

print.varnholt_confint <- function(x, digits = getOption("digits"), ...) {
  print(matrix(unclass(x), nrow(x), dimnames = dimnames(x)), digits = digits, ...)
  B <- attr(x, "B")
  cat(strwrap(sprintf(paste("%s; level %s, B = %d; %d of the %d replicates have two modes (the",
                            "intervals are over those with as many modes as the fit)."),
                      attr(x, "method"), format(attr(x, "level")), B,
                      as.integer(round(attr(x, "two_modes") * B)), B)), sep = "\n")
  # Intervals for a fit's second mode are no evidence of one: the test's
  # verdict says whether there is any.
  verdict <- attr(x, "verdict")
  if (!is.null(verdict) && !identical(verdict, "two modes") &&
      any(c("second mode", "antimode") %in% rownames(x)) &&
      any(!is.na(unclass(x)[rownames(x) %in% c("second mode", "antimode"), ]))) {
    cat(strwrap(sprintf(paste("The test's verdict is \"%s\": the second mode and the antimode are",
                              "the fitted mixture's, not evidence of a second mode."), verdict)),
        sep = "\n")
  }
  invisible(x)
}

# ---- broom: tidy, glance, augment --------------------------------------------

# One row per estimate, named: the unrestricted fit's modes, antimode and p.
tidy.varnholt_test <- function(x, conf.int = FALSE, conf.level = 0.95, ...) {
  out <- data.frame(term = names(x$estimate), estimate = unname(x$estimate),
                    stringsAsFactors = FALSE)
  if (isTRUE(conf.int)) {
    ci <- confint(x, level = conf.level, ...)
    out$conf.low <- ci[match(out$term, rownames(ci)), 1L]
    out$conf.high <- ci[match(out$term, rownames(ci)), 2L]
  }
  .tibble(out)
}

# The test in one row.
glance.varnholt_test <- function(x, ...) {
  .tibble(data.frame(statistic = x$statistic[["LR"]], p.value = x$p.value,
                     parameter = x$parameter[["B"]], p.method = x$p_value_method,
                     verdict = x$verdict, n.modes = length(x$unrestricted$modes),
                     logLik = x$unrestricted$loglik, nobs = x$n, model = x$model,
                     method = x$method, alternative = x$alternative, stringsAsFactors = FALSE))
}

# The sample with, for each value, the unrestricted fit's density there and
# the mode whose side of the antimode it lies on (1 or 2; 1 for all with one
# mode).
augment.varnholt_test <- function(x, ...) {
  u <- x$unrestricted
  side <- if (length(u$antimodes) > 0L) ifelse(x$sample > u$antimodes[[1L]], 2L, 1L)
          else rep(1L, length(x$sample))
  .tibble(data.frame(x = x$sample, .density = .mixture_density(u)(x$sample), .mode = side))
}

# A tibble where tibble is installed (as broom's methods return), else the
# data frame.
.tibble <- function(df) {
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(df) else df
}
