// The SVG picture of a fit, and writing a file whole or not at all.
#pragma once

#include <string>
#include <vector>

#include "analysis.hpp"

namespace vfit {

// A self-contained SVG: the sample's histogram (as a density, its bins
// following the step the data were recorded to), the unrestricted, the
// unimodal and the two-sigma fitted densities with their modes marked, axis
// ticks and labels, a legend, and under the title the verdict and the test's
// LR and p-value. Text is escaped for XML (and made valid UTF-8).
std::string render_svg(const std::vector<double> &x, const Result &a, const std::string &title,
                       const std::string &xlabel);

enum class PlotFormat { svg, png };

// The format a plot file's suffix asks for: .svg or .png, in any case.
// std::invalid_argument, naming the formats, for any other suffix, and for
// .png where this build has no PNG renderer.
PlotFormat plot_format(const std::string &path);

// Whether this build can draw PNG (it was built with librsvg and cairo).
bool png_supported();

// The SVG drawn at its own size into a PNG, in memory. std::runtime_error if
// it cannot be, or where this build has no PNG renderer.
std::string svg_to_png(const std::string &svg);

// Writes `content` to a temporary file in the directory of `path`, then
// renames it into place: readers see the old file or the whole new one,
// never a part. On failure the temporary file is removed and
// std::runtime_error names the problem.
void write_file_atomically(const std::string &path, const std::string &content);

}  // namespace vfit
