// Newton's method with a Levenberg shift and a backtracking line search on
// the engine's own log-likelihood; the point it settles on is reported with
// the module's value.
#include "newton.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "error.hpp"
#include "loglik_derivatives.hpp"
#include "parallel.hpp"
#include "starts.hpp"
#include "two_sigma.hpp"

namespace vhf {
namespace {

// Iterations before a search gives up. Started near a maximum Newton needs
// 4 to 8; a search that has not settled after this many is left to BOBYQA.
constexpr int kMaxIterations = 40;
// Two sigmas: the likelihood is flat along ridges (a small component in a
// tail, two near-equal components), where the Levenberg-shifted steps take
// longer; still far cheaper than BOBYQA's thousands of evaluations.
constexpr int kMaxIterationsTwoSigma = 150;
// And passes (each line search's included): a search still moving after
// this many is on a path Newton does not handle (mostly towards the cusp
// where the two-mode interval closes) and is left to BOBYQA, which starts
// from the start itself.
constexpr long long kMaxPassesTwoSigma = 200;
// A search this close to the end of an earlier search of the same
// objective is in that end's basin, where Newton converges quadratically:
// it stops and takes that end. Close in the mixture's own units
// (near_end): each mean within this many of its component's sigma, each
// log sigma and the logit of the proportion within this much. Two maxima of
// a two-sigma likelihood on a few close values differ by more: one value
// more in a narrow component moves its logit by log((k + 1) / k) > 0.1 for
// any k < 10. Measured on the replicates of bench/compare_replicates.py
// (B = 999, 52 samples, both models): the same LR* within 1e-9 as at 1e-2 on
// all 64,935, with 7 % fewer evaluations on Old Faithful; at 0.15 one
// differed, at 0.3 twenty.
constexpr double kNearKnown = 1e-1;
// Halvings of a step before the line search gives up: 2^-30 of a Newton step
// is below any change that matters.
constexpr int kMaxHalvings = 30;
// Armijo's sufficient-increase fraction of the predicted first-order gain.
constexpr double kArmijo = 1e-4;
// Below this predicted gain (log-likelihood units) an undamped Newton step is
// taken without testing it: the quadratic model is then accurate far beyond
// what the engine's value can resolve (its roundoff at n = 10^6 is ~1e-9), so
// a test would only compare noise.
constexpr double kTrustQuadratic = 1e-6;
// Levenberg shift: the first is this fraction of the largest diagonal of the
// Hessian; each further try is ten times the last, up to kMaxShifts tries.
constexpr double kFirstShift = 1e-8;
constexpr int kMaxShifts = 24;
// The share of a failed shift's known shortfall (solve's *more) below which
// the next shifts are not tried: a margin far beyond the rounding of the
// pivot it is read from.
constexpr double kSkipShare = 0.5;

constexpr int kMaxDim = 5;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A search given the best value of earlier searches of the same objective
// (a floor) stops where it is not expected to reach it: at a point where
// the log-likelihood is concave (an unshifted Newton step) and its value
// plus kFloorGainFactor times the quadratic model's predicted gain plus
// kFloorMargin is still below the floor (on an edge, only where the point
// bounds the family's maximum; see newton_search). Near its maximum the
// model's gain is the climb that is left, to within a fraction; the factor
// and the margin leave room for a model that is off by much more. It is a
// rule of thumb, not a bound: a search that would have given up later and
// gone on with BOBYQA from its start may find more there. Measured on the
// replicates' unimodal refits (bench/compare_replicates.py, B = 999: 1 of
// 32,967 two-sigma LR* higher than without it, 0.70 for 0.39; the
// replicate check unchanged), for 8 of Old Faithful's 81 evaluations a
// replicate; a factor of 2 in place of 4 moved no LR* of the same
// replicates (both models, within 1e-9) and saved 1.8 more evaluations a
// replicate there (1.5 with a margin of 0.25 gave 9 higher).
constexpr double kFloorGainFactor = 2.0;
constexpr double kFloorMargin = 1.0;
// An edge search whose point comes within this (relative) of the cusp,
// b <= (1 + kCuspSwitch) b0(a), where the interval closes and the end's
// curvature grows without bound, is handed to the cusp search; one that
// gives up within kCuspNear of it is handed over too.
constexpr double kCuspSwitch = 1e-3;
constexpr double kCuspNear = 0.05;
// The point a cusp search reports is moved this far (relative) and then
// ten times further, at most kCuspMoves times, into the one-mode side
// (b < b0) until the module's geometry has no two-mode interval there.
constexpr double kCuspMove = 1e-12;
constexpr int kCuspMoves = 8;
// An edge search needs d > 1 (no two-mode interval below); a start at or
// below it is moved to this half-separation by narrowing sigma, where
// u = sqrt(d^2 - 1) = 0.75 keeps the edge's curvature 4d/u moderate.
constexpr double kEdgeStartD = 1.25;
// With two sigmas a start without a two-mode interval has both log sigmas
// lowered by this step, at most this many times, until it has one.
constexpr double kEdgeStartNarrowing = 0.25;
constexpr int kEdgeStartNarrowings = 16;
// A search of the free proportion whose smaller component is expected to
// hold less than this of one observation, n min(p, 1 - p), is on its way to
// the family's edge p = 0 (mostly from a subsample's end on a lone value,
// which the whole sample does not repeat), where the likelihood is flat in
// that component's mean and its weight shrinks by a little each step: it
// would crawl there for hundreds of passes, and BOBYQA after it for
// thousands of evaluations.
constexpr double kEmptyComponent = 1e-2;

struct Point {
    double th[kMaxDim];
    double f;
    double g[kMaxDim];
    double h[kMaxDim][kMaxDim];
    double g_t;  // the gradient in logit p, for the edge's multiplier
};

// The variance penalty -a_n (S e^{-2s} + 2s - log S) of a sigma e^s and its
// first two derivatives in s, added to a two-sigma point.
void add_penalty(const Objective &o, double variance, double s, int at, Point &pt) {
    const double r = variance * std::exp(-2.0 * s);
    pt.f += -o.a_n * (r + 2.0 * s - std::log(variance));
    pt.g[at] += -o.a_n * (2.0 - 2.0 * r);
    pt.h[at][at] += -o.a_n * (4.0 * r);
}

// A derivative pass over o's sample: in one piece up to kEvalBlock
// observations, else in the evaluation's fixed blocks, on up to o.threads
// threads, their sums added in block order (the same for any thread count).
// pass(x, len, part) is one block's pass.
template <int Dim, class D, class Pass>
bool blocked_pass(const Objective &o, D &dv, const Pass &pass) {
    if (o.n <= kEvalBlock) return pass(o.x, o.n, dv);
    const int blocks = eval_blocks(o.n);
    std::vector<D> part(static_cast<size_t>(blocks));
    std::vector<char> ok(static_cast<size_t>(blocks), 0);
    const int more = borrow(o.idle, blocks - o.threads);
    parallel_for(blocks, o.threads + more, [&](int b) {
        const int begin = b * kEvalBlock, len = std::min(kEvalBlock, o.n - begin);
        ok[static_cast<size_t>(b)] = pass(o.x + begin, len, part[static_cast<size_t>(b)]);
    });
    lend(o.idle, more);
    dv = D{};
    for (int b = 0; b < blocks; ++b) {
        if (!ok[static_cast<size_t>(b)]) return false;
        const D &p = part[static_cast<size_t>(b)];
        dv.value += p.value;
        for (int i = 0; i < Dim; ++i) {
            dv.g[i] += p.g[i];
            for (int j = 0; j < Dim; ++j) dv.h[i][j] += p.h[i][j];
        }
    }
    return true;
}

bool two_sigma_pass(const Objective &o, double t, double mu1, double mu2, double s1, double s2,
                    Derivatives5 &dv) {
    return blocked_pass<5>(o, dv, [&](const double *x, int len, Derivatives5 &out) {
        return mixture_derivatives_two_sigma(x, len, t, mu1, mu2, s1, s2, out);
    });
}

bool common_sigma_pass(const Objective &o, double t, double mu1, double mu2, double s,
                       Derivatives &dv) {
    return blocked_pass<4>(o, dv, [&](const double *x, int len, Derivatives &out) {
        return mixture_derivatives(x, len, t, mu1, mu2, s, out);
    });
}

// Two sigmas: all five coordinates (t, mu1, mu2, s1, s2) for the free
// proportion; on an edge (mu1, mu2, s1, s2) with logit p the interval's end
// (two_sigma_edge), the chain rule as for a common sigma below.
bool eval_point_two_sigma(const Objective &o, const NewtonMap &map, double variance, Point &pt) {
    Derivatives5 dv;
    if (map.edge == 0) {
        if (!two_sigma_pass(o, pt.th[0], pt.th[1], pt.th[2], pt.th[3], pt.th[4], dv)) return false;
        pt.f = dv.value;
        pt.g_t = dv.g[0];
        for (int i = 0; i < 5; ++i) {
            pt.g[i] = dv.g[i];
            for (int j = 0; j < 5; ++j) pt.h[i][j] = dv.h[i][j];
        }
        add_penalty(o, variance, pt.th[3], 3, pt);
        add_penalty(o, variance, pt.th[4], 4, pt);
        return std::isfinite(pt.f);
    }
    const EdgeLogOdds edge =
        two_sigma_edge(*o.mod, pt.th[0], pt.th[1], pt.th[2], pt.th[3], map.edge > 0);
    if (!edge.ok) return false;
    if (!two_sigma_pass(o, edge.value, pt.th[0], pt.th[1], pt.th[2], pt.th[3], dv)) return false;
    pt.f = dv.value;
    pt.g_t = dv.g[0];
    for (int i = 0; i < 4; ++i) {
        pt.g[i] = dv.g[i + 1] + dv.g[0] * edge.g[i];
        for (int j = 0; j < 4; ++j)
            pt.h[i][j] = dv.h[i + 1][j + 1] + dv.h[0][i + 1] * edge.g[j] +
                         edge.g[i] * dv.h[0][j + 1] + dv.h[0][0] * edge.g[i] * edge.g[j] +
                         dv.g[0] * edge.h[i][j];
    }
    add_penalty(o, variance, pt.th[2], 2, pt);
    add_penalty(o, variance, pt.th[3], 3, pt);
    if (!std::isfinite(pt.f)) return false;
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(pt.g[i])) return false;
        for (int j = 0; j < 4; ++j)
            if (!std::isfinite(pt.h[i][j])) return false;
    }
    return true;
}

