// The verdict of the test: what a p-value and the data's fits say about a
// second mode. One rule, used by the conclusion, the JSON, the plot's title
// and the screens' rows; a screen passes a sample's q-value as the p-value.
#pragma once

#include <string>
#include <vector>

#include "data_fits.hpp"
#include "mixture.hpp"
#include "varnholt_fit.h"

namespace vhf {

// The level at which a p-value (or a screen's q-value) calls the bimodal fit
// significant.
constexpr double kLevel = VHF_LEVEL;
// A significant second mode is called fragile when the observations on its
// side of the antimode are fewer than this, or its component's weight is
// below kFragileWeight: so few values may be outliers or the far end of a
// tail rather than a second group.
constexpr int kFragileSupport = 10;
constexpr double kFragileWeight = 0.01;
// It is fragile too when the fitted density at the antimode is above this
// share of its lower mode: a dip of under 10 % is a shoulder, which a long
// tail also gives (the two-sigma fit of a lognormal(0, 1) sample is bimodal
// with a dip of 2 to 6 %; of the bimodal mixtures of the study with power to
// speak of, under 1 in 100 rejections has a dip that shallow).
constexpr double kShoulderRatio = 0.9;
// And when the fit expects more than this many observations beyond the
// sample's minimum or maximum: the sample then ends where the fit does not
// (bounded or truncated data, which two normals fit as two bumps). Under a
// fit that describes the sample, n F(min) and n (1 - F(max)) are about
// exponential with mean 1, so either exceeds 5 about once in 75 samples;
// in the study's bimodal cells no significant fit did, while every
// significant fit of an exponential and most of a uniform's did. A deep dip
// (the density at the antimode below kEdgeDipFloor of the lower mode) is not
// put in doubt by the ends: bounded measurements with two clear groups, such
// as Old Faithful's eruptions (5.2 expected above 5.1, dip ratio 0.008) or
// the quakes' depths (75 below 40 km, 0.07), overrun them too. The uniform's
// fits dip to 0.4-0.7, the exponential's to 0.9 and more.
// Nor is it where Hartigan's dip test, which assumes no model, rejects
// unimodality beyond its table (p <= kEdgeDipTest): a unimodal sample gets
// there at most about once in 10,000 samples whatever its shape (the
// uniform is its least favourable), while clearly bimodal samples with
// skewed bumps, whose normal fits overrun the sample's ends with dips of
// 0.3-0.4, do (two gamma(4) bumps 8 apart, n = 300: every one of 100;
// studies/end_rule.py).
constexpr double kEdgeExpected = 5;
constexpr double kEdgeDipFloor = 0.3;
constexpr double kEdgeDipTest = VHF_DIP_P_FLOOR;

enum class VerdictKind {
    no_p_value,   // no bootstrap run, or not yet complete: nothing is decided
    no_evidence,  // the unrestricted fit is unimodal, or p > kLevel
    fragile,      // p <= kLevel, but the second mode rests on a handful of values,
                  // is a shoulder, or the fit overruns the sample's ends
    two_modes     // p <= kLevel, and the second mode is carried by many values
};

struct Verdict {
    VerdictKind kind = VerdictKind::no_p_value;
    vhf_reason reason = VHF_REASON_NONE;  // why (decide_verdict's; none from verdict_basis)
    double p_value = 0;  // as given (NaN: none)
    int n_modes = 1;     // of the unrestricted fit
    // The second mode would be called fragile if significant: one of the
    // conditions below fails (a property of the fit alone, not of p).
    bool fragile = false;
    // The first condition of kFragileCauses that holds (VHF_REASON_NONE when
    // none does).
    vhf_reason fragile_cause = VHF_REASON_NONE;
    int support = 0;     // observations on the minor mode's side of the antimode
    double weight = 0;   // the smaller component weight of the unrestricted fit
    double minor_mode = 0;  // the mode on the minor side (NaN with one mode)
    // The fitted density at the antimode over that at the lower of the two
    // modes (NaN with one mode): 1 - ratio is the depth of the dip.
    double ratio = 0;
    // Observations the unrestricted fit expects below the sample's minimum
    // and above its maximum: n F(min) and n (1 - F(max)).
    double below_min = 0, above_max = 0;
    double min = 0, max = 0;  // the sample's ends
    double dip_p_value = 1;   // Hartigan's dip test's p-value (data_fits.hpp)
};

// The one rule of the verdict, from the unrestricted fit's number of modes,
// whether its second mode is fragile, and the p-value of a single test or
// the q-value of a sample in a screen (NaN: none yet).
VerdictKind decide(int n_modes, bool fragile, double p_or_q);

// Why decide() says what it does: the reason of the verdict, from the same
// inputs with the fragile condition named (cause: VHF_REASON_NONE when the
// second mode is not fragile) and, for "no p-value", whether one was asked
// for and is still incomplete.
vhf_reason decide_reason(int n_modes, vhf_reason cause, double p_or_q, bool incomplete);

// What the verdict needs of a sample's fits (kind, reason and p_value left
// unset).
Verdict verdict_basis(const DataFits &fits);

// The verdict of a sample from its fits and a p-value (NaN when there is
// none yet; incomplete: one is asked for but its replicates are not all
// done): decide() and decide_reason() on verdict_basis().
Verdict decide_verdict(const DataFits &fits, double p_value, bool incomplete = false);

// A reason in words, one sentence. The fragile reasons' clause, after "its
// second mode, at x, ", is reason_clause() (the conclusion's words too).
// The end the unrestricted fit runs further past (the minimum where it
// expects at least as many below it as above the maximum): the count it
// expects there, and "E observations below the smallest value, x, where
// there are none" (above the largest alike).
struct PastEnd {
    double expected = 0;
    std::string words;
};
PastEnd past_end(const Verdict &v);

std::string reason_sentence(const Verdict &v);
std::string reason_clause(const Verdict &v);

// The name of a reason ("sturdy", "few_observations", ...), the verdict it
// belongs to ("" for none): the table's columns.
const char *reason_name(int reason);
const char *reason_verdict(int reason);

// "two modes", "fragile", "no evidence", "no p-value": the JSON's and the
// screens' name for a verdict.
const char *verdict_name(VerdictKind k);

// The smaller side of the unrestricted fit's antimode in the sorted sample:
// how many observations lie there, and whether it is the side below (the
// lower one on a tie). No observations with one mode.
struct MinorSide {
    int support = 0;
    bool below = true;
};
MinorSide minor_side(const std::vector<double> &sorted, const Fit &unrestricted);

}  // namespace vhf
