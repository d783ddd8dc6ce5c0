#include "two_sigma.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

namespace vhf {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Halving a bracket of doubles ends, at the latest, when its ends are
// neighbours: from a width of DBL_MAX down to the smallest subnormal that is
// 1024 + 1074 = 2098 halvings. The cap is only a guard against a loop that
// does not end; a bracket in (0, b) never needs that many.
constexpr int kMaxHalvings = 2200;

// A root of the cubic is known to within its final bracket, of width dz;
// log g, stationary there, is then off by at most dz^2 / 2 times the largest
// |log g''| on the bracket. That error is accepted while it stays within
// this many roundings of log g itself (eps (1 + |log g|)): where it is larger
// the doubles cannot place the root well enough (a stationary point within a
// few ulps of 0 or of b, as for a spike of width a = 1e-60 at b = 3) and the
// interval is not computed. For roots well inside (0, b) the error is of
// the order of eps^2.
constexpr double kPlacementRoundings = 16.0;

// Beyond this log odds both proportions of the end are settled whatever
// error the root's position adds: exp(-746) is below half the smallest
// subnormal (2^-1075 = exp(-745.13)) and rounds to 0, so logistic(L) is
// exactly 1 and logistic(-L) exactly 0 for L >= 746. log g is at least its
// local minimum everywhere on (0, z2) and at most its local maximum on
// (z1, b), and the two brackets lie in (0, c) and (c, b): an estimate is off
// only towards the inside of the interval. So an imprecisely placed root
// whose log g is already past this settles its end (b = 1e100, a = 1).
constexpr double kSettledLogOdds = 746.0;

// Newton's method on the cubic (log_odds_fast) stops at a step below this,
// relative, or gives up after this many iterations.
constexpr double kRootStep = 1e-12;
constexpr int kRootIterations = 100;

// The bisection's midpoints where the engine's own cubic decides the sign
// (Geometry::sign_settled): |P| above this fraction of the sum of its
// terms' magnitudes, some 1e3 times the rounding error of either
// evaluation (each a few eps), or above the floor where terms underflow.
constexpr double kSignMargin = 1e-12;
constexpr double kSignFloor = 1e-290;

// exp(L) / (1 + exp(L)), the proportion of log odds L, without overflow:
// the exponential is always of a non-positive number. L = -inf gives 0 and
// L = +inf gives 1; for L below about -745 the result underflows to 0, and
// above about 37 it rounds to 1.
double logistic(double L) {
    if (L >= 0) return 1.0 / (1.0 + std::exp(-L));
    const double e = std::exp(L);
    return e / (1.0 + e);
}

// The root c = y b of P'(z) = 3 (a^2 - 1) z^2 - 2 (a^2 - 2) b z - b^2 in
// (0, b) as the fraction y, from 3 (a^2 - 1) y^2 - 2 (a^2 - 2) y - 1 = 0,
// whose discriminant is 4 (a^4 - a^2 + 1) > 0. Each branch is the form of
// the root without cancellation: for a^2 <= 2 the root 1 / (s - (a^2 - 2)),
// s = sqrt(a^4 - a^2 + 1); for a^2 > 2 the root ((a^2 - 2) + s) / (3 (a^2 - 1)),
// written in r = 1 / a^2 so that a^4 is never formed. Both give 1 / sqrt(3)
// at a^2 = 2, and y lies between 1/3 (a -> 0) and 2/3 (a -> inf).
double critical_fraction(double a2) {
    if (a2 <= 2.0) {
        const double s = std::sqrt(a2 * (a2 - 1.0) + 1.0);
        return 1.0 / (s - (a2 - 2.0));
    }
    const double r = 1.0 / a2;
    return ((1.0 - 2.0 * r) + std::sqrt((1.0 - r) + r * r)) / (3.0 * (1.0 - r));
}

enum class Shape { invalid, one_mode, interval };

// The interval as log odds of q: two modes exactly when
// log(q / (1 - q)) lies strictly between lmin = log g(z1) and lmax = log g(z2).
struct LogOdds {
    Shape shape;
    double lmin, lmax;
    double z1 = kNaN, z2 = kNaN;  // where log g takes them
};

// The geometry. In z = (x - mu_left) / s_left the density is
// f(z) = q phi(z) + (1 - q) phi((z - b) / a) / a. Outside [0, b] both terms
// of f' have the same sign (f rises left of 0 and falls right of b), so every
// stationary point lies in (0, b), where f'(z) = 0 reads
//   q / (1 - q) = g(z),  log g(z) = log((b - z) / (a^3 z)) + z^2 / 2 - (z - b)^2 / (2 a^2).
// g runs from +inf at 0+ to 0 at b-, and
//   d log g / dz = -P(z) / (a^2 z (b - z)),
//   P(z) = (a^2 - 1) z^3 - (a^2 - 2) b z^2 - b^2 z + a^2 b   (pol_func).
// P(0) = P(b) = a^2 b > 0, P'(0) = -b^2 < 0 and P'(b) = a^2 b^2 > 0, so the
// quadratic P' has exactly one root c in (0, b) and P is least there: P falls
// on (0, c) and rises on (c, b). If P(c) < 0 the cubic has two roots z1 < c < z2 in (0, b)
// and none else there; P > 0 on (0, z1), < 0 on (z1, z2), > 0 on (z2, b), so
// log g falls, rises, falls: z1 is g's local minimum and z2 its local
// maximum. A level q / (1 - q) strictly between g(z1) and g(z2) is met three
// times (mode, antimode, mode); any other level once. If P(c) >= 0, g is
// monotone and every q gives one mode. b = mu0(a) is where P(c) = 0.
class Geometry {
public:
    Geometry(const Module &mod, double b, double a) : mod_(mod), b_(b), a_(a) {}

