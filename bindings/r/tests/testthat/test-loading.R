# Where the module comes from: the argument, then the option varnholt.lib, then
# the environment variable VARNHOLT_LIB, then the package's own copy, then the
# installed location.

module <- varnholt_module()$path
copy <- function(dir, name = basename(module)) {
  dir.create(dir, showWarnings = FALSE)
  target <- file.path(dir, name)
  file.copy(module, target, overwrite = TRUE)
  normalizePath(target)
}

test_that("argument, option and environment variable are taken in that order", {
  a <- copy(file.path(tempdir(), "a")); b <- copy(file.path(tempdir(), "b"))
  c <- copy(file.path(tempdir(), "c"))
  old_env <- Sys.getenv("VARNHOLT_LIB", NA)
  old_opt <- options(varnholt.lib = NULL)
  on.exit({
    if (is.na(old_env)) Sys.unsetenv("VARNHOLT_LIB") else Sys.setenv(VARNHOLT_LIB = old_env)
    options(old_opt)
    varnholt_load(module)
  })
  Sys.setenv(VARNHOLT_LIB = a)
  varnholt_load()
  expect_identical(varnholt_module(), list(path = a, from = "environment variable VARNHOLT_LIB"))
  options(varnholt.lib = b)
  varnholt_load()
  expect_identical(varnholt_module(), list(path = b, from = "option varnholt.lib"))
  varnholt_load(c)
  expect_identical(varnholt_module(), list(path = c, from = "the argument"))
  expect_identical(fold_alpha(0.75), 0.5)
  # The file loaded before is unloaded.
  expect_false(any(vapply(getLoadedDLLs(), function(d) d[["path"]] %in% c(a, b), NA)))
})

test_that("a given path that does not hold the module is an error, not a fallback", {
  on.exit(varnholt_load(module))
  missing <- file.path(tempdir(), "nowhere", "libvarnholt.so.1")
  expect_error(varnholt_load(missing), "no module at .*nowhere.* \\(from the argument\\)",
               class = "varnholt_error")
  old <- options(varnholt.lib = missing)
  expect_error(varnholt_load(), "from option varnholt.lib", class = "varnholt_error")
  options(old)
  expect_error(varnholt_load(c("a", "b")), "one file path", class = "varnholt_error")
  junk <- file.path(tempdir(), "junk.so")
  writeLines("not a shared object", junk)
  expect_error(varnholt_load(junk), "cannot load .*junk.so", class = "varnholt_error")
  libm <- Sys.glob(c("/lib/*-linux-gnu*/libm.so.6", "/usr/lib/*-linux-gnu*/libm.so.6",
                     "/lib64/libm.so.6"))
  skip_if(length(libm) == 0L, "no libm.so.6 to load")
  expect_error(varnholt_load(libm[[1]]), "is not the varnholt module: it lacks calc_mu0_func",
               class = "varnholt_error")
})

test_that("the package's own module comes before the installed location", {
  own <- varnholt:::.package_module()
  skip_if(is.null(own), "this installation carries no module of its own")
  lib_paths <- paste(.libPaths(), collapse = .Platform$path.sep)
  dir <- file.path(tempdir(), "installed")
  copy(dir, "libvarnholt.so.1")
  expr <- paste("library(varnholt); cat(fold_alpha(0.25), varnholt_module()$from,",
                "varnholt_module()$path, varnholt_engine()$path, sep = '|')")
  r <- rscript(expr, c(R_LIBS = lib_paths, VARNHOLT_LIB = "", VARNHOLT_ENGINE = "",
                       LD_LIBRARY_PATH = dir))
  expect_identical(r$status, 0L)
  expect_identical(r$output, paste("0.5", "the package", normalizePath(own),
                                   file.path(dirname(normalizePath(own)), "libvarnholt-fit.so.1"),
                                   sep = "|"))
})

test_that("the installed location is found, and its absence is a clear error", {
  # A copy of this installation without the package's own module and engine.
  pkg <- find.package("varnholt")
  lib <- file.path(tempdir(), "without-own")
  unlink(lib, recursive = TRUE)
  dir.create(lib)
  expect_true(file.copy(pkg, lib, recursive = TRUE))
  unlink(file.path(lib, "varnholt", "libs", c("libvarnholt.so.1", "libvarnholt-fit.so.1")))
  lib_paths <- paste(c(lib, .libPaths()), collapse = .Platform$path.sep)
  dir <- file.path(tempdir(), "installed")
  copy(dir, "libvarnholt.so.1")
  expr <- paste("library(varnholt); cat(fold_alpha(0.25), varnholt_module()$from,",
                "varnholt_module()$path, sep = '|')")
  r <- rscript(expr, c(R_LIBS = lib_paths, VARNHOLT_LIB = "", LD_LIBRARY_PATH = dir))
  expect_identical(r$status, 0L)
  expect_identical(r$output, paste("0.5", "the installed location",
                                   normalizePath(file.path(dir, "libvarnholt.so.1")), sep = "|"))

  # A module loaded by varnholt_load(path) from a directory no search visits
  # is the one the test uses, with the engine beside it.
  elsewhere <- file.path(tempdir(), "elsewhere")
  given <- copy(elsewhere, "libvarnholt.so.1")
  file.copy(varnholt_engine()$path, file.path(elsewhere, "libvarnholt-fit.so.1"), overwrite = TRUE)
  expr <- paste0("library(varnholt); varnholt_load('", given, "'); ",
                 "r <- unimodality_test(faithful$eruptions, B = 19, model = 'equal', progress = FALSE); ",
                 "cat(round(r$statistic, 2), varnholt_engine()$from, varnholt_engine()$path, sep = '|')")
  r <- rscript(expr, c(R_LIBS = lib_paths, VARNHOLT_LIB = "", VARNHOLT_ENGINE = "",
                       LD_LIBRARY_PATH = file.path(tempdir(), "nowhere")))
  expect_identical(r$status, 0L)
  expect_identical(r$output, paste("154.43", "next to the module",
                                   file.path(normalizePath(elsewhere), "libvarnholt-fit.so.1"),
                                   sep = "|"))

  installed <- file.exists(file.path(c("/usr/local/lib", "/usr/local/lib64",
                                       Sys.glob("/usr/lib/*-linux-gnu*"), "/usr/lib64",
                                       "/usr/lib"), "libvarnholt.so.1"))
  skip_if(any(installed), "a module is installed on this machine")
  expr <- paste("library(varnholt); r <- tryCatch(fold_alpha(0.25), error = conditionMessage);",
                "cat(r, 'still running', sep = '\\n')")
  r <- rscript(expr, c(R_LIBS = lib_paths, VARNHOLT_LIB = "",
                       LD_LIBRARY_PATH = file.path(tempdir(), "nowhere")))
  expect_identical(r$status, 0L)
  expect_match(r$output, "the module was not found.*VARNHOLT_LIB.*looked in: .*nowhere")
  expect_match(r$output, "still running$")
})
