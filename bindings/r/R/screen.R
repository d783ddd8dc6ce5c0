# unimodality_screen(): the test of one mode against two on every sample of a
# table, one row per sample with Benjamini-Hochberg q-values over the samples
# tested; the rows varnholt-fit's screen writes (docs/screen.md), to the bit.

# The false discovery rate at which a sample is called two-moded: a q-value at
# or below it gives the verdict "two modes" (as on the command line).
.screen_level <- 0.05

.screen_columns <- c("sample", "n", "lr", "p_value", "q_value", "n_modes", "modes", "verdict",
                     "error")

# The samples of x, as list(names, get), get(i) the values of sample i: the
# rows of a numeric matrix (taken one at a time, not copied all at once), the
# columns of a data frame, the elements of a list. The values are not checked
# here; each sample's are, on their own, by .screen_values.
.screen_samples <- function(x, call) {
  if (is.matrix(x)) {
    if (!is.numeric(x)) {
      varnholt_error(sprintf("x is a %s matrix; a screen takes a numeric matrix, one sample a row",
                             typeof(x)), call)
    }
    names <- rownames(x)
    if (is.null(names)) names <- as.character(seq_len(nrow(x)))
    get <- function(i) x[i, , drop = TRUE]
    where <- "row"
  } else if (is.data.frame(x)) {
    names <- names(x)
    get <- function(i) x[[i]]
    where <- "column"
  } else if (is.list(x) && is.null(dim(x)) && !is.object(x)) {
    names <- names(x)
    if (is.null(names)) names <- as.character(seq_along(x))
    get <- function(i) x[[i]]
    where <- "element"
  } else {
    varnholt_error(sprintf(paste("x must be a numeric matrix (one sample a row), a data frame (one",
                                 "sample a column) or a list of numeric vectors, not %s%s"),
                           .describe(x), if (is.numeric(x) && is.null(dim(x)))
                             "; test one sample with unimodality_test()" else ""), call)
  }
  names <- as.character(names)
  unnamed <- which(is.na(names) | !nzchar(names))
  if (length(unnamed) > 0L) {
    varnholt_error(sprintf("%s %d of x has no name: name every sample or none", where,
                           unnamed[[1L]]), call)
  }
  twice <- which(duplicated(names))
  if (length(twice) > 0L) {
    # A sample's seed comes from its name: two of one name could not be told
    # apart, in the table or in their replicates.
    varnholt_error(sprintf("x has two samples named '%s' (%ss %d and %d); the names must differ",
                           names[[twice[[1L]]]], where, match(names[[twice[[1L]]]], names),
                           twice[[1L]]), call)
  }
  list(names = names, get = get)
}

# One sample's values checked as unimodality_test checks its x: list(values,
# dropped) to analyse, or list(error) for a row with the error filled.
.screen_values <- function(v, na.rm) {
  if (!is.numeric(v)) {
    return(list(error = sprintf("not numeric values but %s", .describe(v))))
  }
  d <- dim(v)
  if (length(d) > 1L && prod(d[-1L]) != 1L) {
    return(list(error = sprintf("a %s with dimensions %s, not a vector", .describe(v),
                                paste(d, collapse = " x "))))
  }
  v <- as.double(v)
  missing <- is.na(v) & !is.nan(v)
  if (any(missing) && !na.rm) {
    k <- sum(missing)
    return(list(error = sprintf("%d missing value%s (NA), the first value %d; drop %s with na.rm = TRUE",
                                k, if (k > 1L) "s" else "", which(missing)[[1L]],
                                if (k > 1L) "them" else "it")))
  }
  bad <- which(!missing & !is.finite(v))
  if (length(bad) > 0L) {
    return(list(error = sprintf("value %d is %s: every value must be a finite number", bad[[1L]],
                                format(v[[bad[[1L]]]]))))
  }
  list(values = v[!missing], dropped = sum(missing))
}

# The engine's statuses that are the sample's problem: its row gets an error
# and the screen goes on. Any other failure (the module, memory, a fault)
# stops the screen, as on the command line.
.sample_faults <- c("sample", "numeric")

# One sample's results, from a handle of its own freed on leaving; or its
# error when the engine refuses the sample.
.screen_one <- function(values, dropped, name, o, call) {
  h <- .analysis(call)
  on.exit(.analysis_free(h), add = TRUE)
  run <- function(value) .engine_check(value, call)
  refused <- function(value) {
    if (!inherits(value, "varnholt_failure") || !attr(value, "status_name") %in% .sample_faults) {
      run(value)
    }
    note <- if (dropped > 0L) {
      sprintf(" (%d missing value%s dropped)", dropped, if (dropped > 1L) "s" else "")
    } else ""
    list(n = length(values), error = paste0(as.vector(value), note))
  }
  failed <- function(value) inherits(value, "varnholt_failure")
  run(.Call(C_vh_set_module, h, o$module))
  if (failed(v <- .Call(C_vh_set_sample, h, values))) return(refused(v))
  if (!is.null(o$model)) run(.Call(C_vh_set_model, h, o$model))
  run(.Call(C_vh_set_bootstrap, h, o$B))
  run(.Call(C_vh_set_gof_bootstrap, h, o$gof_B))
  run(.Call(C_vh_set_sample_seed, h, o$seed, name))
  if (!is.null(o$penalty)) run(.Call(C_vh_set_penalty, h, o$penalty))
  run(.Call(C_vh_set_threads, h, o$threads))
  if (failed(v <- .Call(C_vh_fit, h))) return(refused(v))
  s <- run(.Call(C_vh_get_summary, h))
  # The replicates in chunks, an interrupt taken after each (by the shim); any
  # split gives the same bits.
  chunks <- function(stage, count) {
    if (count == 0L) return(NULL)
    for (begin in seq.int(0L, count - 1L, by = o$chunk)) {
      end <- min(count, begin + o$chunk)
      if (failed(v <- .Call(stage, h, as.integer(begin), as.integer(end)))) return(v)
    }
    NULL
  }
  if (!s$p_value_without_replicates && !is.null(v <- chunks(C_vh_run_replicates, o$B))) {
    return(refused(v))
  }
  if (!is.null(v <- chunks(C_vh_run_gof, o$gof_B))) return(refused(v))
  s <- run(.Call(C_vh_get_summary, h))
  fit <- .read_fit(h, "unrestricted", call)
  gof <- run(.Call(C_vh_get_gof, h))
  list(n = s$n, lr = s$lr, p = s$p_value, gof_p = gof$p.value, modes = fit$modes)
}

