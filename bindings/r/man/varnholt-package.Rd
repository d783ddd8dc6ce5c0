\name{varnholt-package}
\alias{varnholt-package}
\docType{package}
\title{Likelihood-ratio test of one mode against two in normal mixtures}
\description{
  \code{\link{unimodality_test}} tests whether a univariate sample has one
  mode or two: the likelihood ratio of two-component normal mixtures with a
  common standard deviation, unrestricted against restricted to one mode,
  with a parametric bootstrap. It is run by the analysis engine
  \file{libvarnholt-fit}, which the package's compiled code opens at run time
  (\code{\link{varnholt_engine}}); the result prints like any test of R and
  has \code{summary}, \code{plot}, \code{coef} and \code{logLik} methods.

  The functions of the \samp{varnholt} shared module, called through
  \code{\link{.C}}: log-likelihoods of a univariate sample under the mixture
  \eqn{p N(\mu_1, \sigma_1^2) + (1 - p) N(\mu_2, \sigma_2^2)}
  (\code{\link{loglik_unres_equal}} and its relatives), the interval of mixing
  proportions with two modes (\code{\link{p_bounds}}), the quantities of the
  mode analysis for unequal standard deviations (\code{\link{mode_cubic}},
  \code{\link{mu0}}), a variance penalty (\code{\link{sigma_penalty}}) and the
  balance of a proportion (\code{\link{balance}}).

  The module is loaded on first use, or explicitly by
  \code{\link{varnholt_load}}. Every argument is checked in R before it reaches
  the module; \code{NA}, \code{NaN} and infinite values are passed on and give
  what the module documents for them.
}
\seealso{\code{\link{unimodality_test}}, \code{\link{varnholt_load}}}
\keyword{package}