// The derivatives at search coordinates th: all four for the free
// proportion; on an edge, (mu1, mu2, s) with logit p = edge ln A(d),
// ln A = 2 ln(d - u) + 2 d u, u = sqrt(d^2 - 1), whose derivatives are
// d ln A / dd = 4u and d^2 ln A / dd^2 = 4d / u. On an edge d must exceed 1.
bool eval_point(const Objective &o, const NewtonMap &map, Point &pt) {
    Derivatives dv;
    if (map.edge == 0) {
        if (!common_sigma_pass(o, pt.th[0], pt.th[1], pt.th[2], pt.th[3], dv)) return false;
        pt.f = dv.value;
        pt.g_t = dv.g[0];
        for (int i = 0; i < 4; ++i) {
            pt.g[i] = dv.g[i];
            for (int j = 0; j < 4; ++j) pt.h[i][j] = dv.h[i][j];
        }
        return true;
    }
    const double mu1 = pt.th[0], mu2 = pt.th[1], s = pt.th[2];
    const double sigma = std::exp(s), delta = mu1 - mu2;
    const double d = std::fabs(delta) / (sigma + sigma);
    if (!(d > 1) || !std::isfinite(d)) return false;
    const double u = std::sqrt(d * d - 1.0);
    const double ln_a = -2.0 * std::log(d + u) + 2.0 * d * u;  // d - u = 1 / (d + u)
    const double e = static_cast<double>(map.edge);
    const double t = e * ln_a;
    if (!common_sigma_pass(o, t, mu1, mu2, s, dv)) return false;
    const double sg = delta > 0 ? 1.0 : -1.0;
    // d's gradient and Hessian in (mu1, mu2, s).
    const double dd[3] = {sg / (sigma + sigma), -sg / (sigma + sigma), -d};
    const double ddd[3][3] = {{0, 0, -dd[0]}, {0, 0, -dd[1]}, {-dd[0], -dd[1], d}};
    double gt[3], ht[3][3];
    for (int i = 0; i < 3; ++i) gt[i] = e * 4.0 * u * dd[i];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) ht[i][j] = e * (4.0 * d / u * dd[i] * dd[j] + 4.0 * u * ddd[i][j]);
    pt.f = dv.value;
    pt.g_t = dv.g[0];
    for (int i = 0; i < 3; ++i) {
        pt.g[i] = dv.g[i + 1] + dv.g[0] * gt[i];
        for (int j = 0; j < 3; ++j)
            pt.h[i][j] = dv.h[i + 1][j + 1] + dv.h[0][i + 1] * gt[j] + gt[i] * dv.h[0][j + 1] +
                         dv.h[0][0] * gt[i] * gt[j] + dv.g[0] * ht[i][j];
    }
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(pt.g[i])) return false;
        for (int j = 0; j < 3; ++j)
            if (!std::isfinite(pt.h[i][j])) return false;
    }
    return true;
}

