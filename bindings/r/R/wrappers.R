# One function per export. Every argument is checked here, before anything
# reaches the module, which checks nothing: the lengths it reads are exactly
# the lengths of the vectors handed to the shim. NA, NaN and infinite values are
# passed on and give what the module documents.

.describe <- function(x) {
  if (is.null(x)) "NULL" else paste(class(x), collapse = "/")
}

.real <- function(value, what, call) {
  if (!is.numeric(value)) {
    varnholt_error(sprintf("%s must be numeric, not %s", what, .describe(value)), call)
  }
  as.double(value)
}

.theta <- function(theta, k, layout, call) {
  if (length(dim(theta)) > 1L) {
    varnholt_error(sprintf("theta must be a vector, not a %s with dimensions %s",
                           .describe(theta), paste(dim(theta), collapse = " x ")), call)
  }
  theta <- .real(theta, "theta", call)
  if (length(theta) != k) {
    varnholt_error(sprintf("theta must have %d elements (%s), not %d", k, layout,
                           length(theta)), call)
  }
  theta
}

.sample <- function(x, call) {
  if (!is.numeric(x)) {
    varnholt_error(sprintf("x must be a numeric vector, not %s", .describe(x)), call)
  }
  if (length(dim(x)) > 1L) {
    varnholt_error(sprintf("x must be a vector, not a %s with dimensions %s", .describe(x),
                           paste(dim(x), collapse = " x ")), call)
  }
  if (length(x) > .Machine$integer.max) {
    varnholt_error(sprintf("x has %.0f values; the module counts at most %d", length(x),
                           .Machine$integer.max), call)
  }
  as.double(x)
}

.scalar <- function(value, what, call) {
  value <- .real(value, what, call)
  if (length(value) != 1L) {
    varnholt_error(sprintf("%s must be a single number, not of length %d", what,
                           length(value)), call)
  }
  value
}

# A call of one export as .C calls it (the shim's vh_module_call: each
# argument copied, its copy returned by name); NA, NaN and infinities are
# passed on. Through .Call, since the export is the module's, not a routine
# the package registers.
.ff <- function(export, ...) .Call(C_vh_module_call, .symbol(export)$address, list(...))

.loglik4 <- function(export, theta, x, call) {
  theta <- .theta(theta, 4L, "t, mu1, mu2, log sigma", call)
  x <- .sample(x, call)
  r <- .ff(export, theta = theta, x = x, loglik = double(1), n = length(x), p = double(1),
           sigma = double(1))
  list(loglik = r$loglik, p = r$p, sigma = r$sigma)
}

loglik_unres_equal <- function(theta, x) {
  .loglik4("likelihood_unres_equal_sigmas", theta, x, sys.call())
}

loglik_res1_equal <- function(theta, x) {
  .loglik4("likelihood_res1_equal_sigmas", theta, x, sys.call())
}

loglik_res2_equal <- function(theta, x) {
  .loglik4("likelihood_res2_equal_sigmas", theta, x, sys.call())
}

loglik_unres_diff <- function(theta, x) {
  call <- sys.call()
  theta <- .theta(theta, 5L, "t, mu1, mu2, log sigma1, log sigma2", call)
  x <- .sample(x, call)
  r <- .ff("likelihood_unres_diff_sigmas", theta = theta, x = x, loglik = double(1),
           n = length(x), p = double(1), sigma1 = double(1), sigma2 = double(1))
  list(loglik = r$loglik, p = r$p, sigma1 = r$sigma1, sigma2 = r$sigma2)
}

p_bounds <- function(d) {
  d <- .real(d, "d", sys.call())
  lower <- upper <- double(length(d))
  for (i in seq_along(d)) {
    r <- .ff("p_grenzen_equal_sigmas", d = d[i], lower = double(1), upper = double(1))
    lower[i] <- r$lower
    upper[i] <- r$upper
  }
  list(lower = lower, upper = upper)
}

mode_cubic <- function(x, b, a) {
  call <- sys.call()
  args <- list(x = .real(x, "x", call), b = .real(b, "b", call), a = .real(a, "a", call))
  lengths <- vapply(args, length, integer(1))
  if (any(lengths == 0L)) return(double(0))
  n <- max(lengths)
  if (any(n %% lengths != 0L)) {
    varnholt_error(sprintf("the lengths of x, b and a (%s) do not recycle to %d",
                           paste(lengths, collapse = ", "), n), call)
  }
  args <- lapply(args, rep_len, length.out = n)
  out <- double(n)
  for (i in seq_len(n)) {
    out[i] <- .ff("pol_func", x = args$x[i], b = args$b[i], a = args$a[i],
                  result = double(1))$result
  }
  out
}

.unary <- function(export, value) {
  out <- double(length(value))
  for (i in seq_along(value)) {
    out[i] <- .ff(export, value = value[i], result = double(1))$result
  }
  out
}

mu0 <- function(r) .unary("calc_mu0_func", .real(r, "r", sys.call()))

balance <- function(alpha) .unary("palpha", .real(alpha, "alpha", sys.call()))

# The name before 1.0.
fold_alpha <- balance

sigma_penalty <- function(x, sigma, weight) {
  call <- sys.call()
  x <- .sample(x, call)
  sigma <- .scalar(sigma, "sigma", call)
  weight <- .scalar(weight, "weight", call)
  .ff("penalty_func", x = x, sigma = sigma, n = length(x), result = double(1),
      a_n = weight)$result
}
