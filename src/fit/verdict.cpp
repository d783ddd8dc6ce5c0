/*
 * Turns the fits of one sample and a p-value into a verdict on a second mode, a reason for it, and
 * the English that reports both. verdict_basis gathers the numbers and finds the first fragile
 * condition that holds; decide_verdict then adds the p-value and has decide and decide_reason
 * settle the kind and the reason. The wording functions run on a finished Verdict: they look its
 * reason up in kReasons, which ties each reason to its name, its kind and its text. That table is
 * constant and is the only state shared between the functions.
 */
#include "verdict.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "text.hpp"

namespace vhf {
namespace {

std::string observations(int k) { return std::to_string(k) + (k == 1 ? " observation" : " observations"); }

// This and the other clauses of the second mode start with a verb, because reason_sentence puts
// the mode and its position in front of them.
std::string few_observations(const Verdict &v) {
    return "rests on only " + observations(v.support) +
           " beyond the antimode; so few values may be outliers or the end of a long tail rather than a "
           "second group.";
}

std::string small_weight(const Verdict &v) {
    return "belongs to a component of only " + percent(v.weight) +
           " of the sample; so small a share may be outliers or the end of a long tail rather than a "
           "second group.";
}

// A ratio of 0.95 is worded as a dip of 0.05, as a percentage.
std::string shoulder(const Verdict &v) {
    return "is a shoulder more than a mode: the fitted density dips by only " + percent(1 - v.ratio) +
           " between the modes, as a skewed or long-tailed sample's fit also does.";
}

std::string past_ends(const Verdict &v) {
    return "rests on a fit that runs past the sample's end: it expects " + past_end(v).words +
           "; bounded or truncated data give such two-bump fits.";
}

std::string sturdy(const Verdict &v) {
    return "is carried by " + observations(v.support) + " beyond the antimode and a component of " +
           percent(v.weight) + " of the sample, and the fitted density dips by " + percent(1 - v.ratio) +
           " between the modes.";
}

std::string not_significant(const Verdict &v) {
    return "The bimodal fit is not significantly better than the best unimodal one (p = " + fixed(v.p_value, 3) +
           ", above " + fixed_g(kLevel) + ").";
}

// The argument is unused; it is there so that the function fits the words column of kReasons.
std::string unimodal_fit(const Verdict &) {
    return "The best two-component normal mixture is itself unimodal: there is no second mode to test.";
}

std::string no_test(const Verdict &) { return "No p-value was asked for (B = 0), so nothing is decided."; }

std::string incomplete(const Verdict &) {
    return "The bootstrap is not complete, so there is no p-value yet and nothing is decided.";
}

// The fragile conditions, in the order they are named: the first that holds
// is the reason.
bool has_few_observations(const Verdict &v) { return v.support < kFragileSupport; }
bool has_small_weight(const Verdict &v) { return v.weight < kFragileWeight; }
// Negated so that a NaN ratio, which a fit with one mode has, counts as a shoulder too.
bool is_shoulder(const Verdict &v) { return !(v.ratio <= kShoulderRatio); }
// All three parts must hold: an overrun end, a dip that is not deep, and no rejection by the dip
// test. A NaN dip p-value does not lift the doubt, since the comparison is negated. Shoulders are
// tested earlier, so as the named cause this covers ratios above 0.3 and up to 0.9.
bool runs_past_ends(const Verdict &v) {
    return (v.below_min > kEdgeExpected || v.above_max > kEdgeExpected) && v.ratio > kEdgeDipFloor &&
           !(v.dip_p_value <= kEdgeDipTest);
}

// Every reason: one row each. A fragile condition has its test in `holds`;
// a reason of the second mode (`of_mode`) is worded after "its second mode,
// at x, ", the others are sentences of their own.
struct ReasonRow {
    vhf_reason reason;
    const char *name;
    VerdictKind kind;
    // Null for the reasons that decide_reason picks from the kind alone; verdict_basis skips those
    // rows.
    bool (*holds)(const Verdict &);
    bool of_mode;
    std::string (*words)(const Verdict &);
};

// The order of the fragile rows is their precedence: with 6 observations and a ratio of 0.95 the
// cause is few_observations, not shoulder. Moving a row changes the reason reported.
const ReasonRow kReasons[] = {
    {VHF_REASON_STURDY, "sturdy", VerdictKind::two_modes, nullptr, true, sturdy},
    {VHF_REASON_FEW_OBSERVATIONS, "few_observations", VerdictKind::fragile, has_few_observations, true,
     few_observations},
    {VHF_REASON_SMALL_WEIGHT, "small_weight", VerdictKind::fragile, has_small_weight, true, small_weight},
    {VHF_REASON_SHOULDER, "shoulder", VerdictKind::fragile, is_shoulder, true, shoulder},
    {VHF_REASON_PAST_ENDS, "past_ends", VerdictKind::fragile, runs_past_ends, true, past_ends},
    {VHF_REASON_NOT_SIGNIFICANT, "not_significant", VerdictKind::no_evidence, nullptr, false, not_significant},
    {VHF_REASON_UNIMODAL_FIT, "unimodal_fit", VerdictKind::no_evidence, nullptr, false, unimodal_fit},
    {VHF_REASON_NO_TEST, "no_test", VerdictKind::no_p_value, nullptr, false, no_test},
    {VHF_REASON_INCOMPLETE, "incomplete", VerdictKind::no_p_value, nullptr, false, incomplete},
};

const ReasonRow *row_of(int reason) {
    for (const ReasonRow &r : kReasons)
        if (r.reason == reason) return &r;
    return nullptr;
}

}  // namespace

MinorSide minor_side(const std::vector<double> &sorted, const Fit &f) {
    MinorSide s;
    if (f.modes.antimodes.empty()) return s;
    const double cut = f.modes.antimodes[0];
    // The sample must be in ascending order for this search. A value equal to the antimode counts
    // as above: for 1, 2, 3, 5, 6 and an antimode of 3, below is 2 and above is 3, so the minor
    // side is the lower one with support 2.
    auto below = std::lower_bound(sorted.begin(), sorted.end(), cut) - sorted.begin();
    auto above = static_cast<long long>(sorted.size()) - below;
    s.below = below <= above;
    s.support = static_cast<int>(std::min<long long>(below, above));
    return s;
}

VerdictKind decide(int n_modes, bool fragile, double p_or_q) {
    if (n_modes < 2) return VerdictKind::no_evidence;  // p = 1, whatever the replicates
    // This has to come before the comparison with kLevel: NaN > kLevel is false, so a missing
    // p-value would pass as significant. A p-value equal to kLevel is significant.
    if (std::isnan(p_or_q)) return VerdictKind::no_p_value;
    if (p_or_q > kLevel) return VerdictKind::no_evidence;
    return fragile ? VerdictKind::fragile : VerdictKind::two_modes;
}

vhf_reason decide_reason(int n_modes, vhf_reason cause, double p_or_q, bool incomplete) {
    // The cause doubles as the fragile flag, so the fragile case never returns VHF_REASON_NONE.
    switch (decide(n_modes, cause != VHF_REASON_NONE, p_or_q)) {
    case VerdictKind::no_evidence: return n_modes < 2 ? VHF_REASON_UNIMODAL_FIT : VHF_REASON_NOT_SIGNIFICANT;
    case VerdictKind::no_p_value: return incomplete ? VHF_REASON_INCOMPLETE : VHF_REASON_NO_TEST;
    case VerdictKind::fragile: return cause;
    case VerdictKind::two_modes: return VHF_REASON_STURDY;
    }
    return VHF_REASON_NONE;
}

Verdict verdict_basis(const DataFits &fits) {
    const Fit &u = fits.unrestricted;
    Verdict v;
    v.p_value = std::numeric_limits<double>::quiet_NaN();
    v.n_modes = static_cast<int>(u.modes.modes.size());
    v.support = fits.minor_support;
    v.weight = std::min(u.m.p, 1 - u.m.p);
    v.minor_mode = std::numeric_limits<double>::quiet_NaN();
    v.ratio = std::numeric_limits<double>::quiet_NaN();
    // The antimode is read only with two modes or more; otherwise minor_mode and ratio stay NaN.
    if (v.n_modes >= 2) {
        v.minor_mode = fits.minor_below ? u.modes.modes.front() : u.modes.modes.back();
        // Dividing by the lower of the two outer modes measures the dip from the weaker peak:
        // densities 0.30 and 0.10 with 0.08 between them give 0.8.
        v.ratio = u.m.density(u.modes.antimodes[0]) /
                  std::min(u.m.density(u.modes.modes.front()), u.m.density(u.modes.modes.back()));
    }
    // The fitted distribution function at the sample's ends.
    v.min = fits.min;
    v.max = fits.max;
    v.below_min = fits.n * u.m.cdf(fits.min);
    v.above_max = fits.n * u.m.sf(fits.max);
    v.dip_p_value = fits.dip_p_value;
    // A fit with one mode can come out fragile here, its ratio being NaN. That does no harm to the
    // verdict, as decide looks at n_modes first.
    for (const ReasonRow &r : kReasons)
        if (r.holds && r.holds(v)) {
            v.fragile = true;
            v.fragile_cause = r.reason;
            break;
        }
    return v;
}

Verdict decide_verdict(const DataFits &fits, double p_value, bool incomplete) {
    Verdict v = verdict_basis(fits);
    v.p_value = p_value;
    v.kind = decide(v.n_modes, v.fragile, p_value);
    v.reason = decide_reason(v.n_modes, v.fragile_cause, p_value, incomplete);
    return v;
}

std::string reason_clause(const Verdict &v) {
    const ReasonRow *r = row_of(v.reason);
    return r ? r->words(v) : std::string();
}

PastEnd past_end(const Verdict &v) {
    // A tie goes to the lower end.
    const bool low = v.below_min >= v.above_max;
    PastEnd e;
    e.expected = low ? v.below_min : v.above_max;
    e.words = fixed(e.expected, 1) + " observations " +
              (low ? "below the smallest value, " : "above the largest value, ") + fixed_g(low ? v.min : v.max) +
              ", where there are none";
    return e;
}

std::string reason_sentence(const Verdict &v) {
    const ReasonRow *r = row_of(v.reason);
    if (!r) return {};
    // These texts are whole sentences already; the others need the opening built below.
    if (!r->of_mode) return r->words(v);
    return (r->kind == VerdictKind::fragile ? "Fragile: the second mode, at " : "The second mode, at ") +
           fixed_g(v.minor_mode) + ", " + r->words(v);
}

const char *verdict_name(VerdictKind k) {
    switch (k) {
    case VerdictKind::no_p_value: return "no p-value";
    case VerdictKind::no_evidence: return "no evidence";
    case VerdictKind::fragile: return "fragile";
    case VerdictKind::two_modes: return "two modes";
    }
    return "no p-value";
}

const char *reason_name(int reason) {
    // VHF_REASON_NONE has no row in kReasons, so it is named here, apart from codes that are
    // unknown.
    if (reason == VHF_REASON_NONE) return "none";
    const ReasonRow *r = row_of(reason);
    return r ? r->name : "unknown";
}

const char *reason_verdict(int reason) {
    const ReasonRow *r = row_of(reason);
    return r ? verdict_name(r->kind) : "";
}

}  // namespace vhf
