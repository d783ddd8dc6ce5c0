\name{sigma_penalty}
\alias{sigma_penalty}
\alias{fold_alpha}
\title{Variance penalty and folded proportion}
\description{
  \code{sigma_penalty} is \eqn{-a_n (S/v + \log(v/S))} with
  \eqn{v = \sigma^2} and the sample variance \eqn{S} (divisor \eqn{n})
  (\code{penalty_func}); for a positive weight it is largest, \eqn{-a_n}, at
  \eqn{v = S}. \code{fold_alpha} is \eqn{1 - |1 - 2\alpha|} (\code{palpha}).
}
\usage{
sigma_penalty(x, sigma, weight)
fold_alpha(alpha)
}
\arguments{
  \item{x}{the sample, a numeric vector.}
  \item{sigma}{a standard deviation (a single number).}
  \item{weight}{the weight \eqn{a_n} of the penalty (a single number).}
  \item{alpha}{a numeric vector.}
}
\value{A number (\code{sigma_penalty}), a numeric vector (\code{fold_alpha}).}
\examples{
if (varnholt_available()) {
  x <- faithful$eruptions
  sigma_penalty(x, sqrt(mean((x - mean(x))^2)), 1)
  fold_alpha(c(0, 0.25, 0.5, 0.75, 1))
}
}