// How far (relative) the means and sigmas (mu1, mu2, log s1, log s2) are
// from the cusp: b / b0(a) - 1; +inf where it cannot be formed.
double cusp_gap(double mu1, double mu2, double s1, double s2) {
    const bool first_left = mu1 <= mu2;
    const double sl = first_left ? s1 : s2, sr = first_left ? s2 : s1;
    const double b = std::fabs(mu2 - mu1) * std::exp(-sl);
    const CuspCurve c = cusp_curve(sr - sl);
    if (!c.ok || !std::isfinite(b)) return std::numeric_limits<double>::infinity();
    return b / c.b - 1.0;
}

// Solves (-H + shift I) step = g by Cholesky; false if not positive definite.
// Where it is not, *more receives how much more shift the leading block
// that failed needs at least (0 if that cannot be told): the pivot v <= 0
// of row i is x' A x for x = (-A_i^-1 a_i, 1), A_i the rows before i and
// a_i row i's part in them, so A + (shift + d) I has x' (.) x = v + d |x|^2,
// positive only for d > -v / |x|^2.
bool solve(int dim, const double (&h)[kMaxDim][kMaxDim], double shift, const double *g,
           double *step, double *more = nullptr) {
    double l[kMaxDim][kMaxDim] = {};
    if (more) *more = 0;
    for (int i = 0; i < dim; ++i) {
        for (int j = 0; j <= i; ++j) {
            double v = -h[i][j] + (i == j ? shift : 0.0);
            for (int k = 0; k < j; ++k) v -= l[i][k] * l[j][k];
            if (i == j) {
                if (!(v > 0)) {
                    if (more && v < 0 && std::isfinite(v)) {
                        // u = A_i^-1 a_i = L_i^-T (L_i^-1 a_i), the second
                        // factor being row i of L so far.
                        double u[kMaxDim], norm = 1.0;
                        for (int r = i - 1; r >= 0; --r) {
                            double w = l[i][r];
                            for (int c = r + 1; c < i; ++c) w -= l[c][r] * u[c];
                            u[r] = w / l[r][r];
                            norm += u[r] * u[r];
                        }
                        if (std::isfinite(norm)) *more = -v / norm;
                    }
                    return false;
                }
                l[i][i] = std::sqrt(v);
            } else {
                l[i][j] = v / l[j][j];
            }
        }
    }
    double y[kMaxDim];
    for (int i = 0; i < dim; ++i) {
        double v = g[i];
        for (int k = 0; k < i; ++k) v -= l[i][k] * y[k];
        y[i] = v / l[i][i];
    }
    for (int i = dim - 1; i >= 0; --i) {
        double v = y[i];
        for (int k = i + 1; k < dim; ++k) v -= l[k][i] * step[k];
        step[i] = v / l[i][i];
    }
    return true;
}

// The search's starting point in its coordinates, and its box. An edge
// search starts where the start has a two-mode interval; false if it cannot.
bool start_point(const Objective &o, const NewtonMap &map, const Box &box, const Mixture &start,
                 int dim, Point &pt, double *lo, double *hi) {
    const bool two = !o.family->common_sigma();
    const int sigmas = two ? 2 : 1;
    if (map.edge == 0) {
        pt.th[0] = logit(std::min(std::max(start.p, kStartProportionClamp),
                                  1.0 - kStartProportionClamp));
        lo[0] = -kTBound;
        hi[0] = kTBound;
    }
    const int m0 = map.edge == 0 ? 1 : 0;  // where mu1 sits
    pt.th[m0] = start.mu1;
    pt.th[m0 + 1] = start.mu2;
    pt.th[m0 + 2] = std::log(start.sigma1);
    if (two) pt.th[m0 + 3] = std::log(start.sigma2);
    lo[m0] = lo[m0 + 1] = box.lo_mu;
    hi[m0] = hi[m0 + 1] = box.hi_mu;
    for (int k = 0; k < sigmas; ++k) {
        lo[m0 + 2 + k] = box.lo_ls;
        hi[m0 + 2 + k] = box.hi_ls;
    }
    if (map.edge != 0) {
        const double gap = std::fabs(start.mu1 - start.mu2);
        if (!(gap > 0)) return false;
        if (!two) {
            pt.th[m0 + 2] = std::min(pt.th[m0 + 2], std::log(gap / (2.0 * kEdgeStartD)));
        } else {
            // Narrow both sigmas until the start has a two-mode interval.
            for (int k = 0; k < kEdgeStartNarrowings; ++k) {
                if (two_sigma_edge(*o.mod, pt.th[0], pt.th[1], pt.th[2], pt.th[3], map.edge > 0).ok)
                    break;
                pt.th[2] -= kEdgeStartNarrowing;
                pt.th[3] -= kEdgeStartNarrowing;
            }
        }
    }
    for (int i = 0; i < dim; ++i) pt.th[i] = std::min(std::max(pt.th[i], lo[i]), hi[i]);
    return true;
}

