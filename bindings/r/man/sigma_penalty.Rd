\name{sigma_penalty}
\alias{sigma_penalty}
\alias{balance}
\alias{fold_alpha}
\title{Variance penalty and the balance of a proportion}
\description{
  \code{sigma_penalty} is \eqn{-a_n (S/v + \log(v/S))} with
  \eqn{v = \sigma^2} and the sample variance \eqn{S} (divisor \eqn{n})
  (\code{penalty_func}); for a positive weight it is largest, \eqn{-a_n}, at
  \eqn{v = S}. \code{balance} is \eqn{1 - |1 - 2\alpha|} (\code{palpha}): for a
  proportion, \eqn{2 \min(\alpha, 1 - \alpha)}, the \code{balance} of a fit.
  \code{fold_alpha} is its name before 1.0.
}
\usage{
sigma_penalty(x, sigma, weight)
balance(alpha)
fold_alpha(alpha)
}
\arguments{
  \item{x}{the sample, a numeric vector.}
  \item{sigma}{a standard deviation (a single number).}
  \item{weight}{the weight \eqn{a_n} of the penalty (a single number).}
  \item{alpha}{a numeric vector.}
}
\value{A number (\code{sigma_penalty}), a numeric vector (\code{balance}).}
\examples{
if (varnholt_available()) {
  x <- faithful$eruptions
  sigma_penalty(x, sqrt(mean((x - mean(x))^2)), 1)
  balance(c(0, 0.25, 0.5, 0.75, 1))
}
}
