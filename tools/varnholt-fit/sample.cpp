#include "sample.hpp"
#include "varnholt_fit.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vfit {
namespace {

constexpr size_t kMaxLine = size_t(4) << 20;  // 4 MiB
constexpr const char *kSpace = " \t\r\f\v";

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(kSpace);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(kSpace);
    return s.substr(b, e - b + 1);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string where(const std::string &label, size_t line) {
    return label + ":" + std::to_string(line) + ": ";
}

namespace {

// Text for a message: cut when long, control characters made visible.
std::string plain(const std::string &s) {
    std::string out;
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
    return out;
}


}  // namespace

std::string shown(const std::string &s) { return "'" + plain(s) + "'"; }

std::string listed(const std::vector<std::string> &names) {
    std::string out;
    size_t n = 0, total = 0;
    for (const std::string &s : names) {
        if (s.empty()) continue;
        ++total;
        if (n == 20) continue;
        if (n++) out += ", ";
        out += plain(s);
    }
    if (total > n) out += ", ... (" + std::to_string(total) + " in all)";
    return out;
}

namespace {

bool iequals(const std::string &a, const char *b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// "0x" or "0X" after an optional sign: C's hexadecimal forms, which strtod
// reads and a table of measurements never means.
bool hexadecimal(const std::string &t) {
    size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    return t.size() > i + 1 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X');
}

// A finite decimal number written in full, or false. strtod in the C locale
// (the program never changes it), so the decimal point is always '.'.
bool parse_number(const std::string &t, double &value) {
    if (t.empty() || std::isspace(static_cast<unsigned char>(t[0]))) return false;
    if (hexadecimal(t)) return false;
    char *end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return false;
    if (!std::isfinite(v)) return false;
    value = v;  // underflow to a subnormal or zero is a fine value
    return true;
}

using Kind = FieldKind;

}  // namespace

namespace {

// Signs that look like '-' but are other characters (U+2212 minus, U+2012
// figure dash, U+2013 en dash, U+FE63 small and U+FF0D fullwidth
// hyphen-minus), as word processors and spreadsheets write them.
const char *const kOtherMinus[] = {"\xE2\x88\x92", "\xE2\x80\x92", "\xE2\x80\x93",
                                   "\xEF\xB9\xA3", "\xEF\xBC\x8D"};

// The length of such a sign at the start of f, followed by a number; else 0.
size_t other_minus(const std::string &f) {
    double v;
    for (const char *m : kOtherMinus) {
        size_t n = std::strlen(m);
        if (f.compare(0, n, m) == 0 && parse_number(f.substr(n), v)) return n;
    }
    return 0;
}

// strtod reads all of f (finite or not: "inf", "nan(123)", "1e999").
bool strtod_reads(const std::string &f) {
    if (f.empty() || std::isspace(static_cast<unsigned char>(f[0]))) return false;
    char *end = nullptr;
    std::strtod(f.c_str(), &end);
    return end == f.c_str() + f.size();
}

}  // namespace

Kind classify_field(const std::string &f, double &value) {
    if (f.empty() || f == "NA") return Kind::missing;
    std::string u = (f[0] == '+' || f[0] == '-') ? f.substr(1) : f;
    if (iequals(u, "nan")) return Kind::missing;
    if (parse_number(f, value)) return Kind::number;
    // Anything strtod takes for a number (an infinity, a NaN with a payload,
    // an overflow) or a number behind another minus sign is never a name:
    // a first line of them is refused, not taken for a header.
    if (strtod_reads(f) || other_minus(f) > 0) return Kind::bad;
    if (!u.empty() && (std::isdigit(static_cast<unsigned char>(u[0])) ||
                       (u[0] == '.' && u.size() > 1 && std::isdigit(static_cast<unsigned char>(u[1])))))
        return Kind::bad;
    for (unsigned char c : f)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return Kind::bad;
    return Kind::name;
}

namespace {

Kind classify(const std::string &f, double &value) { return classify_field(f, value); }

// The separator a line shows outside quotes, or automatic when it shows none
// (a single field). Trailing blanks are not looked at.
Sep detect_sep(const std::string &line) {
    size_t end = line.find_last_not_of(kSpace);
    if (end == std::string::npos) return Sep::automatic;
    size_t begin = line.find_first_not_of(kSpace);
    bool quoted = false, tab = false, semi = false, comma = false, blank = false;
    for (size_t i = 0; i <= end; ++i) {
        char c = line[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        tab = tab || c == '\t';
        semi = semi || c == ';';
        comma = comma || c == ',';
        blank = blank || (i > begin && is_blank(c));
    }
    if (tab) return Sep::tab;
    if (semi) return Sep::semicolon;
    if (comma) return Sep::comma;
    if (blank) return Sep::blanks;
    return Sep::automatic;
}

// Reads one field starting at `i`, up to (not past) the separator; false on an
// unterminated quote or text after the closing one.
bool read_field(const std::string &line, size_t &i, Sep sep, char delim, std::string &out) {
    auto ends = [&](char c) { return sep == Sep::blanks ? is_blank(c) : c == delim; };
    size_t n = line.size();
    out.clear();
    while (i < n && !ends(line[i]) && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i < n && line[i] == '"') {
        for (++i;; ++i) {
            if (i == n) return false;
            if (line[i] == '"') {
                if (i + 1 < n && line[i + 1] == '"') {
                    out += '"';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            } else {
                out += line[i];
            }
        }
        // Only blanks may follow the closing quote.
        for (; i < n && !ends(line[i]); ++i)
            if (!std::isspace(static_cast<unsigned char>(line[i]))) return false;
        return true;
    }
    size_t b = i;
    while (i < n && !ends(line[i])) ++i;
    out = trim(line.substr(b, i - b));
    return true;
}

bool split(const std::string &line, Sep sep, std::vector<std::string> &fields) {
    fields.clear();
    size_t i = 0, n = line.size();
    std::string f;
    if (sep == Sep::blanks || sep == Sep::automatic) {
        for (;;) {
            while (i < n && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            if (i == n) return true;
            if (!read_field(line, i, Sep::blanks, 0, f)) return false;
            fields.push_back(f);
        }
    }
    char delim = sep == Sep::comma ? ',' : sep == Sep::tab ? '\t' : ';';
    for (;;) {
        if (!read_field(line, i, sep, delim, f)) return false;
        fields.push_back(f);
        if (i >= n) return true;
        ++i;  // the separator
    }
}

// Cuts a '#' comment outside quotes.
std::string strip_comment(const std::string &line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == '#' && !quoted) return line.substr(0, i);
    }
    return line;
}

// Reads one line without its '\n'; false at the end of the input.
bool read_line(std::istream &in, std::string &line, const std::string &label, size_t line_no) {
    line.clear();
    bool got = false;
    char buf[1 << 14];
    for (;;) {
        in.getline(buf, sizeof buf);
        size_t n = static_cast<size_t>(in.gcount());
        if (in.bad()) throw InputError(label + ": read error: " + std::strerror(errno));
        bool full = in.fail() && !in.eof();  // the buffer filled before the end of the line
        bool delim = !in.fail() && !in.eof();
        size_t stored = delim ? n - 1 : n;
        if (std::memchr(buf, '\0', stored))
            throw InputError(where(label, line_no) + "binary data (a NUL byte); expected text");
        line.append(buf, stored);
        got = got || n > 0;
        if (line.size() > kMaxLine)
            throw InputError(where(label, line_no) +
                             "line longer than 4 MiB, the most a line may hold (is it a text file "
                             "with one record a line?)");
        if (full) {
            in.clear(in.rdstate() & ~std::ios::failbit);
            continue;
        }
        return got;
    }
}

std::string decimal_comma_hint(const std::string &f) {
    size_t c = f.find(',');
    if (c == std::string::npos || f.find(',', c + 1) != std::string::npos) return "";
    std::string g = f;
    g[c] = '.';
    double v;
    return parse_number(g, v) ? " (the decimal point must be '.', not ',')" : "";
}

}  // namespace

bool split_fields(const std::string &line, Sep sep, std::vector<std::string> &fields) {
    return split(line, sep, fields);
}

std::string field_refusal(const std::string &f, FieldKind kind) {
    if (kind == Kind::missing)
        return (f.empty() ? std::string("missing value (an empty field; ")
                          : "missing value " + shown(f) + " (") +
               "use --na omit to drop missing values)";
    if (other_minus(f) > 0) return "not a number: " + shown(f) + " (its minus sign is not '-')";
    if (hexadecimal(f) && strtod_reads(f))
        return "not a decimal number: " + shown(f) + " (hexadecimal numbers are not read)";
    return "not a finite number: " + shown(f) + decimal_comma_hint(f);
}

RecordReader::RecordReader(std::istream &in, std::string label, Sep sep, bool comments_after_values)
    : in_(in), label_(std::move(label)), sep_(sep), sep_detected_(sep == Sep::automatic),
      comments_after_values_(comments_after_values) {}

bool RecordReader::comma_guessed() const { return sep_detected_ && sep_ == Sep::comma; }

bool ends_in_decimal_comma(const std::string &raw) {
    size_t e = raw.find_last_not_of(kSpace);
    if (e == std::string::npos) return false;
    size_t c = raw.rfind(',', e);
    if (c == std::string::npos || c == 0 || c == e) return false;
    size_t b = raw.rfind(',', c - 1);
    b = b == std::string::npos ? raw.find_first_not_of(kSpace) : b + 1;
    if (b >= c) return false;
    const std::string whole = raw.substr(b, c - b), frac = raw.substr(c + 1, e - c);
    // Digits on both sides of the comma, nothing between: "3,7", "-0,25", "10,5e3".
    if (!std::isdigit(static_cast<unsigned char>(whole.back())) ||
        !std::isdigit(static_cast<unsigned char>(frac[0])) ||
        whole.find_first_not_of("+-0123456789") != std::string::npos ||
        whole.find_first_of("+-", 1) != std::string::npos)
        return false;
    double v;
    return parse_number(whole + "." + frac, v);
}

std::string decimal_comma_hint_of_line(const std::string &raw) {
    if (!ends_in_decimal_comma(raw)) return "";
    std::string t = raw.substr(0, raw.find_last_not_of(kSpace) + 1);
    size_t c = t.rfind(',');
    size_t b = c == 0 ? std::string::npos : t.rfind(',', c - 1);
    return " (a decimal comma in " + shown(t.substr(b == std::string::npos ? 0 : b + 1)) +
           "? The decimal point must be '.')";
}

std::string decimal_comma_ambiguity(const std::string &raw) {
    std::string t = raw.substr(0, raw.find_last_not_of(kSpace) + 1);
    t = t.substr(t.find_first_not_of(kSpace));
    size_t c = t.rfind(',');
    size_t b = c == 0 ? std::string::npos : t.rfind(',', c - 1);
    const std::string pair = t.substr(b == std::string::npos ? 0 : b + 1);
    return shown(pair) + " is two fields separated by ',', or one number with a decimal comma; the "
           "decimal point must be '.', so give --sep comma if ',' separates the fields";
}

bool RecordReader::next(std::vector<std::string> &fields) {
    std::string raw;
    while (read_line(in_, raw, label_, line_ + 1)) {
        ++line_;
        if (line_ == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (raw.find('\r') != std::string::npos)
            throw InputError(where(label_, line_) +
                             "a carriage return inside the line: are the line ends CR alone (classic "
                             "Mac OS)? Expected LF or CR LF line ends");
        size_t first = raw.find_first_not_of(kSpace);
        if (first == std::string::npos) {
            // Only a row of empty fields in a tab-separated table is more than blank.
            if (!(sep_ == Sep::tab && raw.find('\t') != std::string::npos)) continue;
        } else if (raw[first] == '#') {
            continue;
        }
        if (comments_after_values_) {
            raw = strip_comment(raw);
            if (trim(raw).empty()) continue;
        }
        if (sep_ == Sep::automatic) sep_ = detect_sep(raw);
        if (!split(raw, sep_, fields))
            throw InputError(where(label_, line_) +
                             "unterminated quoted field, or text after its closing quote");
        raw_.swap(raw);
        return true;
    }
    return false;
}

Column parse_column(const std::string &arg) {
    Column c;
    c.given = true;
    if (arg.empty()) throw InputError("--column needs a name or a 1-based index");
    // "NAME" in double quotes is a name, whatever it holds: the way to name a
    // column headed 2020 where 2020 would also be an index.
    std::vector<std::string> quoted;
    if (arg.size() >= 2 && arg.front() == '"' && arg.back() == '"' && split_fields(arg, Sep::comma, quoted) &&
        quoted.size() == 1) {
        if (quoted[0].empty()) throw InputError("--column \"\": a name in quotes cannot be empty");
        c.by_name = true;
        c.name = quoted[0];
        return c;
    }
    if (arg.find_first_not_of("0123456789") == std::string::npos) {
        errno = 0;
        unsigned long long v = std::strtoull(arg.c_str(), nullptr, 10);
        if (errno != 0 || v == 0 || v > 1000000)
            throw InputError("--column " + arg + ": an index counts from 1");
        c.index = static_cast<size_t>(v);
        c.name = arg;  // the same digits as a header name, for column_field
    } else {
        c.by_name = true;
        c.name = arg;
    }
    return c;
}

Header parse_header(const std::string &arg) {
    if (arg == "auto") return Header::automatic;
    if (arg == "yes") return Header::yes;
    if (arg == "no") return Header::no;
    throw InputError("--header " + shown(arg) + ": expected auto, yes or no");
}

bool holds_name(const std::vector<std::string> &fields) {
    double v;
    for (const std::string &f : fields)
        if (classify_field(f, v) == Kind::name) return true;
    return false;
}

namespace {

// The first column of the header named `name`, or npos; a second one is refused.
size_t named_column(const std::vector<std::string> &header, const std::string &name, const std::string &at) {
    size_t j = std::string::npos;
    for (size_t k = 0; k < header.size(); ++k) {
        if (header[k] != name) continue;
        if (j != std::string::npos)
            throw InputError(at + "two columns are named " + shown(name) +
                             "; choose one by its index (--column N counts the fields)");
        j = k;
    }
    return j;
}

}  // namespace

size_t column_field(const Column &c, const std::vector<std::string> &header, size_t shift, size_t width,
                    const std::string &at) {
    if (c.by_name) {
        size_t j = named_column(header, c.name, at);
        if (j == std::string::npos)
            throw InputError(at + "no column named " + shown(c.name) + " in the header; the columns are: " +
                             listed(header));
        return j + shift;
    }
    const size_t ix = c.index - 1;
    size_t j = std::string::npos;
    for (size_t k = 0; k < header.size() && j == std::string::npos; ++k)
        if (header[k] == c.name) j = k;
    if (j == std::string::npos || j + shift == ix) return ix;
    if (ix >= width) return j + shift;  // no field of that index: the name is the one reading
    const bool headed = ix >= shift && ix - shift < header.size() && !header[ix - shift].empty();
    throw InputError(at + "the column " + c.name + " reads two ways: field " + c.name + " of the rows (" +
                     (headed ? "headed " + shown(header[ix - shift]) : std::string("without a name")) +
                     ") or the column headed " + shown(c.name) + " (field " + std::to_string(j + shift + 1) +
                     "); for the column headed " + c.name + " give its name in double quotes, '\"" + c.name +
                     "\"'" + (headed ? ", for field " + c.name + " its name " + shown(header[ix - shift]) : ""));
}

Sep parse_sep(const std::string &arg) {
    if (arg == "auto") return Sep::automatic;
    if (arg == "," || arg == "comma") return Sep::comma;
    if (arg == "\t" || arg == "tab") return Sep::tab;
    if (arg == ";" || arg == "semicolon") return Sep::semicolon;
    if (arg == " " || arg == "blank" || arg == "whitespace") return Sep::blanks;
    throw InputError("--sep " + shown(arg) +
                     ": expected auto, comma (','), tab, semicolon (';') or blank (' ')");
}

namespace {

// One sample read from a stream of records: the first line may be a header,
// the first data row settles the form (one column, a table, row names), and
// each row gives its value or values.
class SampleReader {
public:
    SampleReader(std::istream &in, const std::string &label, const ReadOptions &opt)
        : opt_(opt), col_(opt.column), label_(label), records_(in, label, opt.sep, !opt.column.given),
          index_(col_.given && !col_.by_name ? col_.index : 0) {
        if (col_.by_name && opt.header == Header::no)
            throw InputError(label + ": --header no leaves no names; give the column by its index");
    }

    Sample read() {
        std::vector<std::string> fields;
        while (records_.next(fields)) {
            const size_t line_no = records_.line();
            if (stage_ == Stage::first) {
                if (is_header(fields)) {
                    take_header(fields, line_no);
                    continue;
                }
                stage_ = Stage::data;
            } else if (stage_ == Stage::after_header) {
                settle_form(fields, line_no);
            }
            note_commas(fields, line_no);
            take_row(fields, line_no);
        }
        if (ambiguous_line_ > 0 && !commas_separate_)
            throw InputError(where(label_, ambiguous_line_) + decimal_comma_ambiguity(ambiguous_raw_));
        return std::move(s_);
    }

private:
    enum class Stage { first, after_header, data };

    // The header rule of sample.hpp.
    bool is_header(const std::vector<std::string> &fields) const {
        if (opt_.header != Header::automatic) return opt_.header == Header::yes;
        if (col_.by_name) return true;
        const bool named = holds_name(fields);
        if (index_ == 0) return named;  // as data, its names would be refused
        if (index_ > fields.size()) {
            // As data the line has no such field; a header may name it.
            for (const std::string &f : fields)
                if (f == col_.name) return true;
            return named;
        }
        double v;
        if (!named) return false;
        bool numbers = false;  // besides names and empty fields (write.csv's row-name column)
        for (const std::string &f : fields) numbers = numbers || (!f.empty() && classify(f, v) != Kind::name);
        if (!numbers || classify(fields[index_ - 1], v) == Kind::name) return true;
        throw InputError(where(label_, records_.line()) + "the first line " + shown(records_.raw()) +
                         " reads two ways: a header (column " + col_.name + " headed " +
                         shown(fields[index_ - 1]) + ") or the first row of data (" +
                         shown(fields[index_ - 1]) + " a value); give --header yes or --header no");
    }

    void take_header(const std::vector<std::string> &fields, size_t line_no) {
        header_ = fields;
        header_line_ = line_no;
        s_.had_header = true;
        stage_ = Stage::after_header;
        if (col_.by_name) name_pos_ = column_field(col_, header_, 0, header_.size(), where(label_, line_no));
    }

    InputError several_columns() const {
        return InputError(where(label_, header_line_) + "the header names several columns (" +
                          listed(header_) + "); choose one with --column");
    }

    // The first data row after a header settles the form.
    void settle_form(const std::vector<std::string> &fields, size_t line_no) {
        stage_ = Stage::data;
        size_t hn = header_.size(), dn = fields.size();
        bool short_header = dn == hn + 1 && !fields.back().empty();  // write.table
        bool csv_row_names = dn == hn && hn >= 2 && header_[0].empty();  // write.csv
        // Neither the header's width, nor one more (row names, or a trailing
        // separator): the rows are not the table the header names.
        if (col_.given && dn != hn && dn != hn + 1)
            throw InputError(where(label_, line_no) + "the line has " + std::to_string(dn) +
                             " fields, the header names " + std::to_string(hn) +
                             decimal_comma_hint_of_line(records_.raw()));
        // A row name first, or a decimal comma in the last value? (An index
        // counts the fields as written, and so says there are fields.)
        if (short_header && !(col_.given && !col_.by_name) && records_.comma_guessed() &&
            ends_in_decimal_comma(records_.raw()))
            throw InputError(where(label_, line_no) + "one field more than the header names: " +
                             "a row name first, or " + decimal_comma_ambiguity(records_.raw()));
        if (col_.by_name) {
            index_ = name_pos_ + 1 + (short_header ? 1 : 0);
            s_.column = col_.name;
        } else if (col_.given) {
            size_t shift = short_header ? 1 : 0;
            index_ = column_field(col_, header_, shift, dn, where(label_, header_line_)) + 1;
            if (index_ > shift && index_ - 1 - shift < hn) s_.column = header_[index_ - 1 - shift];
        } else if (short_header || csv_row_names) {
            if (hn - (csv_row_names ? 1 : 0) != 1) throw several_columns();
            row_named_ = true;
            s_.column = header_.back();
        } else if (hn == 1) {
            s_.column = header_[0];
        } else {
            throw several_columns();
        }
    }

    // A line of one decimal-comma number ("1,5") reads two ways unless
    // another line shows the commas to be separators ("1.5,2", "1,2,3").
    void note_commas(const std::vector<std::string> &fields, size_t line_no) {
        if (col_.given || !records_.comma_guessed() || !(index_ == 0 || row_named_) || fields.size() <= 1)
            return;
        const std::string &raw = records_.raw();
        if (ends_in_decimal_comma(raw) && raw.find(',') == raw.rfind(',')) {
            if (ambiguous_line_ == 0) {
                ambiguous_line_ = line_no;
                ambiguous_raw_ = raw;
            }
        } else {
            commas_separate_ = true;
        }
    }

    void take_row(const std::vector<std::string> &fields, size_t line_no) {
        if (row_named_) {
            if (fields.size() != 2)
                throw InputError(where(label_, line_no) + "expected a row name and a value, " +
                                 "the line has " + std::to_string(fields.size()) + " fields");
            take(fields[1], line_no);
        } else if (index_ == 0) {
            for (const std::string &f : fields) take(f, line_no);
        } else {
            if (index_ > fields.size())
                throw InputError(where(label_, line_no) + "no column " + std::to_string(index_) +
                                 " (the line has " + std::to_string(fields.size()) + ")");
            // Every row of a table as wide as the first: a row with a field
            // more or less holds its values elsewhere (a decimal comma, a
            // separator in an unquoted name).
            if (width_ == 0) width_ = fields.size();
            if (fields.size() != width_)
                throw InputError(where(label_, line_no) + "the line has " + std::to_string(fields.size()) +
                                 " fields, the first row " + std::to_string(width_) +
                                 decimal_comma_hint_of_line(records_.raw()));
            take(fields[index_ - 1], line_no);
        }
    }

    void take(const std::string &f, size_t line_no) {
        double v;
        switch (classify(f, v)) {
        case Kind::number:
            if (s_.x.size() >= static_cast<size_t>(VHF_MAX_SAMPLE))
                throw InputError(label_ + ": more values than the module can take");
            s_.x.push_back(v);
            return;
        case Kind::missing:
            if (opt_.na == NaPolicy::omit) {
                ++s_.na_dropped;
                return;
            }
            throw InputError(where(label_, line_no) + field_refusal(f, Kind::missing));
        default:
            throw InputError(where(label_, line_no) + field_refusal(f, Kind::bad));
        }
    }

    const ReadOptions &opt_;
    const Column &col_;
    const std::string &label_;
    RecordReader records_;
    Sample s_;
    Stage stage_ = Stage::first;
    std::vector<std::string> header_;
    size_t header_line_ = 0;
    size_t name_pos_ = 0;  // where col.name is in the header
    size_t index_;         // 1-based; 0: every field
    bool row_named_ = false;  // the one-number form over a row name and a value
    size_t width_ = 0;        // the first data row's fields, where the rows are a table
    size_t ambiguous_line_ = 0;  // the first line of one decimal-comma number
    std::string ambiguous_raw_;
    bool commas_separate_ = false;  // a line that reads only as fields
};

}  // namespace

Sample read_sample(std::istream &in, const std::string &label, const ReadOptions &opt) {
    return SampleReader(in, label, opt).read();
}

std::istream &standard_input() { return std::cin; }

void open_input(const std::string &path, const char *what, std::ifstream &f) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw InputError(path + ": is a directory, not " + what);
    f.open(path, std::ios::in | std::ios::binary);
    if (!f) throw InputError(path + ": cannot open: " + std::strerror(errno));
}

namespace {

// The longest line the plain reader takes; longer ones go to read_sample.
constexpr size_t kPlainMaxLine = 400;

// One line [b, e) (its '\n' excluded) as a plain decimal number, or false.
bool plain_number(const char *b, const char *e, double &v) {
    if (e > b && e[-1] == '\r') --e;
    if (e - b <= 0 || static_cast<size_t>(e - b) > kPlainMaxLine) return false;
    const char *p = b;
    if (*p == '+' || *p == '-') ++p;
    size_t count = 0;
    while (p < e && std::isdigit(static_cast<unsigned char>(*p))) ++p, ++count;
    if (p < e && *p == '.') {
        ++p;
        while (p < e && std::isdigit(static_cast<unsigned char>(*p))) ++p, ++count;
    }
    if (count == 0) return false;
    if (p < e && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < e && (*p == '+' || *p == '-')) ++p;
        const char *exp = p;
        while (p < e && std::isdigit(static_cast<unsigned char>(*p))) ++p;
        if (p == exp) return false;
    }
    if (p != e) return false;
    // from_chars takes no '+' and rounds as strtod does; an overflow or an
    // underflow is refused here (read_sample says what it makes of them).
    const char *from = b[0] == '+' ? b + 1 : b;
    auto r = std::from_chars(from, e, v);
    return r.ec == std::errc() && r.ptr == e && std::isfinite(v);
}

int reader_threads() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    unsigned h = std::thread::hardware_concurrency();
    return h > 0 ? static_cast<int>(h) : 1;
}

}  // namespace

std::string dropped_note(size_t na_dropped) {
    if (na_dropped == 0) return "";
    return " (" + std::to_string(na_dropped) + (na_dropped == 1 ? " missing value dropped)" : " missing values dropped)");
}

bool read_plain_numbers(const std::string &path, Sample &out, size_t min_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) < min_bytes ||
        st.st_size <= 0) {
        ::close(fd);
        return false;
    }
    // Read whole (not mapped: a file cut short meanwhile is then a short
    // read, not a fault).
    const size_t size = static_cast<size_t>(st.st_size);
    std::string buffer;
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc &) {
        ::close(fd);
        return false;
    }
    size_t got = 0;
    while (got < size) {
        const ssize_t r = ::read(fd, &buffer[got], size - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    if (got != size) return false;
    const char *text = buffer.data();
    // Chunks of whole lines, one a thread; each read into its own vector,
    // joined in file order.
    const int k = static_cast<int>(std::max<size_t>(
        1, std::min<size_t>(static_cast<size_t>(reader_threads()), size / (size_t(1) << 18))));
    std::vector<size_t> cut(static_cast<size_t>(k) + 1, size);
    cut[0] = 0;
    for (int i = 1; i < k; ++i) {
        size_t c = std::max(cut[static_cast<size_t>(i) - 1], size / static_cast<size_t>(k) * static_cast<size_t>(i));
        const void *nl = c < size ? std::memchr(text + c, '\n', size - c) : nullptr;
        cut[static_cast<size_t>(i)] = nl ? static_cast<size_t>(static_cast<const char *>(nl) - text) + 1 : size;
    }
    std::vector<std::vector<double>> parts(static_cast<size_t>(k));
    std::atomic<bool> plain{true};
    auto read_chunk = [&](int i) {
        const char *p = text + cut[static_cast<size_t>(i)], *end = text + cut[static_cast<size_t>(i) + 1];
        std::vector<double> &x = parts[static_cast<size_t>(i)];
        x.reserve(static_cast<size_t>(end - p) / 8);
        while (p < end && plain.load(std::memory_order_relaxed)) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char *e = nl ? nl : end;
            double v;
            if (!plain_number(p, e, v)) {
                plain = false;
                return;
            }
            x.push_back(v);
            p = nl ? nl + 1 : end;
        }
    };
    std::vector<std::thread> threads;
    try {
        for (int i = 1; i < k; ++i) threads.emplace_back(read_chunk, i);
    } catch (...) {
        plain = false;  // no thread: the others stop, read_sample reads the file
    }
    read_chunk(0);
    for (auto &t : threads) t.join();
    std::string().swap(buffer);
    if (!plain) return false;
    size_t n = 0;
    for (const auto &x : parts) n += x.size();
    if (n > static_cast<size_t>(VHF_MAX_SAMPLE)) return false;
    std::vector<double> x;
    x.reserve(n);
    for (auto &part : parts) {
        x.insert(x.end(), part.begin(), part.end());
        std::vector<double>().swap(part);
    }
    out = Sample{};
    out.x = std::move(x);
    return true;
}

Sample read_sample_file(const std::string &path, const ReadOptions &opt) {
    Sample plain;
    if (path != "-" && !opt.column.given && opt.sep == Sep::automatic && read_plain_numbers(path, plain))
        return plain;
    return read_input(path, "a file of numbers", [&](std::istream &in, const std::string &label) {
        return read_sample(in, label, opt);
    });
}

}  // namespace vfit