// Whether a search's point th (the coordinates of `end` from index
// `first`, which an edge search leaves out) lies within kNearKnown of `end`
// in the mixture's own units: (t, mu1, mu2, log sigma1[, log sigma2]).
// s1, s2: the end's sigmas, exp(end[3]) and exp(end[4]) (exp(end[3]) for
// a common sigma).
bool near_end(const std::vector<double> &end, const double *th, size_t first, double s1,
              double s2) {
    for (size_t j = first; j < end.size(); ++j) {
        const double scale = j == 1 ? s1 : j == 2 ? s2 : 1.0;
        if (!(std::fabs(th[j - first] - end[j]) <= kNearKnown * scale)) return false;
    }
    return true;
}

enum class StepResult { moved, settled, failed, below_floor };

// Whether the smaller component of a free-proportion point at logit t is
// expected to hold less than kEmptyComponent of an observation.
bool emptied(const Objective &o, double t) {
    return static_cast<double>(o.n) / (1.0 + std::exp(std::fabs(t))) < kEmptyComponent;
}

// The end of a search whose smaller component has emptied: the best mixture
// on the edge p = 0, one normal with the sample's mean and variance (divisor
// n) and the empty component a copy of it (with two sigmas each sigma also
// at the penalty's optimum, the sample's variance). That edge's value is at
// most this one wherever the empty component sits, so it is taken when it
// is at least the search's own point's (both the module's values); false
// otherwise (the empty component still gains, and the search goes on).
bool one_normal_end(const Objective &o, const Point &pt, int sigmas, Local &out) {
    const int dim = 3 + sigmas;
    std::vector<double> here(pt.th, pt.th + dim);
    Mixture m;
    double ll;
    const double value_here = reported_objective(o, here.data(), m, ll);
    const double mean = mean_of(o.x, o.x + o.n);
    const double variance = std::isnan(o.variance) ? penalty_variance(o.x, o.n) : o.variance;
    const double log_sd = 0.5 * std::log(variance);
    std::vector<double> one{pt.th[0] < 0 ? -kTBound : kTBound, mean, mean, log_sd};
    if (sigmas == 2) one.push_back(log_sd);
    const double value = reported_objective(o, one.data(), m, ll);
    if (!std::isfinite(value) || !(value >= value_here)) return false;
    out.theta = one;
    out.value = value;
    return true;
}

// One Newton step from pt with a Levenberg shift where -H is not positive
// definite, then a backtracking line search inside [lo, hi].
template <class Eval>
StepResult newton_step(int dim, const double *lo, const double *hi, double gain_tol, Point &pt,
                       Eval &eval, double floor = -kInfinity) {
    // A coordinate on a bound of the box that the step would push further
    // out is held there (its row and column taken out of the system), and
    // the step solved again in the others: the search goes on along the
    // bound, where the box's maximum may lie.
    bool held[kMaxDim] = {};
    double shift = 0, step[kMaxDim];
    for (int round = 0; round <= dim; ++round) {
        double g[kMaxDim], h[kMaxDim][kMaxDim];
        for (int i = 0; i < dim; ++i) {
            g[i] = held[i] ? 0.0 : pt.g[i];
            for (int j = 0; j < dim; ++j) h[i][j] = held[i] || held[j] ? 0.0 : pt.h[i][j];
            if (held[i]) h[i][i] = -1.0;
        }
        double scale = 0;
        for (int i = 0; i < dim; ++i) scale = std::max(scale, std::fabs(h[i][i]));
        shift = 0;
        bool solved = false;
        for (int k = 0; k < kMaxShifts && !solved; ++k) {
            double more;
            solved = solve(dim, h, shift, g, step, &more);
            if (solved) break;
            // The next shifts, skipping those that stay below half of what
            // the failed block needs: they fail too (the same shift is found
            // as by trying each).
            const double least = shift + kSkipShare * more;
            do {
                shift = shift == 0 ? kFirstShift * std::max(scale, 1.0) : 10.0 * shift;
            } while (shift <= least && ++k < kMaxShifts - 1);
        }
        if (!solved) return StepResult::failed;
        bool more = false;
        for (int i = 0; i < dim; ++i) {
            if (!held[i] && ((pt.th[i] >= hi[i] && step[i] > 0) || (pt.th[i] <= lo[i] && step[i] < 0))) {
                held[i] = true;
                more = true;
            }
        }
        if (!more) break;
    }
    double slope = 0;
    for (int i = 0; i < dim; ++i) slope += pt.g[i] * step[i];
    const double gain = 0.5 * slope;  // the quadratic model's predicted increase
    if (shift == 0 && pt.f + kFloorGainFactor * gain + kFloorMargin < floor) return StepResult::below_floor;
    if (shift == 0 && gain < gain_tol) return StepResult::settled;
    // The longest step that stays in the box; none if a bound blocks it.
    double alpha = 1.0;
    for (int i = 0; i < dim; ++i) {
        if (step[i] > 0 && pt.th[i] + step[i] > hi[i]) alpha = std::min(alpha, (hi[i] - pt.th[i]) / step[i]);
        if (step[i] < 0 && pt.th[i] + step[i] < lo[i]) alpha = std::min(alpha, (lo[i] - pt.th[i]) / step[i]);
    }
    if (!(alpha > 0)) return StepResult::failed;
    const bool trust = shift == 0 && gain < kTrustQuadratic && alpha == 1.0;
    // A trial point has its coordinates set and the rest made by eval; the
    // taken one is copied back in the search's dim coordinates only.
    Point next;
    for (int i = dim; i < kMaxDim; ++i) next.th[i] = pt.th[i];
    for (int k = 0; k < kMaxHalvings; ++k, alpha *= 0.5) {
        for (int i = 0; i < dim; ++i)
            next.th[i] = std::min(std::max(pt.th[i] + alpha * step[i], lo[i]), hi[i]);
        if (eval(next) && (trust || next.f >= pt.f + kArmijo * alpha * slope)) {
            pt.f = next.f;
            pt.g_t = next.g_t;
            for (int i = 0; i < dim; ++i) {
                pt.th[i] = next.th[i];
                pt.g[i] = next.g[i];
                for (int j = 0; j < dim; ++j) pt.h[i][j] = next.h[i][j];
            }
            return StepResult::moved;
        }
    }
    // No ascent: settled if the model promised nothing that matters.
    return shift == 0 && gain < kTrustQuadratic ? StepResult::settled : StepResult::failed;
}

}  // namespace

