/*
 * Gathers the engine's results through C getters into C++ values. Each handle getter passes
 * through check(), so the first failure throws and no partly filled Result is returned. The free
 * functions need no handle and report failure as a plain std::runtime_error, not EngineError.
 */
#include "analysis.hpp"

namespace vfit {

Result Analysis::result() {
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
    // The pointer may be null here, which a std::string cannot be assigned from, so null becomes
    // "".
    r.gof_warning = c ? c : "";
    check(vhf_get_verdict(h_, &c));
    r.verdict = c;
    check(vhf_get_dip(h_, &r.dip, &r.dip_p_value));
    return r;
}

std::string Analysis::json(int indent) {
    const char *j = nullptr;
    check(vhf_get_json(h_, indent, &j));
    return j;
}

void check_engine_version() {
    int major = 0, minor = 0, patch = 0;
    vhf_version_numbers(&major, &minor, &patch);
    // Built for 2.3, this accepts 2.3 and 2.5 but refuses 2.2 and 3.0; patch only appears in the
    // message.
    if (major != VHF_VERSION_MAJOR || minor < VHF_VERSION_MINOR)
        throw std::runtime_error("the engine library is version " + std::to_string(major) + "." +
                                 std::to_string(minor) + "." + std::to_string(patch) +
                                 "; this varnholt-fit " VHF_VERSION_STRING " needs " +
                                 std::to_string(VHF_VERSION_MAJOR) + "." + std::to_string(VHF_VERSION_MINOR) +
                                 " or a later " + std::to_string(VHF_VERSION_MAJOR) + ".x");
}

long long engine_limit(int which) {
    long long v = 0;
    if (vhf_get_limit(which, &v) != VHF_OK)
        throw std::runtime_error("the engine publishes no limit " + std::to_string(which));
    return v;
}

std::vector<std::string> engine_models() {
    std::vector<std::string> m;
    // The first null name ends the list, so indices must be contiguous from 0.
    for (int i = 0; vhf_model_name(i) != nullptr; ++i) m.push_back(vhf_model_name(i));
    return m;
}

std::string engine_models_text() {
    const std::vector<std::string> m = engine_models();
    std::string s;
    // Testing i == 0 first keeps " or " off a lone name; three names give "a, b or c".
    for (size_t i = 0; i < m.size(); ++i) s += (i == 0 ? "" : i + 1 == m.size() ? " or " : ", ") + m[i];
    return s;
}

}  // namespace vfit
