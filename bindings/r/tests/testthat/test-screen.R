# unimodality_screen(): the test on every sample of a table, with q-values;
# its rows against the command line's screen and against unimodality_test.

screen <- function(...) suppressMessages(unimodality_screen(..., progress = FALSE))

# Samples of one length, for the matrix form: names that need quoting in a
# CSV, one not in ASCII (its seed comes from its UTF-8 bytes), one of one mode.
set.seed(11)
equal_length <- rbind(
  uni = rnorm(40, 10),
  bi = c(rnorm(20), rnorm(20, 5)),
  "a, b" = c(rnorm(25), rnorm(15, 2.5)),
  "na\u00efve" = rexp(40),
  "q\"t" = rnorm(40) * 1e4)

test_that("a matrix, a data frame and a list give one table; sample order and threads change no row", {
  m <- equal_length
  ref <- screen(m, B = 49, seed = 7)
  expect_identical(names(ref), c("sample", "n", "lr", "p_value", "q_value", "p_method",
                                 "replicates", "n_modes", "mode1", "mode2", "antimode",
                                 "minor_proportion", "verdict", "error", "dip", "dip_p_value"))
  expect_true(is.double(ref$mode1) && is.double(ref$antimode) && is.double(ref$minor_proportion))
  expect_identical(ref$sample, rownames(m))
  expect_identical(ref$n, rep(40L, 5))
  df <- data.frame(t(m), check.names = FALSE)
  lst <- lapply(setNames(seq_len(nrow(m)), rownames(m)), function(i) m[i, ])
  expect_identical(screen(df, B = 49, seed = 7), ref)
  expect_identical(screen(lst, B = 49, seed = 7), ref)
  expect_identical(screen(m, B = 49, seed = 7, threads = 1), ref)

  perm <- c(4L, 2L, 5L, 1L, 3L)
  shuffled <- screen(m[perm, ], B = 49, seed = 7)
  back <- shuffled[match(ref$sample, shuffled$sample), ]
  expect_identical(back, ref)

  # Without names, the samples are "1", "2", ... in either form.
  unnamed <- screen(unname(m), B = 49, seed = 7)
  expect_identical(unnamed$sample, as.character(1:5))
  renamed <- m
  rownames(renamed) <- as.character(1:5)
  expect_identical(unnamed, screen(renamed, B = 49, seed = 7))
  expect_identical(screen(unname(lst), B = 49, seed = 7), unnamed)
})

test_that("a row is unimodality_test of the sample under its name", {
  x <- equal_length
  r <- screen(x, B = 49, seed = 7, gof_B = 9)
  expect_identical(names(r)[[17]], "gof_p_value")
  for (i in seq_len(nrow(x))) {
    t <- unimodality_test(x[i, ], B = 49, seed = 7, gof_B = 9, name = rownames(x)[[i]],
                          progress = FALSE)
    expect_identical(r$lr[[i]], t$statistic[["LR"]])
    expect_identical(r$p_value[[i]], t$p.value)
    expect_identical(r$gof_p_value[[i]], t$goodness_of_fit$p.value)
    expect_identical(c(r$dip[[i]], r$dip_p_value[[i]]), c(t$dip$statistic[["D"]], t$dip$p.value))
    expect_identical(r$n_modes[[i]], length(t$unrestricted$modes))
    expect_identical(c(r$mode1[[i]], r$mode2[[i]])[seq_len(r$n_modes[[i]])], t$unrestricted$modes)
    # The default, sequential bootstrap: the same p-value and how it came.
    a <- screen(x[i, , drop = FALSE], seed = 7)
    t <- unimodality_test(x[i, ], B = "auto", seed = 7, gof_B = 0, name = rownames(x)[[i]],
                          progress = FALSE)
    expect_identical(a$p_value[[1]], t$p.value)
    expect_identical(c(a$p_method[[1]], as.character(a$replicates[[1]])),
                     c(t$p_value_method, as.character(t$replicates_used)))
  }
  # The name, not the values, picks the replicates' streams.
  a <- unimodality_test(x["bi", ], B = 19, name = "a", gof_B = 0, progress = FALSE)
  b <- unimodality_test(x["bi", ], B = 19, name = "b", gof_B = 0, progress = FALSE)
  expect_false(identical(a$replicates, b$replicates))
  expect_identical(a$name, "a")
  expect_match(capture.output(print(summary(a))), "seed 1990 and the name 'a'", all = FALSE)
})

