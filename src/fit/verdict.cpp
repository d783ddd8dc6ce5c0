#include "verdict.hpp"

#include <cmath>

namespace vhf {

Verdict verdict(int n_modes, double p_or_q) {
    // LR = 0: the best mixture has one mode itself.
    if (n_modes < 2) return Verdict::one_mode;
    if (std::isnan(p_or_q)) return Verdict::not_tested;
    return p_or_q <= kVerdictLevel ? Verdict::two_modes : Verdict::no_evidence;
}

const char *verdict_name(Verdict v) {
    switch (v) {
    case Verdict::one_mode: return "one mode";
    case Verdict::two_modes: return "two modes";
    case Verdict::no_evidence: return "no evidence";
    case Verdict::not_tested: return "not tested";
    }
    return "";
}

}  // namespace vhf