    LogOdds log_odds() const {
        const double c = critical_point();
        const double pc = cubic(c);
        if (!std::isfinite(pc)) return {Shape::invalid, kNaN, kNaN};
        if (!(pc < 0)) return {Shape::one_mode, kNaN, kNaN};
        const Root z1 = root(0.0, c, true);
        const Root z2 = root(c, b_, false);
        const double lmin = log_g(z1.z), lmax = log_g(z2.z);
        if (!std::isfinite(lmin) || !std::isfinite(lmax)) return {Shape::invalid, kNaN, kNaN};
        // The minimum's estimate is never below the true one, the maximum's
        // never above (see kSettledLogOdds).
        if (!(placed(z1, lmin) || lmin <= -kSettledLogOdds) ||
            !(placed(z2, lmax) || lmax >= kSettledLogOdds))
            return {Shape::invalid, kNaN, kNaN};
        // lmin < lmax in exact arithmetic; where the two roots nearly
        // coincide (b within rounding of mu0(a)) the order may be lost, and
        // the interval is then empty in double precision.
        if (!(lmin < lmax)) return {Shape::one_mode, kNaN, kNaN};
        return {Shape::interval, lmin, lmax, z1.z, z2.z};
    }

    // The same interval for a search's direction: the existence decided as
    // above from the module's cubic at c, the roots by Newton's method on the
    // engine's own cubic and its derivative, kept inside their brackets
    // (bisection where a step would leave them), to a relative step of
    // kRootStep. log g is stationary at a root, so a root off by dz moves the
    // end by O(dz^2): the ends agree with log_odds() to rounding, in a tenth
    // of the cubic's evaluations. Falls back to log_odds() where anything is
    // not finite.
    LogOdds log_odds_fast() const {
        const double c = critical_point();
        const double pc = cubic(c);
        if (!std::isfinite(pc)) return {Shape::invalid, kNaN, kNaN};
        if (!(pc < 0)) return {Shape::one_mode, kNaN, kNaN};
        const double z1 = newton_root(0.0, c, true), z2 = newton_root(c, b_, false);
        if (!std::isfinite(z1) || !std::isfinite(z2)) return log_odds();
        const double lmin = log_g(z1), lmax = log_g(z2);
        if (!std::isfinite(lmin) || !std::isfinite(lmax) || !(lmin < lmax)) return log_odds();
        return {Shape::interval, lmin, lmax, z1, z2};
    }

private:
    // P and P' in the engine's own arithmetic (for log_odds_fast).
    double own_cubic(double z) const {
        const double a2 = a_ * a_;
        return (((a2 - 1.0) * z - (a2 - 2.0) * b_) * z - b_ * b_) * z + a2 * b_;
    }
    double own_slope(double z) const {
        const double a2 = a_ * a_;
        return (3.0 * (a2 - 1.0) * z - 2.0 * (a2 - 2.0) * b_) * z - b_ * b_;
    }

