// The engine as the tool uses it: one analysis handle, every failed call
// turned into an exception carrying the engine's message.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "varnholt_fit.h"

namespace vfit {

struct EngineError : std::runtime_error {
    vhf_status status;
    EngineError(vhf_status s, const std::string &what) : std::runtime_error(what), status(s) {}
};

// The results a report, the JSON and the plot are made from.
struct Result {
    vhf_summary summary;
    vhf_fit_info unrestricted, unimodal, two_sigma;
    vhf_gof gof;
    vhf_p_value_info p;  // how the test's p-value was obtained
    std::string conclusion;
    std::string gof_warning;  // "" when the fit is not poor
    std::string verdict;      // the engine's: "two modes", "fragile", "no evidence", "no p-value"
};

class Analysis {
public:
    Analysis() {
        if (vhf_create(&h_) != VHF_OK) throw EngineError(VHF_ERR_MEMORY, "out of memory");
    }
    ~Analysis() { vhf_destroy(h_); }
    Analysis(const Analysis &) = delete;
    Analysis &operator=(const Analysis &) = delete;

    vhf_analysis *handle() const { return h_; }
    // Throws EngineError with the engine's message unless s is VHF_OK.
    void check(vhf_status s) const {
        if (s != VHF_OK) throw EngineError(s, vhf_message(h_));
    }
    Result result() {
        Result r;
        check(vhf_get_summary(h_, &r.summary));
        check(vhf_get_fit(h_, VHF_FIT_UNRESTRICTED, &r.unrestricted));
        check(vhf_get_fit(h_, VHF_FIT_UNIMODAL, &r.unimodal));
        check(vhf_get_fit(h_, VHF_FIT_TWO_SIGMA, &r.two_sigma));
        check(vhf_get_gof(h_, &r.gof));
        check(vhf_get_p_value_info(h_, &r.p));
        const char *c = nullptr;
        check(vhf_get_conclusion(h_, &c));
        r.conclusion = c;
        check(vhf_get_gof_warning(h_, &c));
        r.gof_warning = c ? c : "";
        check(vhf_get_verdict(h_, &c));
        r.verdict = c;
        return r;
    }
    std::string json(int indent) {
        const char *j = nullptr;
        check(vhf_get_json(h_, indent, &j));
        return j;
    }

private:
    vhf_analysis *h_ = nullptr;
};

// The density of a fitted mixture at x.
double density(const vhf_fit_info &f, double x);

}  // namespace vfit
