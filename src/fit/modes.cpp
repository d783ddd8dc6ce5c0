// The modes and antimodes of a fitted mixture, from the module's mode
// geometry and bracketed root searches.
//
// Standardised on the component with the smaller mean (A) to
// pA N(0, 1) + qB N(b, a^2), the density's stationary points are the roots
// in (0, b) of
//   h(z) = log((b - z) / (a^3 z)) + z^2 / 2 - (z - b)^2 / (2 a^2) - log(pA / qB),
// and h is monotone between its turning points, the roots in (0, b) of the
// module's cubic. A common sigma turns exactly when the half-separation d
// exceeds 1 (and the count of modes is the two-mode interval's); two sigmas
// when b exceeds mu0(a).
#include <algorithm>
#include <cmath>
#include <limits>

#include "modes.hpp"
#include "families.hpp"
#include "two_sigma.hpp"

namespace vhf {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Bisection halves a bracket until its midpoint is one of its ends (full
// double precision); 200 halvings are more than any bracket of doubles needs.
constexpr int kMaxBisections = 200;

// The root of f in the bracket (lo, hi) where f changes sign; f(lo) > 0 when
// lo_positive.
template <typename F>
double bisect(F &&f, double lo, double hi, bool lo_positive) {
    for (int i = 0; i < kMaxBisections; ++i) {
        double mid = 0.5 * (lo + hi);
        if (!(mid > lo && mid < hi)) break;
        double v = f(mid);
        if (v == 0) return mid;
        if ((v > 0) == lo_positive) lo = mid; else hi = mid;
    }
    return 0.5 * (lo + hi);
}

// The mixture on the standard scale of its left component.
struct Standard {
    double pA, qB, muA, sA, muB, b, a;
};

Standard standardise(const Mixture &m) {
    const bool first_left = m.mu1 <= m.mu2;
    Standard s;
    s.pA = first_left ? m.p : 1 - m.p;
    s.qB = first_left ? 1 - m.p : m.p;
    s.muA = first_left ? m.mu1 : m.mu2;
    s.sA = first_left ? m.sigma1 : m.sigma2;
    s.muB = first_left ? m.mu2 : m.mu1;
    const double sB = first_left ? m.sigma2 : m.sigma1;
    s.b = (s.muB - s.muA) / s.sA;
    s.a = sB / s.sA;
    return s;
}

// The cubic is positive at 0 and at b (a^2 b); its own turning points
// (roots of its derivative) split (0, b) into monotone pieces, each
// bracketing at most one root. The pieces' edges: 0, those turning points,
// and b.
std::vector<double> cubic_pieces(double b, double a) {
    const double a2 = a * a;
    std::vector<double> edges{0.0}, crit;
    double A = 3 * (a2 - 1), B = -2 * (a2 - 2) * b, C = -b * b;
    if (A == 0) {
        crit.push_back(-C / B);
    } else {
        double disc = B * B - 4 * A * C;
        if (disc >= 0) {
            double r = std::sqrt(disc);
            crit.push_back((-B - r) / (2 * A));
            crit.push_back((-B + r) / (2 * A));
        }
    }
    std::sort(crit.begin(), crit.end());
    for (double z : crit)
        if (z > 0 && z < b) edges.push_back(z);
    edges.push_back(b);
    return edges;
}

// The cubic, the module's.
struct Cubic {
    const Module &mod;
    double b, a;
    double operator()(double z) const {
        double r;
        mod.pol(&z, &b, &a, &r);
        return r;
    }
};

// Whether the piece [lo, hi] brackets a root: the cubic's signs differ at
// its ends, neither 0.
bool brackets(double vlo, double vhi) { return (vlo > 0) != (vhi > 0) && vlo != 0 && vhi != 0; }

// The roots of the cubic in (0, b), ascending.
std::vector<double> turning_points(const Module &mod, double b, double a) {
    const Cubic cubic{mod, b, a};
    const std::vector<double> edges = cubic_pieces(b, a);
    std::vector<double> roots;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        double lo = edges[i], hi = edges[i + 1], vlo = cubic(lo), vhi = cubic(hi);
        if (brackets(vlo, vhi)) roots.push_back(bisect(cubic, lo, hi, vlo > 0));
    }
    return roots;
}

// Whether turning_points finds any, without placing them.
bool any_turning_point(const Module &mod, double b, double a) {
    const Cubic cubic{mod, b, a};
    const std::vector<double> edges = cubic_pieces(b, a);
    double vlo = cubic(edges[0]);
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        const double vhi = cubic(edges[i + 1]);
        if (brackets(vlo, vhi)) return true;
        vlo = vhi;
    }
    return false;
}

