// A Windows host's view of varnholt.dll: load it with LoadLibrary, resolve the
// nine exports by name and by ordinal, and call them through the pointers,
// checking the calling convention (only outputs written, nothing read past n,
// aliasing allowed, repeatable bits, the caller's floating-point state kept).
// The argument is the DLL's file name, looked up beside this program.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../host/export_checks.hpp"
#include "test_main.hpp"

namespace {

using vh::Bounds3;
using vh::kCount;
using vh::kNames;
using vh::Loglik6;
using vh::Loglik7;
using vh::Penalty5;
using vh::Pol4;
using vh::Unary2;

std::wstring g_module;  // full path of the DLL

using vh::all_outputs;
using vh::bits;
using vh::Exports;

template <typename F>
F as(FARPROC p) {
    return reinterpret_cast<F>(reinterpret_cast<void *>(p));
}

Exports resolve(HMODULE h, bool by_ordinal) {
    FARPROC p[kCount];
    for (int k = 0; k < kCount; ++k) {
        p[k] = by_ordinal ? GetProcAddress(h, MAKEINTRESOURCEA(k + 1)) : GetProcAddress(h, kNames[k]);
    }
    return Exports{as<Unary2>(p[0]),  as<Loglik6>(p[1]), as<Loglik6>(p[2]),
                   as<Loglik7>(p[3]), as<Loglik6>(p[4]), as<Bounds3>(p[5]),
                   as<Unary2>(p[6]),  as<Penalty5>(p[7]), as<Pol4>(p[8])};
}

class Host : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = LoadLibraryExW(g_module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(handle_, nullptr) << "LoadLibrary failed, error " << GetLastError();
        by_name_ = resolve(handle_, false);
    }
    void TearDown() override {
        if (handle_ != nullptr) EXPECT_NE(FreeLibrary(handle_), 0);
    }
    HMODULE handle_ = nullptr;
    Exports by_name_{};
};

TEST_F(Host, NamesAndOrdinalsOneToNineAlphabetical) {
    for (int k = 0; k < kCount; ++k) {
        const FARPROC named = GetProcAddress(handle_, kNames[k]);
        EXPECT_NE(named, nullptr) << kNames[k];
        EXPECT_EQ(GetProcAddress(handle_, MAKEINTRESOURCEA(k + 1)), named)
            << "ordinal " << k + 1 << " is not " << kNames[k];
    }
    EXPECT_EQ(GetProcAddress(handle_, MAKEINTRESOURCEA(kCount + 1)), nullptr);
    // no decorated, mangled or internal names
    for (const char *name : {"_palpha", "palpha@8", "normal_density", "logistic_weight",
                             "mixture_loglik", "two_mode_bounds", "_ZN8varnholt15two_mode_boundsEd",
                             "DllMain"}) {
        EXPECT_EQ(GetProcAddress(handle_, name), nullptr) << name;
    }
}

