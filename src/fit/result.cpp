#include "result.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "families.hpp"
#include "modes.hpp"
#include "pvalue.hpp"
#include "text.hpp"
#include "verdict.hpp"

namespace vhf {
namespace {

// The keys depend on the family: one with a common sigma gets sigma and d, one with two sigmas
// gets both of them, the penalised objective and the separation keys. A reader of the JSON must
// not expect a key without looking at the family.
nlohmann::ordered_json fit_json(const Module &mod, const Fit &f) {
    nlohmann::ordered_json j;
    bool two = !f.family->common_sigma();
    j["family"] = f.family->name;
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
        // Equality counts as unimodal: only a separation strictly above mu0 leaves room for a
        // second mode at some p.
        j["unimodal_for_every_p"] = !(f.b > f.mu0);
        j["p_lower"] = f.p_lower;
        j["p_upper"] = f.p_upper;
    } else {
        j["d"] = f.d;
        j["p_lower"] = f.p_lower;
        j["p_upper"] = f.p_upper;
    }
    return j;
}

// A bootstrap p-value as the conclusion gives it: to three places, and as
// a bound below 0.001 when the bootstrap was sequential (its p-values reach
// far below that).
std::string p_words(const Summary &s) {
    if (s.method != VHF_P_BOOTSTRAP && s.p_value < 1e-3) return "< 0.001";
    return "= " + fixed(s.p_value, 3);
}

// "No evidence" is no last word where the check rejects the family itself:
// the clause that says so, or nothing.
std::string poor_fit_clause(const Summary &s, const char *subject) {
    if (!(s.gof_p_value <= kGofLevel)) return {};
    std::ostringstream o = text_stream();
    o << ", but " << subject << " describes this sample poorly (Anderson-Darling A^2 = " << fixed(s.fits->gof, 3)
      << ", p = " << fixed(s.gof_p_value, 3)
      << "): what two normals miss, such as small separate clusters or a flat or skewed shape, this "
         "test does not see";
    return o.str();
}

// A fitted mixture that puts mass where the sample has none: with n values
// drawn from the fit, the expected count E below the minimum (n F(min)) is
// what n F(X_(1)) would be, and P(n F(X_(1)) >= E) = (1 - E / n)^n; above
// the maximum alike. At or below kEndChance at either end (0.05 for both
// together on a sample the fit describes) the conclusion says where the
// model runs past the sample: a truncated or bounded end (islands counted
// above a least area, a detection limit), which normal tails cannot follow.
constexpr double kEndChance = 0.025;

double end_chance(double expected, long long n) {
    const double m = static_cast<double>(n);
    return expected >= m ? 0.0 : std::pow(1.0 - expected / m, m);
}

// The sentence on the end whose overrun is the least likely, or "".
std::string overrun_note(const DataFits &a, const Verdict &v) {
    const PastEnd end = past_end(v);
    const double chance = end_chance(end.expected, a.n);
    if (!(chance <= kEndChance)) return {};
    std::ostringstream o = text_stream();
    o << " About the model: the fit expects " << end.words << " (a chance of "
      << (chance < 1e-3 ? "under 0.001" : fixed(chance, 3))
      << " if the fit were right): the sample ends more abruptly there than normal tails do, as truncated, "
         "bounded or skewed data do.";
    return o.str();
}

}  // namespace

Verdict verdict_of(const Summary &s) {
    // No p-value with replicates asked for: they are not all done yet.
    return decide_verdict(*s.fits, s.p_value, s.bootstrap > 0 && !s.asymptotic);
}

std::string conclusion(const Summary &s) {
    const DataFits &a = *s.fits;
    const Verdict v = verdict_of(s);
    std::ostringstream o = text_stream();
    const std::string pv = p_words(s);
    const std::string how =
        s.asymptotic ? ", from the asymptotic limit 1/2 chi2(0) + 1/2 chi2(1)"
        : s.exceedances == 0 && s.method == VHF_P_BOOTSTRAP && s.bootstrap > 0 && !s.without_replicates
            ? ", the smallest possible with B = " + std::to_string(s.bootstrap)
            : "";
    if (a.unrestricted.modes.modes.size() < 2) {
        o << "No evidence of a second mode: the best two-component normal mixture is itself unimodal";
        if (s.bootstrap > 0 || s.asymptotic) o << " (p = " << fixed(1.0, 3) << ")";
        o << poor_fit_clause(s, "it") << ".";
    } else if (!counted_second_mode(a.unrestricted)) {
        o << "No evidence of a second mode: the best two-component mixture has two modes, but the "
             "second belongs to a component of only "
          << percent(v.weight)
          << " of the sample, too small to count as a mode, so the test takes LR = 0";
        if (s.bootstrap > 0 || s.asymptotic) o << " (p = " << fixed(1.0, 3) << ")";
        o << poor_fit_clause(s, "the mixture") << ".";
    } else if (v.kind == VerdictKind::no_p_value && s.bootstrap <= 0) {
        o << "The best two-component mixture has two modes (LR = " << fixed(a.lr, 2)
          << "); no bootstrap was run, so there is no p-value.";
    } else if (v.kind == VerdictKind::no_p_value) {
        o << "The best two-component mixture has two modes (LR = " << fixed(a.lr, 2)
          << "); the bootstrap is not complete (" << s.done << " of " << s.bootstrap
          << " replicates), so there is no p-value yet.";
    } else if (v.kind == VerdictKind::two_modes) {
        o << "Two modes: the best bimodal two-component normal mixture fits significantly better "
             "than the best unimodal one (p "
          << pv << how << ").";
    } else if (v.kind == VerdictKind::fragile) {
        o << "A fragile second mode: the best bimodal two-component normal mixture fits "
             "significantly better than the best unimodal one (p "
          << pv << how << "), but its second mode, at " << fixed_g(v.minor_mode) << ", " << reason_clause(v);
    } else {
        o << "No evidence of a second mode: the best two-component mixture has two modes, but it "
             "does not fit significantly better than the best unimodal one (p "
          << pv << how << ")" << poor_fit_clause(s, "the mixture") << ".";
    }
    // Where the verdict is no "two modes", what the sample's ends did to the null.
    const bool bounded_note = a.bounded && a.unrestricted.modes.modes.size() >= 2 && s.bootstrap > 0 &&
                              !s.asymptotic && v.kind != VerdictKind::two_modes &&
                              v.kind != VerdictKind::no_p_value;
    if (bounded_note)
        o << " The sample's ends are harder than the fit's normal tails (it expects " << fixed(v.below_min, 1)
          << " observations below the smallest value and " << fixed(v.above_max, 1)
          << " above the largest, and fits better as drawn within them), as flat or bounded data are; "
             "the bootstrap drew its samples from the best unimodal mixture within the sample's range.";
    // Else, where nothing is found, an end the fit runs past: a verdict of
    // two modes or a fragile one has been through the end rule already.
    else if (v.kind == VerdictKind::no_evidence || v.kind == VerdictKind::no_p_value)
        o << overrun_note(a, v);
    if (!a.end_ties.empty()) o << " " << a.end_ties;
    return o.str();
}

