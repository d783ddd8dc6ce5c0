\name{unimodality_screen}
\alias{unimodality_screen}
\title{Screen many samples for two modes}
\description{
  Runs the test of one mode against two (\code{\link{unimodality_test}}) on
  every sample of a table and returns one row per sample, with
  Benjamini-Hochberg q-values over the samples tested. The rows are those of
  the command line's screen (\command{varnholt-fit --by}/\command{--columns})
  of the same samples, names and seed, to the last bit.
}
\usage{
unimodality_screen(x, B = NULL, seed = NULL, threads = NULL, model = NULL,
                   penalty = NULL, na.rm = FALSE, gof_B = 0,
                   progress = interactive(), B.max = NULL, by = NULL,
                   assay = NULL, order = c("input", "q"))
}
\arguments{
  \item{x}{the samples: a numeric matrix with one sample a row (the
    features-by-samples layout of expression data: each feature's values
    across the arrays are one sample), named by its row names, else
    \code{"1"}, \code{"2"}, \dots; a data frame with one sample a column
    (its variables, as in the command line's wide form), named by the
    column names; or a list of numeric vectors, named by its names, else
    \code{"1"}, \code{"2"}, \dots; an \code{ExpressionSet} (Biobase; its
    \code{exprs}) or a \code{SummarizedExperiment} (one assay, see
    \code{assay}), one feature a row, named by the feature names. The names
    must differ, and a named list must name every element. The result's row
    names are the samples' names.}
  \item{by}{which margin holds one sample: \code{NULL} (a matrix's and a
    Bioconductor container's rows, a data frame's columns), \code{"row"} or
    \code{"column"} (for a matrix, a data frame of numeric columns, an
    \code{ExpressionSet} or a \code{SummarizedExperiment}). A matrix is
    never read the other way by its shape.}
  \item{assay}{for a \code{SummarizedExperiment}: the assay screened, by name
    or number; \code{NULL} for the first.}
  \item{order}{\code{"input"} (the samples' order) or \code{"q"}: by q-value,
    then p-value, then the input's order, the samples without a q-value
    last.}
  \item{B}{\code{NULL} (the default): the engine's default for a screen,
    \code{"auto"}; \code{"auto"}: the sequential bootstrap, each
    sample's replicates stopped once 10 reach its LR, at most \code{B.max},
    with a tail of the largest replicates for p-values below what the cap
    allows (exponential with a fixed mean excess, or a generalized Pareto
    tail where the replicates' tail is heavier); or a fixed number of replicates, from
    0 (no test) to \eqn{10^7}.}
  \item{B.max}{with \code{B = "auto"} or \code{NULL}: the most replicates of a sample,
    \code{NULL} for the engine's default (1999).}
  \item{seed}{the screen's seed, \code{NULL} for the engine's default (1990)
    or a whole number from 0 to \eqn{2^{53} - 1}{2^53 - 1}. Each sample's replicates are seeded from it
    and the sample's name (see Details).}
  \item{threads}{\code{NULL} for every usable core, or the threads of the
    screen. The results do not depend on it.}
  \item{model}{\code{NULL} (the engine's default, \code{"unequal"}),
    \code{"unequal"} (two standard deviations, penalised) or \code{"equal"}
    (a common one).}
  \item{penalty}{\code{NULL} for the default weight of the variance penalty,
    or a positive number.}
  \item{na.rm}{\code{TRUE} to drop each sample's \code{NA}; without it a
    sample holding one gets an error row. \code{NaN} and infinite values give
    an error row either way.}
  \item{gof_B}{replicates of the goodness-of-fit check of each unrestricted
    fit, from 0 (none, the default: the check refits every replicate and
    would dominate a large screen) to \eqn{10^7}. With \code{gof_B > 0} a
    column \code{gof_p_value} is added.}
  \item{progress}{\code{TRUE} to draw a \code{\link{txtProgressBar}} over the
    samples (the default in an interactive session). The engine's summary
    line follows, as a message, on a line of its own.}
}
\details{
  Sample \eqn{i} is analysed as \code{unimodality_test(x_i, B, seed, name =
  name_i)} would analyse it: its replicates are seeded by the engine's
  \code{vhf_sample_seed} of \code{seed} and the name's bytes in UTF-8, a
  64-bit seed made and set in the compiled code. So a row does not depend on
  the other samples, their order, the thread count or the machine, and
  \code{unimodality_test(values, B = B, seed = seed, name = name)} reruns one
  row with all its fits. The engine analyses the values in ascending order,
  so a row does not depend on their order either.

  A sample that cannot be analysed does not stop the screen: a non-numeric
  one, one with an \code{NA} (without \code{na.rm}), \code{NaN} or an
  infinite value, fewer than 5 values or all equal gets a row with
  \code{error} filled and \code{NA} results. Any other failure (the engine
  or module cannot be loaded, a bad option) is an error of class
  \code{varnholt_error}; the options are checked before any sample is run.
  At the end the engine's one-line summary is given with
  \code{\link{message}}: \code{N samples: T tested, R refused, K at q <= 0.05}.

  The engine runs the screen on its own threads (those of \code{threads}),
  several samples at once, as the command line's screen does. An interrupt
  (Ctrl-C) is taken between two looks at the progress (a quarter of a
  second apart); it stops the screen's analyses at their next chunk of
  replicates, the rows are then lost, and R goes on.
}
\value{
  A data frame with one row per sample, in input order, and the columns
  \item{sample}{the name.}
  \item{n}{the values analysed (after dropped \code{NA}); \code{NA} when the
    sample was refused before it reached the engine.}
  \item{lr, p_value}{the likelihood ratio and its bootstrap p-value
    (\code{NA} with \code{B = 0}); when \eqn{LR = 0} the p-value is 1 without
    replicates.}
  \item{p_method, replicates}{how the p-value was obtained
    (\code{"sequential"}, \code{"exp_tail"}, \code{"tail"}, \code{"bound"} (p is below
    \code{p_value}: \eqn{10^{-12}}{1e-12} beyond an exponential tail, 1 / (20 (B.max + 1))
    beyond a generalized Pareto one), \code{"bootstrap"} for a fixed B,
    \code{"lr_zero"}, \code{"none"}) and the replicates it rests on.}
  \item{q_value}{the Benjamini-Hochberg adjusted p-value over the samples
    with a p-value, computed by the engine as the command line computes it
    (it may differ from \code{p.adjust(p, "BH")} in the last bit).}
  \item{n_modes, mode1, mode2, antimode}{the number of modes of the
    unrestricted fit, its modes (ascending; \code{mode2} \code{NA} with one)
    and the antimode between them, as numbers.}
  \item{minor_proportion}{the fitted mass on the side of the antimode of the
    smaller peak: the share of the second population; \code{NA} with one
    mode.}
  \item{verdict}{the single test's rule with \code{q_value} for the
    p-value: \code{"two modes"}, \code{"fragile"}, \code{"no evidence"} or
    \code{"no p-value"}; \code{NA} on an error row.}
  \item{reason}{why, the engine's name of the condition that decided
    (\code{"sturdy"}, \code{"few_observations"}, \code{"past_ends"},
    \code{"not_significant"}, ...: the package's \code{docs/verdict.md});
    \code{NA} on an error row.}
  \item{error}{why the sample was not analysed; \code{NA} otherwise.}
  \item{dip, dip_p_value}{Hartigan's dip of the sample and its p-value under
    the uniform (the engine's table; at least 1e-4, there a bound): a second
    opinion beside the verdict; \code{NA} on an error row.}
  \item{gof_p_value}{with \code{gof_B > 0}: the goodness-of-fit p-value of
    the unrestricted fit.}
}
\seealso{\code{\link{unimodality_test}} for one sample and all its fits.}
\examples{
if (varnholt_available(engine = TRUE)) {
  set.seed(1)
  # 6 features (rows) measured on 30 arrays; two have two groups of arrays.
  x <- matrix(rnorm(6 * 30), 6, dimnames = list(paste0("gene", 1:6), NULL))
  x[1:2, 16:30] <- x[1:2, 16:30] + 6
  r <- unimodality_screen(x, B = 199, threads = 2)
  print(r)
  # The modes of the samples with two, and the share of the smaller peak.
  print(r[r$verdict \%in\% "two modes", c("sample", "mode1", "mode2", "antimode",
                                          "minor_proportion")])
  # One row again, with its fits: the same LR, p-value and modes.
  t1 <- unimodality_test(x["gene1", ], B = 199, seed = 1990, name = "gene1")
  print(t1)
  stopifnot(identical(t1$unrestricted$modes, c(r$mode1[1], r$mode2[1])),
            identical(t1$p.value, r$p_value[1]))
}
}
\keyword{htest}
