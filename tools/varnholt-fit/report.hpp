// The text report of an analysis.
#pragma once

#include <ostream>
#include <string>

#include "analysis.hpp"

namespace vfit {

// What the report says of where the sample came from, beyond its label.
struct Provenance {
    bool example = false;    // the shipped sample, taken for want of an input
    size_t na_dropped = 0;   // missing values dropped (--na omit)
    bool asymptotic = false; // the p-value is LR's boundary limit (--p-value asymptotic)
};

void print_report(std::ostream &o, const Result &r, const std::string &source,
                  const Provenance &from = {});

}  // namespace vfit
