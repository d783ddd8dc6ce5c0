// The table reader of screens (read_table) on any bytes, in the long form
// (--by, --column) and the wide form (--columns).
//
// Input: byte 0 chooses the options (bit 0: wide form; bits 1-3: the
// separator, auto beyond the four; bit 4: --na omit; bit 5: columns by
// index; bit 6: wide form of "a,b" rather than every column; bit 7:
// --header yes), byte 1 the
// columns (by and value among "g", "x", "a", "b" or indices 1 to 3); the rest
// is the file.
//
// Properties: the reader ends in a table or an InputError; an error names
// the file or an option; a table has at least one sample (the long form) or
// one a chosen column (the wide form), named, with distinct names; a sample
// has an error and no values, or finite values only, and drops missing
// values only under omit.
#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include "fuzz_support.hpp"
#include "table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    static const char *const names[] = {"g", "x", "a", "b"};
    static const vfit::Sep seps[] = {vfit::Sep::automatic, vfit::Sep::comma, vfit::Sep::tab,
                                     vfit::Sep::semicolon, vfit::Sep::blanks};
    const std::uint8_t a = data[0], b = data[1];
    vfit::TableOptions o;
    const unsigned s = (a >> 1) & 7;
    o.sep = s < 5 ? seps[s] : vfit::Sep::automatic;
    o.na = (a & 16) ? vfit::NaPolicy::omit : vfit::NaPolicy::fail;
    if (a & 128) o.header = vfit::Header::yes;
    const bool wide = a & 1;
    std::size_t wanted = 0;  // the wide form's chosen columns; 0 for every one
    try {
        if (wide) {
            vfit::parse_columns((a & 64) ? "a,b" : "all", o);
            wanted = (a & 64) ? 2 : 0;
        } else if (a & 32) {
            o.by = vfit::parse_column(std::to_string(1 + b % 3));
            o.value = vfit::parse_column(std::to_string(1 + (b / 3) % 3));
        } else {
            o.by = vfit::parse_column(names[b % 4]);
            o.value = vfit::parse_column(names[(b / 4) % 4]);
        }
    } catch (const vfit::InputError &) {
        VF_CHECK(false);  // the options above are all valid
    }
    std::istringstream in(std::string(reinterpret_cast<const char *>(data + 2), size - 2));
    vfit::Table t;
    try {
        t = vfit::read_table(in, "in", o);
    } catch (const vfit::InputError &e) {
        const std::string m = e.what();
        VF_CHECK(m.compare(0, 2, "in") == 0 || m.compare(0, 2, "--") == 0);
        return 0;
    }
    VF_CHECK(wide || !t.samples.empty());
    VF_CHECK(wanted == 0 || t.samples.size() == wanted);
    VF_CHECK(o.na == vfit::NaPolicy::omit || t.unnamed_dropped == 0);
    std::set<std::string> seen;
    for (const vfit::NamedSample &x : t.samples) {
        VF_CHECK(seen.insert(x.name).second);
        VF_CHECK(x.error.empty() || x.x.empty());
        VF_CHECK(o.na == vfit::NaPolicy::omit || x.na_dropped == 0);
        for (double v : x.x) VF_CHECK(std::isfinite(v));
    }
    return 0;
}
