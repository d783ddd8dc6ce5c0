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
// caller gave (an argument, typed where it is meant) is opened where it is.
std::string as_path(const std::string &p) {
    return p.find('/') == std::string::npos ? "./" + p : p;
}

// The directory of the file this engine was loaded from (the directory, not
// the target of a symbolic link), made absolute when the engine was loaded
// by a relative path, so that the module beside it is that directory's
// whatever the working directory is later.
std::string engine_dir() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&engine_dir), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string file = info.dli_fname;
    size_t slash = file.rfind('/');
    if (slash == std::string::npos) return {};
    std::string dir = slash == 0 ? "/" : file.substr(0, slash);
    if (dir[0] != '/') {
        char *real = realpath(dir.c_str(), nullptr);
        if (real == nullptr) return {};
        dir = real;
        std::free(real);
    }
    return dir;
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
    // (file, where it came from); the first that loads is taken, except that
    // a path given or set in the environment is the only one tried.
    std::vector<std::pair<std::string, std::string>> candidates;
    const char *env = std::getenv("VARNHOLT_LIB");
    if (!explicit_path.empty()) {
        candidates.emplace_back(as_path(explicit_path), "the given path");
    } else if (env != nullptr && *env != '\0') {
        // The environment holds for every directory a process runs in: a name
        // without a slash is the loader's to find, as dlopen finds it, never a
        // file of the working directory.
        const std::string name = env;
        candidates.emplace_back(name, name.find('/') == std::string::npos ? "VARNHOLT_LIB, on the loader's path"
                                                                          : "VARNHOLT_LIB");
    } else {
        std::string dir = engine_dir();
        if (!dir.empty()) {
            candidates.emplace_back(dir + "/libvarnholt.so.1", "next to the engine");
            candidates.emplace_back(dir + "/libvarnholt.so", "next to the engine");
        }
        // The SONAME, as the loader finds it: never another major version.
        candidates.emplace_back("libvarnholt.so.1", "the loader's path");
    }

    void *handle = nullptr;
    std::string path, why, origins;
    for (const auto &c : candidates) {
        handle = dlopen(c.first.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            path = c.first;
            break;
        }
        // Every place tried is named, each with the loader's reason.
        const char *e = dlerror();
        if (!why.empty()) why += "; ";
        why += e != nullptr ? e : c.first + ": unknown error";
        if (origins.find(c.second) == std::string::npos)
            origins += (origins.empty() ? "" : ", then ") + c.second;
    }
    if (handle == nullptr)
        throw std::runtime_error("cannot load the varnholt module (" +
                                 (candidates.size() > 1 ? "tried " + origins : origins) + "): " + why +
                                 "; give its path or set VARNHOLT_LIB");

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