    // The root of P in (lo, hi) (falling: P > 0 at lo), by Newton's method
    // kept in the bracket; NaN if it does not settle.
    double newton_root(double lo, double hi, bool falling) const {
        double z = lo + 0.5 * (hi - lo);
        for (int i = 0; i < kRootIterations; ++i) {
            const double v = own_cubic(z);
            if (!std::isfinite(v)) return kNaN;
            if (v == 0) return z;
            if ((v > 0) == falling) lo = z;
            else hi = z;
            const double d = own_slope(z);
            double next = z - v / d;
            if (!(next > lo && next < hi)) next = lo + 0.5 * (hi - lo);
            const double step = std::fabs(next - z);
            z = next;
            if (step <= kRootStep * std::fabs(z) || !(hi > lo)) return z;
        }
        return kNaN;
    }

    // Whether the engine's own P(z) has the sign of the module's: both sum
    // the same four terms, each rounded a few times, so each is within a
    // few eps of M(z), the sum of the terms' magnitudes, and the signs agree
    // wherever |P(z)| exceeds kSignMargin M(z) (plus kSignFloor, for terms
    // that underflow). Not where anything is not finite. own: own_cubic(z).
    bool sign_settled(double z, double own) const {
        const double a2 = a_ * a_;
        const double m = ((std::fabs(a2 - 1.0) * z + std::fabs(a2 - 2.0) * b_) * z + b_ * b_) * z + a2 * b_;
        return std::isfinite(m) && std::isfinite(own) && std::fabs(own) > kSignMargin * m + kSignFloor;
    }

    double cubic(double z) const {
        double r;
        mod_.pol(&z, &b_, &a_, &r);
        return r;
    }

    // The root c of P' in (0, b), where P is least (critical_fraction).
    double critical_point() const {
        return critical_fraction(a_ * a_) * b_;
    }

    // A root of P and the bracket [lo, hi] it was found in.
    struct Root {
        double z, lo, hi;
    };

    // The root of P in (lo, hi), where P falls through zero (falling: P > 0
    // at lo) or rises through it, by bisection until the bracket's ends are
    // neighbouring doubles. Of the two ends, the one where |P| is smaller,
    // but never 0 or b themselves, where log g is infinite.
    //
    // Each halving goes by the sign of the module's P at the midpoint. Where
    // the engine's own P is far from 0 (sign_settled) that sign is known
    // without asking the module, so only the last dozen halvings, within
    // about kSignMargin of the root, call it: the same bisection, step for
    // step, and the same root.
    Root root(double lo, double hi, bool falling) const {
        const double start_lo = lo, start_hi = hi;
        double p_lo = kInf, p_hi = kInf;  // |P| at ends the bisection has moved
        bool own_lo = false, own_hi = false;  // that |P| is still to be asked of the module
        for (int i = 0; i < kMaxHalvings; ++i) {
            const double mid = lo + 0.5 * (hi - lo);
            if (!(mid > lo && mid < hi)) break;
            const double mine = own_cubic(mid);
            const bool own = sign_settled(mid, mine);
            const double v = own ? mine : cubic(mid);
            if (std::isnan(v)) return {kNaN, lo, hi};
            if (v == 0) return {mid, mid, mid};
            if ((v > 0) == falling) {
                lo = mid;
                p_lo = std::fabs(v);
                own_lo = own;
            } else {
                hi = mid;
                p_hi = std::fabs(v);
                own_hi = own;
            }
        }
        if (own_lo) p_lo = std::fabs(cubic(lo));
        if (own_hi) p_hi = std::fabs(cubic(hi));
        // An end that never moved is c (inside, fine) or 0 or b (not usable).
        const bool lo_usable = lo != 0.0 && lo != b_, hi_usable = hi != 0.0 && hi != b_;
        if (lo == start_lo && lo_usable) p_lo = std::fabs(cubic(lo));
        if (hi == start_hi && hi_usable) p_hi = std::fabs(cubic(hi));
        const bool take_lo = lo_usable && (!hi_usable || p_lo <= p_hi);
        return {take_lo ? lo : hi, lo, hi};
    }

