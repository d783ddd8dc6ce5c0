# The analysis library libvarnholt-fit (the engine), reached through the
# .Call shim in src/shim.c, which opens it with dlopen: finding it, raising
# its failures as R errors, an analysis handle whose finalizer frees it, and
# its stages run on a thread of their own, with progress and interrupts.

# The engine's file name: its SONAME.
.engine_file <- function() {
  if (Sys.info()[["sysname"]] == "Darwin") return("libvarnholt-fit.1.dylib")
  "libvarnholt-fit.so.1"
}

# Where the engine comes from: the option varnholt.engine, the environment
# variable VARNHOLT_ENGINE (a file name alone looked up on the loader's path,
# never in the working directory), the directory of the module (module, a
# path) where the package found that module itself, else the package's own
# engine (nothing is loaded from beside a module the user named but that
# module), else the SONAME as the loader finds it.
.locate_engine <- function(module, module_from = "the package") {
  opt <- getOption("varnholt.engine")
  given <- if (!is.null(opt))
             list(value = .string_path(opt, "option varnholt.engine"), from = "option varnholt.engine")
           else if (nzchar(Sys.getenv("VARNHOLT_ENGINE", "")))
             list(value = path.expand(Sys.getenv("VARNHOLT_ENGINE")),
                  from = "environment variable VARNHOLT_ENGINE")
  if (!is.null(given)) {
    file <- .given_file(given$value)
    if (is.null(file)) .not_on_loader_path(given$value, given$from)
    return(list(path = file, from = given$from))
  }
  if (module_from %in% c("the package", "the installed location")) {
    beside <- file.path(dirname(module), .engine_file())
    if (file.exists(beside)) return(list(path = beside, from = "next to the module"))
  } else {
    own <- .package_engine()
    if (!is.null(own)) return(list(path = own, from = "the package"))
  }
  list(path = .engine_file(), from = "the loader's path")
}

# The engine built with the package, beside the shim; NULL if absent.
.package_engine <- function() {
  shim <- getLoadedDLLs()[["varnholt"]]
  if (is.null(shim)) return(NULL)
  file <- file.path(dirname(shim[["path"]]), .engine_file())
  if (file.exists(file)) file else NULL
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
  where <- .locate_engine(module, .state$from)
  # A path is opened as given; a bare name is left to the loader.
  path <- if (grepl("/", where$path, fixed = TRUE)) normalizePath(where$path, mustWork = FALSE)
          else where$path
  version <- .Call(C_vh_library_open, path)
  if (inherits(version, "varnholt_failure")) {
    attr(version, "status_name") <- "module"
    version[] <- sprintf("%s (from %s)", version, where$from)
    .engine_check(version, call)
  }
  # The limits, defaults, level and models are the engine's own, asked for
  # rather than retyped here.
  .state$engine <- c(list(path = path, from = where$from, version = version),
                     .Call(C_vh_library_facts))
  list(module = module, engine = path)
}

# A limit or default of the loaded engine by its name in vhf_get_limit's
# list ("max_replicates", "max_threads", "default_seed", ...).
.limit <- function(name) .state$engine$limits[[name]]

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

# Sets the options of an analysis by their names in the shim (vh_set):
# .set(h, call, bootstrap = 99L, seed = 1990); NULL values are left unset.
.set <- function(h, call, ...) {
  options <- list(...)
  for (name in names(options)) {
    if (!is.null(options[[name]])) .engine_check(.Call(C_vh_set, h, name, options[[name]]), call)
  }
  invisible(h)
}

.text <- function(h, what, call, indent = -1L) {
  .engine_check(.Call(C_vh_get_text, h, what, as.integer(indent)), call)
}

# ---- stages and their progress ----------------------------------------------

.stages <- c(fits = 0L, replicates = 1L, gof = 2L, intervals = 3L)
.stage_labels <- c(fits = "data fits", replicates = "replicates", gof = "goodness of fit",
                   intervals = "mode intervals")

# How often a running stage is looked at: the bar redrawn, an interrupt taken
# (milliseconds); the shim itself takes an interrupt within 20 ms.
.stage_wait_ms <- 200L

# A text bar for a stage whose total may grow (the data fits find more
# searches as they go): drawn once the stage has run for the option
# varnholt.progress_after seconds (default 1), so that quick stages draw
# nothing; update(done, total), close().
.progress_bar <- function(label, show) {
  after <- getOption("varnholt.progress_after", 1)
  t0 <- Sys.time()
  drawn <- -1L
  closed <- FALSE
  width <- 40L
  update <- function(done, total) {
    if (!show || closed || (drawn < 0L && difftime(Sys.time(), t0, units = "secs") < after)) return()
    percent <- if (total > 0) as.integer(floor(100 * min(1, done / total))) else 0L
    if (percent == drawn) return()
    drawn <<- percent
    bar <- strrep("=", as.integer(floor(width * percent / 100)))
    cat(sprintf("\r%-16s |%-*s| %3d%%", label, width, bar, percent))
    utils::flush.console()
  }
  close <- function() {
    if (drawn >= 0L && !closed) cat("\n")
    closed <<- TRUE
  }
  list(update = update, close = close)
}

# Runs one stage of analysis h (.stages: "fits", "replicates" (all the
# p-value needs) or "gof" [begin, end)) on the shim's thread, drawing progress on bar
# (update(done, total) with the replicates before begin counted as done) and
# taking an interrupt within a fraction of a second: the stage is cancelled,
# the library stops it, and R's interrupt condition is raised.
.run_stage <- function(h, stage, call, bar, begin = 0L, end = 0L, offset = 0, total = NULL) {
  .engine_check(.Call(C_vh_stage_start, h, .stages[[stage]], as.integer(begin),
                      as.integer(end)), call)
  repeat {
    w <- .engine_check(.Call(C_vh_stage_wait, h, .stage_wait_ms), call)
    bar$update(offset + w[[1L]], if (is.null(total)) w[[2L]] else total)
    if (w[[3L]] == 1) break
  }
  invisible(w)
}
