// A host's view of the module: load it at run time by path, resolve the nine
// names, and call through the pointers, checking the calling convention (only
// outputs written, inputs never, nothing read past n, aliasing allowed,
// repeatable bits). The module's path is the first argument.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "exports.hpp"
#include "test_main.hpp"

namespace {

using vh::Bounds3;
using vh::kNames;
using vh::Loglik6;
using vh::Loglik7;
using vh::Penalty5;
using vh::Pol4;
using vh::Unary2;

std::string g_module;



std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

class Host : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = dlopen(g_module.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle_ != nullptr) dlclose(handle_);
    }
    template <typename F>
    F get(const char *name) {
        void *sym = dlsym(handle_, name);
        EXPECT_NE(sym, nullptr) << name;
        return reinterpret_cast<F>(sym);
    }
    void *handle_ = nullptr;
};

TEST_F(Host, ResolvesAllNineNamesAndNothingMangled) {
    for (const char *name : kNames) {
        EXPECT_NE(dlsym(handle_, name), nullptr) << name;
    }
    // internal helpers stay hidden
    for (const char *name : {"normal_density", "logistic_weight", "mixture_loglik", "two_mode_bounds",
                             "_ZN8varnholt15two_mode_boundsEd"}) {
        EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
    }
}

// A sample placed so that its last element ends a page and the next page is
// inaccessible: reading x[n] would crash the test.
class GuardedSample {
public:
    explicit GuardedSample(const std::vector<double> &values) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = values.size() * sizeof(double);
        span_ = ((bytes + page_ - 1) / page_ + 1) * page_;
        base_ = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        guard_ = static_cast<char *>(base_) + span_ - page_;
        mprotect(guard_, page_, PROT_NONE);
        data_ = reinterpret_cast<double *>(guard_) - values.size();
        std::memcpy(data_, values.data(), bytes);
        mprotect(base_, span_ - page_, PROT_READ);  // the module may not write it either
    }
    ~GuardedSample() { munmap(base_, span_); }
    const double *data() const { return data_; }

private:
    std::size_t page_ = 0, span_ = 0;
    void *base_ = nullptr;
    char *guard_ = nullptr;
    double *data_ = nullptr;
};

TEST_F(Host, ReadsNothingPastTheSampleAndWritesNoInput) {
    const std::vector<double> values = {1.8, 4.5, 2.0, 3.6, 4.1, 1.95, 4.47};
    const GuardedSample x(values);
    const int n = static_cast<int>(values.size());
    static const double theta[5] = {0.3, 2.0, 4.4, -0.5, -0.2};  // in read-only storage
    double out[4];
    for (const char *name : {"likelihood_unres_equal_sigmas", "likelihood_res1_equal_sigmas",
                             "likelihood_res2_equal_sigmas"}) {
        get<Loglik6>(name)(theta, x.data(), &out[0], &n, &out[1], &out[2]);
        EXPECT_TRUE(std::isfinite(out[0])) << name;
    }
    get<Loglik7>("likelihood_unres_diff_sigmas")(theta, x.data(), &out[0], &n, &out[1], &out[2], &out[3]);
    EXPECT_TRUE(std::isfinite(out[0]));
    const double sigma = 1.1, a_n = 0.5;
    get<Penalty5>("penalty_func")(x.data(), &sigma, &n, &out[0], &a_n);
    EXPECT_TRUE(std::isfinite(out[0]));
    EXPECT_EQ(std::memcmp(x.data(), values.data(), values.size() * sizeof(double)), 0);
}

