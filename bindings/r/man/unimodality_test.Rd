\name{unimodality_test}
\alias{unimodality_test}
\alias{print.varnholt_test}
\alias{summary.varnholt_test}
\alias{print.summary.varnholt_test}
\alias{plot.varnholt_test}
\alias{coef.varnholt_test}
\alias{logLik.varnholt_test}
\title{Likelihood-ratio test of one mode against two}
\description{
  Tests whether a univariate sample has one mode or two. Two-component normal
  mixtures \eqn{p N(\mu_1, \sigma_1^2) + (1 - p) N(\mu_2, \sigma_2^2)} are
  fitted by (penalised) maximum likelihood twice: unrestricted, and
  restricted to the mixtures with one mode. By default (\code{model =
  "unequal"}) each component has its own standard deviation, with a penalty
  on the variances that keeps the likelihood bounded; \code{model = "equal"}
  fits a common one. The statistic is the likelihood ratio
  \eqn{LR = 2 (\ell_{unrestricted} - \ell_{unimodal})}{LR = 2 (loglik unrestricted - loglik unimodal)}
  (of the penalised objectives for two sigmas), and its p-value comes from a
  parametric bootstrap: \code{B} samples drawn from the unimodal fit, each
  fitted both ways. The penalised fit with two standard deviations is
  reported in either case. The fits, their modes and the
  bootstrap are computed by the analysis engine \file{libvarnholt-fit}
  (see \code{\link{varnholt_engine}}) on the module's log-likelihoods.
}
\usage{
unimodality_test(x, B = NULL, seed = NULL, threads = NULL, penalty = NULL,
                 na.rm = FALSE, progress = interactive(), model = NULL,
                 gof_B = NULL, name = NULL, p.method = c("bootstrap", "asymptotic"),
                 B.max = NULL, p.value = NULL)

\method{print}{varnholt_test}(x, digits = getOption("digits"), \dots)
\method{summary}{varnholt_test}(object, \dots)
\method{print}{summary.varnholt_test}(x, digits = max(3L, getOption("digits") - 2L), \dots)
\method{coef}{varnholt_test}(object, \dots)
\method{logLik}{varnholt_test}(object, which = c("unrestricted", "unimodal", "two_sigma"), \dots)
\method{plot}{varnholt_test}(x, breaks = 30, main = NULL, xlab = NULL,
     col = c("firebrick", "steelblue", "darkgreen"), legend = "topleft", \dots)
}
\arguments{
  \item{x}{the sample: a numeric vector (or a one-column matrix) of at least 5
    finite values, not all equal. For the methods, the result of
    \code{unimodality_test}, or of its \code{summary}.}
  \item{B}{the number of bootstrap replicates, a whole number from 0 to
    \eqn{10^7}, or \code{NULL} for the engine's default (999). With
    \code{B = 0} no p-value is computed. \code{"auto"}: the
    sequential bootstrap, stopped once 10 replicates reach LR, at most
    \code{B.max}, with a tail of the largest replicates beyond (the result's
    \code{p_value_method} is then \code{"sequential"}, \code{"exp_tail"}
    (exponential, a fixed mean excess), \code{"tail"} (generalized Pareto) or
    \code{"bound"}: p is below \code{p.value}, \eqn{10^{-12}}{1e-12} or 1 / (20 (B.max + 1)); and
    \code{replicates_used} the replicates it rests on).}
  \item{B.max}{with \code{B = "auto"}: the most replicates, \code{NULL} for
    the engine's default (1999).}
  \item{seed}{the seed of the replicates' random streams, \code{NULL} for the
    engine's default (1990) or a whole number from
    0 to \eqn{2^{53} - 1}{2^53 - 1} (the engine takes 64 bits, which an R
    number cannot carry). Replicate \eqn{i} depends only on the seed and on
    \eqn{i}; R's own random number generator is neither used nor changed.}
  \item{threads}{\code{NULL} for every usable core, or the number of threads
    (from 1 to 4096). The result does not depend on it, to the last bit.}
  \item{penalty}{\code{NULL} for the default weight \eqn{a_n = 1/\sqrt{n}} of
    the variance penalty of the two-sigma fit, or a positive number.}
  \item{na.rm}{\code{TRUE} to drop the missing values (\code{NA}) of
    \code{x}; \code{NaN} and infinite values are errors either way.}
  \item{progress}{\code{TRUE} to draw a text bar for each stage (the data
    fits, the replicates, the goodness of fit's replicates) that runs longer
    than a second (the option \code{varnholt.progress_after}, in seconds).
    The default draws them in an interactive session only.}
  \item{model}{the model tested: \code{"unequal"}, penalised mixtures with
    a standard deviation for each component, or \code{"equal"}, mixtures
    with a common one; \code{NULL} (the default) is the engine's default,
    \code{"unequal"}.}
  \item{p.method}{\code{"bootstrap"} (the default), or \code{"asymptotic"}:
    the limit of \eqn{LR} on the edge of the two-mode interval,
    \eqn{\frac12\chi^2_0 + \frac12\chi^2_1}{1/2 chi2(0) + 1/2 chi2(1)}, so
    \eqn{p = \frac12 P(\chi^2_1 \ge LR)}{p = P(chi2_1 >= LR) / 2}, with no
    bootstrap run (\code{B} is then ignored). It holds on the edge from
    \eqn{n = 1000} on and is conservative elsewhere.}
  \item{p.value}{the old name of \code{p.method}, deprecated (an
    \code{htest}'s \code{$p.value} is the number): it still works, with a
    warning of class \code{deprecatedWarning}.}
  \item{gof_B}{replicates of the goodness-of-fit check of the unrestricted
    fit, a whole number from 0 (none) to \eqn{10^7}, or \code{NULL} (the
    default) for the engine's: 999 where the fit is unimodal and the
    bootstrap test runs no replicates (LR = 0, p = 1) on at most 10,000
    values, so that p = 1 is not the last word on a sample two normals
    describe poorly, and none elsewhere (the check costs many times the
    fits there, or fires on most real samples).
    \code{$goodness_of_fit$bootstrap} says how many ran.}
  \item{name}{\code{NULL}, or the sample's name in a screen: the replicates
    are then seeded from \code{seed} and the name as
    \code{\link{unimodality_screen}} seeds that sample (the command line's
    \option{--name}), so the test reruns the screen's row.}
  \item{digits}{significant digits to print.}
  \item{object}{the result of \code{unimodality_test}.}
  \item{which}{the fit whose log-likelihood is returned.}
  \item{breaks}{passed to \code{\link{hist}}.}
  \item{main, xlab}{the title and the axis label; by default the data's name
    with LR and p.}
  \item{col}{the colours of the unrestricted, unimodal and two-sigma
    densities.}
  \item{legend}{where the legend goes (see \code{\link{legend}}), or
    \code{NULL} for none.}
  \item{\dots}{passed on: to \code{\link{print.htest}} by \code{print}, to
    \code{\link{plot.histogram}} by \code{plot}; ignored otherwise.}
}
\details{
  The restricted fit is the better of the two families of unimodal mixtures:
  \eqn{p} below or above the interval of proportions with two modes at the
  separation \eqn{d = |\mu_1 - \mu_2| / (2\sigma)} (see
  \code{\link{p_bounds}}). The p-value is \eqn{(1 + k)/(B + 1)}, where
  \eqn{k} replicates have \eqn{LR^* \ge LR}{LR* >= LR}; the smallest possible
  is \eqn{1/(B + 1)}. When \eqn{LR = 0} every \eqn{LR^*}{LR*} is at least
  \eqn{LR}, so \eqn{p = 1} and no replicate is run.

  Each stage (the data fits, the replicates, the goodness of fit's
  replicates) runs on a thread of its own while R's thread waits for it,
  drawing its progress every fifth of a second and looking for an interrupt
  every 20 milliseconds.
  An interrupt (Ctrl-C) cancels the stage, which the engine stops within a
  second in any stage, the data fits included; the analysis is freed and R
  goes on. With \code{B = "auto"} the engine runs the replicates as far as
  its stopping rule goes, in one call. How many threads run them does not
  change the result.

  Every failure, in R or in the engine, is an error of class
  \code{varnholt_error}; one raised by the engine carries its status name
  (\code{"sample"}, \code{"argument"}, \code{"module"}, \dots) as
  \code{$status} and the engine's message.
}
\value{
  \code{unimodality_test} returns an object of class
  \code{c("varnholt_test", "htest")}, a list with
  \item{statistic}{\code{c(LR = )}, the likelihood ratio.}
  \item{parameter}{\code{c(B = )}.}
  \item{p.value}{the bootstrap p-value; \code{NA} with \code{B = 0}.}
  \item{estimate}{the unrestricted fit's \code{"first mode"},
    \code{"second mode"}, \code{antimode} (\code{NA} with one mode) and
    proportion \code{p}.}
  \item{null.value, alternative}{one mode against more.}
  \item{method, data.name}{the test's name and the deparsed \code{x}.}
  \item{unrestricted, unimodal, two_sigma}{the three fits, each a list:
    \code{family} (\code{"unrestricted"}, \code{"below"}, \code{"above"},
    \code{"two_sigma"}, \code{"two_sigma_below"}, \code{"two_sigma_above"}),
    \code{two_sigmas} (logical), \code{p}, \code{mu1}, \code{mu2},
    \code{sigma1}, \code{sigma2}, the module's log-likelihood \code{loglik},
    the \code{objective} maximised (\code{loglik} plus the variance penalties
    for two sigmas), \code{balance} (\eqn{2\min(p, 1 - p)}{2 min(p, 1 - p)}),
    \code{modes} and \code{antimodes} (ascending; one or two modes), the
    half-separation \code{d} (common sigma; \code{NaN} for two sigmas),
    \code{p_lower}, \code{p_upper} (the two-mode interval of \eqn{p}; 0.5 and 0.5
    where every \eqn{p} gives one mode), the
    standardised geometry \code{b} (separation), \code{a} (ratio of the
    sigmas) and \code{mu0} (the separation up to which every \eqn{p} gives one
    mode), and the log-likelihood
    \code{evaluations} spent.}
  \item{exceedances}{the number of replicates with \eqn{LR^* \ge LR}{LR* >= LR}.}
  \item{replicates}{the \eqn{LR^*}{LR*} of the \code{B} replicates
    (\code{NaN} when none was needed).}
  \item{p_value_without_replicates}{\code{TRUE} when \eqn{LR = 0} gave
    \eqn{p = 1}.}
  \item{name}{the \code{name} given, or \code{NULL}.}
  \item{seed, n, model, penalty}{the seed, the sample size, the model and
    the penalty weight used.}
  \item{conclusion}{the engine's conclusion, one sentence.}
  \item{verdict}{the engine's verdict as data: \code{"two modes"},
    \code{"fragile"} (significant, but the second mode is not sturdy; the
    conclusion says why), \code{"no evidence"} or \code{"no p-value"}: the
    engine's rule, stated in the package's \code{docs/verdict.md}.}
  \item{reason, reason_sentence}{why the verdict is what it is: the
    engine's reason as a name (\code{"sturdy"}, \code{"few_observations"},
    \code{"shoulder"}, \code{"past_ends"}, \code{"not_significant"},
    \code{"unimodal_fit"}, \code{"no_test"}, ...) and as a sentence.}
  \item{goodness_of_fit}{how well the unrestricted fit describes the sample:
    a list of \code{statistic} (the Anderson-Darling distance), \code{p.value}
    (from a parametric bootstrap under the fit, every replicate refitted),
    \code{bootstrap}, \code{exceedances}, \code{level} and \code{warning} (a
    sentence about the model when \code{p.value <= level}, else \code{NULL}).}
  \item{dip}{Hartigan's dip test, beside the verdict, which reads it only in its end rule: a
    list of \code{statistic} (\code{D}, the distance from the sample's
    distribution function to the nearest unimodal one) and \code{p.value}
    (the chance of so large a dip in a uniform sample of \eqn{n}, from the
    engine's simulated table; at least 1e-4, where the table ends and the
    value is a bound). It assumes no model and has far less power than the
    test where two normals describe the sample.}
  \item{evaluations}{log-likelihood evaluations of the data fits and of the
    replicates.}
  \item{moments}{the sample's mean, standard deviation (divisor \eqn{n}),
    minimum and maximum.}
  \item{sample}{the values tested (without the dropped \code{NA}).}

  \code{print} prints the test as \code{\link{print.htest}} does, then the
  conclusion. \code{summary} returns an object of class
  \code{summary.varnholt_test} whose \code{print} shows the three fits, their
  modes and geometry, and the bootstrap. \code{coef} returns a matrix with
  one row for each fit (\code{unrestricted}, \code{unimodal},
  \code{two_sigma}) and the columns \code{p}, \code{mu1}, \code{mu2},
  \code{sigma1}, \code{sigma2}. \code{logLik} returns a \code{\link{logLik}}
  object of the chosen fit with \code{df} 4 (common sigma) or 5 (two sigmas)
  and \code{nobs}. \code{plot} draws the histogram with the three fitted
  densities, marks their modes (filled) and antimodes (open), and returns
  \code{x} invisibly.
}
\seealso{\code{\link{unimodality_screen}} for many samples at once;
  \code{\link{varnholt_engine}} for where the engine comes from;
  \code{\link{loglik_unres_equal}} for the module's log-likelihoods.}
\examples{
if (varnholt_available(engine = TRUE)) {
  r <- unimodality_test(faithful$eruptions, B = 199, threads = 2)
  print(r)
  print(summary(r))
  print(coef(r))
  print(logLik(r))
  print(AIC(logLik(r, "unimodal")))
  plot(r)
}
}
\keyword{htest}
