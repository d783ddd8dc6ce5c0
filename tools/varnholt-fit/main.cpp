// varnholt-fit: does a two-component normal mixture fitted to a sample have
// one mode or two, and is the bimodal fit significantly better than the best
// unimodal one? A host of the varnholt module, loaded at run time.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "analysis.hpp"
#include "module.hpp"
#include "plot.hpp"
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
    "                       libvarnholt.so next to this program)\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 done, 2 bad usage, bad input or any other error.\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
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

std::uint64_t parse_seed(const std::string &v) {
    errno = 0;
    char *end = nullptr;
    if (v.empty() || v[0] == '-') throw UsageError("--seed " + v + ": expected a whole number >= 0");
    unsigned long long r = std::strtoull(v.c_str(), &end, 10);
    if (*end != '\0' || errno != 0) throw UsageError("--seed " + v + ": expected a whole number >= 0");
    return r;
}

int usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int c = CPU_COUNT(&set);
        if (c > 0) return c;
    }
    unsigned h = std::thread::hardware_concurrency();
    return h > 0 ? static_cast<int>(h) : 1;
}

std::string default_data_path() {
    // Installed next to the program's source tree; the build puts the path in.
    return VARNHOLT_FIT_DATA;
}

const char *family_name(Family f) {
    switch (f) {
    case Family::unrestricted: return "unrestricted";
    case Family::below: return "below";
    case Family::above: return "above";
    case Family::two_sigma: return "two_sigma";
    }
    return "";
}

