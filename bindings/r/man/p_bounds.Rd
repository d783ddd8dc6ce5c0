\name{p_bounds}
\alias{p_bounds}
\title{Mixing proportions with two modes}
\description{
  For a common-sigma mixture with half-separation
  \eqn{d = |\mu_1 - \mu_2| / (2\sigma)}, the interval of mixing proportions
  for which it has two modes (\code{p_grenzen_equal_sigmas}).
}
\usage{p_bounds(d)}
\arguments{\item{d}{a numeric vector of half-separations.}}
\details{
  For \eqn{d \le 1} both bounds are 0.5 (one mode for every \eqn{p}). For
  \eqn{d > 1}, with \eqn{A = (d - \sqrt{d^2 - 1})^2 e^{2d\sqrt{d^2 - 1}}},
  \code{lower} is \eqn{1/(A + 1)} and \code{upper} \eqn{A/(A + 1)}; where the
  exponential overflows they are 0 and 1. \code{NA} and \code{NaN} give
  \code{NaN}.
}
\value{A list of two numeric vectors as long as \code{d}: \code{lower} and \code{upper}.}
\examples{
if (varnholt_available()) p_bounds(c(0.5, 1, 2, 20))
}
