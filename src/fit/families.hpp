// The mixture families the engine fits, one row of a table each: how the
// unconstrained parameter vector maps to a mixture (the module's export),
// its dimension, whether the variance penalty is added, and how a start
// given by its natural parameters is put on the unconstrained scale. Fitting
// a family is the same code for every row.
#pragma once

#include <atomic>
#include <functional>
#include <limits>
#include <vector>

#include "mixture.hpp"
#include "module.hpp"
#include "options.hpp"
#include "parallel.hpp"
#include "search_constants.hpp"
#include "varnholt_fit.h"

namespace vhf {

// How a family's Newton search (newton.hpp) holds the proportion.
struct NewtonMap {
    // 0: the proportion free (t is a coordinate); -1 / +1: p on the lower /
    // upper end of the two-mode interval, logit p = -+ ln A(d).
    int edge;
    // The module's t at which the family's export gives that proportion (up
    // to its logistic's rounding), written into the reported theta.
    double module_t;
};

struct FamilyRow {
    vhf_family id;
    const char *name;  // as the results name it
    int dim;           // 4: (t, mu1, mu2, log sigma); 5: (t, mu1, mu2, log sigma1, log sigma2)
    bool penalised;    // the objective adds the variance penalty on each sigma
    // theta -> the module's log-likelihood and the mixture it stands for.
    void (*evaluate)(const Module &mod, const double *theta, const double *x, int n,
                     double *loglik, Mixture *m);
    // The mixing parameter t of theta for a start with natural parameters m.
    double (*mixing_parameter)(const Module &mod, const Mixture &m);
    // The engine's Newton search of the family, or nullptr where only BOBYQA
    // searches it.
    const NewtonMap *newton = nullptr;
    bool common_sigma() const { return dim == 4; }
};

const FamilyRow &family_row(vhf_family id);

// What a search maximises: one family on one sample.
struct Objective {
    const Module *mod;
    const double *x;
    int n;
    const FamilyRow *family;
    double a_n;  // the penalty weight, for penalised families
    // Threads that share one evaluation's blocks (see evaluate); the value
    // does not depend on it.
    int threads = 1;
    // The sample's variance as the module's penalty forms it (penalty_variance),
    // or NaN: then every evaluation calls the module's penalty, which forms it
    // again from the whole sample.
    double variance = std::numeric_limits<double>::quiet_NaN();
    // Set by vhf_cancel: a search that sees it stops with VHF_ERR_INTERRUPTED
    // at its next evaluation.
    const std::atomic<bool> *cancel = nullptr;
    // Counts each search of best_of_starts and of the data fits as it ends.
    Progress *progress = nullptr;
    // Threads no search holds (lent by searches that have ended): an
    // evaluation of a large sample borrows them for its blocks and gives them
    // back. nullptr: no lending.
    std::atomic<int> *idle = nullptr;
    // When set, the likelihood of the sample as drawn within [within_lo,
    // within_hi]: each value's density divided by the mixture's mass there
    // (the bootstrap's null of a bounded sample). BOBYQA only: the Newton
    // searches do not know the term.
    double within_lo = std::numeric_limits<double>::quiet_NaN();
    double within_hi = std::numeric_limits<double>::quiet_NaN();
    // A search whose Newton search gives up ends at the last point it
    // reached instead of going on with BOBYQA (search_local): for searches
    // that only bring a start near a maximum (a subsample's) and fits the
    // test does not read (whose best end is polished once anyway).
    bool newton_only = false;
};

// Runs search(i) for i in [0, count) on up to `threads` threads, each search
// holding o.threads of them (with_share); a thread that finds no search
// left lends its share to the pool, as do the threads no search holds.
void parallel_searches(const Objective &o, int count, int threads, const std::function<void(int)> &search);

// The observations one module call of a search covers. A sample of more is
// evaluated in blocks of this many, in a fixed order, and the blocks' values
// added in that order: the same sum for any number of threads. Up to this
// size a search's value is the module's one call on the whole sample.
constexpr int kEvalBlock = 1 << 16;
inline int eval_blocks(int n) { return (n - 1) / kEvalBlock + 1; }

// What a search maximises at theta: the log-likelihood, over blocks for a
// large sample, plus the variance penalties for penalised families; writes
// the mixture and the plain log-likelihood.
double evaluate(const Objective &o, const double *theta, Mixture &m, double &loglik);

// The same as the module reports it: one call on the whole sample, and the
// module's penalty.
double reported_objective(const Objective &o, const double *theta, Mixture &m, double &loglik);

// The sample variance (divisor n) in the module's penalty's own order (the
// mean's sum, then the squared deviations' sum, both in sample order), and the
// penalty -a_n (S / v + log(v / S)), v = sigma^2, in its expression's order:
// the module's penalty bit for bit, without a pass over the sample each time.
double penalty_variance(const double *x, int n);
double penalty_from_variance(double variance, double sigma, double a_n);

// The box the searches stay in, from the sample's range and spread.
struct Box {
    double lo_mu, hi_mu, lo_ls, hi_ls, step_mu;
};
Box make_box(double min, double max, double sd);

// o for one of `searches` searches running at once on `threads` threads: the
// threads the searches leave idle share each one's blocks (see evaluate).
Objective with_share(const Objective &o, int threads, size_t searches);

// The best of local maximisations from each start, as a Fit with its modes.
// `ftol` is the absolute tolerance on the objective; searches of different
// starts run on up to `threads` threads, and the first best start wins ties,
// so the result does not depend on the thread count.
Fit fit_family(const Module &mod, const Objective &o, const Box &box,
               const std::vector<Mixture> &starts, double ftol, int threads = 1);

struct Local;
// The best of the searches `search` makes from each start (on up to
// `threads` threads; the first best start wins a tie), as a Fit with its
// modes; its evaluations are those of all the searches.
Fit best_of_starts(const Module &mod, const Objective &o, const std::vector<Mixture> &starts,
                   int threads, const std::function<Local(const Mixture &)> &search);

// A local maximisation: the best theta reached and its objective.
struct Local {
    std::vector<double> theta;
    double value;
    long long evaluations = 0;
    // A restricted two-sigma end that holds the search's mixture with its
    // components swapped (see cusp_search).
    bool swapped = false;
    // value is the module's objective at theta (reported_objective), as a
    // Newton search ends; a BOBYQA search's is the blocked sum.
    bool reported = false;
};
// theta (4 or 5 values) held to the box, each coordinate to its bounds: the
// start a BOBYQA search takes.
void hold_to_box(const Box &box, std::vector<double> &theta);
Local maximise(const Objective &o, const Box &box, std::vector<double> theta, double ftol);
std::vector<double> to_theta(const Module &mod, const FamilyRow &f, const Mixture &m);

// The Fit at a search's end: its mixture, log-likelihood and modes.
Fit finish(const Module &mod, const Objective &o, const Local &best);

}  // namespace vhf
