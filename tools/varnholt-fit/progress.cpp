/*
 * Draws, redraws and erases a one-line progress display on standard error. Elapsed seconds, as
 * seconds_since gives them, go into draw_progress, which turns them into text through clock_text.
 * The line has no newline, so clear_progress must run before other output.
 */
#include "progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace vfit {

std::string clock_text(double seconds) {
    // Rounding comes before the split into fields, so 59.6 gives 1:00, not 0:60.
    long long t = std::llround(std::max(0.0, seconds));
    char buf[32];
    if (t >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", t / 60, t % 60);
    return buf;
}

void draw_progress(const char *what, long long done, long long total, double elapsed,
                   const char *unit) {
    const long long width = 30;
    // Division rounds down: 5 of 8 fills 18 of 30 cells, and only done == total fills the bar.
    long long filled = total > 0 ? done * width / total : width;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(static_cast<size_t>(width), '.');
    // Assumes the average pace holds: 20 of 60 in 10 s leaves 20 s.
    std::string left = done > 0 ? clock_text(elapsed / static_cast<double>(done) *
                                             static_cast<double>(total - done))
                                : "?";
    std::fprintf(stderr, "\r\033[K%s [%s] %lld/%lld%s%s %3lld%%  elapsed %s, about %s left", what,
                 bar.c_str(), done, total, *unit ? " " : "", unit,
                 total > 0 ? 100 * done / total : 100LL, clock_text(elapsed).c_str(), left.c_str());
    std::fflush(stderr);
}

void clear_progress() {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void check_standard_error(const char *what) {
    // The stream's error flag persists, so earlier failed writes are caught too.
    if (std::fflush(stderr) != 0 || std::ferror(stderr))
        throw std::runtime_error(std::string("cannot write ") + what + " to standard error");
}

}  // namespace vfit
