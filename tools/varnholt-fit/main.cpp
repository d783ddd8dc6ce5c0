// varnholt-fit: does a two-component normal mixture fitted to a sample have
// one mode or two, and is the bimodal fit significantly better than the best
// unimodal one? A host of the analysis engine: it reads the sample, calls the
// engine and presents the result.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>
#include <iostream>
#include <string>
#include <thread>

#include "analysis.hpp"
#include "plot.hpp"
#include "progress.hpp"
#include "report.hpp"
#include "sample.hpp"
#include "screen.hpp"

#ifndef VARNHOLT_FIT_DATA
// Unless the build defines its own path, this one is relative and resolves against the directory
// the tool is started from.
#define VARNHOLT_FIT_DATA "data/faithful-eruptions.txt"
#endif

namespace {

using namespace vfit;

// The help; @NAME@ stands for a number the engine publishes (usage()).
const char *const kUsageText =
    "usage: varnholt-fit [options] [FILE | -]\n"
    "       varnholt-fit --by NAME --column VALUE [options] [FILE | -]\n"
    "       varnholt-fit --columns all|A,B,... [options] [FILE | -]\n"
    "\n"
    "Fits two-component normal mixtures to a sample by maximum likelihood and tests\n"
    "one mode against two with a parametric bootstrap of the likelihood ratio.\n"
    "FILE holds numbers, one or several a line (blank lines and # comments\n"
    "skipped), or is a table (comma, tab, semicolon or blank separated, as R's\n"
    "write.csv and write.table write them) read with --column. '-' reads standard\n"
    "input; so does no FILE when standard input is not a terminal. --example (or\n"
    "no FILE at a terminal) analyses the shipped sample of 272 Old Faithful\n"
    "eruption durations.\n"
    "\n"
    "  --column NAME|INDEX  read one column of a table (an index counts from 1;\n"
    "                       a name in double quotes, '\"2020\"', is always a name)\n"
    "  --header auto|yes|no the first line is a header when it holds a name\n"
    "                       (auto, the default; its numbers are then names too),\n"
    "                       or is one (yes), or is data (no)\n"
    "  --sep SEP            the table's separator: auto (default), comma, tab,\n"
    "                       semicolon or blank\n"
    "  --na fail|omit       missing values (NA, NaN, an empty field): an error\n"
    "                       (default), or dropped and counted in the report\n"
    "  --example            analyse the shipped Old Faithful sample\n"
    "  --model unequal|equal  test mixtures with two sigmas (penalised; the\n"
    "                       default) or with one common sigma\n"
    "  --bootstrap B|auto   bootstrap replicates (default @B@; 0 skips the test);\n"
    "                       auto: sequential, stopped once @HITS@ replicates reach LR,\n"
    "                       at most --bootstrap-cap, with a tail of the largest LR*\n"
    "                       beyond (exponential down to 1e-12, or generalized\n"
    "                       Pareto down to 1/(20 (cap + 1))) and a bound below\n"
    "                       (the default of a screen)\n"
    "  --bootstrap-cap N    the most replicates of --bootstrap auto (default @CAP@)\n"
    "  --gof-bootstrap G    replicates of the goodness-of-fit check of the\n"
    "                       unrestricted fit (default: @GOF@ where the fit is\n"
    "                       unimodal, the test runs none and n <= @GOFN@, else 0;\n"
    "                       0: not run)\n"
    "  --p-method bootstrap|asymptotic\n"
    "                       how the p-value is obtained: the bootstrap (default), or\n"
    "                       LR's boundary limit 1/2 chi2(0) + 1/2 chi2(1), with no\n"
    "                       bootstrap run (--p-value, its old name, still works)\n"
    "  --seed S             seed of the bootstrap's random streams (default @SEED@)\n"
    "  --threads N          threads for the bootstrap (default: all usable cores)\n"
    "  --penalty A          weight a_n of the variance penalty of the two-sigma fit\n"
    "                       (default 1/sqrt(n))\n"
    "  --json               print one JSON object instead of the report\n"
    "  --stats              print to standard error the wall time of each stage (the\n"
    "                       data fits, the bootstrap, the goodness of fit) with its\n"
    "                       log-likelihood evaluations, and the total wall time\n"
    "  --plot FILE          draw the histogram, the fitted densities and the test's\n"
    "                       result; FILE.svg or FILE.png\n"
    "  --xlabel TEXT        the plot's x-axis label (default: the column, or 'value')\n"
    "  --lib PATH           the varnholt module (default: $VARNHOLT_LIB, else the\n"
    "                       module next to the engine library)\n"
    "  --version            the versions of the tool and of the engine\n"
    "  -h, --help           this text\n"
    "\n"
    "A screen tests many samples of one table, a row of results per sample:\n"
    "  --by NAME|INDEX      long form: one observation a row, the sample named by\n"
    "                       column NAME and its value in --column VALUE; samples\n"
    "                       in the order they first appear\n"
    "  --columns all|A,B,C  wide form: one sample a column, named by the header\n"
    "                       (all: every named column); empty fields and NA are\n"
    "                       missing values of that column and follow --na\n"
    "  --name NAME          (one sample) take the seed a screen gives sample NAME,\n"
    "                       to rerun one row of a screen on its own\n"
    "The first line of the table names the columns. --bootstrap (default auto),\n"
    "--seed, --threads, --model, --penalty, --sep, --na and --json apply;\n"
    "--gof-bootstrap is 0 unless\n"
    "given, and when it is not 0 a column gof_p_value is added. Each sample's seed\n"
    "comes from --seed and its name alone, so a row does not depend on the other\n"
    "samples, their order or the threads. The samples run concurrently on the\n"
    "--threads cores. Standard output is a CSV table with the header\n"
    "  sample,n,lr,p_value,q_value,p_method,replicates,n_modes,mode1,mode2,\n"
    "  antimode,minor_proportion,verdict,reason,error\n"
    "(numbers in full precision), or with --json one JSON object a line with the\n"
    "same keys (null where a value is missing). q_value is the Benjamini-Hochberg\n"
    "adjusted p-value over the samples tested; p_method and replicates say how\n"
    "the p-value was obtained; minor_proportion is the fitted mass on the side of\n"
    "the antimode of the smaller peak.\n"
    "verdict and reason: the engine's, by the single test's rule with q_value\n"
    "for p ('two modes', 'fragile', 'no evidence', 'no p-value', and why: see\n"
    "docs/verdict.md); empty when the sample has an error. A sample that\n"
    "cannot be analysed (too small, constant, a value that is not a number, a\n"
    "missing value under --na fail) gets its message in error and the screen\n"
    "goes on. Standard error ends with a summary line. The table is written when\n"
    "the last sample is done, since every q-value depends on all p-values.\n"
    "\n"
    "The same test from R: library(varnholt); unimodality_test(x)\n"
    "and from Python:      import varnholt; varnholt.unimodality_test(x)\n"
    "\n"
    "Exit status: 0 done (for a screen: every sample has its row, errors\n"
    "included), 2 bad usage, bad input or any other error.\n";

// A command line that cannot be run. main() reports it like any other std::exception, so it also
// ends in exit status 2; the separate type only marks where the error arose. The inherited
// constructors take the message as it is.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The help with the engine's numbers in it.
std::string usage() {
    // %g drops trailing zeros, so a level of 0.05 is written 0.05, not 0.050000.
    char level[32];
    std::snprintf(level, sizeof level, "%g", vhf_level());
    // The closing @ is part of the key. It keeps @GOF@ from matching inside @GOFN@, so the order
    // of the pairs does not matter.
    const std::pair<const char *, std::string> numbers[] = {
        {"@B@", std::to_string(engine_limit(VHF_LIMIT_DEFAULT_BOOTSTRAP))},
        {"@HITS@", std::to_string(engine_limit(VHF_LIMIT_AUTO_HITS))},
        {"@CAP@", std::to_string(engine_limit(VHF_LIMIT_DEFAULT_AUTO_CAP))},
        {"@GOF@", std::to_string(engine_limit(VHF_LIMIT_DEFAULT_GOF_LR_ZERO))},
        {"@GOFN@", std::to_string(engine_limit(VHF_LIMIT_DEFAULT_GOF_MAX_SAMPLE))},
        {"@SEED@", std::to_string(engine_limit(VHF_LIMIT_DEFAULT_SEED))},
        {"@LEVEL@", level}};
    std::string text = kUsageText;
    // The search resumes after the inserted value, at + value.size(), so a replaced number is not
    // scanned again and the loop ends whatever the value holds.
    for (const auto &[key, value] : numbers)
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, std::strlen(key), value);
    return text;
}

