# The tests need the module: from VARNHOLT_LIB, the option or the installed
# location. Without it every test fails with the loader's message.
varnholt_load()

# The name under which the loaded module is registered, for direct .C calls.
module_dll <- function() {
  path <- varnholt_module()$path
  for (dll in getLoadedDLLs()) {
    if (identical(normalizePath(dll[["path"]], mustWork = FALSE), path)) return(dll[["name"]])
  }
  stop("the module is not among the loaded DLLs")
}

# identical() to the last bit: 0 and -0, NA and NaN differ.
expect_bits <- function(object, expected) {
  expect_true(identical(object, expected, num.eq = FALSE),
              label = paste(deparse(object), "has the bits of", deparse(expected)))
}

# Runs expr in a fresh Rscript with the environment variables env (a named
# character vector; an empty value unsets in effect), which system2 hands to a
# shell, hence quoted.
rscript <- function(expr, env) {
  env <- paste0(names(env), "=", shQuote(env))
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(expr)),
                                  env = env, stdout = TRUE, stderr = TRUE))
  list(output = paste(out, collapse = "\n"), status = attr(out, "status") %||% 0L)
}
`%||%` <- function(a, b) if (is.null(a)) b else a
