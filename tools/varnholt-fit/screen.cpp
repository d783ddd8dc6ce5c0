#include "screen.hpp"

#include "progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "analysis.hpp"

namespace vfit {
namespace {

// How often the progress line is redrawn while the screen runs.
constexpr int kRedrawMs = 250;

// The engine's row as the table writes it: its name as a string, and its
// error with the host's note on missing values dropped.
struct Row {
    vhf_screen_row e;
    std::string name;
    std::string error;  // "" when analysed
};

// The shortest text that reads back as the same double.
std::string number(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// A CSV field, quoted when a reader could take it otherwise: a separator, a
// quote or a line break in it, blanks at either end (readers trim them), or
// a '#' first (a comment to some readers).
std::string csv(const std::string &s) {
    bool quote = s.find_first_of(",\"\r\n") != std::string::npos ||
                 (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' ||
                                 s.back() == '\t' || s.front() == '#'));
    if (!quote) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8_length(const std::string &s, size_t i) {
    auto cont = [&](size_t k) {
        return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
    };
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(i + 1) || !cont(i + 2)) return 0;
        unsigned char d = static_cast<unsigned char>(s[i + 1]);
        if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F)) return 0;  // overlong, surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        unsigned char d = static_cast<unsigned char>(s[i + 1]);
        if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)) return 0;  // overlong, past U+10FFFF
        return 4;
    }
    return 0;
}

// A JSON string. JSON holds only Unicode text, so a byte that is not part
// of valid UTF-8 is written as U+FFFD; the CSV keeps the bytes as they are.
std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = utf8_length(s, i);
        if (len == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.append(s, i, len);
        }
        i += len;
    }
    return out + "\"";
}

std::string csv_number(double v) { return std::isnan(v) ? "" : number(v); }
std::string json_number(double v) { return std::isnan(v) ? "null" : number(v); }

// The columns of the table, in order; gof_p_value last when asked for.
const char *const kColumns[] = {"sample", "n", "lr", "p_value", "q_value", "p_method", "replicates",
                                "n_modes", "mode1", "mode2", "antimode", "minor_proportion",
                                "verdict", "reason", "error", "dip", "dip_p_value"};

void write_csv_header(std::ostream &out, bool gof) {
    bool first = true;
    for (const char *c : kColumns) {
        out << (first ? "" : ",") << c;
        first = false;
    }
    out << (gof ? ",gof_p_value" : "") << "\n";
}

// A row's fields in the order of kColumns, each already written as CSV or
// JSON: text by `text`, numbers by `num`, a missing value as `missing`.
template <typename Text, typename Num>
std::vector<std::string> fields(const Row &r, Text &&text, Num &&num, const std::string &missing) {
    const vhf_screen_row &e = r.e;
    const bool ok = e.status == VHF_OK;
    auto count = [&](long long v, bool have) { return have ? std::to_string(v) : missing; };
    return {text(r.name),
            count(e.n, e.n >= 0),
            num(e.lr),
            num(e.p_value),
            num(e.q_value),
            ok ? text(vhf_p_method_name(e.p_method)) : missing,
            count(e.replicates, ok),
            count(e.n_modes, e.n_modes > 0),
            num(e.modes[0]),
            num(e.modes[1]),
            num(e.antimode),
            num(e.minor_proportion),
            ok ? text(e.verdict) : missing,
            ok ? text(vhf_reason_name(e.reason)) : missing,
            ok ? missing : text(r.error),
            num(e.dip),
            num(e.dip_p_value)};
}

void write_csv(std::ostream &out, const Row &r, bool gof) {
    std::vector<std::string> f = fields(r, csv, csv_number, "");
    for (size_t k = 0; k < f.size(); ++k) out << (k ? "," : "") << f[k];
    if (gof) out << ',' << csv_number(r.e.gof_p_value);
    out << '\n';
}

