// Golden bit patterns from the independent reference (tests/reference): a
// build that fuses a multiply-add, replaces a division by a reciprocal or
// reorders a formula fails here.
#include <cstdint>
#include <cstring>
#include <string>

#include "bits.hpp"

namespace {

struct GoldenCase {
    const char *fn;
    double in[5];
    int n;
    std::uint64_t out[4];
};

#include "golden_table.inc"

// Calls the export named in the case; returns how many outputs it wrote.
int run(const GoldenCase &c, double out[4]) {
    const std::string fn = c.fn;
    const double *x = kGoldenSample;
    const int n = c.n;
    if (fn == "likelihood_unres_equal_sigmas") {
        likelihood_unres_equal_sigmas(c.in, x, &out[0], &n, &out[1], &out[2]);
        return 3;
    }
    if (fn == "likelihood_res1_equal_sigmas") {
        likelihood_res1_equal_sigmas(c.in, x, &out[0], &n, &out[1], &out[2]);
        return 3;
    }
    if (fn == "likelihood_res2_equal_sigmas") {
        likelihood_res2_equal_sigmas(c.in, x, &out[0], &n, &out[1], &out[2]);
        return 3;
    }
    if (fn == "likelihood_unres_diff_sigmas") {
        likelihood_unres_diff_sigmas(c.in, x, &out[0], &n, &out[1], &out[2], &out[3]);
        return 4;
    }
    if (fn == "p_grenzen_equal_sigmas") {
        p_grenzen_equal_sigmas(&c.in[0], &out[0], &out[1]);
        return 2;
    }
    if (fn == "pol_func") {
        pol_func(&c.in[0], &c.in[1], &c.in[2], &out[0]);
        return 1;
    }
    if (fn == "calc_mu0_func") {
        calc_mu0_func(&c.in[0], &out[0]);
        return 1;
    }
    if (fn == "palpha") {
        palpha(&c.in[0], &out[0]);
        return 1;
    }
    if (fn == "penalty_func") {
        penalty_func(x, &c.in[0], &n, &out[0], &c.in[1]);
        return 1;
    }
    ADD_FAILURE() << "unknown function in the golden table: " << fn;
    return 0;
}

TEST(Golden, EveryCaseHasTheReferenceBits) {
    for (const GoldenCase &c : kGolden) {
        double out[4] = {0, 0, 0, 0};
        const int written = run(c, out);
        // palpha uses no math function: its bits match on every platform
        const bool exact = std::string(c.fn) == "palpha";
        for (int k = 0; k < written; ++k) {
            double want;
            std::memcpy(&want, &c.out[k], sizeof want);
            if (exact || vt::kLibmUlps == 0) {
                EXPECT_EQ(vt::bits(out[k]), c.out[k])
                    << c.fn << " (n = " << c.n << ", input " << c.in[0] << "), output " << k
                    << ": " << out[k];
            } else {
                EXPECT_TRUE(vt::LibmBits(out[k], want))
                    << c.fn << " (n = " << c.n << ", input " << c.in[0] << "), output " << k;
            }
        }
    }
}

}  // namespace
