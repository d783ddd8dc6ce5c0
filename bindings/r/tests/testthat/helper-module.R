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

# For each case, c(setup, call) named by the stage the call runs in: starts
# `setup` then the long `call` in a child R, interrupts it (Ctrl-C) once it
# runs, and expects the interrupt to be taken within `within` seconds (the
# goal is one; the margin is for a busy machine) and the child still usable:
# `after_call` runs and prints "after <value>" matching after_pattern, and
# the child exits 0.
expect_interrupts_leave_r_running <- function(cases, after_call, after_pattern, within = 3) {
  skip_if_not_installed("processx")
  for (label in names(cases)) {
    expect_interrupt_in_child(cases[[label]][[1]], cases[[label]][[2]], after_call,
                              after_pattern, within, label)
  }
}

expect_interrupt_in_child <- function(setup, call, after_call, after_pattern, within, label) {
  lib_paths <- paste(.libPaths(), collapse = .Platform$path.sep)
  expr <- paste0(
    "library(varnholt); ", setup, "; cat('running\\n');",
    "t <- Sys.time(); r <- tryCatch(", call, ", interrupt = function(e) 'interrupted');",
    "cat(if (is.character(r)) r else 'finished', '\\n'); invisible(gc());",
    "cat('after', ", after_call, ", '\\n')")
  p <- processx::process$new(file.path(R.home("bin"), "Rscript"), c("-e", expr), stdout = "|",
                             stderr = "2>&1",
                             env = c("current", R_LIBS = lib_paths,
                                     VARNHOLT_LIB = varnholt_module()$path))
  on.exit(p$kill())
  out <- ""
  deadline <- Sys.time() + 30
  while (!grepl("running", out) && p$is_alive() && Sys.time() < deadline) {
    p$poll_io(200)
    out <- paste0(out, p$read_output())
  }
  Sys.sleep(0.5)
  t0 <- Sys.time()
  p$interrupt()
  # Until the child says how the call ended.
  while (!grepl("interrupted|finished", out) && p$is_alive() &&
         difftime(Sys.time(), t0, units = "secs") < 20) {
    p$poll_io(20)
    out <- paste0(out, p$read_output())
  }
  taken <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
  p$wait(20000)
  out <- paste0(out, p$read_all_output())
  expect_lt(taken, within, label = sprintf("%s: seconds to take the interrupt", label))
  expect_match(out, "interrupted", label = label)
  expect_match(out, after_pattern, label = label)
  expect_identical(p$get_exit_status(), 0L, label = label)
}
