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
  expect_error(varnholt_load(libm[[1]]), "is not the varnholt module libvarnholt.so.1: its SONAME is libm.so.6 \\(not loaded\\)",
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
  # is the one the test uses; an engine beside it is not loaded (it was not
  # asked for): this copy of the package has none, so none is found until
  # VARNHOLT_ENGINE names it.
  elsewhere <- file.path(tempdir(), "elsewhere")
  given <- copy(elsewhere, "libvarnholt.so.1")
  file.copy(varnholt_engine()$path, file.path(elsewhere, "libvarnholt-fit.so.1"), overwrite = TRUE)
  expr <- paste0("library(varnholt); varnholt_load('", given, "'); ",
                 "r <- unimodality_test(faithful$eruptions, B = 19, model = 'equal', progress = FALSE); ",
                 "cat(round(r$statistic, 2), varnholt_engine()$from, varnholt_engine()$path, sep = '|')")
  r <- rscript(expr, c(R_LIBS = lib_paths, VARNHOLT_LIB = "", VARNHOLT_ENGINE = "",
                       LD_LIBRARY_PATH = file.path(tempdir(), "nowhere")))
  expect_false(r$status == 0L)
  expect_match(r$output, "cannot load the engine 'libvarnholt-fit.so.1'.*\\(from the loader's path\\)")
  r <- rscript(expr, c(R_LIBS = lib_paths, VARNHOLT_LIB = "",
                       VARNHOLT_ENGINE = file.path(elsewhere, "libvarnholt-fit.so.1"),
                       LD_LIBRARY_PATH = file.path(tempdir(), "nowhere")))
  expect_identical(r$output, paste("154.43", "environment variable VARNHOLT_ENGINE",
                                   file.path(normalizePath(elsewhere), "libvarnholt-fit.so.1"), sep = "|"))

  # A file name alone in VARNHOLT_LIB or VARNHOLT_ENGINE is looked up on the
  # loader's path, never in the working directory.
  file.copy(varnholt_engine()$path, file.path(elsewhere, "libvarnholt-fit.so.1"), overwrite = TRUE)
  expr <- paste0("setwd('", elsewhere, "'); library(varnholt); ",
                 "r <- tryCatch(fold_alpha(0.25), error = conditionMessage); cat(r, sep = '\\n')")
  for (var in c("VARNHOLT_LIB", "VARNHOLT_ENGINE")) {
    file <- if (var == "VARNHOLT_LIB") "libvarnholt.so.1" else "libvarnholt-fit.so.1"
    e <- if (var == "VARNHOLT_ENGINE")
           sub("fold_alpha\\(0.25\\)", "varnholt_engine()$path", expr) else expr
    # The installation with its own module and engine.
    env <- c(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep), VARNHOLT_LIB = "",
             VARNHOLT_ENGINE = "", LD_LIBRARY_PATH = file.path(tempdir(), "nowhere"))
    env[[var]] <- file
    r <- rscript(e, env)
    system_has <- file.exists(file.path(c("/usr/local/lib", "/usr/local/lib64", Sys.glob("/usr/lib/*-linux-gnu*"),
                                          "/usr/lib64", "/usr/lib"), file))
    if (!any(system_has)) expect_match(r$output, sprintf("'%s' \\(from environment variable %s\\) is a file name alone, looked up on the loader's path \\(never in the working directory\\), and not found there", file, var),
                 label = var)
    env[["LD_LIBRARY_PATH"]] <- elsewhere
    r <- rscript(e, env)
    expect_identical(r$output, if (var == "VARNHOLT_LIB") "0.5"
                               else file.path(normalizePath(elsewhere), file), label = var)
  }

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

