# unimodality_screen(): the test of one mode against two on every sample of a
# table, run by the engine's screen on its own threads: one row per sample,
# with Benjamini-Hochberg q-values over the samples tested and the engine's
# verdict; the rows varnholt-fit's screen writes (docs/screen.md), to the bit.

.screen_columns <- c("sample", "n", "lr", "p_value", "q_value", "p_method", "replicates",
                     "n_modes", "mode1", "mode2", "antimode", "minor_proportion", "verdict",
                     "reason", "error", "dip", "dip_p_value")

# How often the progress bar is redrawn, and an interrupt taken, while the
# engine runs the screen (milliseconds).
.screen_wait_ms <- 250L

# The samples of x, as list(names, get), get(i) the values of sample i: the
# rows of a numeric matrix (taken one at a time, not copied all at once), or
# its columns with by = "column"; the columns of a data frame, or its rows
# with by = "row"; the elements of a list. The values are not checked here;
# each sample's are, on their own, by .screen_values.
.screen_samples <- function(x, by, call) {
  if (is.data.frame(x) && identical(by, "column")) by <- NULL  # a data frame's own reading
  if (is.data.frame(x) && identical(by, "row")) {
    numeric <- vapply(x, is.numeric, logical(1))
    if (!all(numeric)) {
      varnholt_error(sprintf(paste("by = \"row\" reads a data frame's rows as samples, so every column",
                                   "must be numeric; column '%s' is %s"),
                             names(x)[!numeric][[1L]], .describe(x[[which(!numeric)[[1L]]]])), call)
    }
    x <- as.matrix(x)
  }
  if (is.matrix(x) && identical(by, "column")) {
    if (!is.numeric(x)) {
      varnholt_error(sprintf("x is a %s matrix; a screen takes a numeric matrix", typeof(x)), call)
    }
    names <- colnames(x)
    if (is.null(names)) names <- as.character(seq_len(ncol(x)))
    get <- function(i) x[, i, drop = TRUE]
    where <- "column"
  } else if (is.matrix(x)) {
    if (!is.numeric(x)) {
      varnholt_error(sprintf("x is a %s matrix; a screen takes a numeric matrix, one sample a row",
                             typeof(x)), call)
    }
    names <- rownames(x)
    if (is.null(names)) names <- as.character(seq_len(nrow(x)))
    get <- function(i) x[i, , drop = TRUE]
    where <- "row"
  } else if (!is.null(by)) {
    varnholt_error(sprintf("by is for a matrix, a data frame or a Bioconductor container; x is %s",
                           .describe(x)), call)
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
                                 "sample a column), a list of numeric vectors, an ExpressionSet or a",
                                 "SummarizedExperiment (one feature a row), not %s%s"),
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

unimodality_screen <- function(x, B = NULL, seed = NULL, threads = NULL, model = NULL,
                               penalty = NULL, na.rm = FALSE, gof_B = 0,
                               progress = interactive(), B.max = NULL, by = NULL,
                               assay = NULL, order = c("input", "q")) {
  call <- sys.call()
  na.rm <- .flag(na.rm, "na.rm", call)
  progress <- .flag(progress, "progress", call)
  if (!is.null(by)) {
    by <- tryCatch(match.arg(by, c("row", "column")), error = function(e) {
      varnholt_error("by must be NULL, \"row\" or \"column\"", call)
    })
  }
  order <- tryCatch(match.arg(order), error = function(e) {
    varnholt_error("order must be \"input\" or \"q\"", call)
  })
  x <- .bioc_matrix(x, assay, call)
  paths <- .engine_load(call)
  # NULL is the engine's default for a screen, the sequential bootstrap,
  # whose cap B.max sets.
  if (is.null(B) && !is.null(B.max)) B <- "auto"
  opts <- .check_options(B, gof_B, seed, threads, penalty, model, call, B.max)
  if (is.null(opts$gof_B)) opts$gof_B <- 0L  # a screen runs the check only when asked
  samples <- .screen_samples(x, by, call)

  run <- function(value) .engine_check(value, call)
  # The options on one analysis, which the engine checks before any sample (a
  # bad one is an error of the screen even when every sample would be
  # refused) and the screen copies.
  options <- .analysis_with(paths, opts, model, penalty, NULL, call)
  on.exit(.analysis_free(options), add = TRUE)

  screen <- run(.Call(C_vh_screen_create, options))
  # Freed on leaving, and on an interrupt: its threads stop first.
  on.exit(.Call(C_vh_screen_free, screen), add = TRUE)
  total <- length(samples$names)
  dropped <- integer(total)
  for (i in seq_len(total)) {
    checked <- .screen_values(samples$get(i), na.rm)
    if (is.null(checked$error)) {
      run(.Call(C_vh_screen_add, screen, samples$names[[i]], checked$values, NULL))
      dropped[[i]] <- as.integer(checked$dropped)
    } else {
      run(.Call(C_vh_screen_add, screen, samples$names[[i]], NULL, checked$error))
    }
  }
  if (progress && total > 0L) {
    bar <- utils::txtProgressBar(min = 0, max = total, style = 3)
    on.exit(close(bar), add = TRUE)
  }
  run(.Call(C_vh_screen_start, screen))
  repeat {
    w <- run(.Call(C_vh_screen_wait, screen, .screen_wait_ms))
    if (progress && total > 0L) utils::setTxtProgressBar(bar, w[[1L]])
    if (w[[2L]] == 1) break
  }
  # The summary goes on a line of its own, after the bar's.
  if (progress && total > 0L) close(bar)
  r <- run(.Call(C_vh_screen_rows, screen))
  # An engine's refusal after missing values were dropped says so.
  noted <- !is.na(r$error) & dropped > 0L & !is.na(r$n)
  r$error[noted] <- sprintf("%s (%d missing value%s dropped)", r$error[noted], dropped[noted],
                            ifelse(dropped[noted] > 1L, "s", ""))
  out <- data.frame(sample = samples$names, n = r$n, lr = r$lr, p_value = r$p_value,
                    q_value = r$q_value, p_method = r$p_method, replicates = r$replicates,
                    n_modes = r$n_modes, mode1 = r$mode1, mode2 = r$mode2, antimode = r$antimode,
                    minor_proportion = r$minor_proportion, verdict = r$verdict, reason = r$reason,
                    error = r$error, dip = r$dip, dip_p_value = r$dip_p_value,
                    row.names = samples$names, stringsAsFactors = FALSE)
  if (opts$gof_B > 0) out$gof_p_value <- r$gof_p_value
  # By q-value (then p-value, then the input's order), the samples without
  # one last.
  if (order == "q") out <- out[base::order(out$q_value, out$p_value, seq_len(total)), , drop = FALSE]

  message(run(.Call(C_vh_screen_summary, screen)))
  out
}