std::string gof_warning(const Summary &s) {
    // The negated form lets a NaN p-value, one without a complete bootstrap, return no warning; a
    // p-value equal to the level does warn.
    if (!(s.gof_p_value <= kGofLevel)) return {};
    std::ostringstream o = text_stream();
    o << "About the model: a two-component normal mixture describes this sample poorly "
         "(Anderson-Darling A^2 = "
      << fixed(s.fits->gof, 3) << ", p = " << fixed(s.gof_p_value, 3) << " from "
      << s.gof_bootstrap
      << " replicates under the fit); the test compares one and two modes within that family "
         "only, and says nothing of shapes outside it.";
    return o.str();
}

std::string to_json(const Module &mod, const Summary &s, const std::string &source, int indent) {
    const DataFits &a = *s.fits;
    nlohmann::ordered_json j;
    j["source"] = source;
    j["model"] = s.model->name;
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
    j["bootstrap"] = s.bootstrap;
    j["seed"] = s.seed;
    j["exceedances"] = s.exceedances;
    if (std::isnan(s.p_value)) j["p_value"] = nullptr; else j["p_value"] = s.p_value;
    j["p_value_method"] = p_method_name(s.method);
    // p_value_method "bound": p_value is a bound, p < p_value.
    j["p_value_bound"] = s.method == VHF_P_BOUND;
    j["replicates_used"] = s.used;
    // The same four under the names the hosts' results give them (Python's,
    // after scipy's: statistic, pvalue, p_method, replicates), so that a
    // result and its dict name a quantity one way; the names above stay for
    // the callers that read them.
    j["statistic"] = a.lr;
    j["pvalue"] = j["p_value"];
    j["p_method"] = j["p_value_method"];
    j["replicates"] = s.used;
    nlohmann::ordered_json g;
    g["method"] = "Anderson-Darling";
    g["statistic"] = a.gof;
    g["bootstrap"] = s.gof_bootstrap;
    g["exceedances"] = s.gof_exceedances;
    if (std::isnan(s.gof_p_value)) g["p_value"] = nullptr; else g["p_value"] = s.gof_p_value;
    g["level"] = kGofLevel;
    std::string warning = gof_warning(s);
    if (warning.empty()) g["warning"] = nullptr; else g["warning"] = warning;
    j["goodness_of_fit"] = g;
    j["dip_test"] = {{"statistic", a.dip},
                     {"p_value", a.dip_p_value},
                     {"p_value_bound", a.dip_p_bound},
                     {"ties_spread", a.dip_ties_spread},
                     {"method", "Hartigan's dip, p-value from uniform samples"}};
    const Verdict v = verdict_of(s);
    j["verdict"] = verdict_name(v.kind);
    j["verdict_reason"] = reason_name(v.reason);
    j["verdict_sentence"] = reason_sentence(v);
    j["minor_mode"] = {{"support", v.support}, {"weight", v.weight}};
    if (std::isnan(v.ratio)) j["minor_mode"]["dip_ratio"] = nullptr; else j["minor_mode"]["dip_ratio"] = v.ratio;
    j["expected_beyond_range"] = {v.below_min, v.above_max};
    j["null_within_range"] = a.bounded;
    if (a.end_ties.empty()) j["tied_at_ends"] = nullptr; else j["tied_at_ends"] = a.end_ties;
    if (std::isnan(v.minor_mode)) j["minor_mode"]["mode"] = nullptr; else j["minor_mode"]["mode"] = v.minor_mode;
    j["conclusion"] = conclusion(s);
    // Strings are the host's and may hold any bytes: invalid UTF-8 is
    // replaced rather than thrown over.
    return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vhf
