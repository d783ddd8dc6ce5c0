\name{varnholt_load}
\alias{varnholt_load}
\alias{varnholt_unload}
\alias{varnholt_available}
\alias{varnholt_module}
\alias{varnholt_engine}
\title{Load the varnholt module and the engine}
\description{
  Finds the shared module and loads it with \code{\link{dyn.load}}. The other
  functions of the package call \code{varnholt_load()} themselves when the
  module is not loaded yet.
}
\usage{
varnholt_load(path = NULL)
varnholt_unload()
varnholt_available(engine = FALSE)
varnholt_module()
varnholt_engine()
}
\arguments{
  \item{path}{the file of the module, or \code{NULL} to look for it.}
  \item{engine}{\code{TRUE} to ask also whether the engine can be opened.}
}
\details{
  The module is taken from the first of these that is given: the argument
  \code{path}; the option \code{varnholt.lib}; the environment variable
  \env{VARNHOLT_LIB}; the package's own copy, which \command{R CMD INSTALL}
  builds with the engine and puts in the package's \file{libs} directory (not
  on Windows); the installed location, that is the first directory,
  of those on \env{LD_LIBRARY_PATH} (\env{DYLD_LIBRARY_PATH} on macOS,
  \env{PATH} on Windows) followed by \file{/usr/local/lib},
  \file{/usr/local/lib64}, \file{/usr/lib/<multiarch>}, \file{/usr/lib64} and
  \file{/usr/lib}, that holds \file{libvarnholt.so.1} (\file{libvarnholt.1.dylib},
  \file{varnholt.dll}), where \command{cmake --install} puts it. A path that is
  given but does not hold the module is an error; the search does not go on
  to the next source. A file that lacks any of the nine functions is refused.

  Loading another file unloads the module loaded before. The test and the
  screen use the module that is loaded, and look for one only when none is.

  The engine, \file{libvarnholt-fit.so.1} (\file{libvarnholt-fit.1.dylib}), is
  opened by the package's compiled code with \code{dlopen}, not by
  \code{dyn.load}, from the first of these: the option
  \code{varnholt.engine}; the environment variable \env{VARNHOLT_ENGINE}; the
  directory of the module found as above (the package's installation, the
  build and \command{cmake --install} put both there); else the file name, left to the dynamic
  loader's search (\env{LD_LIBRARY_PATH}, the loader's cache). The engine is
  handed the module's path, so that the engine and the functions of this
  package use the same module. An engine once opened stays open until the
  package is unloaded.

  An engine of another major version than the one this package was built
  for, or of an older minor version, is refused with an error that names
  both versions; so is a file that lacks any function the package calls.
}
\value{
  \code{varnholt_load} returns the normalised path of the loaded file,
  invisibly. \code{varnholt_available} returns \code{TRUE} when the module is
  loaded or can be loaded. \code{varnholt_module} returns \code{NULL} when no
  module is loaded, otherwise a list with the \code{path} and where it came
  \code{from}. \code{varnholt_engine} loads the module and the engine and
  returns a list with the engine's \code{path}, where it came \code{from}, its
  \code{version}, and what it publishes: \code{limits} (a named vector: the
  fewest values a sample may have, \code{min_sample}; the most replicates,
  \code{max_replicates}, and threads, \code{max_threads}; the defaults
  \code{default_bootstrap}, \code{default_auto_cap}, \code{default_seed},
  \dots), the verdict's significance \code{level}, the \code{models} it
  tests and its \code{default_model}; it signals an error of class \code{varnholt_error} when
  either cannot be loaded.
}
\examples{
if (varnholt_available()) print(varnholt_module())
if (varnholt_available(engine = TRUE)) print(varnholt_engine())
}