# The command line's screen of the samples in a long-form CSV, its fields as
# text; the R table made text the way varnholt-fit writes it.
cli_screen <- function(samples, args) {
  path <- tempfile(fileext = ".csv")
  on.exit(unlink(path))
  quote <- function(s) paste0("\"", gsub("\"", "\"\"", s, fixed = TRUE), "\"")
  lines <- c("sample,value", unlist(lapply(names(samples), function(nm) {
    v <- samples[[nm]]
    paste0(quote(nm), ",", ifelse(is.na(v), "NA", sprintf("%.17g", v)))
  })))
  writeLines(enc2utf8(lines), path, useBytes = TRUE)
  out <- system2(Sys.getenv("VARNHOLT_FIT"), c("--by", "sample", "--column", "value", args, path),
                 stdout = TRUE, stderr = FALSE)
  expect_null(attr(out, "status"))
  Encoding(out) <- "UTF-8"
  read.csv(text = out, colClasses = "character", na.strings = character(0), check.names = FALSE,
           encoding = "UTF-8")
}
as_text <- function(r) {
  num <- function(v) ifelse(is.na(v), "", varnholt:::.shortest(v))
  int <- function(v) ifelse(is.na(v), "", as.character(v))
  txt <- function(v) ifelse(is.na(v), "", v)
  out <- data.frame(sample = r$sample, n = int(r$n), lr = num(r$lr), p_value = num(r$p_value),
                    q_value = num(r$q_value), p_method = txt(r$p_method),
                    replicates = int(r$replicates), n_modes = int(r$n_modes),
                    mode1 = num(r$mode1), mode2 = num(r$mode2), antimode = num(r$antimode),
                    minor_proportion = num(r$minor_proportion),
                    verdict = txt(r$verdict), error = txt(r$error), dip = num(r$dip),
                    dip_p_value = num(r$dip_p_value), stringsAsFactors = FALSE)
  if (!is.null(r$gof_p_value)) out$gof_p_value <- num(r$gof_p_value)
  out
}

test_that("the rows are varnholt-fit's screen of the same samples, bit for bit", {
  skip_if(!nzchar(Sys.getenv("VARNHOLT_FIT")), "VARNHOLT_FIT (the varnholt-fit to compare with) is not set")
  set.seed(5)
  samples <- c(lapply(seq_len(nrow(equal_length)), function(i) equal_length[i, ]),
               list(short = c(rnorm(30), rnorm(12, 4)), small = c(1, 2), constant = rep(3, 8),
                    missing = c(rnorm(20), NA, rnorm(5))))
  names(samples)[seq_len(nrow(equal_length))] <- rownames(equal_length)
  runs <- list(
    list(r = list(B = 49, seed = 7, gof_B = 9), cli = c("--bootstrap", "49", "--seed", "7",
                                                        "--gof-bootstrap", "9")),
    # A seed above 2^32 reaches the engine whole; two sigmas, a penalty.
    list(r = list(B = 29, seed = 2^40 + 3, model = "unequal", penalty = 0.5),
         cli = c("--bootstrap", "29", "--seed", "1099511627779", "--model", "unequal",
                 "--penalty", "0.5")),
    # The default: the sequential bootstrap.
    list(r = list(seed = 7), cli = c("--seed", "7")))
  for (run in runs) {
    mine <- as_text(do.call(screen, c(list(samples), run$r)))
    theirs <- cli_screen(samples, run$cli)
    expect_identical(names(mine), names(theirs))
    # The reader's message for the missing value is the command line's own.
    reader <- mine$sample == "missing"
    expect_true(nzchar(theirs$error[reader]) && nzchar(mine$error[reader]))
    theirs$error[reader] <- mine$error[reader]
    expect_identical(mine, theirs)
  }
})

