/*
 * Turns a finished Result into the plain-text report, and evaluates a fitted mixture's density for
 * the plot's curves. print_report works from top to bottom: the sample line, two or three fits
 * through print_fit, the mode test, the goodness of fit, the dip test and the conclusion. Whether
 * the unrestricted fit has two sigmas sets the headings and the LR formula, and the p-value method
 * picks the test's wording. The statistics arrive already computed; the code here only selects and
 * formats them.
 */
#include "report.hpp"

#include <cmath>
#include <cstdio>

namespace vfit {
namespace {

constexpr double kSqrt2Pi = 2.5066282746310002;

// Fixed decimals, or (by default) five significant digits, whatever the scale.
std::string fmt(double v, int digits = -1) {
    char buf[64];
    // A negative count selects %.5g, which drops trailing zeros and turns to an exponent for large
    // or tiny values: 1234.567 prints as 1234.6, 123456 as 1.2346e+05.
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

std::string list(const double *v, int k) {
    std::string s;
    for (int i = 0; i < k; ++i) s += (i ? ", " : "") + fmt(v[i]);
    return s;
}

std::string modes_line(const vhf_fit_info &f) {
    std::string s = std::to_string(f.n_modes) + (f.n_modes == 1 ? " mode at " : " modes at ") +
                    list(f.modes, f.n_modes);
    // A fit without antimodes gets no antimode clause, so the line ends after its modes.
    if (f.n_antimodes > 0) s += "; antimode at " + list(f.antimodes, f.n_antimodes);
    return s;
}

// One fit: its parameters, log-likelihood, modes and geometry.
void print_fit(std::ostream &o, const std::string &head, const vhf_fit_info &f) {
    const bool two = f.two_sigmas != 0;
    o << head << "\n  p = " << fmt(f.p) << "   mu1 = " << fmt(f.mu1) << "   mu2 = " << fmt(f.mu2);
    // With a common sigma only sigma1 is printed, but density() still divides by sigma2, so both
    // fields must be set in either case.
    if (two)
        o << "   sigma1 = " << fmt(f.sigma1) << "   sigma2 = " << fmt(f.sigma2);
    else
        o << "   sigma = " << fmt(f.sigma1);
    o << "\n  log-likelihood = " << fmt(f.loglik, 3);
    if (two) o << " (penalised " << fmt(f.objective, 3) << ")";
    o << "   balance = " << fmt(f.balance, 3) << "\n  " << modes_line(f) << "\n";
    // The geometry is worded by model. The bounds on p go through sig() because significant digits
    // keep a tiny bound visible: 0.00001234 prints as 1.234e-05, where three decimals would show
    // 0.000.
    if (two)
        o << "  means " << fmt(f.b, 3) << " left-component sigmas apart (sigma ratio " << fmt(f.a, 3)
          << "); every p gives one mode up to " << fmt(f.mu0, 3) << "\n";
    else if (f.d > 1)
        o << "  two modes for p in (" << sig(f.p_lower) << ", " << sig(f.p_upper)
          << ") at this separation (d = " << fmt(f.d, 3) << ")\n";
    else
        o << "  one mode for every p at this separation (d = " << fmt(f.d, 3) << " <= 1)\n";
    o << "\n";
}

}  // namespace

// The weights p and 1 - p sum to one, so the result integrates to one and shares a scale with the
// plot's bars, which are count / (n * width). Both sigmas must be positive. With both means at x
// and both sigmas 1, it returns about 0.3989 for any p.
double density(const vhf_fit_info &f, double x) {
    auto pdf = [](double v, double mu, double s) {
        double z = (v - mu) / s;
        return std::exp(-0.5 * z * z) / (s * kSqrt2Pi);
    };
    return f.p * pdf(x, f.mu1, f.sigma1) + (1 - f.p) * pdf(x, f.mu2, f.sigma2);
}

// The limit's p-value can be far below what four decimals show.
std::string asymptotic_text(double p) {
    char buf[32];
    // 0.0321 keeps its four decimals, while 0.00000123 prints as 1.23e-06 instead of 0.0000.
    std::snprintf(buf, sizeof buf, p >= 1e-4 ? "%.4f" : "%.3g", p);
    return buf;
}

void print_report(std::ostream &o, const Result &r, const std::string &source,
                  const Provenance &from) {
    const vhf_summary &s = r.summary;
    o << "varnholt-fit: " << source << (from.example ? " (the shipped example)" : "") << ", n = "
      << s.n << " (mean " << fmt(s.mean) << ", sd " << fmt(s.sd) << ", range " << fmt(s.min)
      << " to " << fmt(s.max) << ")";
    if (from.na_dropped > 0)
        o << "; " << from.na_dropped << (from.na_dropped == 1 ? " missing value" : " missing values")
          << " dropped";
    o << "\n\n";
    // The unrestricted fit decides which model the whole report describes.
    const bool two = r.unrestricted.two_sigmas != 0;
    const std::string sigmas = two ? "two sigmas" : "common sigma";
    const std::string penalty = "penalty weight a_n = " + fmt(s.penalty, 5);
    print_fit(o, two ? "Unrestricted mixture, two sigmas (penalised, " + penalty + ")"
                     : "Unrestricted mixture, common sigma",
              r.unrestricted);
    // Any family other than these two is reported as lying above the interval, so a new family for
    // the lower side must be added here.
    const bool below = r.unimodal.family == VHF_FAMILY_BELOW || r.unimodal.family == VHF_FAMILY_TWO_SIGMA_BELOW;
    print_fit(o, "Best unimodal mixture, " + sigmas + (below ? " (p below the two-mode interval)"
                                                           : " (p above the two-mode interval)"),
              r.unimodal);
    // With two sigmas the unrestricted fit is already the penalised two-sigma one, so this third
    // block appears only for a common sigma.
    if (!two) print_fit(o, "Penalised mixture, two sigmas (" + penalty + ")", r.two_sigma);
    o << "Test of one mode against two (" << sigmas << ")\n  LR = 2 ("
      << (two ? "penalised loglik unrestricted - penalised loglik unimodal" : "loglik unrestricted - loglik unimodal")
      << ") = " << fmt(s.lr, 3) << "\n";
    // Special methods are matched first; any other method with a p-value is reported as a plain
    // bootstrap count, and without one the engine's sentence is printed. For the asymptotic case,
    // LR = 2.706 gives half of 0.10, so p = 0.05.
    if (r.p.method == VHF_P_ASYMPTOTIC)
        o << "  asymptotic p-value = " << asymptotic_text(s.p_value)
          << "  (1/2 P(chi2_1 >= LR), the limit 1/2 chi2(0) + 1/2 chi2(1); no bootstrap run)\n";
    else if (r.p.method == VHF_P_LR_ZERO)
        o << "  bootstrap p-value = " << fmt(s.p_value, 4)
          << "  (LR = 0: every replicate's LR* >= 0 = LR, so no replicate was run)\n";
    else if (r.p.method == VHF_P_SEQUENTIAL)
        o << "  bootstrap p-value = " << fmt(s.p_value) << "  (sequential: " << r.p.exceedances
          << " of the first " << r.p.replicates
          << " replicates under the unimodal fit with LR* >= LR, at most " << s.bootstrap << "; seed "
          << s.seed << ")\n";
    else if (r.p.method == VHF_P_TAIL || r.p.method == VHF_P_EXP_TAIL || r.p.method == VHF_P_BOUND) {
        // A bound at the exponential tail's floor is that tail's (the Pareto
        // tail's floor, 1 / (20 (N + 1)), is never as small).
        const bool exp_tail = r.p.method == VHF_P_EXP_TAIL || s.p_value == VHF_EXP_TAIL_FLOOR;
        // Five significant digits are used here because a tail p-value can be too small for four
        // decimals. A bound is printed with "<", since it is not an estimate.
        o << "  bootstrap p-value " << (r.p.method == VHF_P_BOUND ? "< " : "= ") << fmt(s.p_value)
          << (r.p.method == VHF_P_BOUND ? "  (a bound: the tail puts p below what the replicates support; "
                                        : "  (")
          << "tail: " << r.p.exceedances << " of " << r.p.replicates << " replicates with LR* >= LR; ";
        // An exponential tail is the generalized Pareto with shape zero, so it needs only a
        // threshold and a mean excess, and no shape is printed.
        if (exp_tail)
            o << "exponential tail beyond the largest " << r.p.tail_count << " LR*, threshold "
              << fmt(r.p.tail_threshold, 4) << ", mean excess " << fmt(r.p.tail_scale, 4) << " (fixed)";
        else
            o << "generalized Pareto tail of the largest " << r.p.tail_count << " LR*, threshold "
              << fmt(r.p.tail_threshold, 4) << ", scale " << fmt(r.p.tail_scale, 4) << ", shape "
              << fmt(r.p.tail_shape, 4);
        o << "; seed " << s.seed << ")\n";
    }
    else if (r.why.has_p_value)
        o << "  bootstrap p-value = " << fmt(s.p_value, 4) << "  (" << s.exceedances << " of "
          << s.bootstrap << " replicates under the unimodal fit with LR* >= LR; seed " << s.seed
          << ")\n";
    else
        o << "  no p-value: " << r.why.sentence << "\n";
    o << "\nGoodness of fit of the unrestricted mixture\n  Anderson-Darling A^2 = " << fmt(r.gof.statistic, 4);
    // With zero replicates there is no p-value to show, only the statistic and how to request the
    // check.
    if (r.gof.bootstrap > 0)
        o << ", bootstrap p-value = " << fmt(r.gof.p_value, 4) << "  (" << r.gof.exceedances << " of "
          << r.gof.bootstrap << " refitted replicates under the fit with A^2* >= A^2)\n";
    else
        o << "  (not checked; --gof-bootstrap G runs the check)\n";
    // A p-value at or below the floor is shown as an upper limit, not as an exact figure.
    o << "\nHartigan's dip test (no model; the verdict reads it only in its end rule)\n  D = "
      << fmt(r.dip) << ", p-value " << (r.dip_p_value <= VHF_DIP_P_FLOOR ? "<= " : "= ")
      << fmt(r.dip_p_value, 4) << "  (distance to the nearest unimodal distribution function; "
      << "p-value under the uniform)\n";
    o << "\nConclusion: " << r.conclusion << "\n";
    // An empty warning adds nothing, not even the blank line.
    if (!r.gof_warning.empty()) o << "\n" << r.gof_warning << "\n";
}

}  // namespace vfit