void write_json(std::ostream &out, const Row &r, bool gof) {
    std::vector<std::string> f = fields(r, json_string, json_number, "null");
    out << "{";
    for (size_t k = 0; k < f.size(); ++k) out << (k ? ", " : "") << json_string(kColumns[k]) << ": " << f[k];
    if (gof) out << ", \"gof_p_value\": " << json_number(r.e.gof_p_value);
    out << "}\n";
}

// The engine's row, with the host's note on missing values dropped.
Row row_of(const vhf_screen_row &e, const NamedSample &s) {
    Row r{e, std::string(e.name, e.name_len), e.error};
    if (e.status != VHF_OK && s.error.empty()) r.error += dropped_note(s.na_dropped);
    return r;
}

}  // namespace

uint64_t sample_seed(uint64_t seed, const std::string &name) {
    uint64_t out = 0;
    if (vhf_sample_seed(seed, name.data(), name.size(), &out) != VHF_OK)
        throw std::runtime_error("cannot derive the seed of sample " + name);
    return out;
}

int run_screen(const ScreenOptions &o) {
    Table table = read_table_file(o.input, o.table);
    const size_t total = table.samples.size();

    Analysis options;
    options.check(vhf_set_module(options.handle(), o.lib.empty() ? nullptr : o.lib.c_str()));
    if (!o.model.empty()) options.check(vhf_set_model(options.handle(), o.model.c_str()));
    if (o.auto_bootstrap) options.check(vhf_set_bootstrap_auto(options.handle(), o.bootstrap_cap));
    else if (o.have_bootstrap) options.check(vhf_set_bootstrap(options.handle(), o.bootstrap));
    options.check(vhf_set_gof_bootstrap(options.handle(), o.gof_bootstrap));
    options.check(vhf_set_seed(options.handle(), o.seed));
    options.check(vhf_set_threads(options.handle(), o.threads));
    if (o.penalty > 0) options.check(vhf_set_penalty(options.handle(), o.penalty));

    Screen screen(options.handle());
    for (NamedSample &s : table.samples) {
        const char *error = s.error.empty() ? nullptr : s.error.c_str();
        // A sample the reader refused is not counted.
        screen.check(vhf_screen_add(screen.handle(), s.name.data(), s.name.size(), s.x.data(),
                                    error ? -1 : static_cast<int64_t>(s.x.size()), error));
        std::vector<double>().swap(s.x);  // the screen has its copy
    }
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    screen.check(vhf_screen_start(screen.handle()));
    size_t done = 0;
    for (int finished = 0; !finished;) {
        vhf_status st = vhf_screen_wait(screen.handle(), kRedrawMs, &done, &finished);
        if (st != VHF_OK) {
            if (terminal) clear_progress();
            screen.check(st);
        }
        if (terminal) draw_progress("screen", static_cast<long long>(done), static_cast<long long>(total), elapsed(), "samples");
    }
    if (terminal) clear_progress();

    std::vector<Row> rows;
    rows.reserve(total);
    for (size_t i = 0; i < total; ++i) {
        vhf_screen_row e{};
        e.size = sizeof e;  // the fields this program knows, however the engine's row has grown
        screen.check(vhf_screen_get_row(screen.handle(), i, &e));
        rows.push_back(row_of(e, table.samples[i]));
    }

    const bool gof = o.gof_bootstrap > 0;
    if (!o.json) write_csv_header(std::cout, gof);
    for (const Row &r : rows) (o.json ? write_json : write_csv)(std::cout, r, gof);
    std::cout.flush();
    if (!std::cout) throw std::runtime_error("cannot write the table to standard output");
    const char *line = nullptr;
    screen.check(vhf_screen_get_summary(screen.handle(), &line));
    std::string summary = line;
    if (table.unnamed_dropped)
        summary += "; " + std::to_string(table.unnamed_dropped) +
                   (table.unnamed_dropped == 1 ? " row" : " rows") + " without a sample name dropped";
    std::fprintf(stderr, "varnholt-fit: %s\n", summary.c_str());
    check_standard_error("the screen's summary");
    return 0;
}

}  // namespace vfit