test_that("an engine of another version is refused at load, naming both versions", {
  # Stand-ins that export the engine's version calls only, built here.
  cc <- Sys.which("cc")
  skip_if(!nzchar(cc), "no C compiler to build a stand-in engine")
  dir <- file.path(tempdir(), "other-versions")
  dir.create(dir, showWarnings = FALSE)
  # A stand-in whose constructor leaves a file behind when it runs: a refused
  # file is never loaded, so none of its code runs.
  ran <- file.path(dir, "constructor-ran")
  build <- function(major, minor, soname) {
    src <- file.path(dir, sprintf("v%d_%d.c", major, minor))
    lib <- file.path(dir, sprintf("libv%d_%d.so", major, minor))
    writeLines(c("#include <stdio.h>",
                 sprintf("__attribute__((constructor)) static void ran(void) { FILE *f = fopen(\"%s\", \"w\"); if (f) fclose(f); }", ran),
                 sprintf("const char *vhf_version(void) { return \"%d.%d.7\"; }", major, minor),
                 "void vhf_version_numbers(int *a, int *b, int *c) {",
                 sprintf("  if (a) *a = %d; if (b) *b = %d; if (c) *c = 7;", major, minor),
                 "}"), src)
    out <- system2(cc, c("-shared", "-fPIC", if (!is.null(soname)) paste0("-Wl,-soname,", soname),
                         "-o", shQuote(lib), shQuote(src)), stdout = TRUE, stderr = TRUE)
    if (!file.exists(lib)) skip(paste("cannot build a stand-in engine:", out))
    lib
  }
  own <- varnholt_engine()
  old <- options(varnholt.engine = NULL)
  on.exit({
    options(old)
    varnholt_engine()
  })
  major <- as.integer(strsplit(own$version, ".", fixed = TRUE)[[1]][[1]])
  minor <- as.integer(strsplit(own$version, ".", fixed = TRUE)[[1]][[2]])
  for (v in list(c(major + 1L, 0L), c(major - 1L, minor + 5L))) {
    unlink(ran)
    options(varnholt.engine = build(v[[1]], v[[2]], sprintf("libvarnholt-fit.so.%d", v[[1]])))
    err <- tryCatch(unimodality_test(faithful$eruptions, B = 9), error = identity)
    expect_s3_class(err, "varnholt_error")
    expect_identical(err$status, "module")
    expect_match(conditionMessage(err),
                 sprintf("is major version %d \\(libvarnholt-fit.so.%d\\); this package needs %d\\.%d or a later %d\\.x \\(not loaded\\)",
                         v[[1]], v[[1]], major, minor, major))
    expect_false(file.exists(ran))
  }
  # Without a SONAME, or with another library's, it is not the engine.
  for (soname in list(NULL, "libother.so.1")) {
    options(varnholt.engine = build(major, minor, soname))
    expect_error(unimodality_test(faithful$eruptions, B = 9),
                 sprintf("is not the varnholt engine: its SONAME is %s, not libvarnholt-fit.so.%d \\(not loaded\\)",
                         if (is.null(soname)) "missing" else soname, major), class = "varnholt_error")
    expect_false(file.exists(ran))
  }
  # The version check after loading, for a file that names itself the
  # engine of this major version.
  options(varnholt.engine = build(major, minor, sprintf("libvarnholt-fit.so.%d", major)))
  expect_error(unimodality_test(faithful$eruptions, B = 9), "does not export vhf_", class = "varnholt_error")
  expect_true(file.exists(ran))
  # The engine of this package is still the one loaded next.
  options(varnholt.engine = NULL)
  expect_identical(unimodality_test(faithful$eruptions, B = 9, threads = 2,
                                    progress = FALSE)$p.value, 0.1)
})

test_that("the engine publishes its limits, level and models, which the options follow", {
  e <- varnholt_engine()
  # The values the C API documents.
  expect_identical(e$limits[c("min_sample", "max_replicates", "max_threads", "default_bootstrap",
                              "default_auto_cap", "auto_hits", "default_seed")],
                   c(min_sample = 5, max_replicates = 1e7, max_threads = 4096,
                     default_bootstrap = 999, default_auto_cap = 1999, auto_hits = 10,
                     default_seed = 1990))
  expect_identical(e$level, 0.05)
  expect_setequal(e$models, c("equal", "unequal"))
  expect_identical(e$default_model, "unequal")
  # NULL for B, seed and model is the engine's default.
  x <- faithful$eruptions
  r <- unimodality_test(x, B = 19, progress = FALSE)
  expect_identical(r$seed, 1990)
  expect_identical(r$model, "unequal")
  expect_identical(unimodality_test(x, B = 0, progress = FALSE)$parameter[["B"]], 0L)
  expect_identical(r$replicates,
                   unimodality_test(x, B = 19, seed = 1990, model = "unequal", progress = FALSE)$replicates)
})