// loglik written over theta[0], p over theta[1] and so on: the same results
// as separate storage, since every input is read before any output is written.
TEST_F(Host, OutputsMayAliasInputs) {
    const double x[] = {0.5, 1.5, 2.5, 3.9, -0.4};
    const int n = 5;
    const double theta[5] = {0.4, 0.2, 3.1, 0.1, -0.3};
    for (const char *name : {"likelihood_unres_equal_sigmas", "likelihood_res1_equal_sigmas",
                             "likelihood_res2_equal_sigmas"}) {
        double sep[3];
        get<Loglik6>(name)(theta, x, &sep[0], &n, &sep[1], &sep[2]);
        double t[4] = {theta[0], theta[1], theta[2], theta[3]};
        get<Loglik6>(name)(t, x, &t[0], &n, &t[1], &t[3]);
        EXPECT_EQ(bits(t[0]), bits(sep[0])) << name;
        EXPECT_EQ(bits(t[1]), bits(sep[1])) << name;
        EXPECT_EQ(bits(t[3]), bits(sep[2])) << name;
    }
    double sep[4];
    get<Loglik7>("likelihood_unres_diff_sigmas")(theta, x, &sep[0], &n, &sep[1], &sep[2], &sep[3]);
    double t[5] = {theta[0], theta[1], theta[2], theta[3], theta[4]};
    get<Loglik7>("likelihood_unres_diff_sigmas")(t, x, &t[4], &n, &t[3], &t[0], &t[1]);
    EXPECT_EQ(bits(t[4]), bits(sep[0]));
    EXPECT_EQ(bits(t[3]), bits(sep[1]));
    EXPECT_EQ(bits(t[0]), bits(sep[2]));
    EXPECT_EQ(bits(t[1]), bits(sep[3]));
    // the bounds written over d; the penalty over sigma; palpha in place
    double d = 2.0, lo, hi;
    get<Bounds3>("p_grenzen_equal_sigmas")(&d, &lo, &hi);
    get<Bounds3>("p_grenzen_equal_sigmas")(&d, &d, &hi);
    EXPECT_EQ(bits(d), bits(lo));
    double s = 1.3, a_n = 0.7, pen;
    get<Penalty5>("penalty_func")(x, &s, &n, &pen, &a_n);
    get<Penalty5>("penalty_func")(x, &s, &n, &s, &a_n);
    EXPECT_EQ(bits(s), bits(pen));
    double xs[3] = {0.7, 2.3, 1.6}, r;
    get<Pol4>("pol_func")(&xs[0], &xs[1], &xs[2], &r);
    get<Pol4>("pol_func")(&xs[0], &xs[1], &xs[2], &xs[0]);
    EXPECT_EQ(bits(xs[0]), bits(r));
    double ratio = 1.7, m;
    get<Unary2>("calc_mu0_func")(&ratio, &m);
    get<Unary2>("calc_mu0_func")(&ratio, &ratio);
    EXPECT_EQ(bits(ratio), bits(m));
}

// The same call twice gives the same bits whatever ran in between.
TEST_F(Host, RepeatableBits) {
    const double x[] = {0.5, 1.5, 2.5, 3.9, -0.4, 7.0};
    const int n = 6;
    const double theta[5] = {-0.8, 0.9, 4.2, 0.3, -0.6};
    auto all = [&] {
        std::vector<std::uint64_t> r;
        double o[4];
        for (const char *name : {"likelihood_unres_equal_sigmas", "likelihood_res1_equal_sigmas",
                                 "likelihood_res2_equal_sigmas"}) {
            get<Loglik6>(name)(theta, x, &o[0], &n, &o[1], &o[2]);
            for (int k = 0; k < 3; ++k) r.push_back(bits(o[k]));
        }
        get<Loglik7>("likelihood_unres_diff_sigmas")(theta, x, &o[0], &n, &o[1], &o[2], &o[3]);
        for (double v : o) r.push_back(bits(v));
        const double d = 1.7, s = 0.8, a_n = 2.0, a = 0.3, b = 2.0, ratio = 0.6;
        get<Bounds3>("p_grenzen_equal_sigmas")(&d, &o[0], &o[1]);
        get<Penalty5>("penalty_func")(x, &s, &n, &o[2], &a_n);
        get<Unary2>("palpha")(&a, &o[3]);
        for (double v : o) r.push_back(bits(v));
        get<Pol4>("pol_func")(&a, &b, &ratio, &o[0]);
        get<Unary2>("calc_mu0_func")(&ratio, &o[1]);
        r.push_back(bits(o[0]));
        r.push_back(bits(o[1]));
        return r;
    };
    const auto first = all();
    const double junk_theta[4] = {800.0, -1e300, std::nan(""), -800.0};
    double o[3];
    get<Loglik6>("likelihood_res2_equal_sigmas")(junk_theta, x, &o[0], &n, &o[1], &o[2]);
    EXPECT_EQ(all(), first);
}

}  // namespace

VARNHOLT_TEST_MAIN("PATH_TO_MODULE", g_module)
