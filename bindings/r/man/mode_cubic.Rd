\name{mode_cubic}
\alias{mode_cubic}
\alias{mu0}
\title{Mode quantities for unequal standard deviations}
\description{
  For the standardised mixture of \eqn{N(0, 1)} and \eqn{N(b, a^2)}:
  \code{mode_cubic} evaluates the cubic
  \eqn{(a^2 - 1)x^3 - (a^2 - 2)bx^2 - b^2x + a^2b} (\code{pol_func}), whose
  roots in \eqn{(0, b)} decide the modes; \code{mu0} gives the separation
  \eqn{\mu_0(r)} of the means at or below which the mixture with
  standard-deviation ratio \eqn{r} is unimodal for every proportion
  (\code{calc_mu0_func}).
}
\usage{
mode_cubic(x, b, a)
mu0(r)
}
\arguments{
  \item{x}{evaluation points.}
  \item{b}{the mean of the second component.}
  \item{a, r}{the ratio of the standard deviations.}
}
\details{
  \code{x}, \code{b} and \code{a} are recycled to a common length (an error
  when a length does not divide it). \code{mu0(1)} is 2; for \eqn{r > 2000}
  the result is 2.598449; a result that is not a number (for \eqn{r = 0} or
  \code{NA}) is 0.
}
\value{A numeric vector.}
\examples{
if (varnholt_available()) {
  mode_cubic(seq(0, 3, by = 0.5), b = 3, a = 1.5)
  mu0(c(0.5, 1, 2))
}
}
