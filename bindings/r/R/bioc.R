# Bioconductor's containers as screens take them: an ExpressionSet (its
# exprs) and a SummarizedExperiment (one assay, by name or number, the first
# by default), features in rows, as a numeric matrix with the feature names
# as row names. Neither package is needed unless such an object is given.

.is_expression_set <- function(x) isS4(x) && methods::is(x, "ExpressionSet")
.is_summarized_experiment <- function(x) isS4(x) && methods::is(x, "SummarizedExperiment")

# x as a screen reads it: the matrix of a Bioconductor container, else x.
# assay is given for a SummarizedExperiment only.
.bioc_matrix <- function(x, assay, call) {
  if (.is_summarized_experiment(x)) {
    if (!requireNamespace("SummarizedExperiment", quietly = TRUE)) {
      varnholt_error("x is a SummarizedExperiment, but the package SummarizedExperiment is not installed", call)
    }
    have <- SummarizedExperiment::assayNames(x)
    count <- length(SummarizedExperiment::assays(x))
    if (count == 0L) varnholt_error("x is a SummarizedExperiment without assays", call)
    if (is.null(assay)) assay <- 1L
    ok <- (is.character(assay) && length(assay) == 1L && !is.na(assay) && assay %in% have) ||
      (is.numeric(assay) && length(assay) == 1L && !is.na(assay) && assay == trunc(assay) &&
         assay >= 1 && assay <= count)
    if (!ok) {
      varnholt_error(sprintf("assay must name one of the assays of x (%s) or be a number from 1 to %d",
                             if (length(have)) paste(sprintf("\"%s\"", have), collapse = ", ")
                             else "none is named", count), call)
    }
    m <- SummarizedExperiment::assay(x, assay, withDimnames = TRUE)
    if (!is.matrix(m)) m <- as.matrix(m)
    return(m)
  }
  if (!is.null(assay)) {
    varnholt_error(sprintf("assay is for a SummarizedExperiment; x is %s", .describe(x)), call)
  }
  if (.is_expression_set(x)) {
    if (!requireNamespace("Biobase", quietly = TRUE)) {
      varnholt_error("x is an ExpressionSet, but the package Biobase is not installed", call)
    }
    return(Biobase::exprs(x))
  }
  x
}
