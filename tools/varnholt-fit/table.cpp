#include "table.hpp"
#include "varnholt_fit.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iostream>
#include <unordered_map>

namespace vfit {
namespace {

// The most values a sample may have (the module counts them in an int).
constexpr size_t kMaxValues = static_cast<size_t>(VHF_MAX_SAMPLE);

// One field of a sample: a value, a missing value dropped or refused, or the
// sample's error. After an error the sample takes no more values.
void add(NamedSample &s, const std::string &f, size_t line, NaPolicy na) {
    if (!s.error.empty()) return;
    double v = 0;
    FieldKind k = classify_field(f, v);
    if (k == FieldKind::number && s.x.size() < kMaxValues) {
        s.x.push_back(v);
        return;
    }
    if (k == FieldKind::missing && na == NaPolicy::omit) {
        ++s.na_dropped;
        return;
    }
    s.error = k == FieldKind::number ? "more values than the module can take (at most 2147483647)"
                                     : "line " + std::to_string(line) + ": " + field_refusal(f, k);
    s.x.clear();
    s.x.shrink_to_fit();
}

}  // namespace

void parse_columns(const std::string &arg, TableOptions &opt) {
    opt.long_form = false;
    opt.columns.clear();
    opt.all_columns = arg == "all";
    if (opt.all_columns) return;
    // Split as a CSV line is, so a name with a ',' in it can be given in quotes.
    std::vector<std::string> names;
    if (!split_fields(arg, Sep::comma, names))
        throw InputError("--columns " + shown(arg) + ": a quote is not closed, or text follows it");
    for (const std::string &name : names) {
        if (name.empty())
            throw InputError("--columns " + shown(arg) + ": expected all, or column names separated by ','");
        for (const std::string &c : opt.columns)
            if (c == name) throw InputError("--columns names " + shown(name) + " twice");
        opt.columns.push_back(name);
    }
}

namespace {

// A table's header and its first data row, which settles whether the rows
// start with a row name; the rows after it are read by the form's reader.
struct TableStart {
    RecordReader records;
    const std::string &label;
    std::vector<std::string> header, fields;  // fields: the current row
    size_t header_line = 0, hn = 0;
    bool have_row = false;
    size_t first_width = 0;
    bool short_header = false, csv_row_names = false;
    size_t shift = 0;  // a row's field of header column j is j + shift

    TableStart(std::istream &in, const std::string &label, const TableOptions &opt)
        : records(in, label, opt.sep, false), label(label) {
        if (!records.next(header))
            throw InputError(label + ": no header; a screen reads a table whose first line names the columns");
        header_line = records.line();
        hn = header.size();
        have_row = records.next(fields);
        first_width = have_row ? fields.size() : hn;
        short_header = have_row && first_width == hn + 1 && !fields.back().empty();
        csv_row_names = hn >= 2 && header[0].empty() && first_width == hn;
        shift = short_header ? 1 : 0;
        // A row name first, or a decimal comma in the last value?
        const bool by_index = opt.long_form && !opt.by.by_name && !opt.value.by_name;  // fields as written
        if (short_header && !by_index && records.comma_guessed() && ends_in_decimal_comma(records.raw()))
            throw InputError(where(label, records.line()) + "one field more than the header names: " +
                             "a row name first, or " + decimal_comma_ambiguity(records.raw()));
    }

