// The SVG picture of a fit, and writing a file whole or not at all.
#pragma once

#include <string>
#include <vector>

#include "engine.hpp"

namespace vfit {

// A self-contained SVG: the sample's histogram (as a density), the
// unrestricted and the unimodal fitted densities with their modes marked,
// axis ticks and labels, and a legend. Text is escaped for XML.
std::string render_svg(const std::vector<double> &x, const Result &a, const std::string &title,
                       const std::string &xlabel);

// Writes `content` to a temporary file in the directory of `path`, then
// renames it into place: readers see the old file or the whole new one,
// never a part. On failure the temporary file is removed and
// std::runtime_error names the problem.
void write_file_atomically(const std::string &path, const std::string &content);

}  // namespace vfit