# Benjamini-Hochberg q-values by the engine, the command line's own: NA for
# the p-values that are NA.
.bh <- function(p, call) {
  q <- .engine_check(.Call(C_vh_bh_adjust, as.double(p)), call)
  q[is.nan(q)] <- NA_real_
  q
}

# Numbers as varnholt-fit writes them (std::to_chars): the shortest text that
# reads back as the same double; NA for NA, NaN and infinities.
.shortest <- function(v) .Call(C_vh_shortest, as.double(v))

unimodality_screen <- function(x, B = 999, seed = 1990, threads = NULL, model = NULL,
                               penalty = NULL, na.rm = FALSE, gof_B = 0,
                               progress = interactive()) {
  call <- sys.call()
  na.rm <- .flag(na.rm, "na.rm", call)
  progress <- .flag(progress, "progress", call)
  opts <- .check_options(B, gof_B, seed, threads, penalty, model, call)
  B <- opts$B
  gof_B <- opts$gof_B
  seed <- opts$seed
  threads <- opts$threads
  samples <- .screen_samples(x, call)

  paths <- .engine_load(call)
  # Each sample's analysis runs on every thread asked for (R runs one sample
  # at a time): the engine spreads the fits' starts and the replicates.
  cores <- if (is.null(threads)) parallel::detectCores() else threads
  if (is.na(cores) || cores < 1) cores <- 1L
  o <- list(module = paths$module, model = model, B = as.integer(B), gof_B = as.integer(gof_B),
            seed = seed, penalty = if (is.null(penalty)) NULL else as.double(penalty),
            threads = if (is.null(threads)) 0L else as.integer(threads),
            # Replicates between two looks for an interrupt: a tenth of B, and
            # enough to keep every thread busy.
            chunk = as.integer(max(4 * cores, ceiling(max(B, gof_B) / 10))))
  # The options are the engine's to check, before any sample: a bad one is an
  # error of the screen even when every sample would be refused.
  probe <- .analysis(call)
  on.exit(.analysis_free(probe), add = TRUE)
  if (!is.null(o$model)) .engine_check(.Call(C_vh_set_model, probe, o$model), call)
  .engine_check(.Call(C_vh_set_bootstrap, probe, o$B), call)
  .engine_check(.Call(C_vh_set_gof_bootstrap, probe, o$gof_B), call)
  .engine_check(.Call(C_vh_set_threads, probe, o$threads), call)
  if (!is.null(o$penalty)) .engine_check(.Call(C_vh_set_penalty, probe, o$penalty), call)
  .analysis_free(probe)

  total <- length(samples$names)
  n <- rep(NA_integer_, total)
  lr <- p <- gof_p <- rep(NA_real_, total)
  n_modes <- rep(NA_integer_, total)
  modes <- error <- rep(NA_character_, total)
  if (progress && total > 0L) {
    bar <- utils::txtProgressBar(min = 0, max = total, style = 3)
    on.exit(close(bar), add = TRUE)
  }
  for (i in seq_len(total)) {
    checked <- .screen_values(samples$get(i), na.rm)
    r <- if (is.null(checked$error)) {
      .screen_one(checked$values, checked$dropped, samples$names[[i]], o, call)
    } else checked
    if (!is.null(r$n)) n[[i]] <- as.integer(r$n)
    if (!is.null(r$error)) {
      error[[i]] <- r$error
    } else {
      lr[[i]] <- r$lr
      p[[i]] <- if (is.nan(r$p)) NA_real_ else r$p
      gof_p[[i]] <- if (is.nan(r$gof_p)) NA_real_ else r$gof_p
      n_modes[[i]] <- length(r$modes)
      modes[[i]] <- paste(.shortest(r$modes), collapse = ";")
    }
    if (progress) utils::setTxtProgressBar(bar, i)
  }

  q <- .bh(p, call)
  verdict <- ifelse(!is.na(error), NA_character_,
             ifelse(n_modes == 1L, "one mode",  # LR = 0: the best fit has one mode itself
             ifelse(is.na(p), "not tested",     # B = 0
             ifelse(q <= .screen_level, "two modes", "no evidence"))))
  out <- data.frame(sample = samples$names, n = n, lr = lr, p_value = p, q_value = q,
                    n_modes = n_modes, modes = modes, verdict = as.character(verdict),
                    error = error, stringsAsFactors = FALSE)
  if (gof_B > 0) out$gof_p_value <- gof_p

  refused <- sum(!is.na(error))
  untested <- sum(is.na(error) & is.na(p))
  message(sprintf("%d sample%s: %d tested, %d refused, %d at q <= 0.05%s", total,
                  if (total == 1L) "" else "s", total - refused - untested, refused,
                  sum(verdict %in% "two modes"),
                  if (untested > 0L) sprintf(", %d not tested (B = 0)", untested) else ""))
  out
}
