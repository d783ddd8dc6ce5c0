# The analysis engine libvarnholt-fit, reached through the shim in
# src/engine.c (.Call), which opens it with dlopen: finding it, raising its
# failures as R errors, and an analysis handle whose finalizer frees it.

# The engine's file name: its SONAME.
.engine_file <- function() {
  if (Sys.info()[["sysname"]] == "Darwin") return("libvarnholt-fit.1.dylib")
  "libvarnholt-fit.so.1"
}

# Where the engine comes from: the option varnholt.engine, the environment
# variable VARNHOLT_ENGINE, the directory of the module the package found
# (module, a path), else the SONAME as the loader finds it.
.locate_engine <- function(module) {
  opt <- getOption("varnholt.engine")
  if (!is.null(opt)) {
    return(list(path = .string_path(opt, "option varnholt.engine"),
                from = "option varnholt.engine"))
  }
  env <- Sys.getenv("VARNHOLT_ENGINE", "")
  if (nzchar(env)) {
    return(list(path = path.expand(env), from = "environment variable VARNHOLT_ENGINE"))
  }
  beside <- file.path(dirname(module), .engine_file())
  if (file.exists(beside)) return(list(path = beside, from = "next to the module"))
  list(path = .engine_file(), from = "the loader's path")
}

# A failure returned by the shim becomes an error of class varnholt_error
# that carries the engine's status name (status) and the engine's message.
.engine_check <- function(value, call) {
  if (inherits(value, "varnholt_failure")) {
    stop(errorCondition(as.vector(value), class = "varnholt_error", call = call,
                        status = attr(value, "status_name")))
  }
  value
}

# Loads the engine (and the module first, which the engine is handed) and
# returns where both are. A module already loaded, by varnholt_load(path) or
# an earlier call, is the one used.
.engine_load <- function(call) {
  module <- if (is.null(.state$path)) varnholt_load() else .state$path
  where <- .locate_engine(module)
  # A path is opened as given; a bare name is left to the loader.
  path <- if (grepl("/", where$path, fixed = TRUE)) normalizePath(where$path, mustWork = FALSE)
          else where$path
  version <- .Call(C_vh_engine_load, path)
  if (inherits(version, "varnholt_failure")) {
    attr(version, "status_name") <- "module"
    version[] <- sprintf("%s (from %s)", version, where$from)
    .engine_check(version, call)
  }
  .state$engine <- list(path = path, from = where$from, version = version)
  list(module = module, engine = path)
}

varnholt_engine <- function() {
  .engine_load(sys.call())
  .state$engine
}

# A new analysis of the engine; freed by vhf_destroy when it is garbage, or
# by .analysis_free.
.analysis <- function(call) .engine_check(.Call(C_vh_create), call)
.analysis_free <- function(h) invisible(.Call(C_vh_destroy, h))

.fit_names <- c(unrestricted = 0L, unimodal = 1L, two_sigma = 2L)

.read_fit <- function(h, which, call) {
  .engine_check(.Call(C_vh_get_fit, h, .fit_names[[which]]), call)
}