test_that("a bad sample gets a row with its error and the screen goes on", {
  set.seed(3)
  # values, when (NA: with or without na.rm; FALSE: only without, TRUE: only
  # with), n, error
  cases <- list(
    small = list(c(1, 2, 3), NA, 3L, "^only 3 values; fitting a two-component mixture needs at least 5$"),
    constant = list(rep(2, 6), NA, 6L, "^all values are equal"),
    empty = list(numeric(0), NA, 0L, "^no values"),
    nan = list(c(1:9, NaN), NA, NA, "^value 10 is NaN: every value must be a finite number$"),
    inf = list(c(1:4, -Inf, 6:9), NA, NA, "^value 5 is -Inf"),
    na = list(c(1, NA, 3:9, NA), FALSE, NA,
              "^2 missing values \\(NA\\), the first value 2; drop them with na.rm = TRUE$"),
    na_dropped = list(c(1, NA, 3:5), TRUE, 4L, "^only 4 values; .* \\(1 missing value dropped\\)$"),
    text = list(letters, NA, NA, "^not numeric values but character$"),
    factor = list(factor(1:9), NA, NA, "^not numeric values but factor$"),
    wide = list(matrix(1:20, 10), NA, NA, "^a matrix/array with dimensions 10 x 2, not a vector$"))
  good <- list(bi = c(rnorm(30), rnorm(30, 8)), uni = rnorm(50))
  for (na.rm in c(FALSE, TRUE)) {
    which <- names(cases)[vapply(cases, function(k) is.na(k[[2]]) || k[[2]] == na.rm, logical(1))]
    x <- c(good[1], lapply(cases[which], `[[`, 1), good[2])
    # B = 99: p = 0.01 for bi, q = 2 p = 0.02.
    expect_message(r <- unimodality_screen(x, B = 99, na.rm = na.rm, progress = FALSE),
                   sprintf("^%d samples: 2 tested, %d refused, 1 at q <= 0.05\n$", length(x),
                           length(which)))
    expect_identical(r$sample, names(x))
    bad <- r[match(which, r$sample), ]
  for (k in seq_along(which)) {
      expect_identical(bad$n[[k]], as.integer(cases[[which[[k]]]][[3]]), label = which[[k]])
      expect_match(bad$error[[k]], cases[[which[[k]]]][[4]], label = which[[k]])
    }
    expect_true(all(is.na(bad$lr) & is.na(bad$p_value) & is.na(bad$q_value) & is.na(bad$n_modes) &
                    is.na(bad$mode1) & is.na(bad$verdict) & is.na(bad$p_method)))
    expect_identical(r$verdict[r$sample == "bi"], "two modes")
    expect_identical(is.na(r$error), r$sample %in% names(good))
  }
})

test_that("verdicts: no evidence at LR = 0, no p-value with B = 0", {
  x <- list(one = qnorm(ppoints(60)), bi = c(qnorm(ppoints(30)), qnorm(ppoints(30)) + 8))
  r <- screen(x, B = 99)
  expect_identical(r$lr[[1]], 0)
  expect_identical(r$p_value[[1]], 1)
  expect_identical(r$n_modes, c(1L, 2L))
  expect_identical(r$verdict, c("no evidence", "two modes"))
  # p = 1 / (B + 1) for the two-mode sample: no replicate reaches its LR;
  # q = 2 p.
  expect_identical(r$p_value[[2]], 1 / 100)
  expect_equal(r$q_value, c(1, 0.02), tolerance = 1e-15)
  expect_message(r0 <- unimodality_screen(x, B = 0, progress = FALSE),
                 "^2 samples: 0 tested, 0 refused, 0 at q <= 0.05, 2 not tested \\(B = 0\\)\n$")
  expect_identical(r0$verdict, c("no evidence", "no p-value"))
  expect_true(all(is.na(r0$q_value)))
  expect_identical(r0$lr, r$lr)
})

