// A bimodality screen: the test of one mode against two for every sample of
// one table (table.hpp), a row per sample, with Benjamini-Hochberg q-values
// over the samples tested.
#pragma once

#include <cstdint>
#include <string>

#include "table.hpp"
#include "varnholt_fit.h"

namespace vfit {

struct ScreenOptions {
    std::string input;  // a path, or "-" for standard input
    TableOptions table;
    std::string lib;    // the module; "" for the engine's default
    std::string model;  // "": the engine's default
    int bootstrap = VHF_DEFAULT_BOOTSTRAP;
    bool have_bootstrap = false;  // --bootstrap given; else the engine's default for a screen
    bool auto_bootstrap = false;  // sequential, at most bootstrap_cap (0: the engine's default)
    int bootstrap_cap = 0;
    int gof_bootstrap = 0;  // a screen checks the fits only when asked
    uint64_t seed = VHF_DEFAULT_SEED;
    int threads = 0;        // 0: every usable core
    double penalty = 0;     // 0: the engine's default
    bool json = false;
};

// The sample's own seed in a screen: from the screen's seed and the name.
uint64_t sample_seed(uint64_t seed, const std::string &name);

// Runs the screen: the table on standard output, a summary line on standard
// error. Returns 0 once every sample has its row, whatever the samples'
// errors; throws on a problem of the input as a whole or of the engine.
int run_screen(const ScreenOptions &o);

}  // namespace vfit