    // Whether the root's bracket places it well enough for log g (see
    // kPlacementRoundings). On the bracket |log g''| = |1 / z^2 - 1 / (b - z)^2
    // + 1 - 1 / a^2| is at most 1 / lo^2 + 1 / (b - hi)^2 + |1 - 1 / a^2|.
    bool placed(const Root &r, double log_g_value) const {
        const double dz = r.hi - r.lo;
        if (dz == 0) return true;
        const double curvature = 1.0 / (r.lo * r.lo) + 1.0 / ((b_ - r.hi) * (b_ - r.hi)) +
                                 std::fabs(1.0 - 1.0 / (a_ * a_));
        const double error = 0.5 * (dz * dz) * curvature;
        return error <= kPlacementRoundings * DBL_EPSILON * (1.0 + std::fabs(log_g_value));
    }

    // log g(z) for 0 < z < b, never forming g (which overflows for b above
    // about 38) or a^3: the quadratic part as the difference of squares
    // (z^2 - w^2) / 2, w = (z - b) / a, which is exact at a = 1 up to the
    // rounding of z - w = b and z + w = 2z - b.
    double log_g(double z) const {
        const double w = (z - b_) / a_;
        return std::log(b_ - z) - std::log(z) - 3.0 * std::log(a_) + 0.5 * ((z - w) * (z + w));
    }

    const Module &mod_;
    double b_, a_;
};

// The special cases first; then the geometry.
LogOdds log_odds(const Module &mod, double b, double a) {
    if (std::isnan(b) || !(a > 0) || std::isinf(a)) return {Shape::invalid, kNaN, kNaN};
    b = std::fabs(b);  // the mirror image x -> -x keeps q with the same component
    if (b == 0) return {Shape::one_mode, kNaN, kNaN};
    if (std::isinf(b)) return {Shape::interval, -kInf, kInf};
    return Geometry(mod, b, a).log_odds();
}

// The same with the roots by Newton's method (Geometry::log_odds_fast).
LogOdds log_odds_fast(const Module &mod, double b, double a) {
    if (std::isnan(b) || !(a > 0) || std::isinf(a)) return {Shape::invalid, kNaN, kNaN};
    b = std::fabs(b);
    if (b == 0) return {Shape::one_mode, kNaN, kNaN};
    if (std::isinf(b)) return {Shape::interval, -kInf, kInf};
    return Geometry(mod, b, a).log_odds_fast();
}

}  // namespace

TwoModeInterval two_mode_interval(const Module &mod, double b, double a) {
    const LogOdds l = log_odds(mod, b, a);
    if (l.shape != Shape::interval) return {false, kNaN, kNaN};
    const double lower = logistic(l.lmin), upper = logistic(l.lmax);
    if (!(lower < upper)) return {false, kNaN, kNaN};
    return {true, lower, upper};
}