test_that("q-values are Benjamini-Hochberg's over the samples tested", {
  bh <- function(p) varnholt:::.bh(p, NULL)
  # By hand: m = 4 tested; sorted 0.01, 0.03, 0.04, 0.2 give m p / rank
  # 0.04, 0.06, 0.0533, 0.2, and the running minimum from the top.
  expect_equal(bh(c(0.01, 0.04, 0.03, 0.2, NA)), c(0.04, 0.16 / 3, 0.16 / 3, 0.2, NA),
               tolerance = 1e-15)
  # Ties, and m p / rank above 1 brought down by the minimum: 1.5, 1.35, 0.9.
  expect_equal(bh(c(0.9, 0.5, 0.9)), c(0.9, 0.9, 0.9), tolerance = 1e-15)
  expect_equal(bh(c(0.6, 1)), c(1, 1), tolerance = 1e-15)
  expect_identical(bh(c(NA_real_, NA_real_)), c(NA_real_, NA_real_))
  expect_identical(bh(numeric(0)), numeric(0))

  # A screen's q-values are stats::p.adjust's to rounding: the engine divides
  # m p by the rank where p.adjust multiplies p by m / rank, so they may part
  # in the last bit; the engine's are the command line's.
  set.seed(8)
  x <- c(lapply(1:8, function(k) c(rnorm(30), rnorm(30, k / 2))), list(rep(1, 9)))
  r <- screen(x, B = 19)
  tested <- !is.na(r$p_value)
  expect_identical(sum(tested), 8L)
  expect_equal(r$q_value[tested], p.adjust(r$p_value[tested], "BH"), tolerance = 1e-15)
  expect_true(is.na(r$q_value[[9]]))
})

test_that("a features-by-samples expression matrix: the bimodal features are found", {
  # 60 probes on 40 arrays (log2 expression), two tissues of 20 arrays each;
  # probes 1 to 6 differ between the tissues by 8 standard deviations.
  set.seed(20)
  arrays <- sprintf("GSM%d.CEL", 71018 + 1:40)
  probes <- sprintf("%d_at", 1000 + 1:60)
  level <- runif(60, 4, 12)
  spread <- runif(60, 0.2, 0.6)
  e <- matrix(rnorm(60 * 40, level, spread), 60, 40, dimnames = list(probes, arrays))
  e[1:6, 21:40] <- e[1:6, 21:40] + 8 * spread[1:6]
  # B = 399: p = 1/400 for the six; at rank 6 of 60, q = 60 p / 6 = 0.025.
  r <- screen(e, B = 399)
  expect_identical(r$sample, probes)
  expect_identical(r$n, rep(40L, 60))
  expect_identical(r$verdict[1:6], rep("two modes", 6))
  expect_identical(r$p_value[1:6], rep(1 / 400, 6))
  expect_true(all(r$q_value[1:6] <= 0.025 + 1e-15))
  # Their modes lie at the two tissues' levels.
  modes <- cbind(r$mode1[1:6], r$mode2[1:6])
  expect_true(all(modes[, 1] < r$antimode[1:6] & r$antimode[1:6] < modes[, 2]))
  # Half the arrays in each tissue: the smaller peak holds about half.
  expect_true(all(abs(r$minor_proportion[1:6] - 0.5) < 0.1))
  expect_true(all(abs(modes[, 1] - level[1:6]) < spread[1:6]))
  expect_true(all(abs(modes[, 2] - level[1:6] - 8 * spread[1:6]) < spread[1:6]))
  # The false discovery rate is 5%: at most a few of the 54 others called.
  expect_lte(sum(r$verdict[7:60] == "two modes"), 3)
})

