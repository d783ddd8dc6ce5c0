// The text report of an analysis.
#pragma once

#include <ostream>
#include <string>

#include "engine.hpp"

namespace vfit {

void print_report(std::ostream &o, const Result &r, const std::string &source);

}  // namespace vfit