// The command line as parse_args() reads it; the initial values are what holds when an option is
// absent. A have_ flag is kept where the value alone cannot tell "given" from "not given", as with
// --gof-bootstrap 0 or an empty --xlabel.
struct Options {
    std::string input, lib, plot, xlabel;
    bool have_input = false, have_xlabel = false, json = false, help = false, version = false;
    bool example = false, stats = false, asymptotic = false;
    ReadOptions read;
    // The 0 of gof_bootstrap counts only once have_gof_bootstrap is set. Until then a single test
    // leaves the engine's default in force, and a screen runs no such check.
    int bootstrap = static_cast<int>(engine_limit(VHF_LIMIT_DEFAULT_BOOTSTRAP)), gof_bootstrap = 0;
    bool have_gof_bootstrap = false;
    bool have_bootstrap = false, auto_bootstrap = false;
    int bootstrap_cap = 0;  // 0: the engine's default
    // A screen: --by (long form) or --columns (wide form).
    bool have_by = false, have_columns = false, have_name = false;
    // Meaningful only with have_by; screen_options() copies it beside the columns that --columns
    // put in table.
    Column by;
    TableOptions table;
    std::string name;  // --name: the screen's seed of sample NAME
    std::string model;  // "": the engine's default
    unsigned long long seed = static_cast<unsigned long long>(engine_limit(VHF_LIMIT_DEFAULT_SEED));
    // 0 means --threads was not given, since the option itself accepts only values from 1. The 0
    // is passed on to vhf_set_threads() as it stands.
    int threads = 0;
    double penalty = 0;  // 0: the engine's default
};