test_that("the input and the options are refused with varnholt_error", {
  ok <- list(a = rnorm(20), b = rnorm(20))
  cases <- list(
    list(list(1:10), "not integer; test one sample with unimodality_test\\(\\)"),
    list(list(matrix(letters, 2)), "^x is a character matrix"),
    list(list(array(1, c(2, 2, 2))), "^x must be a numeric matrix"),
    list(list(rbind(a = 1:9, a = 2:10)), "two samples named 'a' \\(rows 1 and 2\\)"),
    list(list(list(a = 1:9, 2:10)), "^element 2 of x has no name"),
    list(list(ok, B = -1), "B = -1"),
    list(list(ok, B = 1.5), "^B must be NULL, \"auto\" or a whole number"),
    list(list(ok, B = "many"), "^B must be NULL, \"auto\" or a whole number"),
    list(list(ok, B = 99, B.max = 999), "not of a fixed B"),
    list(list(ok, seed = 2^53), "^seed must be NULL or a whole number from 0 to 2\\^53 - 1"),
    list(list(ok, threads = 0), "^threads must be NULL"),
    list(list(ok, penalty = c(1, 2)), "^penalty must be NULL or a positive number, not of length 2"),
    list(list(ok, model = NA), "^model must be NULL or one string"),
    list(list(ok, na.rm = NA), "^na.rm must be TRUE or FALSE"),
    # The engine's options are checked even when no sample is analysed.
    list(list(list(a = 1:2), model = "bogus"), "unknown model 'bogus'"),
    list(list(list(a = 1:2), penalty = -1), "penalty"))
  for (k in cases) {
    expect_error(do.call(unimodality_screen, c(k[[1]], progress = FALSE)), k[[2]],
                 class = "varnholt_error")
  }
  # Nothing to screen: an empty table of the same columns.
  expect_message(r <- unimodality_screen(matrix(0, 0, 5), progress = FALSE),
                 "^0 samples: 0 tested, 0 refused, 0 at q <= 0.05\n$")
  expect_identical(dim(r), c(0L, 16L))
})

test_that("the progress bar runs over the samples and changes nothing", {
  x <- equal_length[1:3, ]
  out <- capture.output(r <- suppressMessages(unimodality_screen(x, B = 19, progress = TRUE)))
  expect_match(paste(out, collapse = ""), "100%", fixed = TRUE)
  expect_identical(r, screen(x, B = 19))
})

test_that("numbers are written as varnholt-fit writes them, the shortest that reads back", {
  # std::to_chars: shortest digits, fixed or scientific, whichever is shorter.
  cases <- c("10.123008316125343" = 10.123008316125343, "1200" = 1200, "1e+22" = 1e22,
             "0.1" = 0.1, "0.30000000000000004" = 0.1 + 0.2, "1e-05" = 1e-5, "-2.5" = -2.5,
             "0" = 0, "-0" = -0, "5e-324" = 5e-324, "1152921504606846976" = 2^60,
             "1.7976931348623157e+308" = .Machine$double.xmax, "123456" = 123456,
             "1e+05" = 1e5, "0.001" = 0.001, "-948.7970874182856" = -948.7970874182856,
             # A power of two whose shortest decimal lies above the rounded one.
             "7.120236347223045e-307" = 2^-1017)
  expect_identical(varnholt:::.shortest(cases), names(cases))
  expect_identical(varnholt:::.shortest(c(NA, NaN, Inf)), rep(NA_character_, 3))
})

test_that("an interrupt stops the screen within a second and leaves R running", {
  cases <- list(
    # Many small samples: in their replicates.
    replicates = c("set.seed(1); x <- matrix(rnorm(400 * 60), 400)",
                   "unimodality_screen(x, B = 1e4, threads = 2, progress = FALSE)"),
    # Four samples of 200,000 values: in their data fits.
    "data fits" = c("set.seed(1); x <- matrix(rnorm(4 * 2e5), 4)",
                    "unimodality_screen(x, threads = 2, progress = FALSE)"))
  expect_interrupts_leave_r_running(
    cases, "nrow(unimodality_screen(x[1:2, 1:60], B = 9, progress = FALSE))", "after 2")
})