// Every export called through its ordinal, on inputs whose results are exact
// in binary64 with any correct exp, log and pow (exp(0) = 1, log(1) = 0, a
// power of 0 or 1), and one result that goes through log: the standard
// normal's log-density at 0, -log(2 pi) / 2 = -0.91893853320467274178...
TEST_F(Host, EveryExportCalledByOrdinal) {
    const Exports f = resolve(handle_, true);
    const double log_phi0 = -0.91893853320467274178;
    const double x0[] = {0.0};
    const int one = 1;
    const double theta[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    const struct {
        const char *name;
        Loglik6 fn;
        double p;
    } equal[] = {{"unres", f.unres_equal, 0.5}, {"res1", f.res1, 0.25}, {"res2", f.res2, 0.75}};
    for (const auto &e : equal) {
        double ll = 7, p = 7, s = 7;
        e.fn(theta, x0, &ll, &one, &p, &s);
        EXPECT_NEAR(ll, log_phi0, 2e-16) << e.name;
        EXPECT_EQ(p, e.p) << e.name;
        EXPECT_EQ(s, 1.0) << e.name;
    }
    double ll = 7, p = 7, s1 = 7, s2 = 7;
    f.unres_diff(theta, x0, &ll, &one, &p, &s1, &s2);
    EXPECT_NEAR(ll, log_phi0, 2e-16);
    EXPECT_EQ(p, 0.5);
    EXPECT_EQ(s1, 1.0);
    EXPECT_EQ(s2, 1.0);

    double lo = 7, hi = 7, d = 0.5;
    f.p_grenzen(&d, &lo, &hi);
    EXPECT_EQ(lo, 0.5);
    EXPECT_EQ(hi, 0.5);
    double r = 7, x = 0.0, b = 2.0, a = 3.0;
    f.pol(&x, &b, &a, &r);  // a^2 b
    EXPECT_EQ(r, 18.0);
    x = -2.0, b = 0.0;
    f.pol(&x, &b, &a, &r);  // (a^2 - 1) x^3
    EXPECT_EQ(r, -64.0);
    double ratio = 1.0;
    f.calc_mu0_func(&ratio, &r);
    EXPECT_EQ(r, 2.0);
    double alpha = 0.25;
    f.palpha(&alpha, &r);
    EXPECT_EQ(r, 0.5);
    const double sample[] = {0.0, 2.0};
    const int two = 2;
    const double sigma = 1.0, a_n = 0.75;
    f.penalty(sample, &sigma, &two, &r, &a_n);  // at the sample variance: -a_n
    EXPECT_EQ(r, -0.75);
}

// A sample whose last element ends a committed page, followed by a page with
// no access: reading x[n] would fault. The sample itself is read-only.
class GuardedSample {
public:
    explicit GuardedSample(const std::vector<double> &values) {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        page_ = si.dwPageSize;
        const std::size_t bytes = values.size() * sizeof(double);
        span_ = ((bytes + page_ - 1) / page_ + 1) * page_;
        base_ = static_cast<char *>(VirtualAlloc(nullptr, span_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(base_ + span_ - page_, page_, PAGE_NOACCESS, &old);
        data_ = reinterpret_cast<double *>(base_ + span_ - page_) - values.size();
        std::memcpy(data_, values.data(), bytes);
        VirtualProtect(base_, span_ - page_, PAGE_READONLY, &old);
    }
    ~GuardedSample() { VirtualFree(base_, 0, MEM_RELEASE); }
    bool ok() const { return base_ != nullptr; }
    const double *data() const { return data_; }

private:
    std::size_t page_ = 0, span_ = 0;
    char *base_ = nullptr;
    double *data_ = nullptr;
};

TEST_F(Host, ReadsNothingPastTheSampleAndWritesNoInput) {
    const std::vector<double> values = {1.8, 4.5, 2.0, 3.6, 4.1, 1.95, 4.47};
    const GuardedSample x(values);
    ASSERT_TRUE(x.ok());
    vh::check_reads_nothing_past_the_sample(by_name_, x.data(), values);
}

// Outputs written over inputs give the results of separate storage.
TEST_F(Host, OutputsMayAliasInputs) {
    vh::check_outputs_may_alias_inputs(by_name_);
}

// The same calls give the same bits: by name or by ordinal, again after other
// calls, and after the DLL is unloaded and loaded again.
TEST_F(Host, RepeatableBits) {
    vh::check_repeatable_bits(by_name_);
    const auto first = all_outputs(by_name_);
    EXPECT_EQ(all_outputs(resolve(handle_, true)), first);

    ASSERT_NE(FreeLibrary(handle_), 0);
    handle_ = LoadLibraryExW(g_module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(handle_, nullptr);
    EXPECT_EQ(all_outputs(resolve(handle_, false)), first);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
std::uint16_t x87_control() {
    std::uint16_t cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}
void set_x87_control(std::uint16_t cw) { __asm__ __volatile__("fldcw %0" : : "m"(cw)); }
std::uint32_t mxcsr() {
    std::uint32_t v;
    __asm__ __volatile__("stmxcsr %0" : "=m"(v));
    return v;
}

// A host built with MSVC runs with the x87 unit at 53-bit precision, one
// started by mingw's start-up code at 64 bits. The results must not depend on
// which: no export (nor the exp, log and pow it calls) may compute on the x87
// unit. Neither control word is changed by a call.
TEST_F(Host, ResultsIndependentOfTheHostsX87Precision) {
    const std::uint16_t saved = x87_control();
    const std::uint32_t saved_mxcsr = mxcsr();
    set_x87_control(static_cast<std::uint16_t>((saved & ~0x0300) | 0x0300));  // 64-bit precision
    const auto extended = all_outputs(by_name_);
    EXPECT_EQ(x87_control(), (saved & ~0x0300) | 0x0300);
    set_x87_control(static_cast<std::uint16_t>((saved & ~0x0300) | 0x0200));  // 53-bit precision
    const auto dbl = all_outputs(by_name_);
    EXPECT_EQ(x87_control(), (saved & ~0x0300) | 0x0200);
    set_x87_control(saved);
    EXPECT_EQ(mxcsr(), saved_mxcsr);
    EXPECT_EQ(dbl, extended);
}
#endif

}  // namespace

// The DLL beside this program, by full path: never one found elsewhere on the
// search path.
int main(int argc, char **argv) {
    return varnholt_test::main_with_path(argc, argv, "DLL_FILE_NAME", [](const char *arg) {
        wchar_t self[MAX_PATH];
        const DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
        if (len == 0 || len >= MAX_PATH) {
            std::fprintf(stderr, "cannot find this program's own path\n");
            return false;
        }
        std::wstring dir(self, len);
        dir.resize(dir.find_last_of(L"\\/") + 1);
        const std::string name = arg;
        g_module = dir + std::wstring(name.begin(), name.end());
        return true;
    });
}