// Fixed decimals, or (by default) five significant digits, whatever the scale.
std::string fmt(double v, int digits = -1) {
    char buf[64];
    if (digits < 0)
        std::snprintf(buf, sizeof buf, "%.5g", v);
    else
        std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

std::string sig(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

std::string list(const std::vector<double> &v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + fmt(v[i]);
    return s;
}

std::string modes_line(const Fit &f) {
    size_t k = f.modes.modes.size();
    std::string s = std::to_string(k) + (k == 1 ? " mode at " : " modes at ") + list(f.modes.modes);
    if (!f.modes.antimodes.empty()) s += "; antimode at " + list(f.modes.antimodes);
    return s;
}

std::string conclusion(const Analysis &a) {
    std::ostringstream s;
    size_t k = a.unrestricted.modes.modes.size();
    if (k < 2) {
        s << "One mode: the best mixture fit is itself unimodal, so there is no evidence of two modes";
        if (a.bootstrap > 0) s << " (p = " << fmt(a.p_value, 3) << ")";
        s << ".";
    } else if (a.bootstrap <= 0) {
        s << "The best fit has two modes (LR = " << fmt(a.lr, 2)
          << "); no bootstrap was run, so there is no p-value.";
    } else if (a.p_value < 0.05) {
        s << "Two modes: the bimodal fit is significantly better than the best unimodal one (p = "
          << fmt(a.p_value, 3) << (a.exceed == 0 ? ", the smallest possible with B = " + std::to_string(a.bootstrap) : "")
          << ").";
    } else {
        s << "The best fit has two modes, but it is not significantly better than the best unimodal"
             " one (p = "
          << fmt(a.p_value, 3) << "); the sample is consistent with one mode.";
    }
    return s.str();
}

void print_report(std::ostream &o, const Module &mod, const Analysis &a, const std::string &source) {
    o << "varnholt-fit: " << source << ", n = " << a.n << " (mean " << fmt(a.mean) << ", sd "
      << fmt(a.sd) << ", range " << fmt(a.min) << " to " << fmt(a.max) << ")\n\n";
    auto block = [&](const char *head, const Fit &f, bool two) {
        o << head << "\n  p = " << fmt(f.m.p) << "   mu1 = " << fmt(f.m.mu1)
          << "   mu2 = " << fmt(f.m.mu2);
        if (two)
            o << "   sigma1 = " << fmt(f.m.sigma1) << "   sigma2 = " << fmt(f.m.sigma2);
        else
            o << "   sigma = " << fmt(f.m.sigma1);
        o << "\n  log-likelihood = " << fmt(f.loglik, 3);
        if (two) o << " (penalised " << fmt(f.objective, 3) << ")";
        o << "   balance = " << fmt(balance(mod, f.m.p), 3) << "\n  " << modes_line(f) << "\n";
        if (!two && f.d > 1)
            o << "  two modes for p in (" << sig(f.p_lower) << ", " << sig(f.p_upper)
              << ") at this separation (d = " << fmt(f.d, 3) << ")\n";
        else if (!two)
            o << "  one mode for every p at this separation (d = " << fmt(f.d, 3) << " <= 1)\n";
        else
            o << "  means " << fmt(f.b, 3) << " left-component sigmas apart (sigma ratio " << fmt(f.a, 3)
              << "); every p gives one mode up to " << fmt(f.mu0, 3) << "\n";
        o << "\n";
    };
    block("Unrestricted mixture, common sigma", a.unrestricted, false);
    block(a.unimodal.family == Family::below
              ? "Best unimodal mixture, common sigma (p below the two-mode interval)"
              : "Best unimodal mixture, common sigma (p above the two-mode interval)",
          a.unimodal, false);
    std::string head = "Penalised mixture, two sigmas (penalty weight a_n = " + fmt(a.a_n, 5) + ")";
    block(head.c_str(), a.two_sigma, true);
    o << "Test of one mode against two (common sigma)\n  LR = 2 (loglik unrestricted - loglik unimodal) = "
      << fmt(a.lr, 3) << "\n";
    if (a.bootstrap > 0)
        o << "  bootstrap p-value = " << fmt(a.p_value, 4) << "  (" << a.exceed << " of "
          << a.bootstrap << " replicates under the unimodal fit with LR* >= LR; seed " << a.seed
          << ")\n";
    else
        o << "  no bootstrap (B = 0)\n";
    o << "\nConclusion: " << conclusion(a) << "\n";
}

nlohmann::ordered_json fit_json(const Module &mod, const Fit &f) {
    nlohmann::ordered_json j;
    bool two = f.family == Family::two_sigma;
    j["family"] = family_name(f.family);
    j["p"] = f.m.p;
    j["mu1"] = f.m.mu1;
    j["mu2"] = f.m.mu2;
    if (two) {
        j["sigma1"] = f.m.sigma1;
        j["sigma2"] = f.m.sigma2;
    } else {
        j["sigma"] = f.m.sigma1;
    }
    j["loglik"] = f.loglik;
    if (two) j["penalised_loglik"] = f.objective;
    j["balance"] = balance(mod, f.m.p);
    j["n_modes"] = f.modes.modes.size();
    j["modes"] = f.modes.modes;
    j["antimodes"] = f.modes.antimodes;
    if (two) {
        j["separation"] = f.b;
        j["sigma_ratio"] = f.a;
        j["mu0"] = f.mu0;
        j["unimodal_for_every_p"] = !(f.b > f.mu0);
    } else {
        j["d"] = f.d;
        j["p_lower"] = f.p_lower;
        j["p_upper"] = f.p_upper;
    }
    return j;
}

nlohmann::ordered_json to_json(const Module &mod, const Analysis &a, const std::string &source) {
    nlohmann::ordered_json j;
    j["source"] = source;
    j["n"] = a.n;
    j["mean"] = a.mean;
    j["sd"] = a.sd;
    j["min"] = a.min;
    j["max"] = a.max;
    j["unrestricted"] = fit_json(mod, a.unrestricted);
    j["unimodal"] = fit_json(mod, a.unimodal);
    j["two_sigma"] = fit_json(mod, a.two_sigma);
    j["two_sigma"]["penalty_weight"] = a.a_n;
    j["lr"] = a.lr;
    j["bootstrap"] = a.bootstrap;
    j["seed"] = a.seed;
    j["exceedances"] = a.exceed;
    if (a.bootstrap > 0) j["p_value"] = a.p_value; else j["p_value"] = nullptr;
    j["conclusion"] = conclusion(a);
    return j;
}

void draw_progress(int done, int total) {
    const int width = 40;
    int filled = total > 0 ? done * width / total : width;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(width, '.');
    std::fprintf(stderr, "\rbootstrap [%s] %d/%d", bar.c_str(), done, total);
    if (done >= total) std::fprintf(stderr, "\r%*s\r", width + 32, "");
    std::fflush(stderr);
}

int run(int argc, char **argv) {
    std::string input, lib, plot, xlabel;
    Column column;
    Settings set;
    set.threads = usable_cores();
    bool json = false, have_input = false, have_xlabel = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            size_t eq = arg.find('=');
            if (arg.rfind("--", 0) == 0 && eq != std::string::npos) return arg.substr(eq + 1);
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        std::string name = arg.rfind("--", 0) == 0 ? arg.substr(0, arg.find('=')) : arg;
        if (name == "-h" || name == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (name == "--json") {
            json = true;
        } else if (name == "--column") {
            try {
                column = parse_column(value());
            } catch (const InputError &e) {
                throw UsageError(e.what());
            }
        } else if (name == "--bootstrap") {
            set.bootstrap = static_cast<int>(parse_int(name, value(), 0, 10000000));
        } else if (name == "--seed") {
            set.seed = parse_seed(value());
        } else if (name == "--threads") {
            set.threads = static_cast<int>(parse_int(name, value(), 1, 4096));
        } else if (name == "--penalty") {
            std::string v = value();
            char *end = nullptr;
            double a = std::strtod(v.c_str(), &end);
            if (v.empty() || *end != '\0' || !std::isfinite(a) || !(a > 0))
                throw UsageError("--penalty " + v +
                                 ": expected a positive number (without a penalty a component "
                                 "can collapse onto one point)");
            set.penalty = a;
        } else if (name == "--plot") {
            plot = value();
            if (plot.empty()) throw UsageError("--plot needs a file name");
        } else if (name == "--xlabel") {
            xlabel = value();
            have_xlabel = true;
        } else if (name == "--lib") {
            lib = value();
            if (lib.empty()) throw UsageError("--lib needs a path");
        } else if (arg == "--") {
            if (i + 1 < argc) {
                if (have_input || i + 2 < argc) throw UsageError("only one input file");
                input = argv[++i];
                have_input = true;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option " + arg + " (see --help)");
        } else {
            if (have_input) throw UsageError("only one input file (got " + input + " and " + arg + ")");
            input = arg;
            have_input = true;
        }
    }
    if (!have_input) input = default_data_path();
    if (!have_xlabel) xlabel = column.given && column.by_name ? column.name : "value";

    Module mod = load_module(lib);
    std::vector<double> x = read_sample_file(input, column);
    std::string source = input == "-" ? "<stdin>" : have_input ? input : "data/faithful-eruptions.txt";

    if (isatty(STDERR_FILENO) && set.bootstrap > 0) set.progress = draw_progress;
    Analysis a = analyse(mod, x, set);

    if (!plot.empty()) {
        std::string base = source.substr(source.rfind('/') == std::string::npos ? 0 : source.rfind('/') + 1);
        write_file_atomically(plot, render_svg(x, a, base + ": n = " + std::to_string(a.n), xlabel));
    }
    if (json)
        std::cout << to_json(mod, a, source).dump(2) << "\n";
    else
        print_report(std::cout, mod, a, source);
    std::cout.flush();
    if (!std::cout) throw std::runtime_error("cannot write the report to standard output");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const UsageError &e) {
        std::cerr << "varnholt-fit: " << e.what() << "\n";
        return 2;
    } catch (const std::exception &e) {
        std::cerr << "varnholt-fit: " << e.what() << "\n";
        return 2;
    }
}
