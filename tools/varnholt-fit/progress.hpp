// The progress line on standard error, for a terminal: a bar, the count, the
// percentage, the time elapsed and an estimate of the time left, redrawn in
// place.
#pragma once

#include <chrono>
#include <string>

namespace vfit {

// "m:ss", or "h:mm:ss" from an hour on.
std::string clock_text(double seconds);

// what [####......] done/total unit pct%  elapsed m:ss, about m:ss left
void draw_progress(const char *what, long long done, long long total, double elapsed,
                   const char *unit = "");
void clear_progress();

// Flushes standard error and throws (std::runtime_error, exit status 2)
// when what was written there, `what`, could not be: a summary or --stats
// lost is a failure, not a success.
void check_standard_error(const char *what);

double seconds_since(std::chrono::steady_clock::time_point t0);

}  // namespace vfit
