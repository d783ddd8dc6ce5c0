// The engine's handles as the tool uses them: an analysis and a screen, each
// owned by one object, every failed call turned into an exception carrying
// the engine's message; and what the tool asks the engine once at start (its
// version, its limits, its names).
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
    double dip = 0, dip_p_value = 1;  // Hartigan's dip and its p-value (vhf_get_dip)
};

// One engine handle H, destroyed with its owner; check() throws EngineError
// with the handle's message unless a status is VHF_OK.
template <typename H, void (*Destroy)(H *), const char *(*Message)(const H *)>
class Owned {
public:
    Owned() = default;
    ~Owned() { Destroy(h_); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;

    H *handle() const { return h_; }
    void check(vhf_status s) const {
        if (s != VHF_OK) throw EngineError(s, Message(h_));
    }

protected:
    H *h_ = nullptr;
};

class Analysis : public Owned<vhf_analysis, vhf_destroy, vhf_message> {
public:
    Analysis() {
        if (vhf_create(&h_) != VHF_OK) throw EngineError(VHF_ERR_MEMORY, "out of memory");
    }
    Result result();
    std::string json(int indent);
};

class Screen : public Owned<vhf_screen, vhf_screen_destroy, vhf_screen_message> {
public:
    // A screen with the options (not the sample) of an analysis handle.
    explicit Screen(const vhf_analysis *options) {
        if (vhf_screen_create(options, &h_) != VHF_OK) throw EngineError(VHF_ERR_MEMORY, "out of memory");
    }
};

// Throws unless the engine loaded is of the major version this tool was
// built for and at least its minor: the message names both versions.
void check_engine_version();

// A published limit or default of the engine (vhf_get_limit).
long long engine_limit(int which);

// The models the engine takes ("equal", "unequal"), and "equal or unequal".
std::vector<std::string> engine_models();
std::string engine_models_text();

// The density of a fitted mixture at x.
double density(const vhf_fit_info &f, double x);

}  // namespace vfit
