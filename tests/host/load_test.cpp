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

#include "export_checks.hpp"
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



using vh::Exports;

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
    // The nine resolved by name, in the order of kNames.
    Exports resolve() {
        return Exports{get<Unary2>(kNames[0]),  get<Loglik6>(kNames[1]), get<Loglik6>(kNames[2]),
                       get<Loglik7>(kNames[3]), get<Loglik6>(kNames[4]), get<Bounds3>(kNames[5]),
                       get<Unary2>(kNames[6]),  get<Penalty5>(kNames[7]), get<Pol4>(kNames[8])};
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
    vh::check_reads_nothing_past_the_sample(resolve(), x.data(), values);
}

// loglik written over theta[0], p over theta[1] and so on.
TEST_F(Host, OutputsMayAliasInputs) {
    vh::check_outputs_may_alias_inputs(resolve());
}

// The same call twice gives the same bits whatever ran in between.
TEST_F(Host, RepeatableBits) {
    vh::check_repeatable_bits(resolve());
}

}  // namespace

VARNHOLT_TEST_MAIN("PATH_TO_MODULE", g_module)
