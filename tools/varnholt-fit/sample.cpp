#include "sample.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>

#include <sys/stat.h>

namespace vfit {
namespace {

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\f\v");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\f\v");
    return s.substr(b, e - b + 1);
}

std::string where(const std::string &label, size_t line) {
    return label + ":" + std::to_string(line) + ": ";
}

// The text shown for an offending field: quoted, cut when long, control
// characters made visible.
std::string shown(const std::string &s) {
    std::string out = "'";
    for (size_t i = 0; i < s.size() && i < 40; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (s.size() > 40) out += "...";
    return out + "'";
}

// A finite number written in full, or false. strtod in the C locale (the
// program never changes it), so the decimal point is always '.'.
bool parse_number(const std::string &field, double &value) {
    std::string t = trim(field);
    if (t.empty()) return false;
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return false;
    if (!std::isfinite(v)) return false;
    value = v;  // underflow to a subnormal or zero is a fine value
    return true;
}

// Splits one CSV record on commas; fields in double quotes may hold commas and
// "" for a quote. Returns false on an unterminated quote.
bool split_csv(const std::string &line, std::vector<std::string> &fields) {
    fields.clear();
    std::string cur;
    bool quoted = false, was_quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    cur += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cur += c;
            }
        } else if (c == '"' && trim(cur).empty()) {
            quoted = true;
            was_quoted = true;
            cur.clear();
        } else if (c == ',') {
            fields.push_back(was_quoted ? cur : trim(cur));
            cur.clear();
            was_quoted = false;
        } else {
            cur += c;
        }
    }
    if (quoted) return false;
    fields.push_back(was_quoted ? cur : trim(cur));
    return true;
}

}  // namespace

Column parse_column(const std::string &arg) {
    Column c;
    c.given = true;
    if (arg.empty()) throw InputError("--column needs a name or a 1-based index");
    if (arg.find_first_not_of("0123456789") == std::string::npos) {
        errno = 0;
        unsigned long long v = std::strtoull(arg.c_str(), nullptr, 10);
        if (errno != 0 || v == 0 || v > 1000000)
            throw InputError("--column " + arg + ": an index counts from 1");
        c.index = static_cast<size_t>(v);
    } else {
        c.by_name = true;
        c.name = arg;
    }
    return c;
}

std::vector<double> read_sample(std::istream &in, const std::string &label, const Column &col) {
    std::vector<double> x;
    std::string raw;
    size_t line_no = 0;
    bool header_pending = col.given;  // a CSV may start with a header
    size_t index = col.given && !col.by_name ? col.index : 0;
    std::vector<std::string> fields;

    while (std::getline(in, raw)) {
        ++line_no;
        if (line_no == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);  // BOM
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;

        if (!col.given) {
            size_t hash = line.find('#');
            if (hash != std::string::npos) line = trim(line.substr(0, hash));
            double v;
            if (!parse_number(line, v)) {
                bool several = line.find_first_of(" \t,;") != std::string::npos;
                throw InputError(where(label, line_no) + "not a finite number: " + shown(line) +
                                 (several ? " (one number a line, or choose a CSV column with "
                                            "--column)"
                                          : ""));
            }
            x.push_back(v);
            continue;
        }

        if (!split_csv(line, fields))
            throw InputError(where(label, line_no) + "unterminated quoted field");
        if (header_pending) {
            header_pending = false;
            if (col.by_name) {
                for (size_t i = 0; i < fields.size(); ++i)
                    if (index == 0 && fields[i] == col.name) index = i + 1;  // the first of that name
                if (index == 0)
                    throw InputError(where(label, line_no) + "no column named " + shown(col.name) +
                                     " in the header");
                continue;
            }
            double v;
            if (index <= fields.size() && !parse_number(fields[index - 1], v)) continue;
        }
        if (index > fields.size())
            throw InputError(where(label, line_no) + "no column " + std::to_string(index) +
                             " (the line has " + std::to_string(fields.size()) + ")");
        double v;
        if (!parse_number(fields[index - 1], v))
            throw InputError(where(label, line_no) + "not a finite number: " +
                             shown(fields[index - 1]));
        x.push_back(v);
    }
    if (in.bad()) throw InputError(label + ": read error: " + std::strerror(errno));

    if (x.empty()) throw InputError(label + ": no values (the sample is empty)");
    if (x.size() < 5)
        throw InputError(label + ": only " + std::to_string(x.size()) +
                         " values; fitting a two-component mixture needs at least 5");
    if (x.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        throw InputError(label + ": more values than the module can take");
    bool all_equal = true;
    for (double v : x) all_equal = all_equal && v == x[0];
    if (all_equal) throw InputError(label + ": all values are equal; there is nothing to fit");
    return x;
}

std::vector<double> read_sample_file(const std::string &path, const Column &col) {
    if (path == "-") return read_sample(std::cin, "<stdin>", col);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw InputError(path + ": is a directory, not a file of numbers");
    std::ifstream f(path, std::ios::in | std::ios::binary);
    if (!f) throw InputError(path + ": cannot open: " + std::strerror(errno));
    return read_sample(f, path, col);
}

}  // namespace vfit