namespace {

TwoSigmaBounds bounds_of(const Module &mod, double mu1, double mu2, double s1, double s2, bool fast);

}  // namespace

TwoSigmaBounds two_sigma_bounds(const Module &mod, double mu1, double mu2, double s1,
                                double s2) {
    return bounds_of(mod, mu1, mu2, s1, s2, false);
}

TwoSigmaBounds two_sigma_bounds_fast(const Module &mod, double mu1, double mu2, double s1,
                                     double s2) {
    return bounds_of(mod, mu1, mu2, s1, s2, true);
}

namespace {

TwoSigmaBounds bounds_of(const Module &mod, double mu1, double mu2, double s1, double s2, bool fast) {
    const TwoSigmaBounds invalid{false, kNaN, kNaN};
    // Where every p gives one mode; see restricted_p in the header.
    const TwoSigmaBounds unimodal{false, 0.5, 0.5};
    if (!std::isfinite(mu1) || !std::isfinite(mu2) || !(s1 > 0) || !(s2 > 0) ||
        std::isinf(s1) || std::isinf(s2))
        return invalid;
    // Standardise on the left component; with equal means either will do.
    const bool first_left = mu1 <= mu2;
    const double mu_left = first_left ? mu1 : mu2, s_left = first_left ? s1 : s2;
    const double mu_right = first_left ? mu2 : mu1, s_right = first_left ? s2 : s1;
    const double b = (mu_right - mu_left) / s_left, a = s_right / s_left;
    // A ratio that overflows or underflows leaves the range of the geometry.
    if (!std::isfinite(b) || !(a > 0) || std::isinf(a)) return invalid;

    const LogOdds l = fast ? log_odds_fast(mod, b, a) : log_odds(mod, b, a);
    if (l.shape == Shape::invalid) return invalid;
    if (l.shape == Shape::one_mode) return unimodal;
    // p = q when component 1 is on the left, else p = 1 - q, whose log odds
    // are those of q negated: (lmin, lmax) becomes (-lmax, -lmin).
    const double lo = first_left ? logistic(l.lmin) : logistic(-l.lmax);
    const double hi = first_left ? logistic(l.lmax) : logistic(-l.lmin);
    if (!(lo < hi)) return unimodal;  // no double strictly inside
    return {true, lo, hi};
}

}  // namespace

double restricted_p(const TwoSigmaBounds &bounds, bool above, double w) {
    return above ? (1.0 - bounds.p_upper) * w + bounds.p_upper : w * bounds.p_lower;
}

}  // namespace vhf

