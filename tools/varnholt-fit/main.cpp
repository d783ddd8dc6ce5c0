// varnholt-fit: does a two-component normal mixture fitted to a sample have
// one mode or two, and is the bimodal fit significantly better than the best
// unimodal one? A host of the analysis engine: it reads the sample, calls the
// engine and presents the result.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "engine.hpp"
#include "plot.hpp"
#include "report.hpp"
#include "sample.hpp"

#ifndef VARNHOLT_FIT_DATA
#define VARNHOLT_FIT_DATA "data/faithful-eruptions.txt"
#endif

namespace {

using namespace vfit;

const char *const kUsage =
    "usage: varnholt-fit [options] [FILE | -]\n"
    "\n"
    "Fits two-component normal mixtures to a sample by maximum likelihood and tests\n"
    "one mode against two with a parametric bootstrap of the likelihood ratio.\n"
    "FILE holds one number a line (blank lines and # comments skipped), or is a CSV\n"
    "file with --column; '-' reads standard input. Without FILE: the shipped sample\n"
    "of 272 Old Faithful eruption durations.\n"
    "\n"
    "  --column NAME|INDEX  read one column of a CSV file (an index counts from 1)\n"
    "  --bootstrap B        bootstrap replicates (default 999; 0 skips the test)\n"
    "  --seed S             seed of the bootstrap's random streams (default 1990)\n"
    "  --threads N          threads for the bootstrap (default: all usable cores)\n"
    "  --penalty A          weight a_n of the variance penalty of the two-sigma fit\n"
    "                       (default 1/sqrt(n))\n"
    "  --json               print one JSON object instead of the report\n"
    "  --plot FILE.svg      draw the histogram and both fitted densities\n"
    "  --xlabel TEXT        the plot's x-axis label (default: the column, or 'value')\n"
    "  --lib PATH           the varnholt module (default: $VARNHOLT_LIB, else the\n"
    "                       module next to the engine library)\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 done, 2 bad usage, bad input or any other error.\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string input, lib, plot, xlabel;
    bool have_input = false, have_xlabel = false, json = false, help = false;
    Column column;
    int bootstrap = 999;
    unsigned long long seed = 1990;
    int threads = 0;
    double penalty = 0;  // 0: the engine's default
};

long long parse_int(const std::string &opt, const std::string &v, long long lo, long long hi) {
    errno = 0;
    char *end = nullptr;
    long long r = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno != 0 || r < lo || r > hi)
        throw UsageError(opt + " " + v + ": expected a whole number from " + std::to_string(lo) +
                         " to " + std::to_string(hi));
    return r;
}

unsigned long long parse_seed(const std::string &v) {
    errno = 0;
    char *end = nullptr;
    if (v.empty() || v[0] == '-') throw UsageError("--seed " + v + ": expected a whole number >= 0");
    unsigned long long r = std::strtoull(v.c_str(), &end, 10);
    if (*end != '\0' || errno != 0) throw UsageError("--seed " + v + ": expected a whole number >= 0");
    return r;
}

double parse_penalty(const std::string &v) {
    char *end = nullptr;
    double a = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || !std::isfinite(a) || !(a > 0))
        throw UsageError("--penalty " + v +
                         ": expected a positive number (without a penalty a component can "
                         "collapse onto one point)");
    return a;
}

void set_input(Options &o, const std::string &path) {
    if (o.have_input) throw UsageError("only one input file (got " + o.input + " and " + path + ")");
    o.input = path;
    o.have_input = true;
}