// Reads a decimal integer in [lo, hi], both ends included, and throws UsageError for anything
// else. Callers narrow the result to int, so their hi must fit in one.
long long parse_int(const std::string &opt, const std::string &v, long long lo, long long hi) {
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    char *end = nullptr;
    long long r = std::strtoll(v.c_str(), &end, 10);
    // The empty string needs its own test: strtoll returns 0 for it with end at the terminator,
    // which would pass where lo is 0. For "12x" end stops at the x, so trailing text is refused.
    if (v.empty() || *end != '\0' || errno != 0 || r < lo || r > hi)
        throw UsageError(opt + " " + v + ": expected a whole number from " + std::to_string(lo) +
                         " to " + std::to_string(hi));
    return r;
}

// Kept apart from parse_int() because a seed may use the whole unsigned 64-bit range, beyond what
// long long holds.
unsigned long long parse_seed(const std::string &v) {
    errno = 0;
    char *end = nullptr;
    // strtoull accepts a minus sign and wraps the value, so "-1" would become 18446744073709551615
    // without an error. The first character is therefore tested before the conversion.
    if (v.empty() || v[0] == '-') throw UsageError("--seed " + v + ": expected a whole number >= 0");
    unsigned long long r = std::strtoull(v.c_str(), &end, 10);
    if (*end != '\0' || errno != 0) throw UsageError("--seed " + v + ": expected a whole number >= 0");
    return r;
}

// Accepts a finite number above 0. Refusing 0 is also what lets Options::penalty use 0 for "not
// given".
double parse_penalty(const std::string &v) {
    char *end = nullptr;
    double a = std::strtod(v.c_str(), &end);
    // strtod reads "inf" and "nan" as numbers and turns an overflow such as 1e999 into infinity,
    // so the end-of-string test is not enough; isfinite() rejects all three.
    if (v.empty() || *end != '\0' || !std::isfinite(a) || !(a > 0))
        throw UsageError("--penalty " + v +
                         ": expected a positive number (without a penalty a component can "
                         "collapse onto one point)");
    return a;
}

// Both ways of naming a file, a plain argument and one after "--", come through here, so a second
// file is refused whichever way it is given. "-" is stored as an ordinary path.
void set_input(Options &o, const std::string &path) {
    if (o.have_input) throw UsageError("only one input file (got " + o.input + " and " + path + ")");
    o.input = path;
    o.have_input = true;
}

// The options that exclude or need each other.
void check_combinations(const Options &o) {
    // These checks run on the finished Options, so the order of the options on the command line
    // has no effect on them.
    if (o.example && o.have_input)
        throw UsageError("--example analyses the shipped sample; give no FILE with it");
    if (o.have_by && o.have_columns)
        throw UsageError("--by (one observation a row) and --columns (one sample a column) exclude each other");
    // With --by, --column changes its meaning from the sample to the column of values;
    // screen_options() passes it on as table.value.
    if (o.have_by && !o.read.column.given)
        throw UsageError("--by NAME needs --column VALUE, the column of the values");
    if (o.have_columns && o.read.column.given)
        throw UsageError("--columns reads a sample from each column; --column reads one (or the values, with --by)");
    // A screen is sequential unless --bootstrap B is given; a single test only
    // with --bootstrap auto.
    const bool screen = o.have_by || o.have_columns;
    // --columns all --bootstrap-cap 2000 passes, because a screen without --bootstrap is
    // sequential. --bootstrap 500 --bootstrap-cap 2000 fails in both modes, and --bootstrap-cap
    // 2000 alone fails for a single test.
    if (o.bootstrap_cap > 0 && !o.auto_bootstrap && (o.have_bootstrap || !screen))
        throw UsageError("--bootstrap-cap is the most replicates of --bootstrap auto, not of a fixed B");
    if (o.have_by || o.have_columns) {
        // Picks the first offending option in this fixed order, so with both --name and --plot the
        // message speaks of --name only.
        const char *single = o.have_name ? "--name" : !o.plot.empty() ? "--plot" : o.have_xlabel ? "--xlabel"
                             : o.example ? "--example" : nullptr;
        if (single) throw UsageError(std::string(single) + " is for one sample, not for a screen");
        // Only an explicit "no" is refused; auto and yes both go on to the screen.
        if (o.read.header == Header::no)
            throw UsageError("--header no: a screen's first line is its header, which names the samples");
    }
}

