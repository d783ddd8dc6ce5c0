#include "module.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace vhf {
namespace {

// dlopen searches the library path for a name without a slash; a path the
// user gave is opened where it is.
std::string as_path(const std::string &p) {
    return p.find('/') == std::string::npos ? "./" + p : p;
}

std::string executable_dir() {
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t len = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (len <= 0) return {};
    std::string exe(buf.data(), static_cast<size_t>(len));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

template <typename F>
void resolve(void *handle, const std::string &path, const char *name, F &slot) {
    dlerror();
    void *sym = dlsym(handle, name);
    if (sym == nullptr)
        throw std::runtime_error("the library " + path + " does not export " + name +
                                 " (is it the varnholt module?)");
    slot = reinterpret_cast<F>(sym);
}

}  // namespace

Module load_module(const std::string &explicit_path) {
    std::vector<std::string> candidates;
    std::string origin;
    const char *env = std::getenv("VARNHOLT_LIB");
    if (!explicit_path.empty()) {
        candidates.push_back(as_path(explicit_path));
        origin = "--lib";
    } else if (env != nullptr && *env != '\0') {
        candidates.push_back(as_path(env));
        origin = "VARNHOLT_LIB";
    } else {
        std::string dir = executable_dir();
        if (dir.empty())
            throw std::runtime_error(
                "cannot find the varnholt module: the executable's directory is unknown; "
                "give --lib PATH or set VARNHOLT_LIB");
        candidates.push_back(dir + "/libvarnholt.so");
        candidates.push_back(dir + "/libvarnholt.so.1");
        origin = "next to the executable";
    }

    void *handle = nullptr;
    std::string path, why;
    for (const std::string &c : candidates) {
        handle = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            path = c;
            break;
        }
        const char *e = dlerror();
        if (why.empty()) why = e != nullptr ? e : "unknown error";
    }
    if (handle == nullptr)
        throw std::runtime_error("cannot load the varnholt module (" + origin + "): " + why +
                                 "; give --lib PATH or set VARNHOLT_LIB");

    Module m;
    m.path = path;
    try {
    resolve(handle, path, "likelihood_unres_equal_sigmas", m.unres_equal);
    resolve(handle, path, "likelihood_unres_diff_sigmas", m.unres_diff);
    resolve(handle, path, "likelihood_res1_equal_sigmas", m.res1_equal);
    resolve(handle, path, "likelihood_res2_equal_sigmas", m.res2_equal);
    resolve(handle, path, "p_grenzen_equal_sigmas", m.p_grenzen);
    resolve(handle, path, "pol_func", m.pol);
    resolve(handle, path, "calc_mu0_func", m.mu0);
    resolve(handle, path, "penalty_func", m.penalty);
    resolve(handle, path, "palpha", m.palpha);
    } catch (...) {
        dlclose(handle);
        throw;
    }
    // The handle stays open for the life of the process.
    return m;
}

}  // namespace vhf