Options parse_args(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool long_opt = arg.rfind("--", 0) == 0;
        const std::string name = long_opt ? arg.substr(0, arg.find('=')) : arg;
        auto value = [&]() -> std::string {
            size_t eq = arg.find('=');
            if (long_opt && eq != std::string::npos) return arg.substr(eq + 1);
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (name == "-h" || name == "--help") {
            o.help = true;
        } else if (name == "--json") {
            o.json = true;
        } else if (name == "--column") {
            try {
                o.column = parse_column(value());
            } catch (const InputError &e) {
                throw UsageError(e.what());
            }
        } else if (name == "--bootstrap") {
            o.bootstrap = static_cast<int>(parse_int(name, value(), 0, 10000000));
        } else if (name == "--seed") {
            o.seed = parse_seed(value());
        } else if (name == "--threads") {
            o.threads = static_cast<int>(parse_int(name, value(), 1, 4096));
        } else if (name == "--penalty") {
            o.penalty = parse_penalty(value());
        } else if (name == "--plot") {
            o.plot = value();
            if (o.plot.empty()) throw UsageError("--plot needs a file name");
        } else if (name == "--xlabel") {
            o.xlabel = value();
            o.have_xlabel = true;
        } else if (name == "--lib") {
            o.lib = value();
            if (o.lib.empty()) throw UsageError("--lib needs a path");
        } else if (arg == "--") {
            if (i + 1 < argc) {
                if (i + 2 < argc) throw UsageError("only one input file");
                set_input(o, argv[++i]);
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option " + arg + " (see --help)");
        } else {
            set_input(o, arg);
        }
    }
    return o;
}

void draw_progress(int done, int total, double elapsed) {
    const int width = 40;
    int filled = total > 0 ? static_cast<int>(static_cast<long long>(done) * width / total) : width;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(width, '.');
    std::fprintf(stderr, "\rbootstrap [%s] %d/%d", bar.c_str(), done, total);
    (void)elapsed;
    if (done >= total) std::fprintf(stderr, "\r%*s\r", width + 32, "");
    std::fflush(stderr);
}

// The replicates, in chunks between which the progress is drawn when
// standard error is a terminal; in one call otherwise.
void run_bootstrap(Analysis &an, int B, bool progress) {
    if (!progress) {
        an.check(vhf_run_replicates(an.handle(), 0, B));
        return;
    }
    vhf_summary s;
    an.check(vhf_get_summary(an.handle(), &s));
    if (s.p_value_without_replicates) return;
    const auto t0 = std::chrono::steady_clock::now();
    // A chunk small enough that the bar moves several times a second on the
    // default sample, large enough that every thread has work.
    const int chunk = 64;
    for (int begin = 0; begin < B; begin += chunk) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        draw_progress(begin, B, elapsed);
        an.check(vhf_run_replicates(an.handle(), begin, std::min(B, begin + chunk)));
    }
    draw_progress(B, B, 0);
}

int run(int argc, char **argv) {
    Options o = parse_args(argc, argv);
    if (o.help) {
        std::cout << kUsage;
        return 0;
    }
    if (!o.have_input) o.input = VARNHOLT_FIT_DATA;
    const std::string source =
        o.input == "-" ? "<stdin>" : o.have_input ? o.input : "data/faithful-eruptions.txt";
    const std::string xlabel =
        o.have_xlabel ? o.xlabel : o.column.given && o.column.by_name ? o.column.name : "value";

    Analysis an;
    an.check(vhf_set_module(an.handle(), o.lib.empty() ? nullptr : o.lib.c_str()));
    std::vector<double> x = read_sample_file(o.input, o.column);
    vhf_status st = vhf_set_sample(an.handle(), x.data(), static_cast<int64_t>(x.size()));
    if (st != VHF_OK) throw InputError(source + ": " + vhf_message(an.handle()));
    an.check(vhf_set_bootstrap(an.handle(), o.bootstrap));
    an.check(vhf_set_seed(an.handle(), o.seed));
    an.check(vhf_set_threads(an.handle(), o.threads));
    if (o.penalty > 0) an.check(vhf_set_penalty(an.handle(), o.penalty));
    an.check(vhf_set_label(an.handle(), source.c_str()));

    an.check(vhf_fit(an.handle()));
    run_bootstrap(an, o.bootstrap, isatty(STDERR_FILENO) && o.bootstrap > 0);
    Result r = an.result();

    if (!o.plot.empty()) {
        std::string base = source.substr(source.rfind('/') == std::string::npos ? 0 : source.rfind('/') + 1);
        write_file_atomically(o.plot, render_svg(x, r, base + ": n = " + std::to_string(r.summary.n), xlabel));
    }
    if (o.json)
        std::cout << an.json(2) << "\n";
    else
        print_report(std::cout, r, source);
    std::cout.flush();
    if (!std::cout) throw std::runtime_error("cannot write the report to standard output");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << "varnholt-fit: " << e.what() << "\n";
        return 2;
    }
}
