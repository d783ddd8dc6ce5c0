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
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine.hpp"

namespace vfit {
namespace {

// The false discovery rate at which a sample is called two-moded: a q-value
// at or below it gives the verdict "two modes".
constexpr double kLevel = 0.05;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Replicates a thread runs between two looks at how many analyses are left:
// few enough that threads freed at the end of a screen are taken up soon,
// many enough that the calls cost nothing next to the replicates.
constexpr int kChunkPerThread = 8;
// How often the progress line is redrawn while no sample finishes.
constexpr auto kRedraw = std::chrono::milliseconds(250);

struct Row {
    std::string name;
    long long n = -1;  // -1: the sample was refused before it was counted
    double lr = kNaN, p = kNaN, q = kNaN, gof_p = kNaN;
    int n_modes = 0;   // 0: no fit
    double modes[2] = {kNaN, kNaN};
    std::string error;  // "" when analysed
    std::string verdict;
};

// Problems of the sample, which give its row an error; any other failure of
// the engine (the module, memory, a fault) stops the screen.
bool sample_fault(vhf_status s) { return s == VHF_ERR_SAMPLE || s == VHF_ERR_NUMERIC; }

struct Pool {
    Pool(std::vector<NamedSample> &s, const ScreenOptions &opt, int w)
        : samples(s), o(opt), workers(w), free_threads(w) {}
    std::vector<NamedSample> &samples;
    const ScreenOptions &o;
    const int workers;             // W, the threads of the whole screen
    std::atomic<size_t> next{0};   // the next sample to start
    std::atomic<int> running{0};   // analyses in progress
    std::atomic<int> free_threads; // of the W, those no stage holds now
    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable cv;
    std::vector<Row> rows;
    size_t done = 0;
    std::string fatal;

