# Finding, loading and unloading the module. The loaded module and the nine
# resolved symbols live in .state; nothing is loaded until first needed.

.state <- new.env(parent = emptyenv())

.export_names <- c("calc_mu0_func", "likelihood_res1_equal_sigmas",
                   "likelihood_res2_equal_sigmas", "likelihood_unres_diff_sigmas",
                   "likelihood_unres_equal_sigmas", "p_grenzen_equal_sigmas",
                   "palpha", "penalty_func", "pol_func")

varnholt_error <- function(message, call = sys.call(-1)) {
  stop(errorCondition(message, class = "varnholt_error", call = call))
}

# The file name of the installed module: its SONAME, so that a module of
# another major version is never picked up.
.module_file <- function() {
  if (.Platform$OS.type == "windows") return("varnholt.dll")
  if (Sys.info()[["sysname"]] == "Darwin") return("libvarnholt.1.dylib")
  "libvarnholt.so.1"
}

# The directories an installed module is looked for in: those of the loader's
# path variable, then the library directories of the usual prefixes.
.installed_dirs <- function() {
  var <- if (.Platform$OS.type == "windows") "PATH"
         else if (Sys.info()[["sysname"]] == "Darwin") "DYLD_LIBRARY_PATH"
         else "LD_LIBRARY_PATH"
  dirs <- strsplit(Sys.getenv(var, ""), .Platform$path.sep, fixed = TRUE)[[1]]
  # Absolute directories only: an empty or relative entry would be the
  # working directory, which is never searched.
  dirs <- dirs[nzchar(dirs) & (startsWith(dirs, "/") | .Platform$OS.type == "windows")]
  if (.Platform$OS.type != "windows") {
    dirs <- c(dirs, "/usr/local/lib", "/usr/local/lib64", Sys.glob("/usr/lib/*-linux-gnu*"),
              "/usr/lib64", "/usr/lib")
  }
  unique(dirs)
}

.string_path <- function(value, what) {
  if (!is.character(value) || length(value) != 1L || is.na(value) || !nzchar(value)) {
    varnholt_error(sprintf("varnholt: %s must be one file path (a non-empty string)", what),
                   call = NULL)
  }
  path.expand(value)
}

# A file given by an option or an environment variable: a path (with a
# directory: a relative one is taken from the working directory, as any R
# path) as it is, and a file name alone looked up as the dynamic loader
# looks it up (the absolute directories of LD_LIBRARY_PATH, then the
# system's library directories), never in the working directory; NULL when
# no directory has it.
.given_file <- function(value) {
  if (grepl("/", value, fixed = TRUE)) return(value)
  found <- file.path(.installed_dirs(), value)
  found <- found[file.exists(found)]
  if (length(found) == 0L) NULL else found[[1L]]
}

.not_on_loader_path <- function(value, from) {
  varnholt_error(sprintf(paste("varnholt: '%s' (from %s) is a file name alone, looked up on the loader's",
                               "path (never in the working directory), and not found there; looked in: %s.",
                               "Give a path with its directory (./%s for the working directory)"),
                         value, from, paste(.installed_dirs(), collapse = ", "), value), call = NULL)
}

# The module built with the package, in its libs directory beside the shim
# (R CMD INSTALL builds it with the engine; not on Windows); NULL if absent.
.package_module <- function() {
  shim <- getLoadedDLLs()[["varnholt"]]
  if (is.null(shim)) return(NULL)
  file <- file.path(dirname(shim[["path"]]), .module_file())
  if (file.exists(file)) file else NULL
}

