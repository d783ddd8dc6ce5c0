# The shim, and beside it the module and the engine (which looks for the
# module next to its own file); the latter two exist where src/Makevars built
# them (not on Windows).
files <- c(paste0("varnholt", SHLIB_EXT), "libvarnholt.so.1", "libvarnholt-fit.so.1")
files <- files[file.exists(files)]
dest <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(dest, recursive = TRUE, showWarnings = FALSE)
file.copy(files, dest, overwrite = TRUE)
if (file.exists("symbols.rds")) file.copy("symbols.rds", dest, overwrite = TRUE)
# R's default flags compile with -g: the engine's debug information alone
# is several megabytes, which an installed package need not carry (the code
# is unchanged by dropping it).
strip <- Sys.which("strip")
if (nzchar(strip)) {
  for (f in file.path(dest, intersect(files, c("libvarnholt.so.1", "libvarnholt-fit.so.1")))) {
    system2(strip, c("--strip-debug", shQuote(f)))
  }
}