    // The threads an analysis takes for its next stage: its part of the W
    // shared by the analyses running, as far as they are free, and always
    // one. So one each while at least W samples are left, and more as the
    // screen runs out, without asking for more than W in all. The results do
    // not depend on it.
    int take_threads() {
        const int r = std::max(1, running.load());
        const int part = (workers + r - 1) / r;
        int free = free_threads.load(), t = 1;
        do {
            t = std::max(1, std::min(part, free));
        } while (!free_threads.compare_exchange_weak(free, free - t));
        return t;
    }
    void give_back(int t) { free_threads += t; }
};

// Threads of the pool held for one stage.
class Threads {
public:
    explicit Threads(Pool &p) : pool_(p), n_(p.take_threads()) {}
    ~Threads() { pool_.give_back(n_); }
    Threads(const Threads &) = delete;
    Threads &operator=(const Threads &) = delete;
    int count() const { return n_; }

private:
    Pool &pool_;
    int n_;
};

using Stage = vhf_status (*)(vhf_analysis *, int, int);

// Replicates [0, total) of a stage in chunks, the threads set anew for each.
vhf_status run_chunks(Pool &pool, Analysis &an, Stage stage, int total) {
    for (int begin = 0; begin < total;) {
        if (pool.stop) return VHF_ERR_INTERRUPTED;
        Threads held(pool);
        const int t = held.count();
        an.check(vhf_set_threads(an.handle(), t));
        const int end = static_cast<int>(std::min<long long>(total, begin + 1LL * kChunkPerThread * t));
        vhf_status st = stage(an.handle(), begin, end);
        if (st != VHF_OK) return st;
        begin = end;
    }
    return VHF_OK;
}

// One sample's row. Its values are released once the engine has its copy,
// and the handle, with its replicates, when the row is made.
Row analyse(Pool &pool, NamedSample &s) {
    const ScreenOptions &o = pool.o;
    Row r;
    r.name = s.name;
    if (!s.error.empty()) {
        r.error = s.error;
        return r;
    }
    const std::string dropped =
        s.na_dropped ? " (" + std::to_string(s.na_dropped) +
                           (s.na_dropped == 1 ? " missing value dropped)" : " missing values dropped)")
                     : "";
    Analysis an;
    an.check(vhf_set_module(an.handle(), o.lib.empty() ? nullptr : o.lib.c_str()));
    r.n = static_cast<long long>(s.x.size());
    vhf_status st = vhf_set_sample(an.handle(), s.x.data(), static_cast<int64_t>(s.x.size()));
    std::vector<double>().swap(s.x);
    auto refused = [&](vhf_status status) {
        if (!sample_fault(status)) an.check(status);
        r.error = vhf_message(an.handle()) + dropped;
        return r;
    };
    if (st != VHF_OK) return refused(st);
    if (!o.model.empty()) an.check(vhf_set_model(an.handle(), o.model.c_str()));
    an.check(vhf_set_bootstrap(an.handle(), o.bootstrap));
    an.check(vhf_set_gof_bootstrap(an.handle(), o.gof_bootstrap));
    an.check(vhf_set_seed(an.handle(), sample_seed(o.seed, s.name)));
    if (o.penalty > 0) an.check(vhf_set_penalty(an.handle(), o.penalty));
    an.check(vhf_set_label(an.handle(), s.name.c_str()));
    {
        Threads held(pool);
        an.check(vhf_set_threads(an.handle(), held.count()));
        st = vhf_fit(an.handle());
    }
    if (st != VHF_OK) return refused(st);

    vhf_summary sum;
    an.check(vhf_get_summary(an.handle(), &sum));
    if (!sum.p_value_without_replicates && (st = run_chunks(pool, an, vhf_run_replicates, o.bootstrap)) != VHF_OK)
        return refused(st);
    if ((st = run_chunks(pool, an, vhf_run_gof, o.gof_bootstrap)) != VHF_OK) return refused(st);

    vhf_fit_info fit;
    vhf_gof gof;
    an.check(vhf_get_summary(an.handle(), &sum));
    an.check(vhf_get_fit(an.handle(), VHF_FIT_UNRESTRICTED, &fit));
    an.check(vhf_get_gof(an.handle(), &gof));
    r.n = sum.n;
    r.lr = sum.lr;
    r.p = sum.p_value;
    r.gof_p = gof.p_value;
    r.n_modes = fit.n_modes;
    r.modes[0] = fit.modes[0];
    r.modes[1] = fit.modes[1];
    return r;
}

void work(Pool &pool) {
    for (;;) {
        const size_t i = pool.next++;
        if (i >= pool.samples.size() || pool.stop) return;
        ++pool.running;
        try {
            Row r = analyse(pool, pool.samples[i]);
            --pool.running;
            std::lock_guard<std::mutex> lock(pool.m);
            pool.rows[i] = std::move(r);
            ++pool.done;
        } catch (const std::exception &e) {
            --pool.running;
            // The module is every sample's: its failure is not told as one sample's.
            auto *engine = dynamic_cast<const EngineError *>(&e);
            bool module = engine && engine->status == VHF_ERR_MODULE;
            std::lock_guard<std::mutex> lock(pool.m);
            if (pool.fatal.empty()) pool.fatal = (module ? "" : pool.samples[i].name + ": ") + e.what();
            pool.stop = true;
        }
        pool.cv.notify_all();
    }
}

// ---- output ----------------------------------------------------------------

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

void write_csv_header(std::ostream &out, bool gof) {
    out << "sample,n,lr,p_value,q_value,n_modes,modes,verdict,error" << (gof ? ",gof_p_value" : "") << "\n";
}

void write_csv(std::ostream &out, const Row &r, bool gof) {
    std::string modes;
    for (int k = 0; k < r.n_modes; ++k) modes += (k ? ";" : "") + number(r.modes[k]);
    out << csv(r.name) << ',' << (r.n >= 0 ? std::to_string(r.n) : "") << ',' << csv_number(r.lr) << ','
        << csv_number(r.p) << ',' << csv_number(r.q) << ','
        << (r.n_modes > 0 ? std::to_string(r.n_modes) : "") << ',' << modes << ',' << csv(r.verdict)
        << ',' << csv(r.error);
    if (gof) out << ',' << csv_number(r.gof_p);
    out << '\n';
}

void write_json(std::ostream &out, const Row &r, bool gof) {
    std::string modes = "null";
    if (r.n_modes > 0) {
        modes = "[";
        for (int k = 0; k < r.n_modes; ++k) modes += (k ? ", " : "") + number(r.modes[k]);
        modes += "]";
    }
    out << "{\"sample\": " << json_string(r.name)
        << ", \"n\": " << (r.n >= 0 ? std::to_string(r.n) : "null")
        << ", \"lr\": " << json_number(r.lr) << ", \"p_value\": " << json_number(r.p)
        << ", \"q_value\": " << json_number(r.q)
        << ", \"n_modes\": " << (r.n_modes > 0 ? std::to_string(r.n_modes) : "null")
        << ", \"modes\": " << modes
        << ", \"verdict\": " << (r.error.empty() ? json_string(r.verdict) : "null")
        << ", \"error\": " << (r.error.empty() ? "null" : json_string(r.error));
    if (gof) out << ", \"gof_p_value\": " << json_number(r.gof_p);
    out << "}\n";
}

// The verdict of an analysed sample, from its fit and its q-value.
std::string verdict(const Row &r) {
    if (!r.error.empty()) return "";
    if (r.n_modes == 1) return "one mode";  // LR = 0: the best fit has one mode itself
    if (std::isnan(r.p)) return "not tested";  // B = 0
    return r.q <= kLevel ? "two modes" : "no evidence";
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

    int W = 1;
    {
        Analysis probe;
        probe.check(vhf_set_threads(probe.handle(), o.threads));
        probe.check(vhf_get_threads(probe.handle(), &W));
    }
    Pool pool{table.samples, o, W};
    pool.rows.resize(total);

    const bool terminal = isatty(STDERR_FILENO) != 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    std::vector<std::thread> threads;
    const size_t n_threads = std::min(total, static_cast<size_t>(W));
    for (size_t k = 0; k < n_threads; ++k) threads.emplace_back(work, std::ref(pool));
    {
        std::unique_lock<std::mutex> lock(pool.m);
        while (pool.done < total && !pool.stop) {
            if (terminal) draw_progress("screen", static_cast<long long>(pool.done), static_cast<long long>(total), elapsed(), "samples");
            pool.cv.wait_for(lock, kRedraw);
        }
    }
    for (std::thread &t : threads) t.join();
    if (terminal) {
        draw_progress("screen", static_cast<long long>(pool.done), static_cast<long long>(total), elapsed(), "samples");
        clear_progress();
    }
    if (!pool.fatal.empty()) throw std::runtime_error(pool.fatal);

    // Every q-value depends on every p-value: the table is written once the
    // last sample is done.
    std::vector<double> p(total), q(total);
    for (size_t i = 0; i < total; ++i) p[i] = pool.rows[i].p;
    if (vhf_bh_adjust(p.data(), total, q.data()) != VHF_OK)
        throw std::runtime_error("cannot adjust the p-values");
    size_t tested = 0, refused = 0, untested = 0, two_modes = 0;
    for (size_t i = 0; i < total; ++i) {
        Row &r = pool.rows[i];
        r.q = q[i];
        r.verdict = verdict(r);
        if (!r.error.empty()) ++refused;
        else if (std::isnan(r.p)) ++untested;
        else ++tested;
        if (r.verdict == "two modes") ++two_modes;
    }

    const bool gof = o.gof_bootstrap > 0;
    if (!o.json) write_csv_header(std::cout, gof);
    for (const Row &r : pool.rows) (o.json ? write_json : write_csv)(std::cout, r, gof);
    std::cout.flush();
    if (!std::cout) throw std::runtime_error("cannot write the table to standard output");

    std::string summary = std::to_string(total) + (total == 1 ? " sample: " : " samples: ") +
                          std::to_string(tested) + " tested, " + std::to_string(refused) + " refused, " +
                          std::to_string(two_modes) + " at q <= 0.05";
    if (untested) summary += ", " + std::to_string(untested) + " not tested (B = 0)";
    if (table.unnamed_dropped)
        summary += "; " + std::to_string(table.unnamed_dropped) +
                   (table.unnamed_dropped == 1 ? " row" : " rows") + " without a sample name dropped";
    std::fprintf(stderr, "varnholt-fit: %s\n", summary.c_str());
    return 0;
}

}  // namespace vfit