// The stationary points in (0, b) and the values of h at the edges of the
// monotone pieces (h runs from +inf at 0 to -inf at b): one root on each
// piece whose ends differ in sign.
std::vector<double> stationary_points(const Standard &s, const std::vector<double> &turning,
                                      std::vector<double> &hv) {
    const double c = std::log(s.pA) - std::log(s.qB), a2 = s.a * s.a, b = s.b;
    auto h = [&](double z) {
        return std::log((b - z) / (a2 * s.a * z)) + 0.5 * z * z - (z - b) * (z - b) / (2 * a2) - c;
    };
    std::vector<double> edges{0.0};
    hv.assign(1, kInf);
    for (double z : turning) {
        edges.push_back(z);
        hv.push_back(h(z));
    }
    edges.push_back(b);
    hv.push_back(-kInf);
    std::vector<double> out;
    for (size_t i = 0; i + 1 < edges.size(); ++i)
        if ((hv[i] > 0 && hv[i + 1] < 0) || (hv[i] < 0 && hv[i + 1] > 0))
            out.push_back(bisect(h, edges[i], edges[i + 1], hv[i] > 0));
    return out;
}

// The count is the two-mode interval's. Where p sits
// within rounding of a bound the root search may see the merging pair
// either way: keep the higher mode, or add the merging pair at the turning
// point nearest to h = 0.
void settle_count(const Mixture &m, const Standard &s, bool two_by_interval,
                         const std::vector<double> &turning, const std::vector<double> &hv,
                         Modes &out) {
    size_t want = two_by_interval ? 2 : 1;
    if (out.modes.size() > want) {
        double keep = m.density(out.modes[0]) >= m.density(out.modes[1]) ? out.modes[0]
                                                                          : out.modes[1];
        out = Modes{{keep}, {}};
    } else if (out.modes.size() < want && !turning.empty()) {
        size_t j = turning.size() > 1 && std::fabs(hv[2]) < std::fabs(hv[1]) ? 1 : 0;
        double z = s.muA + s.sA * turning[j];
        out.modes.push_back(z);
        std::sort(out.modes.begin(), out.modes.end());
        out.antimodes = {z};
    }
}

// The two-mode interval of p into fit: the module's for a common sigma, the
// two-sigma geometry's otherwise (0.5, 0.5 where it has none); whether it
// exists. The two-sigma interval also into `bounds`, when given.
bool interval_of(const Module &mod, Fit &fit, TwoSigmaBounds *bounds) {
    const Mixture &m = fit.m;
    if (fit.family->common_sigma()) {
        fit.d = std::fabs(m.mu1 - m.mu2) / (m.sigma1 + m.sigma1);
        mod.p_grenzen(&fit.d, &fit.p_lower, &fit.p_upper);
        return fit.d > 1;
    }
    const TwoSigmaBounds tb = two_sigma_bounds(mod, m.mu1, m.mu2, m.sigma1, m.sigma2);
    if (bounds) *bounds = tb;
    fit.d = std::numeric_limits<double>::quiet_NaN();
    fit.p_lower = tb.p_lower;
    fit.p_upper = tb.p_upper;
    return tb.exists;
}

}  // namespace

double balance(const Module &mod, double p) {
    double r;
    mod.palpha(&p, &r);
    return r;
}

bool locates_two_modes(const Module &mod, const Fit &f, TwoSigmaBounds *bounds) {
    Fit fit;
    fit.family = f.family;
    fit.m = f.m;
    const Mixture &m = fit.m;
    const Standard s = standardise(m);
    const bool interval = interval_of(mod, fit, bounds);
    const bool two_by_interval = fit.p_lower < m.p && m.p < fit.p_upper;
    // As locate_modes: one mode where a component is empty or the means
    // coincide, or p is outside the interval (settle_count keeps one).
    if (!(s.b > 0) || !(s.pA > 0) || !(s.qB > 0) || !two_by_interval) return false;
    // With turning points, settle_count makes the count two. (Unless h is
    // exactly 0 at a turning point, where locate_modes may find no
    // stationary point on either side and keeps one mode: p within
    // rounding of an end of the interval, which the root searches may see
    // either way; not looked for here.)
    return interval && any_turning_point(mod, s.b, s.a);
}

void locate_modes(const Module &mod, Fit &fit) {
    const Mixture &m = fit.m;
    const Standard s = standardise(m);
    fit.b = s.b;
    fit.a = s.a;
    mod.mu0(&fit.a, &fit.mu0);
    const bool interval = interval_of(mod, fit, nullptr);
    const bool two_by_interval = fit.p_lower < m.p && m.p < fit.p_upper;
    Modes &out = fit.modes;
    out = Modes{};
    if (!(s.b > 0) || !(s.pA > 0) || !(s.qB > 0)) {  // coinciding means, or one component
        out.modes.push_back(!(s.qB > 0) || !(s.pA > 0) ? (s.pA > 0 ? s.muA : s.muB)
                                                       : s.muA);
        return;
    }
    std::vector<double> turning;
    if (interval) turning = turning_points(mod, s.b, s.a);
    std::vector<double> hv;
    std::vector<double> stationary = stationary_points(s, turning, hv);
    for (size_t i = 0; i < stationary.size(); ++i)
        (i % 2 == 0 ? out.modes : out.antimodes).push_back(s.muA + s.sA * stationary[i]);
    settle_count(m, s, two_by_interval, turning, hv, out);
}

}  // namespace vhf
