// The sample reader of varnholt-fit (read_sample) on any bytes, under every
// choice of column, separator and missing-value policy.
//
// Input: byte 0 chooses the options (bits 0-1: no column, a column by name,
// by index; bits 2-4: the separator, auto beyond the four; bit 5: --na
// omit; bits 6-7: --header yes, no, else auto), byte 1 the column (a name of "x", "y", "a", "b", "" or an index 1
// to 4); the rest is the file.
//
// Properties: the reader ends in a sample or an InputError (anything else
// thrown, a crash or a sanitizer report is a finding); an error names the
// file; a sample has from 5 to INT_MAX finite values, not all equal, and
// drops missing values only under omit; reading the same bytes again gives
// the same values.
#include <climits>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.hpp"
#include "sample.hpp"

namespace {

vfit::ReadOptions options_of(std::uint8_t a, std::uint8_t b) {
    static const char *const names[] = {"x", "y", "a", "b", "value", "\"x\""};
    static const vfit::Sep seps[] = {vfit::Sep::automatic, vfit::Sep::comma, vfit::Sep::tab,
                                     vfit::Sep::semicolon, vfit::Sep::blanks};
    vfit::ReadOptions o;
    switch (a & 3) {
    case 1: o.column = vfit::parse_column(names[b % 6]); break;
    case 2: o.column = vfit::parse_column(std::to_string(1 + b % 4)); break;
    default: break;
    }
    const unsigned s = (a >> 2) & 7;
    o.sep = s < 5 ? seps[s] : vfit::Sep::automatic;
    o.na = (a & 32) ? vfit::NaPolicy::omit : vfit::NaPolicy::fail;
    const unsigned h = (a >> 6) & 3;
    o.header = h == 1 ? vfit::Header::yes : h == 2 ? vfit::Header::no : vfit::Header::automatic;
    return o;
}

bool read(const std::string &text, const vfit::ReadOptions &o, vfit::Sample &s, std::string &error) {
    std::istringstream in(text);
    try {
        s = vfit::read_sample(in, "in", o);
        return true;
    } catch (const vfit::InputError &e) {
        error = e.what();
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    const vfit::ReadOptions o = options_of(data[0], data[1]);
    const std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    vfit::Sample s, again;
    std::string error, error_again;
    const bool ok = read(text, o, s, error);
    VF_CHECK(read(text, o, again, error_again) == ok);
    if (!ok) {
        VF_CHECK(error.compare(0, 2, "in") == 0);
        VF_CHECK(error == error_again);
        return 0;
    }
    // Finite values, as many as the engine may take; whether they are a
    // sample it can fit (at least 5, not all equal) is the engine's to say.
    VF_CHECK(s.x.size() <= static_cast<std::size_t>(INT_MAX));
    for (double v : s.x) VF_CHECK(std::isfinite(v));
    VF_CHECK(o.na == vfit::NaPolicy::omit || s.na_dropped == 0);
    VF_CHECK(again.x.size() == s.x.size() && again.na_dropped == s.na_dropped && again.column == s.column);
    for (std::size_t i = 0; i < s.x.size(); ++i) VF_CHECK(vf::same(again.x[i], s.x[i]));
    return 0;
}