NewtonLocal newton_search(const Objective &o, const Box &box, const Mixture &start,
                          double gain_tol, const std::vector<Local> *known, double floor) {
    NewtonLocal out;
    const NewtonMap &map = *o.family->newton;
    const bool two = !o.family->common_sigma();
    const int sigmas = two ? 2 : 1;
    const int dim = (map.edge == 0 ? 1 : 0) + 2 + sigmas;
    // The penalty's sample variance, formed once for the search.
    const double variance =
        two ? (std::isnan(o.variance) ? penalty_variance(o.x, o.n) : o.variance) : 0.0;
    auto eval = [&](Point &pt) {
        if (o.cancel && o.cancel->load(std::memory_order_relaxed))
            throw Error(VHF_ERR_INTERRUPTED, "interrupted");
        ++out.passes;
        return two ? eval_point_two_sigma(o, map, variance, pt) : eval_point(o, map, pt);
    };
    double lo[kMaxDim], hi[kMaxDim];
    Point pt{};
    if (!start_point(o, map, box, start, dim, pt, lo, hi)) return out;

    if (!eval(pt)) return out;
    bool settled = false;
    std::vector<double> known_sigmas;  // the sigmas of each known end, as near_end reads them
    const int iterations = two ? kMaxIterationsTwoSigma : kMaxIterations;
    const bool cusp_edge = two && map.edge != 0;
    // An edge search that gives up near the cusp says so, with its point.
    auto give_up = [&](double limit) {
        out.reached.assign(pt.th, pt.th + dim);
        if (map.edge != 0) out.reached.insert(out.reached.begin(), map.module_t);
        if (cusp_edge && cusp_gap(pt.th[0], pt.th[1], pt.th[2], pt.th[3]) <= limit) {
            out.near_cusp = true;
            out.last = Mixture{0.5, pt.th[0], pt.th[1], std::exp(pt.th[2]), std::exp(pt.th[3])};
        }
        return out;
    };
    for (int it = 0; it < iterations && !settled; ++it) {
        if (two && out.passes > kMaxPassesTwoSigma) return give_up(kCuspNear);
        // An edge point bounds its family's maximum only where the
        // likelihood increases into the two-mode side there and the cusp
        // is not near (otherwise the family's maximum lies off the edge, or
        // where the cusp search goes on): only there is the floor read.
        const bool bounded = std::isfinite(floor) &&
                             (map.edge == 0 ||
                              (-map.edge * pt.g_t >= 0 &&
                               !(cusp_edge && cusp_gap(pt.th[0], pt.th[1], pt.th[2], pt.th[3]) <= kCuspNear)));
        const StepResult r = newton_step(dim, lo, hi, gain_tol, pt, eval, bounded ? floor : -kInfinity);
        if (r == StepResult::failed) return give_up(kCuspNear);
        if (r == StepResult::below_floor) {
            out.local = Local{{}, -kInfinity, out.passes};
            out.ok = true;
            return out;
        }
        if (r == StepResult::moved && cusp_edge &&
            cusp_gap(pt.th[0], pt.th[1], pt.th[2], pt.th[3]) <= kCuspSwitch)
            return give_up(kCuspSwitch);
        settled = r == StepResult::settled;
        if (!settled && map.edge == 0 && emptied(o, pt.th[0])) {
            out.passes += 2;
            if (one_normal_end(o, pt, sigmas, out.local)) {
                out.local.evaluations = out.passes;
                out.ok = true;
                return out;
            }
        }
        if (!settled && known != nullptr) {
            // An edge's ends hold its t first, then this search's coordinates.
            const size_t first = map.edge == 0 ? 0 : 1;
            // Each end's sigmas, formed once for the search.
            for (size_t e = known_sigmas.size(); e < known->size(); ++e) {
                const std::vector<double> &th = (*known)[e].theta;
                known_sigmas.push_back(th.size() > 3 ? std::exp(th[3]) : 0.0);
                known_sigmas.push_back(th.size() > 3 ? std::exp(th[sigmas == 2 && th.size() > 4 ? 4 : 3]) : 0.0);
            }
            for (size_t e = 0; e < known->size(); ++e) {
                const Local &k = (*known)[e];
                if (k.theta.size() != first + static_cast<size_t>(dim) || k.swapped) continue;
                if (first == 1 && k.theta[0] != map.module_t) continue;
                if (near_end(k.theta, pt.th, first, known_sigmas[2 * e], known_sigmas[2 * e + 1])) {
                    out.local = k;
                    out.local.evaluations = out.passes;
                    out.ok = true;
                    return out;
                }
            }
        }
    }
    if (!settled) return give_up(kCuspNear);
    // On an edge the family's maximum needs the likelihood to increase into
    // the two-mode side (logit p up below the interval, down above it);
    // otherwise the family's maximum lies inside it, off the edge.
    if (map.edge != 0 && !(-map.edge * pt.g_t >= 0)) return out;

    Local loc;
    loc.theta.assign(static_cast<size_t>(2 + 1 + sigmas), 0.0);
    if (map.edge == 0) {
        for (int i = 0; i < dim; ++i) loc.theta[static_cast<size_t>(i)] = pt.th[i];
    } else {
        loc.theta[0] = map.module_t;
        for (int i = 0; i < dim; ++i) loc.theta[static_cast<size_t>(i + 1)] = pt.th[i];
    }
    Mixture m;
    double ll;
    loc.value = reported_objective(o, loc.theta.data(), m, ll);
    loc.reported = true;
    loc.evaluations = out.passes + 1;
    if (!std::isfinite(loc.value)) return out;
    out.local = loc;
    out.ok = true;
    return out;
}

}  // namespace vhf

