// The module as the engine sees it: loaded at run time, its nine functions
// resolved by name. Nothing of it is linked at build time.
#pragma once

#include <string>

namespace vhf {

using LoglikEqual = void (*)(const double *, const double *, double *, const int *, double *,
                             double *);
using LoglikDiff = void (*)(const double *, const double *, double *, const int *, double *,
                            double *, double *);
using Bounds = void (*)(const double *, double *, double *);
using Cubic = void (*)(const double *, const double *, const double *, double *);
using Unary = void (*)(const double *, double *);
using Penalty = void (*)(const double *, const double *, const int *, double *, const double *);

struct Module {
    std::string path;
    LoglikEqual unres_equal = nullptr;
    LoglikDiff unres_diff = nullptr;
    LoglikEqual res1_equal = nullptr;
    LoglikEqual res2_equal = nullptr;
    Bounds p_grenzen = nullptr;
    Cubic pol = nullptr;
    Unary mu0 = nullptr;
    Penalty penalty = nullptr;
    Unary palpha = nullptr;
};

// Loads the module and resolves its nine exports. `explicit_path` wins over
// the environment variable VARNHOLT_LIB, which wins over the module next to
// the engine's own file, then its SONAME (libvarnholt.so.1) on the loader's
// path. A path is opened as given, never searched for on the system's
// library path. Throws std::runtime_error with the reason.
Module load_module(const std::string &explicit_path);

}  // namespace vhf