# Where the module comes from: the first of the argument, the option, the
# environment variable, the package's own copy and the installed location
# that is given. A path that is given is used or reported; it never falls
# through to the next source.
.locate <- function(path) {
  if (!is.null(path)) return(list(path = .string_path(path, "the path"), from = "the argument"))
  opt <- getOption("varnholt.lib")
  given <- if (!is.null(opt)) list(value = .string_path(opt, "option varnholt.lib"), from = "option varnholt.lib")
           else if (nzchar(Sys.getenv("VARNHOLT_LIB", "")))
             list(value = path.expand(Sys.getenv("VARNHOLT_LIB")), from = "environment variable VARNHOLT_LIB")
  if (!is.null(given)) {
    file <- .given_file(given$value)
    if (is.null(file)) .not_on_loader_path(given$value, given$from)
    return(list(path = file, from = given$from))
  }
  own <- .package_module()
  if (!is.null(own)) return(list(path = own, from = "the package"))
  dirs <- .installed_dirs()
  found <- file.path(dirs, .module_file())
  found <- found[file.exists(found)]
  if (length(found) == 0L) {
    varnholt_error(paste0(
      "varnholt: the module was not found. Give its path to varnholt_load(), set ",
      "options(varnholt.lib = <path>) or the environment variable VARNHOLT_LIB, or install it ",
      "(cmake --install) where ", .module_file(), " can be found; looked in: ",
      paste(dirs, collapse = ", ")), call = NULL)
  }
  list(path = found[[1L]], from = "the installed location")
}

varnholt_load <- function(path = NULL) {
  where <- .locate(path)
  file <- normalizePath(where$path, mustWork = FALSE)
  if (!file.exists(file)) {
    varnholt_error(sprintf("varnholt: no module at '%s' (from %s)", where$path, where$from),
                   call = NULL)
  }
  if (identical(.state$path, file)) return(invisible(file))
  # Refused before it is loaded (its constructors would run at dyn.load)
  # unless its SONAME is the module's of this major version.
  soname <- .Call(C_vh_elf_soname, file)
  if (!is.na(soname) && !identical(soname, .module_file())) {
    varnholt_error(sprintf("varnholt: '%s' (from %s) is not the varnholt module %s: its SONAME is %s (not loaded)",
                           file, where$from, .module_file(), if (nzchar(soname)) soname else "missing"),
                   call = NULL)
  }
  varnholt_unload()
  dll <- tryCatch(dyn.load(file, local = TRUE, now = TRUE), error = function(e) {
    varnholt_error(sprintf("varnholt: cannot load '%s' (from %s): %s", file, where$from,
                           conditionMessage(e)), call = NULL)
  })
  symbols <- lapply(.export_names, function(name) {
    tryCatch(getNativeSymbolInfo(name, dll), error = function(e) NULL)
  })
  names(symbols) <- .export_names
  missing <- .export_names[vapply(symbols, is.null, logical(1))]
  if (length(missing) > 0L) {
    dyn.unload(file)
    varnholt_error(sprintf("varnholt: '%s' (from %s) is not the varnholt module: it lacks %s",
                           file, where$from, paste(missing, collapse = ", ")), call = NULL)
  }
  .state$path <- file
  .state$from <- where$from
  .state$symbols <- symbols
  invisible(file)
}

varnholt_unload <- function() {
  if (!is.null(.state$path)) {
    path <- .state$path
    .state$path <- NULL
    .state$from <- NULL
    .state$symbols <- NULL
    dyn.unload(path)
  }
  invisible(NULL)
}

varnholt_available <- function(engine = FALSE) {
  ok <- !is.null(.state$path) || !inherits(try(varnholt_load(), silent = TRUE), "try-error")
  if (ok && isTRUE(engine)) ok <- !inherits(try(varnholt_engine(), silent = TRUE), "try-error")
  ok
}

varnholt_module <- function() {
  if (is.null(.state$path)) return(NULL)
  list(path = .state$path, from = .state$from)
}

.symbol <- function(name) {
  if (is.null(.state$path)) varnholt_load()
  .state$symbols[[name]]
}

# Every analysis is garbage once its test has returned: collected (and so
# destroyed by its finalizer) before the shim that holds the finalizer goes.
.onUnload <- function(libpath) {
  varnholt_unload()
  gc()
  library.dynam.unload("varnholt", libpath)
}