namespace vhf {
namespace {

// The cusp set in coordinates th = (m, s, alpha) for the left component l
// (0: component 1): mu_l = m, log s_l = s, log s_r = s + alpha,
// mu_r = m + b0(alpha) e^s, and logit of the left one's proportion lq(alpha).
// u gets the unrestricted coordinates (t, mu1, mu2, log s1, log s2), j their
// first derivatives in th and hh their second ones.
bool cusp_coordinates(int l, const double *th, double (&u)[5], double (&j)[5][3],
                      double (&hh)[5][3][3]) {
    const CuspCurve c = cusp_curve(th[2]);
    if (!c.ok) return false;
    const int r = 1 - l;
    const double es = std::exp(th[1]);
    const double sign = l == 0 ? 1.0 : -1.0;  // p = q when component 1 is the left one
    for (int k = 0; k < 5; ++k) {
        u[k] = 0;
        for (int i = 0; i < 3; ++i) {
            j[k][i] = 0;
            for (int m = 0; m < 3; ++m) hh[k][i][m] = 0;
        }
    }
    u[0] = sign * c.lq;
    j[0][2] = sign * c.dlq;
    hh[0][2][2] = sign * c.ddlq;
    u[1 + l] = th[0];
    j[1 + l][0] = 1;
    u[1 + r] = th[0] + c.b * es;
    j[1 + r][0] = 1;
    j[1 + r][1] = c.b * es;
    j[1 + r][2] = c.db * es;
    hh[1 + r][1][1] = c.b * es;
    hh[1 + r][1][2] = hh[1 + r][2][1] = c.db * es;
    hh[1 + r][2][2] = c.ddb * es;
    u[3 + l] = th[1];
    j[3 + l][1] = 1;
    u[3 + r] = th[1] + th[2];
    j[3 + r][1] = 1;
    j[3 + r][2] = 1;
    for (double v : u)
        if (!std::isfinite(v)) return false;
    return true;
}

// The penalised two-sigma log-likelihood and its derivatives at the
// unrestricted coordinates u, into a five-coordinate point.
bool eval_unrestricted(const Objective &o, double variance, const double (&u)[5], Point &q) {
    Derivatives5 dv;
    if (!two_sigma_pass(o, u[0], u[1], u[2], u[3], u[4], dv)) return false;
    q.f = dv.value;
    q.g_t = dv.g[0];
    for (int i = 0; i < 5; ++i) {
        q.th[i] = u[i];
        q.g[i] = dv.g[i];
        for (int k = 0; k < 5; ++k) q.h[i][k] = dv.h[i][k];
    }
    add_penalty(o, variance, u[3], 3, q);
    add_penalty(o, variance, u[4], 4, q);
    return std::isfinite(q.f);
}

// A point of the cusp search: the chain rule through cusp_coordinates. The
// right component's mean and log sigma must stay in the box (lo5, hi5).
bool eval_point_cusp(const Objective &o, int l, double variance, const double *lo5,
                     const double *hi5, Point &pt) {
    double u[5], j[5][3], hh[5][3][3];
    if (!cusp_coordinates(l, pt.th, u, j, hh)) return false;
    for (int k = 1; k < 5; ++k)
        if (u[k] < lo5[k] || u[k] > hi5[k]) return false;
    Point q{};
    if (!eval_unrestricted(o, variance, u, q)) return false;
    pt.f = q.f;
    pt.g_t = q.g_t;
    for (int i = 0; i < 3; ++i) {
        double g = 0;
        for (int k = 0; k < 5; ++k) g += q.g[k] * j[k][i];
        pt.g[i] = g;
        for (int m = 0; m < 3; ++m) {
            double h = 0;
            for (int k = 0; k < 5; ++k) {
                h += q.g[k] * hh[k][i][m];
                for (int n = 0; n < 5; ++n) h += j[k][i] * q.h[k][n] * j[n][m];
            }
            pt.h[i][m] = h;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(pt.g[i])) return false;
        for (int m = 0; m < 3; ++m)
            if (!std::isfinite(pt.h[i][m])) return false;
    }
    return true;
}

// The restricted family's coordinates (t, mu1, mu2, log s1, log s2) of a
// unimodal mixture, as labelled: below (edge < 0) holds p <= p_lower, above
// p >= p_upper; false where m is not in it.
bool theta_as_labelled(const Module &mod, int edge, const Mixture &m, std::vector<double> &theta,
                       bool fast) {
    const TwoSigmaBounds b = fast ? two_sigma_bounds_fast(mod, m.mu1, m.mu2, m.sigma1, m.sigma2)
                                  : two_sigma_bounds(mod, m.mu1, m.mu2, m.sigma1, m.sigma2);
    double w = std::numeric_limits<double>::quiet_NaN();
    if (edge < 0 && m.p <= b.p_lower) w = m.p / b.p_lower;
    if (edge > 0 && m.p >= b.p_upper) w = (m.p - b.p_upper) / (1.0 - b.p_upper);
    if (!(w >= 0 && w <= 1)) return false;
    const double t = std::min(std::max(logit(w), -kTBound), kTBound);
    theta = {t, m.mu1, m.mu2, std::log(m.sigma1), std::log(m.sigma2)};
    return true;
}

// The same, the components swapped (p -> 1 - p) where the mixture as
// labelled lies on the other side: either family holds every unimodal
// mixture in one of its two labellings. false where neither is in it (not
// unimodal by the module's geometry, or not a valid mixture).
bool restricted_theta(const Module &mod, int edge, const Mixture &m, std::vector<double> &theta,
                      bool *swapped = nullptr, bool fast = false) {
    if (swapped) *swapped = false;
    if (theta_as_labelled(mod, edge, m, theta, fast)) return true;
    if (swapped) *swapped = true;
    const Mixture other{1.0 - m.p, m.mu2, m.mu1, m.sigma2, m.sigma1};
    return theta_as_labelled(mod, edge, other, theta, fast);
}

// Whether the module's geometry gives the mixture one mode.
bool unimodal_by_module(const Module &mod, const Mixture &m) {
    const TwoSigmaBounds b = two_sigma_bounds(mod, m.mu1, m.mu2, m.sigma1, m.sigma2);
    if (std::isnan(b.p_lower)) return false;
    return !b.exists || m.p <= b.p_lower || m.p >= b.p_upper;
}

double logistic(double t) {
    if (t >= 0) return 1.0 / (1.0 + std::exp(-t));
    const double e = std::exp(t);
    return e / (1.0 + e);
}

// The family's point for mixture m with the module's value.
bool report(const Objective &o, const Mixture &m, long long passes, Local &out) {
    std::vector<double> theta;
    bool swapped = false;
    if (!restricted_theta(*o.mod, o.family->newton->edge, m, theta, &swapped)) return false;
    Mixture mm;
    double ll;
    const double v = reported_objective(o, theta.data(), mm, ll);
    if (!std::isfinite(v) || !unimodal_by_module(*o.mod, mm)) return false;
    out.theta = theta;
    out.value = v;
    out.reported = true;
    out.evaluations = passes + 1;
    out.swapped = swapped;
    return true;
}

}  // namespace

NewtonLocal cusp_search(const Objective &o, const Box &box, const Mixture &from, double gain_tol) {
    NewtonLocal out;
    const double variance = std::isnan(o.variance) ? penalty_variance(o.x, o.n) : o.variance;
    const int l = from.mu1 <= from.mu2 ? 0 : 1, r = 1 - l;
    const double sl = std::log(l == 0 ? from.sigma1 : from.sigma2);
    const double sr = std::log(l == 0 ? from.sigma2 : from.sigma1);
    const double lo5[5] = {-kTBound, box.lo_mu, box.lo_mu, box.lo_ls, box.lo_ls};
    const double hi5[5] = {kTBound, box.hi_mu, box.hi_mu, box.hi_ls, box.hi_ls};
    const double width = box.hi_ls - box.lo_ls;
    double lo[kMaxDim] = {box.lo_mu, box.lo_ls, -width}, hi[kMaxDim] = {box.hi_mu, box.hi_ls, width};
    auto check_cancel = [&] {
        if (o.cancel && o.cancel->load(std::memory_order_relaxed))
            throw Error(VHF_ERR_INTERRUPTED, "interrupted");
        ++out.passes;
    };
    auto eval = [&](Point &pt) {
        check_cancel();
        return eval_point_cusp(o, l, variance, lo5, hi5, pt);
    };
    Point pt{};
    pt.th[0] = std::min(std::max(l == 0 ? from.mu1 : from.mu2, lo[0]), hi[0]);
    pt.th[1] = std::min(std::max(sl, lo[1]), hi[1]);
    pt.th[2] = std::min(std::max(sr - sl, lo[2]), hi[2]);
    if (!eval(pt)) return out;
    bool settled = false;
    for (int it = 0; it < kMaxIterationsTwoSigma && !settled; ++it) {
        if (out.passes > kMaxPassesTwoSigma) return out;
        const StepResult s = newton_step(3, lo, hi, gain_tol, pt, eval);
        if (s == StepResult::failed) return out;
        settled = s == StepResult::settled;
    }
    if (!settled) return out;

    // The end on the cusp, moved into the one-mode side until the module
    // has no interval there.
    double u[5], j[5][3], hh[5][3][3];
    if (!cusp_coordinates(l, pt.th, u, j, hh)) return out;
    Mixture m{logistic(u[0]), u[1], u[2], std::exp(u[3]), std::exp(u[4])};
    const double gap = u[1 + r] - u[1 + l];
    bool inside = false;
    for (int k = 0; k < kCuspMoves && !inside; ++k) {
        const double move = kCuspMove * std::pow(10.0, k);
        const double mu_r = u[1 + l] + gap * (1.0 - move);
        (r == 0 ? m.mu1 : m.mu2) = mu_r;
        const TwoSigmaBounds b = two_sigma_bounds(*o.mod, m.mu1, m.mu2, m.sigma1, m.sigma2);
        inside = !b.exists && b.p_lower == 0.5;
    }
    if (!inside) return out;
    Local cusp;
    if (!report(o, m, out.passes, cusp)) return out;
    out.local = cusp;
    out.ok = true;

    // From the cusp into the one-mode side: the free proportion, every
    // point held unimodal (in the family, in one of its labellings) by the
    // engine's fast geometry, checked before its pass; the end is checked
    // by the module's (report).
    double flo[kMaxDim] = {-kTBound, box.lo_mu, box.lo_mu, box.lo_ls, box.lo_ls};
    double fhi[kMaxDim] = {kTBound, box.hi_mu, box.hi_mu, box.hi_ls, box.hi_ls};
    auto free_eval = [&](Point &q) {
        const Mixture qm{logistic(q.th[0]), q.th[1], q.th[2], std::exp(q.th[3]), std::exp(q.th[4])};
        std::vector<double> in_family;
        if (!restricted_theta(*o.mod, o.family->newton->edge, qm, in_family, nullptr, true))
            return false;
        check_cancel();
        const double uq[5] = {q.th[0], q.th[1], q.th[2], q.th[3], q.th[4]};
        return eval_unrestricted(o, variance, uq, q);
    };
    Point q{};
    const double t0 = std::log(m.p) - std::log1p(-m.p);
    const double start[5] = {t0, m.mu1, m.mu2, std::log(m.sigma1), std::log(m.sigma2)};
    for (int i = 0; i < 5; ++i) q.th[i] = std::min(std::max(start[i], flo[i]), fhi[i]);
    if (!free_eval(q)) return out;
    const double at_cusp = q.f;
    settled = false;
    const long long budget = out.passes + kMaxPassesTwoSigma;
    for (int it = 0; it < kMaxIterationsTwoSigma && !settled && out.passes <= budget; ++it) {
        const StepResult s = newton_step(5, flo, fhi, gain_tol, q, free_eval);
        if (s == StepResult::failed) break;
        settled = s == StepResult::settled;
    }
    if (!(q.f > at_cusp)) {
        out.local.evaluations = out.passes + 1;
        return out;
    }
    const Mixture qm{logistic(q.th[0]), q.th[1], q.th[2], std::exp(q.th[3]), std::exp(q.th[4])};
    if (!settled) {
        // Higher than the cusp, so the cusp is no maximum of the family.
        out.ok = false;
        if (!restricted_theta(*o.mod, o.family->newton->edge, qm, out.better, &out.local.swapped))
            out.better.clear();
        return out;
    }
    Local inner;
    if (report(o, qm, out.passes, inner) && inner.value > cusp.value) out.local = inner;
    out.local.evaluations = out.passes + 2;
    return out;
}

}  // namespace vhf

