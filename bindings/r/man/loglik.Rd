\name{loglik_unres_equal}
\alias{loglik_unres_equal}
\alias{loglik_unres_diff}
\alias{loglik_res1_equal}
\alias{loglik_res2_equal}
\title{Log-likelihood of a two-component normal mixture}
\description{
  The log-likelihood of a sample under
  \eqn{p N(\mu_1, \sigma_1^2) + (1 - p) N(\mu_2, \sigma_2^2)}, with the
  normalising constants, for an unconstrained parameter vector.
}
\usage{
loglik_unres_equal(theta, x)
loglik_unres_diff(theta, x)
loglik_res1_equal(theta, x)
loglik_res2_equal(theta, x)
}
\arguments{
  \item{theta}{the parameter vector: \code{c(t, mu1, mu2, log(sigma))} for one
    common standard deviation, \code{c(t, mu1, mu2, log(sigma1), log(sigma2))}
    for \code{loglik_unres_diff}. \code{t} is the mixing parameter of the first
    component on the logistic scale.}
  \item{x}{the sample, a numeric vector of at most \code{.Machine$integer.max}
    values.}
}
\details{
  \code{loglik_unres_equal} and \code{loglik_unres_diff} take
  \eqn{p = e^t / (e^t + 1)}. The restricted models keep the mixture unimodal:
  with \eqn{d = |\mu_1 - \mu_2| / (2\sigma)} and the two-mode interval
  \code{p_bounds(d)}, \code{loglik_res1_equal} takes
  \eqn{p = w \cdot p_{lower}}{p = w * lower} and \code{loglik_res2_equal}
  \eqn{p = (1 - p_{upper}) w + p_{upper}}{p = (1 - upper) * w + upper}, with
  \eqn{w = e^t / (e^t + 1)}.

  They call \code{likelihood_unres_equal_sigmas},
  \code{likelihood_unres_diff_sigmas}, \code{likelihood_res1_equal_sigmas} and
  \code{likelihood_res2_equal_sigmas}. An empty sample gives a log-likelihood of
  0; an \code{NA} or \code{NaN} in \code{theta} or \code{x} gives \code{NaN} (or
  \code{NA}); an observation at which both densities underflow gives
  \code{-Inf}.
}
\value{
  A list with the log-likelihood \code{loglik}, the mixing proportion \code{p}
  of the first component and the standard deviation \code{sigma}, or
  \code{sigma1} and \code{sigma2}.
}
\examples{
if (varnholt_available()) {
  x <- faithful$eruptions
  loglik_unres_equal(c(0, 2, 4.3, log(0.4)), x)
  fit <- optim(c(0, 2, 4.3, log(0.4), log(0.4)),
               function(th) -loglik_unres_diff(th, x)$loglik, method = "BFGS")
  loglik_unres_diff(fit$par, x)
}
}
