// Numbers in the engine's sentences: the same text in every host, whatever
// locale it has set (a decimal point, no grouping; printf and the stream's
// global locale would follow the caller's LC_NUMERIC and std::locale::global).
#pragma once

#include <charconv>
#include <locale>
#include <sstream>
#include <string>

namespace vhf {

inline std::string fixed(double v, int digits) {
    char buf[400];  // the longest fixed-point double with a few decimals
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
    return std::string(buf, r.ec == std::errc() ? r.ptr : buf);
}

inline std::ostringstream text_stream() {
    std::ostringstream o;
    o.imbue(std::locale::classic());
    return o;
}

// Four significant digits, as %.4g would give them in the C locale.
inline std::string fixed_g(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 4);
    return std::string(buf, r.ec == std::errc() ? r.ptr : buf);
}

inline std::string percent(double share) { return fixed(100 * share, share < 0.01 ? 2 : 1) + " %"; }

}  // namespace vhf
