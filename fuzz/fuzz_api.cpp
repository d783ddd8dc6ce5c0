// Random sequences of calls on the engine's C interface: setters with any
// value, the stages in any order, results asked for at any time, on one or
// two handles. Small samples, few replicates and one or two threads keep a
// sequence quick.
//
// Input: a stream of operations, each an opcode byte and its arguments (raw
// little-endian ints and doubles, zero past the end); at most 64 operations.
//
// Properties: every call returns a status of the header (0 to 8); a failed
// call leaves a message, never NULL, and a successful one leaves ""; the
// texts (conclusion, warning, JSON) are NUL-terminated strings of the
// expected shape; a summary's p-value is NaN or within (0, 1], its counts
// within [0, B]; a fit's proportion within [0, 1] and its modes 1 or 2.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "varnholt_fit.h"

namespace {

void check_status(vhf_analysis *a, vhf_status s) {
    VF_CHECK(s >= VHF_OK && s <= VHF_ERR_INTERNAL);
    const char *m = vhf_message(a);
    VF_CHECK(m != nullptr);
    VF_CHECK((s == VHF_OK) == (m[0] == '\0'));
    VF_CHECK(std::strcmp(vhf_status_name(s), "unknown") != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vf::Reader in(data, size);
    vhf_analysis *h[2] = {nullptr, nullptr};
    VF_CHECK(vhf_create(&h[0]) == VHF_OK && vhf_create(&h[1]) == VHF_OK);
    for (vhf_analysis *a : h) VF_CHECK(vhf_set_threads(a, 1) == VHF_OK);
    std::size_t pos = 0;
    for (int op = 0; op < 64 && pos < size; ++op) {
        const std::uint8_t code = data[pos];
        vf::Reader args(data + pos + 1, size - pos - 1);
        // Each operation consumes its opcode and 12 bytes of arguments.
        pos += 13;
        vhf_analysis *a = h[code >> 7];
        vhf_status s = VHF_OK;
        switch (code % 24) {
        case 0: {  // a sample of up to 40 values: a base, a step pattern and the bytes
            const std::int32_t n = args.count();
            const double base = args.real();
            const int m = static_cast<int>(static_cast<std::uint32_t>(n) % 41);
            std::vector<double> x(static_cast<std::size_t>(m));
            for (int i = 0; i < m; ++i) {
                const std::uint8_t b = pos + static_cast<std::size_t>(i) < size ? data[pos + i] : 0;
                x[static_cast<std::size_t>(i)] = base + (b % 2 ? 3.0 : 0.0) + (b >> 1) / 64.0;
            }
            s = vhf_set_sample(a, m ? x.data() : nullptr, n < 0 ? n : m);
            break;
        }
        case 1: s = vhf_set_bootstrap(a, args.count() % 13); break;
        case 2: s = vhf_set_bootstrap(a, args.count()); break;
        case 3: s = vhf_set_gof_bootstrap(a, args.count() % 7); break;
        case 4: {
            const std::int32_t lo = args.count();
            const std::int32_t hi = args.count();
            s = vhf_set_seed(a, (static_cast<std::uint64_t>(static_cast<std::uint32_t>(hi)) << 32) |
                                    static_cast<std::uint32_t>(lo));
            break;
        }
        case 5: s = vhf_set_threads(a, args.count() % 3 == 0 ? 1 : args.count() % 3); break;
        case 6: {  // out of range as given; within it, one or two threads (the machine is shared)
            std::int32_t t = args.count();
            if (t >= 0 && t <= 4096) t = 1 + t % 2;
            s = vhf_set_threads(a, t);
            break;
        }
        case 7: s = vhf_set_penalty(a, args.real()); break;
        case 8: s = vhf_set_model(a, args.count() % 3 == 0 ? "unequal" : args.count() % 2 ? "equal" : "x"); break;
        case 9: s = vhf_set_p_value_method(a, args.count() % 2 ? "asymptotic" : "bootstrap"); break;
        case 10: {
            char label[9] = {};
            for (int i = 0; i < 8; ++i)
                label[i] = static_cast<char>(pos + i < size ? data[pos + i] : 0);
            s = vhf_set_label(a, label);
            break;
        }
        case 11: s = vhf_set_module(a, args.count() % 5 == 0 ? "/nonexistent/libvarnholt.so" : nullptr); break;
        case 12:
        case 13: s = vhf_fit(a); break;
        case 14: {
            const std::int32_t b = args.count(), e = args.count();
            s = vhf_run_replicates(a, b % 16, e % 16);
            break;
        }
        case 15: s = vhf_run_replicates(a, args.count(), args.count()); break;
        case 16: {
            const std::int32_t b = args.count() % 16, e = args.count() % 16;
            const double v = args.real();
            std::vector<double> lr(e > b && b >= 0 ? static_cast<std::size_t>(e - b) : 0, v);
            s = vhf_put_replicates(a, b, e, lr.empty() ? nullptr : lr.data());
            break;
        }
        case 17: {
            const std::int32_t b = args.count() % 16, e = args.count() % 16;
            std::vector<double> out(e > b && b >= 0 ? static_cast<std::size_t>(e - b) : 0);
            s = vhf_get_replicates(a, b, e, out.empty() ? nullptr : out.data());
            break;
        }
        case 18: s = args.count() % 4 == 0 ? vhf_run_gof_all(a) : vhf_run_gof(a, args.count() % 8, args.count() % 8); break;
        case 19: {
            vhf_summary sum;
            s = vhf_get_summary(a, &sum);
            if (s == VHF_OK) {
                VF_CHECK(std::isnan(sum.p_value) || (sum.p_value > 0 && sum.p_value <= 1));
                VF_CHECK(sum.replicates_done >= 0 && sum.replicates_done <= sum.bootstrap);
                VF_CHECK(sum.exceedances >= 0 && sum.exceedances <= sum.bootstrap);
                VF_CHECK(sum.lr >= 0 && sum.n >= 5);
            }
            break;
        }
        case 20: {
            vhf_fit_info f;
            s = vhf_get_fit(a, args.count(), &f);
            if (s == VHF_OK) {
                VF_CHECK(f.p >= 0 && f.p <= 1);
                VF_CHECK(f.n_modes == 1 || f.n_modes == 2);
                VF_CHECK(f.n_antimodes == f.n_modes - 1);
            }
            break;
        }
        case 21: {
            vhf_gof g;
            s = vhf_get_gof(a, &g);
            if (s == VHF_OK) VF_CHECK(std::isnan(g.p_value) || (g.p_value > 0 && g.p_value <= 1));
            const char *w = nullptr;
            check_status(a, s);
            s = vhf_get_gof_warning(a, &w);
            if (s == VHF_OK) VF_CHECK(w != nullptr && (*w == '\0' || std::strlen(w) > 20));
            break;
        }
        case 22: {
            const char *c = nullptr;
            s = vhf_get_conclusion(a, &c);
            if (s == VHF_OK) VF_CHECK(c != nullptr && std::strlen(c) > 20 && c[std::strlen(c) - 1] == '.');
            break;
        }
        case 23: {
            const std::int32_t indent = args.count();
            const char *j = nullptr;
            s = vhf_get_json(a, indent % 3 == 0 ? indent : indent % 70, &j);
            if (s == VHF_OK) {
                const std::size_t n = std::strlen(j);
                VF_CHECK(n > 100 && j[0] == '{' && j[n - 1] == '}');
            }
            break;
        }
        }
        check_status(a, s);
    }
    vhf_cancel(h[1]);
    vhf_destroy(h[0]);
    vhf_destroy(h[1]);
    return 0;
}