// An option of the test itself (the model, the bootstrap, the p-value, the
// seed, threads, penalty): true when `name` is one, its value read by value().
template <typename Value>
bool parse_test_option(const std::string &name, Value &&value, Options &o) {
    // The upper bound is asked of the engine, and the three replicate options below share it.
    const long long max_replicates = engine_limit(VHF_LIMIT_MAX_REPLICATES);
    if (name == "--p-method" || name == "--p-value") {
        const std::string v = value();
        if (v != "bootstrap" && v != "asymptotic")
            throw UsageError(name + " " + v + ": expected bootstrap or asymptotic");
        // The notice goes to standard error, so a report or JSON on standard output stays
        // unchanged. It is printed only after the value has been accepted.
        if (name == "--p-value")
            std::fprintf(stderr, "varnholt-fit: --p-value is deprecated; it is --p-method under its old name\n");
        o.asymptotic = v == "asymptotic";
    } else if (name == "--bootstrap") {
        const std::string v = value();
        o.have_bootstrap = true;
        // The last --bootstrap wins: a number after auto switches the sequential mode off again.
        // With auto, o.bootstrap keeps its earlier number, which configure() then does not use.
        o.auto_bootstrap = v == "auto";
        if (!o.auto_bootstrap) o.bootstrap = static_cast<int>(parse_int(name, v, 0, max_replicates));
    } else if (name == "--bootstrap-cap") {
        // The lower limit of 1 keeps 0 free to mean "no cap given", which check_combinations() and
        // screen_options() rely on.
        o.bootstrap_cap = static_cast<int>(parse_int(name, value(), 1, max_replicates));
    } else if (name == "--gof-bootstrap") {
        o.gof_bootstrap = static_cast<int>(parse_int(name, value(), 0, max_replicates));
        // Separates an explicit 0, which switches the check off, from the absent option, which
        // leaves the choice to the engine.
        o.have_gof_bootstrap = true;
    } else if (name == "--model") {
        o.model = value();
        // The accepted names come from engine_models(), and the error text from the same side, so
        // no list of models has to be kept up to date here.
        const std::vector<std::string> models = engine_models();
        if (std::find(models.begin(), models.end(), o.model) == models.end())
            throw UsageError("--model " + o.model + ": expected " + engine_models_text());
    } else if (name == "--seed") {
        o.seed = parse_seed(value());
    } else if (name == "--threads") {
        o.threads = static_cast<int>(parse_int(name, value(), 1, engine_limit(VHF_LIMIT_MAX_THREADS)));
    } else if (name == "--penalty") {
        o.penalty = parse_penalty(value());
    } else {
        // value() may consume the next argument, so it is called only inside a matching branch.
        // Returning false therefore leaves parse_args() at the same position, free to try its own
        // options.
        return false;
    }
    return true;
}

