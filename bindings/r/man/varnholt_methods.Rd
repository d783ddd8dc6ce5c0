\name{confint.varnholt_test}
\alias{confint.varnholt_test}
\alias{print.varnholt_confint}
\alias{nobs.varnholt_test}
\alias{as.data.frame.varnholt_test}
\alias{tidy.varnholt_test}
\alias{glance.varnholt_test}
\alias{augment.varnholt_test}
\title{Intervals for the modes, and the generics of a test}
\description{
  \code{confint} gives intervals for the unrestricted fit's first mode,
  second mode and antimode from a parametric bootstrap of that fit, run by
  the engine (\code{vhf_mode_intervals}). \code{nobs}, \code{as.data.frame}
  and broom's \code{tidy}, \code{glance} and \code{augment} (registered
  whenever the generics package is loaded; broom need not be installed)
  present the test.
}
\usage{
\method{confint}{varnholt_test}(object, parm, level = 0.95, B = 199, threads = NULL,
        progress = interactive(), \dots)
\method{print}{varnholt_confint}(x, digits = getOption("digits"), \dots)
\method{nobs}{varnholt_test}(object, \dots)
\method{as.data.frame}{varnholt_test}(x, row.names = NULL, optional = FALSE, \dots)
\method{tidy}{varnholt_test}(x, conf.int = FALSE, conf.level = 0.95, \dots)
\method{glance}{varnholt_test}(x, \dots)
\method{augment}{varnholt_test}(x, \dots)
}
\arguments{
  \item{object, x}{a result of \code{\link{unimodality_test}} (for
    \code{print}, of \code{confint}).}
  \item{parm}{the rows: some of \code{"first mode"}, \code{"second mode"},
    \code{"antimode"}, or their numbers; all three when missing.}
  \item{level, conf.level}{the confidence level, between 0 and 1.}
  \item{B}{the bootstrap's replicates, from 1 to \eqn{10^7}.}
  \item{threads}{\code{NULL} for every usable core, or a number of threads;
    the intervals do not depend on it.}
  \item{progress}{\code{TRUE} to draw a bar for a stage that runs a second.}
  \item{digits}{significant digits printed.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{conf.int}{\code{TRUE} to add \code{conf.low} and \code{conf.high}
    from \code{confint} (further arguments go to it).}
  \item{\dots}{for \code{tidy}, passed to \code{confint}; otherwise unused.}
}
\details{
  \code{confint} fits the test's sample again with its model, penalty and
  seed (the same fit, to the bit), then draws \code{B} samples of \eqn{n}
  from the unrestricted fit, refits each in the unrestricted family starting
  from the fit, and locates the refit's modes. The limits are the
  \eqn{(1 - level)/2} and \eqn{(1 + level)/2} quantiles (type 7 of
  \code{\link{quantile}}) of the replicates whose refit has as many modes as
  the fit. They describe how far the fitted mixture's modes move from
  sample to sample under that fit; they do not test the number of modes,
  which is \code{unimodality_test}'s work, and on data that no two-normal
  mixture describes they are intervals for the fit's modes, not for the
  density's. The percentile intervals cover a small component's mode less
  often than \code{level} (see the package's docs).
}
\value{
  \code{confint}: a matrix of class \code{"varnholt_confint"}, one row per
  quantity and columns of the lower and upper limits (\code{"2.5 \%"},
  \code{"97.5 \%"}; \code{NA} where no replicate has the quantity), with
  attributes \code{level}, \code{method}, \code{B}, \code{two_modes} (the
  share of replicates whose refit has two modes), \code{replicates}
  (a \code{B} x 3 matrix of each replicate's modes and antimode) and the
  test's \code{verdict}; its print says, where the verdict is not
  \code{"two modes"}, that the second mode's interval is no evidence of one.

  \code{nobs}: the number of values tested. \code{as.data.frame}: one row
  with the screen table's columns \code{sample}, \code{n}, \code{lr},
  \code{p_value}, \code{p_method}, \code{replicates}, \code{n_modes},
  \code{mode1}, \code{mode2}, \code{antimode}, \code{verdict} and the
  \code{model}. \code{tidy}: one row per estimate (\code{term}: first mode,
  second mode, antimode, p; \code{estimate}). \code{glance}: the test in one
  row (\code{statistic}, \code{p.value}, \code{parameter}, \code{p.method},
  \code{verdict}, \code{n.modes}, \code{logLik}, \code{nobs}, \code{model},
  \code{method}, \code{alternative}). \code{augment}: the sample (\code{x})
  with the unrestricted fit's density at each value (\code{.density}) and
  the mode on whose side of the antimode it lies (\code{.mode}, 1 or 2).
  Tibbles where the tibble package is installed.
}
\seealso{\code{\link{unimodality_test}}}
\examples{
if (varnholt_available(engine = TRUE)) {
  r <- unimodality_test(faithful$eruptions, B = 99, threads = 2)
  nobs(r)
  confint(r, B = 99, threads = 2)
  as.data.frame(r)
}
}
\keyword{htest}