    size_t header_pos(const std::string &name) const {
        Column c;
        c.given = c.by_name = true;
        c.name = name;
        return column_field(c, header, 0, hn, where(label, header_line));
    }
    // A header holds a field that is not a number (a probe ID such as
    // 1007_s_at counts), or is told to be one.
    bool named(const TableOptions &opt) const {
        if (opt.header == Header::yes) return true;
        double v;
        for (const std::string &f : header)
            if (classify_field(f, v) != FieldKind::number) return true;
        return false;
    }
    InputError not_a_header() const {
        return InputError(where(label, header_line) +
                          "the first line holds numbers, not column names; a screen needs a header "
                          "(--header yes if they are its names)");
    }
    InputError width_changed(size_t line) {
        return InputError(where(label, line) + "the line has " + std::to_string(fields.size()) +
                          " fields, the first row " + std::to_string(first_width) +
                          decimal_comma_hint_of_line(records.raw()));
    }
};

// Long form: one observation a row, its sample named in column by.
Table read_long(TableStart &ts, const TableOptions &opt) {
    const std::string &label = ts.label;
    // The fields of a row that hold the name and the value (0-based).
    if (!ts.named(opt) && !opt.by.by_name && !opt.value.by_name) throw ts.not_a_header();
    auto row_pos = [&](const Column &c) {
        return column_field(c, ts.header, ts.shift, ts.first_width, where(label, ts.header_line));
    };
    const size_t by = row_pos(opt.by), val = row_pos(opt.value);
    if (by == val) throw InputError("--by and --column name the same column");
    const size_t need = std::max(by, val) + 1;
    // Neither the header's width, nor one more (row names, or a trailing
    // separator): the rows are not the table the header names.
    if (ts.have_row && ts.first_width != ts.hn && ts.first_width != ts.hn + 1)
        throw InputError(where(label, ts.records.line()) + "the line has " + std::to_string(ts.first_width) +
                         " fields, the header names " + std::to_string(ts.hn) +
                         decimal_comma_hint_of_line(ts.records.raw()));
    Table t;
    std::unordered_map<std::string, size_t> index;
    for (bool row = ts.have_row; row; row = ts.records.next(ts.fields)) {
        const std::vector<std::string> &fields = ts.fields;
        const size_t line = ts.records.line();
        if (fields.size() < need)
            throw InputError(where(label, line) + "no column " + std::to_string(need) + " (the line has " +
                             std::to_string(fields.size()) + ")");
        // Every row as wide as the first, as in the wide form: a row with a
        // field more holds its values elsewhere (a decimal comma, a
        // separator in an unquoted name).
        if (fields.size() != ts.first_width) throw ts.width_changed(line);
        const std::string &name = fields[by];
        double v;
        if (classify_field(name, v) == FieldKind::missing) {
            if (opt.na == NaPolicy::fail)
                throw InputError(where(label, line) + "missing sample name " + shown(name) +
                                 " (use --na omit to drop rows without a name)");
            ++t.unnamed_dropped;
            continue;
        }
        auto it = index.find(name);
        if (it == index.end()) {
            it = index.emplace(name, t.samples.size()).first;
            t.samples.push_back(NamedSample{name, {}, 0, {}});
        }
        add(t.samples[it->second], fields[val], line, opt.na);
    }
    if (t.samples.empty())
        throw InputError(label + ": no samples (the table has no rows" +
                         (t.unnamed_dropped ? " with a sample name)" : std::string(")")));
    return t;
}

// The wide form's sample columns: every named one, or those asked for.
std::vector<size_t> sample_columns(const TableStart &ts, const TableOptions &opt) {
    const std::vector<std::string> &header = ts.header;
    std::vector<size_t> pos;
    auto twice = [&](const std::string &name) {
        return InputError(where(ts.label, ts.header_line) + "two columns are named " + shown(name) +
                          "; the samples of a screen need distinct names");
    };
    if (!opt.all_columns) {
        for (const std::string &name : opt.columns) pos.push_back(ts.header_pos(name));
        return pos;
    }
    for (size_t j = 0; j < ts.hn; ++j) {
        if (j == 0 && ts.csv_row_names) continue;
        if (header[j].empty())
            throw InputError(where(ts.label, ts.header_line) + "column " + std::to_string(j + 1 + ts.shift) +
                             " of the header has no name");
        pos.push_back(j);
    }
    if (!ts.named(opt)) throw ts.not_a_header();
    std::unordered_map<std::string, size_t> seen;
    for (size_t j : pos)
        if (!seen.emplace(header[j], j).second) throw twice(header[j]);
    return pos;
}

// Wide form: one sample a column.
Table read_wide(TableStart &ts, const TableOptions &opt) {
    const std::vector<size_t> pos = sample_columns(ts, opt);
    if (ts.have_row && ts.first_width != ts.hn + ts.shift)
        throw InputError(where(ts.label, ts.records.line()) + "the line has " + std::to_string(ts.first_width) +
                         " fields, the header names " + std::to_string(ts.hn));
    Table t;
    for (size_t j : pos) t.samples.push_back(NamedSample{ts.header[j], {}, 0, {}});
    for (bool row = ts.have_row; row; row = ts.records.next(ts.fields)) {
        const size_t line = ts.records.line();
        if (ts.fields.size() != ts.first_width) throw ts.width_changed(line);
        for (size_t s = 0; s < pos.size(); ++s) add(t.samples[s], ts.fields[pos[s] + ts.shift], line, opt.na);
    }
    return t;
}

}  // namespace

Table read_table(std::istream &in, const std::string &label, const TableOptions &opt) {
    TableStart ts(in, label, opt);
    return opt.long_form ? read_long(ts, opt) : read_wide(ts, opt);
}

Table read_table_file(const std::string &path, const TableOptions &opt) {
    return read_input(path, "a table", [&](std::istream &in, const std::string &label) {
        return read_table(in, label, opt);
    });
}

}  // namespace vfit