// Turns argv into Options, for both --name=value and --name value. It reads all arguments before
// run() acts on any, so an unknown option is an error even beside --help.
Options parse_args(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool long_opt = arg.rfind("--", 0) == 0;
        // "--seed=5" gives "--seed"; without an '=' find() returns npos and substr() keeps the
        // whole argument. An argument without the leading "--" is not cut, so a file called
        // a=b.txt keeps its name.
        const std::string name = long_opt ? arg.substr(0, arg.find('=')) : arg;
        // Yields the current option's value and, in the two-word form, moves i past it, so a
        // branch must call it exactly once. "--xlabel=" gives an empty string, not the next
        // argument. In the two-word form the next argument is taken even when it starts with a
        // dash.
        auto value = [&]() -> std::string {
            size_t eq = arg.find('=');
            if (long_opt && eq != std::string::npos) return arg.substr(eq + 1);
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (parse_test_option(name, value, o)) {
            // the test's options
        } else if (name == "-h" || name == "--help") {
            o.help = true;
        } else if (name == "--json") {
            o.json = true;
        } else if (name == "--stats") {
            o.stats = true;
        } else if (name == "--version") {
            o.version = true;
        } else if (name == "--example") {
            o.example = true;
        } else if (name == "--column" || name == "--sep" || name == "--header") {
            // The column, header and separator parsers throw InputError, which is turned into
            // UsageError with the same text, since here the command line is at fault and not the
            // data.
            try {
                if (name == "--column") o.read.column = parse_column(value());
                else if (name == "--header") o.read.header = parse_header(value());
                else o.read.sep = parse_sep(value());
            } catch (const InputError &e) {
                throw UsageError(e.what());
            }
        } else if (name == "--na") {
            std::string v = value();
            if (v != "fail" && v != "omit") throw UsageError("--na " + v + ": expected fail or omit");
            // The value is already known to be one of the two words, so whatever is not omit is
            // fail.
            o.read.na = v == "omit" ? NaPolicy::omit : NaPolicy::fail;
        } else if (name == "--by") {
            std::string v = value();
            if (v.empty()) throw UsageError("--by needs a name or a 1-based index");
            try {
                o.by = parse_column(v);
            } catch (const InputError &) {
                // parse_column() serves --column as well, so its own message is dropped for one
                // that names --by.
                throw UsageError("--by " + v + ": an index counts from 1");
            }
            o.have_by = true;
        } else if (name == "--columns") {
            try {
                // Writes straight into o.table, which screen_options() later copies before it sets
                // the remaining fields.
                parse_columns(value(), o.table);
            } catch (const InputError &e) {
                throw UsageError(e.what());
            }
            o.have_columns = true;
        } else if (name == "--name") {
            o.name = value();
            if (o.name.empty()) throw UsageError("--name needs a sample name");
            o.have_name = true;
        } else if (name == "--plot") {
            o.plot = value();
            if (o.plot.empty()) throw UsageError("--plot needs a file name");
            try {
                // Called only for its exception; the format is worked out again when the plot is
                // written. A file name with an unsupported ending is thus refused before the
                // analysis has run.
                plot_format(o.plot);
            } catch (const std::invalid_argument &e) {
                throw UsageError(e.what());
            }
        } else if (name == "--xlabel") {
            o.xlabel = value();
            // Records that a label was given, so that --xlabel "" leaves the axis without text
            // instead of falling back to the column's name.
            o.have_xlabel = true;
        } else if (name == "--lib") {
            o.lib = value();
            if (o.lib.empty()) throw UsageError("--lib needs a path");
        } else if (arg == "--") {
            // After "--" the next argument is a file even if it starts with a dash, as in "--
            // -data.txt". At most one may follow, and none is accepted too. This branch must stay
            // ahead of the next one, which would call "--" an unknown option.
            if (i + 1 < argc) {
                if (i + 2 < argc) throw UsageError("only one input file");
                set_input(o, argv[++i]);
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            // The size test lets a lone "-" through to set_input(), where it stands for standard
            // input.
            throw UsageError("unknown option " + arg + " (see --help)");
        } else {
            set_input(o, arg);
        }
    }
    // Left until the loop is done, because a rule such as --by needing --column can only be judged
    // once all options are known.
    check_combinations(o);
    return o;
}

// A screen's options from the command line's.
ScreenOptions screen_options(const Options &o) {
    ScreenOptions s;
    // Unlike choose_input(), a screen has no sample to fall back on, so with no FILE and a
    // terminal on standard input it stops instead of waiting for typed input.
    if (!o.have_input && isatty(STDIN_FILENO))
        throw UsageError("a screen reads FILE, or a table on standard input");
    s.input = o.have_input ? o.input : "-";
    // This copy brings in the column list from --columns and has to come first, as it would
    // overwrite the fields set below.
    s.table = o.table;
    s.table.long_form = o.have_by;
    s.table.by = o.by;
    // Under --by this is the column of the values. Under --columns it stays not given, as
    // check_combinations() refuses --column there.
    s.table.value = o.read.column;
    s.table.sep = o.read.sep;
    s.table.na = o.read.na;
    s.table.header = o.read.header;
    s.lib = o.lib;
    s.model = o.model;
    s.bootstrap = o.bootstrap;
    s.have_bootstrap = o.have_bootstrap;
    // Without --bootstrap the screen's default is the engine's (sequential),
    // whose cap --bootstrap-cap sets.
    s.auto_bootstrap = o.auto_bootstrap || (!o.have_bootstrap && o.bootstrap_cap > 0);
    s.bootstrap_cap = o.bootstrap_cap;
    // A screen always gets a definite number, 0 when the option is absent, whereas configure()
    // leaves the engine's own default in place for a single test.
    s.gof_bootstrap = o.have_gof_bootstrap ? o.gof_bootstrap : 0;
    s.seed = o.seed;
    s.threads = o.threads;
    s.penalty = o.penalty;
    s.json = o.json;
    return s;
}

// Where the sample comes from: FILE, '-', or with neither standard input
// when it is not a terminal (a pipe or a file), else the shipped sample.
// A pipe is never silently replaced by the shipped sample.
void choose_input(Options &o) {
    if (o.have_input) return;
    // --example is tested first, so the shipped sample is used even when standard input is a pipe.
    if (!o.example && !isatty(STDIN_FILENO)) {
        o.input = "-";
        return;
    }
    // Set for the fallback too, so that source_label(), plot_title() and the report's Provenance
    // treat it exactly like an explicit --example.
    o.example = true;
    o.input = VARNHOLT_FIT_DATA;
}

// One stage of the engine (the data fits, the test's replicates, the
// goodness of fit) as one call; when standard error is a terminal its
// progress is drawn from a second thread while the engine works
// (vhf_get_progress), in `unit`s.
template <typename Call>
void run_stage(Analysis &an, const std::string &what, const char *unit, bool progress, Call &&call) {
    // Without progress the call runs with no second thread, and a failure throws straight away.
    if (!progress) {
        an.check(call());
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    // Atomic because this thread sets it while the drawing thread reads it.
    std::atomic<bool> finished{false};
    // The thread captures locals by reference, so it must be joined before this function is left.
    std::thread bar([&] {
        while (!finished) {
            long long done = 0, total = 0;
            vhf_get_progress(an.handle(), &done, &total);
            // While the engine reports no total there is nothing to measure against, so nothing is
            // drawn.
            if (total > 0) draw_progress(what.c_str(), done, total, seconds_since(t0), unit);
            // Redraws about every 200 ms (10 waits of 20 ms), but looks at the flag after each
            // wait, so the join below is not held up for a whole redraw interval.
            for (int k = 0; k < 10 && !finished; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // The status is only stored here. check() may throw, and destroying a std::thread that is
    // still joinable ends the process through std::terminate, so the check waits until after the
    // join.
    const vhf_status s = call();
    finished = true;
    bar.join();
    // The thread may have stopped before it saw the last step, so a successful stage is drawn once
    // more as complete, with total given for both counts.
    if (s == VHF_OK) {
        long long done = 0, total = 0;
        vhf_get_progress(an.handle(), &done, &total);
        if (total > 0) draw_progress(what.c_str(), total, total, seconds_since(t0), unit);
    }
    clear_progress();
    // Throws only once the thread is gone and the progress cleared, so the error that main()
    // prints is not mixed with further drawing.
    an.check(s);
}

// The data fits.
void run_fit(Analysis &an, size_t n, bool progress) {
    // The lambda hands the engine's status back to run_stage(), which alone decides when to check
    // it.
    run_stage(an, "fitting the mixtures to " + std::to_string(n) + " values", "searches", progress,
              [&] { return vhf_fit(an.handle()); });
}

// The test's replicates: all B, or with --bootstrap auto as far as the
// engine's stopping rule needs (vhf_run_test).
void run_test_replicates(Analysis &an, bool progress) {
    run_stage(an, "bootstrap", "", progress, [&] { return vhf_run_test(an.handle()); });
}

// The goodness of fit's replicates.
void run_gof_replicates(Analysis &an, bool progress) {
    run_stage(an, "goodness of fit", "", progress, [&] { return vhf_run_gof_all(an.handle()); });
}

// What each stage cost: wall time and evaluations.
struct StageCost {
    double seconds = 0;
    long long evaluations = 0;
    int replicates = 0;
};

// --stats: what each stage cost, on standard error (the report and the JSON
// on standard output are unchanged). The total is the wall time from the
// start of the data fits to the end of the last stage.
void print_stats(Analysis &an, double fit_seconds, const StageCost &boot, const StageCost &gof,
                 double total_seconds) {
    // Reads the counts from the engine after all stages have run, and the times from what
    // run_stages() measured.
    vhf_summary s;
    an.check(vhf_get_summary(an.handle(), &s));
    int threads = 1;
    an.check(vhf_get_threads(an.handle(), &threads));
    std::fprintf(stderr, "stats: n = %lld, threads = %d\n", s.n, threads);
    std::fprintf(stderr, "stats: data fits %.3f s, %lld evaluations:", fit_seconds, s.evaluations_fits);
    // These names must stay in the order of the vhf_which values 0, 1 and 2, because the index is
    // cast to that type below.
    const char *names[] = {"unrestricted", "unimodal", "two_sigma"};
    for (int w = 0; w < 3; ++w) {
        vhf_fit_info f;
        an.check(vhf_get_fit(an.handle(), static_cast<vhf_which>(w), &f));
        std::fprintf(stderr, " %s %lld%s", names[w], f.evaluations, w < 2 ? "," : "\n");
    }
    // In this case run_stages() has skipped the test, so there is no time or replicate count to
    // show.
    if (s.p_value_without_replicates) {
        std::fprintf(stderr, "stats: bootstrap not run (LR = 0 gives p = 1)\n");
    } else {
        // The number actually run, not the number asked for, as --bootstrap auto can stop early.
        // With 40000 evaluations in 200 replicates the average is 200.0; with none it prints 0.0
        // instead of dividing by zero.
        const int done = s.replicates_done;
        std::fprintf(stderr, "stats: bootstrap %.3f s, %d replicates, %lld evaluations (%.1f per replicate)\n",
                     boot.seconds, done, boot.evaluations,
                     done > 0 ? static_cast<double>(boot.evaluations) / done : 0.0);
    }
    // The test also guards the division by gof.replicates.
    if (gof.replicates > 0)
        std::fprintf(stderr,
                     "stats: goodness of fit %.3f s, %d replicates, %lld evaluations (%.1f per replicate)\n",
                     gof.seconds, gof.replicates, gof.evaluations,
                     static_cast<double>(gof.evaluations) / gof.replicates);
    else
        std::fprintf(stderr, "stats: goodness of fit not run\n");
    std::fprintf(stderr, "stats: total %.3f s\n", total_seconds);
}

// The label the report and the JSON give the sample: the file, the column
// read, and whether it is the shipped example.
std::string source_label(const Options &o, const Sample &sample) {
    // The shipped sample gets this fixed text even when VARNHOLT_FIT_DATA points elsewhere, so its
    // label does not vary with the build.
    std::string s = o.input == "-" ? "<stdin>" : o.example ? "data/faithful-eruptions.txt" : o.input;
    // A column name found while reading takes precedence. Otherwise a column chosen by number is
    // labelled by it, for example "x.csv (column 2)".
    if (!sample.column.empty()) s += " (column " + sample.column + ")";
    else if (o.read.column.given && !o.read.column.by_name)
        s += " (column " + std::to_string(o.read.column.index) + ")";
    return s;
}

// The plot's title: the sample's file without its directories (or "standard
// input"), the column read, and the sample size.
std::string plot_title(const Options &o, const Sample &sample, long long n) {
    std::string path = o.example ? VARNHOLT_FIT_DATA : o.input;
    // For "data/a.csv" rfind gives 4 and substr(5) leaves "a.csv". Without a slash rfind gives
    // npos, and npos + 1 wraps to 0, which keeps the whole name.
    std::string s = o.input == "-" ? "standard input" : path.substr(path.rfind('/') + 1);
    if (!sample.column.empty()) s += " \u2014 column " + sample.column;
    else if (o.read.column.given && !o.read.column.by_name)
        s += " \u2014 column " + std::to_string(o.read.column.index);
    return s + ", n = " + std::to_string(n);
}

// What was written to standard output reached it, or the run fails (a full
// disk, a closed descriptor): never exit 0 over a lost report.
void flush_standard_output(const char *what) {
    // The flush comes first because a full disk may show only when buffered text is written out. A
    // stream error from an earlier write stays set until cleared, so the test below catches that
    // as well.
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout))
        throw std::runtime_error(std::string("cannot write ") + what + " to standard output");
}

// The analysis's options from the command line's, on a handle with the sample.
void configure(Analysis &an, Options &o, const std::string &source) {
    // Runs after the sample is set and before the stages. An option that was not given is mostly
    // not set at all, which leaves the engine's default in force.
    if (!o.model.empty()) an.check(vhf_set_model(an.handle(), o.model.c_str()));
    // A cap of 0 is passed on when --bootstrap-cap is absent, and stands for the engine's default
    // cap.
    if (o.auto_bootstrap) an.check(vhf_set_bootstrap_auto(an.handle(), o.bootstrap_cap));
    else an.check(vhf_set_bootstrap(an.handle(), o.bootstrap));
    if (o.asymptotic) an.check(vhf_set_p_value_method(an.handle(), "asymptotic"));
    // Without --gof-bootstrap the engine's default holds (the check where the
    // test needs no replicates).
    if (o.have_gof_bootstrap) an.check(vhf_set_gof_bootstrap(an.handle(), o.gof_bootstrap));
    // With --name the seed is derived from --seed and the sample's name, which is how one row of a
    // screen can be run again by itself.
    an.check(vhf_set_seed(an.handle(), o.have_name ? sample_seed(o.seed, o.name) : o.seed));
    an.check(vhf_set_threads(an.handle(), o.threads));
    if (o.penalty > 0) an.check(vhf_set_penalty(an.handle(), o.penalty));
    an.check(vhf_set_label(an.handle(), source.c_str()));
}

// What the stages cost, for --stats.
struct Costs {
    double fit_seconds = 0, total_seconds = 0;
    StageCost boot, gof;
};

// The stages: the data fits, the test's replicates, the goodness of fit's,
// each with its progress on a terminal.
Costs run_stages(Analysis &an, size_t n, bool terminal) {
    // The order of the stages is fixed: whether the test needs replicates, and how many the
    // goodness of fit uses, are read from the engine only once the fits are done.
    Costs c;
    const auto t_fit = std::chrono::steady_clock::now();
    run_fit(an, n, terminal);
    c.fit_seconds = seconds_since(t_fit);
    const auto t_boot = std::chrono::steady_clock::now();
    vhf_summary s;
    an.check(vhf_get_summary(an.handle(), &s));
    // With B = 0 the engine is still called, but without a progress bar. The call is left out only
    // when the p-value needs no replicates.
    if (!s.p_value_without_replicates) run_test_replicates(an, terminal && s.bootstrap > 0);
    c.boot.seconds = seconds_since(t_boot);
    an.check(vhf_get_summary(an.handle(), &s));
    // evaluations_replicates covers the test and the goodness of fit together, so its value is
    // taken here, before the second of them starts.
    c.boot.evaluations = s.evaluations_replicates;
    const auto t_gof = std::chrono::steady_clock::now();
    // The goodness of fit's replicates in force: those asked for, or the
    // engine's default for this fit.
    vhf_gof g;
    an.check(vhf_get_gof(an.handle(), &g));
    // Called even when g.bootstrap is 0; only the progress bar depends on the count.
    run_gof_replicates(an, terminal && g.bootstrap > 0);
    c.gof.seconds = seconds_since(t_gof);
    c.total_seconds = seconds_since(t_fit);
    an.check(vhf_get_summary(an.handle(), &s));
    // The rise since the test ended: 50000 evaluations then and 80000 now give 30000 for the
    // goodness of fit.
    c.gof.evaluations = s.evaluations_replicates - c.boot.evaluations;
    c.gof.replicates = g.bootstrap;
    return c;
}

// Carries out the whole command and returns the exit status for success; failures leave it as
// exceptions for main().
int run(int argc, char **argv) {
    // Comes before parse_args(), because Options already takes its default values from the engine.
    check_engine_version();
    Options o = parse_args(argc, argv);
    // Help and version are answered before any input is opened, so they work without a sample.
    if (o.help) {
        std::cout << usage();
        flush_standard_output("the help");
        return 0;
    }
    if (o.version) {
        std::cout << "varnholt-fit " << VHF_VERSION_STRING << " (engine " << vhf_version() << ")\n";
        flush_standard_output("the version");
        return 0;
    }
    // Branches off before choose_input(), so the shipped sample cannot become the input of a
    // screen.
    if (o.have_by || o.have_columns) return run_screen(screen_options(o));
    choose_input(o);
    // Standard error is what counts, as progress is drawn there; redirecting the report to a file
    // does not turn it off.
    const bool terminal = isatty(STDERR_FILENO) != 0;

    // The handle is freed by the destructor, also when a later step throws.
    Analysis an;
    an.check(vhf_set_module(an.handle(), o.lib.empty() ? nullptr : o.lib.c_str()));
    Sample sample = read_sample_file(o.input, o.read);
    const std::string source = source_label(o, sample);
    // A reference into sample, which must stay alive and unchanged until the plot is drawn.
    const std::vector<double> &x = sample.x;
    vhf_status st = vhf_set_sample(an.handle(), x.data(), static_cast<int64_t>(x.size()));
    // Not left to an.check(), so that the message can name the source and add the note on dropped
    // missing values, which may explain why a sample is too small.
    if (st != VHF_OK) throw InputError(source + ": " + vhf_message(an.handle()) + dropped_note(sample.na_dropped));
    configure(an, o, source);
    const Costs costs = run_stages(an, x.size(), terminal);
    // Taken after all stages, since it gathers the fits, the p-value and the verdict in one go and
    // throws if one of them cannot be had.
    Result r = an.result();
    if (o.stats) print_stats(an, costs.fit_seconds, costs.boot, costs.gof, costs.total_seconds);

    // The plot is written before the report, so if it fails the run ends with status 2 and nothing
    // on standard output.
    if (!o.plot.empty()) {
        const std::string xlabel = o.have_xlabel ? o.xlabel : !sample.column.empty() ? sample.column : "value";
        const std::string svg = render_svg(x, r, plot_title(o, sample, r.summary.n), xlabel);
        // A PNG is converted from the same SVG, so both formats show the same drawing.
        write_file_atomically(o.plot, plot_format(o.plot) == PlotFormat::png ? svg_to_png(svg) : svg);
    }
    // The JSON comes from the engine itself, while the text report is built here from r and the
    // facts only the tool knows: example, dropped values and p-value method.
    if (o.json)
        std::cout << an.json(2) << "\n";
    else
        print_report(std::cout, r, source, Provenance{o.example, sample.na_dropped, o.asymptotic});
    flush_standard_output("the report");
    // Asked for and lost: a failure, after the report has been written.
    if (o.stats) check_standard_error("the statistics (--stats)");
    return 0;
}

}  // namespace

// The one place where exceptions become an exit status. UsageError and EngineError both derive
// from std::exception, so a bad option and a failed engine call alike print one message and return
// 2.
int main(int argc, char **argv) {
    // Past a file-size limit (ulimit -f) a write fails with EFBIG and is
    // reported, and a half-written plot's temporary file removed, rather
    // than the process killed with the file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << "varnholt-fit: " << e.what() << "\n";
        return 2;
    }
}