namespace vhf {

EdgeLogOdds two_sigma_edge(const Module &mod, double mu1, double mu2, double s1, double s2,
                           bool above) {
    EdgeLogOdds out;
    if (!std::isfinite(mu1) || !std::isfinite(mu2) || !std::isfinite(s1) || !std::isfinite(s2))
        return out;
    // Coordinates 0, 1: mu1, mu2; 2, 3: s1, s2. The left component is l.
    const bool right = mu1 > mu2;  // component 1 is the right one
    const int l = right ? 1 : 0, r = 1 - l;
    const double el = std::exp(-(l == 0 ? s1 : s2));
    const double mu[2] = {mu1, mu2}, s[2] = {s1, s2};
    const double b = (mu[r] - mu[l]) * el, alpha = s[r] - s[l];
    const double a = std::exp(alpha);
    if (!(b > 0) || !std::isfinite(b) || !(a > 0) || std::isinf(a)) return out;
    const LogOdds lo = log_odds_fast(mod, b, a);
    if (lo.shape != Shape::interval || !std::isfinite(lo.lmin) || !std::isfinite(lo.lmax)) return out;
    // p = q with component 1 on the left, else p = 1 - q (log odds negated,
    // the ends swapped).
    const bool upper_root = above != right;
    const double z = upper_root ? lo.z2 : lo.z1;
    const double sign = right ? -1.0 : 1.0;
    const double L = upper_root ? lo.lmax : lo.lmin;
    // log g = log(b - z) - log z - 3 alpha + z^2 / 2 - (z - b)^2 e^{-2 alpha} / 2.
    const double ia2 = 1.0 / (a * a), bz = b - z, ibz2 = 1.0 / (bz * bz);
    const double g_zz = -ibz2 + 1.0 / (z * z) + 1.0 - ia2;
    const double g_zb = ibz2 + ia2, g_za = 2.0 * (z - b) * ia2;
    const double g_b = 1.0 / bz + (z - b) * ia2, g_a = -3.0 + bz * bz * ia2;
    const double g_bb = -ibz2 - ia2, g_ba = -2.0 * (z - b) * ia2, g_aa = -2.0 * bz * bz * ia2;
    if (!(g_zz != 0) || !std::isfinite(g_zz)) return out;
    const double l_b = g_b, l_a = g_a;
    const double l_bb = g_bb - g_zb * g_zb / g_zz;
    const double l_ba = g_ba - g_zb * g_za / g_zz;
    const double l_aa = g_aa - g_za * g_za / g_zz;
    // b and alpha in the coordinates.
    double db[4] = {}, da[4] = {}, ddb[4][4] = {};
    db[l] = -el;
    db[r] = el;
    db[2 + l] = -b;
    da[2 + r] = 1.0;
    da[2 + l] = -1.0;
    ddb[l][2 + l] = ddb[2 + l][l] = el;
    ddb[r][2 + l] = ddb[2 + l][r] = -el;
    ddb[2 + l][2 + l] = b;
    out.value = sign * L;
    for (int i = 0; i < 4; ++i) {
        out.g[i] = sign * (l_b * db[i] + l_a * da[i]);
        for (int j = 0; j < 4; ++j)
            out.h[i][j] = sign * (l_bb * db[i] * db[j] + l_ba * (db[i] * da[j] + da[i] * db[j]) +
                                  l_aa * da[i] * da[j] + l_b * ddb[i][j]);
    }
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(out.g[i])) return out;
        for (int j = 0; j < 4; ++j)
            if (!std::isfinite(out.h[i][j])) return out;
    }
    out.ok = true;
    return out;
}

}  // namespace vhf

namespace vhf {
namespace {

// The step of the central differences in alpha: their truncation error
// (h^2 / 6 of the third derivative) and rounding (eps / h^2 in the second)
// are both near 1e-8 relative, far below what a Newton direction needs.
constexpr double kCuspStep = 1e-4;

// b0 and the log odds at one alpha; false where not finite.
bool cusp_values(double alpha, double &b, double &lq) {
    const double a = std::exp(alpha), a2 = a * a;
    const double y = critical_fraction(a2);
    const double b2 = a2 / (y * (1.0 - y) * ((1.0 - y) + a2 * y));
    b = std::sqrt(b2);
    lq = std::log((1.0 - y) / y) - 3.0 * alpha + 0.5 * b2 * (y * y - (1.0 - y) * (1.0 - y) / a2);
    return std::isfinite(b) && b > 0 && std::isfinite(lq);
}

}  // namespace

CuspCurve cusp_curve(double alpha) {
    CuspCurve out;
    if (!std::isfinite(alpha)) return out;
    double b[3], lq[3];
    const double at[3] = {alpha - kCuspStep, alpha, alpha + kCuspStep};
    for (int k = 0; k < 3; ++k)
        if (!cusp_values(at[k], b[k], lq[k])) return out;
    const double h = kCuspStep;
    out.b = b[1];
    out.db = (b[2] - b[0]) / (2.0 * h);
    out.ddb = (b[2] - 2.0 * b[1] + b[0]) / (h * h);
    out.lq = lq[1];
    out.dlq = (lq[2] - lq[0]) / (2.0 * h);
    out.ddlq = (lq[2] - 2.0 * lq[1] + lq[0]) / (h * h);
    out.ok = true;
    return out;
}

}  // namespace vhf
