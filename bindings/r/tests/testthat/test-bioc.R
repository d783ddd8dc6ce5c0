# Screens of Bioconductor's containers and of matrices read by row or by
# column: one table whatever holds the samples, the feature names as row
# names, ordered by q on request, and the summary on a line of its own.

screen <- function(...) suppressMessages(unimodality_screen(..., progress = FALSE))

set.seed(3)
features <- rbind(uni = rnorm(40), bi = c(rnorm(20), rnorm(20, 6)), skew = rexp(40),
                  bi2 = c(rnorm(15), rnorm(25, 5)))
colnames(features) <- sprintf("array%02d", 1:40)

test_that("matrices by row or by column, data frames by row: one table, names as row names", {
  ref <- screen(features, B = 19, seed = 3)
  expect_identical(rownames(ref), rownames(features))
  expect_identical(ref$sample, rownames(features))
  expect_identical(screen(t(features), by = "column", B = 19, seed = 3), ref)
  expect_identical(screen(features, by = "row", B = 19, seed = 3), ref)
  expect_identical(screen(as.data.frame(features), by = "row", B = 19, seed = 3), ref)
  expect_identical(screen(as.data.frame(t(features)), B = 19, seed = 3), ref)
  expect_identical(screen(as.data.frame(t(features)), by = "column", B = 19, seed = 3), ref)
  # No features: an empty table.
  expect_identical(nrow(screen(features[0, , drop = FALSE], B = 19)), 0L)
  # The other reading of the same matrix is another screen: its samples are
  # the columns.
  cols <- screen(features, by = "column", B = 19, seed = 3)
  expect_identical(cols$sample, colnames(features))
  expect_identical(cols$n, rep(4L, 40))

  err <- tryCatch(screen(list(a = 1:9), by = "row"), error = identity)
  expect_s3_class(err, "varnholt_error")
  expect_match(conditionMessage(err), "by is for a matrix, a data frame or a Bioconductor container")
  expect_error(screen(features, by = "diagonal"), "by must be NULL, \"row\" or \"column\"",
               class = "varnholt_error")
  expect_error(screen(data.frame(a = rnorm(9), b = letters[1:9]), by = "row"),
               "column 'b' is character", class = "varnholt_error")
})

test_that("order = \"q\" sorts by q-value, the samples without one last", {
  x <- rbind(features, short = c(1:3, rep(NA, 37)))
  ref <- screen(x, B = 19, seed = 3, na.rm = TRUE)
  by_q <- screen(x, B = 19, seed = 3, na.rm = TRUE, order = "q")
  expect_identical(by_q, ref[order(ref$q_value, ref$p_value, seq_len(nrow(ref))), ])
  expect_false(is.unsorted(by_q$q_value, na.rm = TRUE))
  expect_identical(rownames(by_q)[[nrow(by_q)]], "short")
  expect_error(screen(x, order = "p"), "order must be \"input\" or \"q\"", class = "varnholt_error")
})

test_that("an ExpressionSet and a SummarizedExperiment are screened feature by feature", {
  skip_if_not_installed("Biobase")
  ref <- screen(features, B = 19, seed = 3)
  es <- Biobase::ExpressionSet(assayData = features)
  expect_identical(screen(es, B = 19, seed = 3), ref)
  expect_identical(screen(es, by = "column", B = 19, seed = 3),
                   screen(features, by = "column", B = 19, seed = 3))
  expect_error(screen(es, assay = 1), "assay is for a SummarizedExperiment; x is ExpressionSet",
               class = "varnholt_error")

  skip_if_not_installed("SummarizedExperiment")
  other <- features * 2 + 1
  se <- SummarizedExperiment::SummarizedExperiment(assays = list(counts = features, scaled = other))
  expect_identical(screen(se, B = 19, seed = 3), ref)
  expect_identical(screen(se, assay = "counts", B = 19, seed = 3), ref)
  expect_identical(screen(se, assay = "scaled", B = 19, seed = 3), screen(other, B = 19, seed = 3))
  expect_identical(screen(se, assay = 2, B = 19, seed = 3), screen(other, B = 19, seed = 3))
  for (bad in list("logcounts", 3, c("counts", "scaled"), NA)) {
    err <- tryCatch(screen(se, assay = bad), error = identity)
    expect_s3_class(err, "varnholt_error")
    expect_match(conditionMessage(err),
                 "assay must name one of the assays of x \\(\"counts\", \"scaled\"\\) or be a number from 1 to 2")
  }
})

test_that("the summary comes on its own line after the progress bar", {
  expr <- paste("library(varnholt); m <- rbind(a = rnorm(50), b = c(rnorm(25), rnorm(25, 5)));",
                "invisible(unimodality_screen(m, B = 19, progress = TRUE))")
  r <- rscript(expr, c(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep),
                       VARNHOLT_LIB = varnholt_module()$path))
  expect_identical(r$status, 0L)
  expect_match(r$output, "\\| 100%\n2 samples: 2 tested")
})