namespace vhf {

// The predicted gain at which a Newton search stops: a hundredth of the
// replicates' BOBYQA tolerance (1e-8), which costs at most one more pass
// since Newton's gain shrinks quadratically.
constexpr double kNewtonGain = 1e-10;

namespace {

// Where a Newton search gives up: BOBYQA from theta, or for a search that
// asks for Newton only, theta itself (held to the box, as BOBYQA holds it)
// with the module's value.
Local fallback(const Objective &o, const Box &box, std::vector<double> theta, double ftol) {
    if (!o.newton_only) return maximise(o, box, std::move(theta), ftol);
    hold_to_box(box, theta);
    Mixture m;
    double ll;
    const double v = reported_objective(o, theta.data(), m, ll);
    return Local{std::move(theta), std::isfinite(v) ? v : -std::numeric_limits<double>::infinity(), 1};
}

}  // namespace

Fit fit_family_newton(const Module &mod, const Objective &o, const Box &box,
                      const std::vector<Mixture> &starts, double ftol, int threads) {
    const Objective each = with_share(o, threads, starts.size());
    return best_of_starts(mod, o, starts, threads,
                          [&](const Mixture &start) { return search_local(each, box, start, ftol); });
}

Local search_local(const Objective &o, const Box &box, const Mixture &start, double ftol,
                   const std::vector<Local> *known, double floor) {
    long long spent = 0;
    std::vector<double> from;  // BOBYQA's start (the start's theta), formed only where it is needed
    if (o.family->newton != nullptr) {
        NewtonLocal nl = newton_search(o, box, start, kNewtonGain, known, floor);
        if (nl.ok) return nl.local;
        spent = nl.passes;
        // BOBYQA goes on from the start itself; a search that asks for
        // Newton only ends at the last point Newton reached.
        if (o.newton_only && !nl.reached.empty()) from = nl.reached;
        if (nl.near_cusp) {
            NewtonLocal cl = cusp_search(o, box, nl.last, kNewtonGain);
            spent += cl.passes;
            if (cl.ok) {
                cl.local.evaluations += nl.passes;
                return cl.local;
            }
            if (!cl.better.empty()) {
                // Climbed from the cusp towards another end: the edge search
                // from there, else BOBYQA from there.
                const std::vector<double> &b = cl.better;
                const Mixture from{0.5, b[1], b[2], std::exp(b[3]), std::exp(b[4])};
                NewtonLocal el = newton_search(o, box, from, kNewtonGain, known);
                spent += el.passes;
                if (el.ok) {
                    el.local.evaluations = spent + 1;
                    el.local.swapped = cl.local.swapped;
                    return el.local;
                }
                Local l = fallback(o, box, b, ftol);
                l.evaluations += spent;
                l.swapped = cl.local.swapped;
                return l;
            }
        }
    }
    if (from.empty()) from = to_theta(*o.mod, *o.family, start);
    Local l = fallback(o, box, from, ftol);
    l.evaluations += spent;
    return l;
}

}  // namespace vhf
