"""Builds the module (libvarnholt.so.1) and the analysis engine
(libvarnholt-fit.so.1) with CMake as part of the package build, and puts them
in the package, where varnholt looks first ("next to the package").

The engine's one library beyond libc, libm and the C++ runtime, NLopt, is
bundled too, as repaired Linux wheels do: copied in under a name of its own
(libnlopt-<hash>.so.0, so that no other NLopt a process has loaded is taken
for it), with the engine's run path set to $ORIGIN (patchelf). The wheel then
runs where the system has no NLopt, and is tagged for its platform
(py3-none-linux_x86_64: ctypes, no Python ABI).

The C++ sources are the repository's when building from a checkout
(bindings/python/../..), else the copy an sdist carries in _native/.

Environment: CMAKE_BUILD_PARALLEL_LEVEL (build jobs), VARNHOLT_CMAKE_ARGS
(further options for the configure step, split on spaces).
"""
import hashlib
import os
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # only building wheels needs it
    bdist_wheel = None

HERE = os.path.dirname(os.path.abspath(__file__))
# What of the repository the CMake build of the module and the engine reads.
NATIVE_PARTS = ("CMakeLists.txt", "cmake", "include", "src")
MODULE = "libvarnholt.so.1"
ENGINE = "libvarnholt-fit.so.1"


def native_root():
    sdist_copy = os.path.join(HERE, "_native")
    if os.path.isfile(os.path.join(sdist_copy, "CMakeLists.txt")):
        return sdist_copy
    checkout = os.path.normpath(os.path.join(HERE, "..", ".."))
    if all(os.path.exists(os.path.join(checkout, p)) for p in ("CMakeLists.txt", "src/fit", "include/varnholt_fit.h")):
        return checkout
    raise SystemExit("varnholt: the C++ sources were not found: neither _native/ (an sdist) nor "
                     f"{checkout} (a checkout of the repository) holds them")


def tool(name, debian):
    path = shutil.which(name)
    if path is None:
        raise SystemExit(f"varnholt: building the package needs {name} (Debian: {debian})")
    return path


def run(cmd, **kw):
    print("varnholt:", " ".join(cmd), flush=True)
    subprocess.run(cmd, check=True, **kw)


def run_out(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


class build_with_engine(build_py):
    """build_py, then the module and the engine built by CMake into the
    package's build directory, with NLopt bundled."""

    def run(self):
        super().run()
        if not sys.platform.startswith("linux"):
            raise SystemExit("varnholt: the package builds its module and engine on Linux only "
                             f"(this is {sys.platform}); see docs/windows-macos.md")
        built = self.build_native()
        self.bundle(built, os.path.join(self.build_lib, "varnholt"))

    def build_native(self):
        cmake = tool("cmake", "cmake")
        source = native_root()
        build = os.path.join(HERE, "build", f"cmake-{sysconfig.get_platform()}")
        args = [cmake, "-S", source, "-B", build,
                "-DCMAKE_BUILD_TYPE=RelWithDebInfo",  # as the command line's default build
                "-DVARNHOLT_BUILD_TESTS=OFF", "-DVARNHOLT_BUILD_TOOLS=OFF",
                "-DVARNHOLT_BUILD_BENCHMARKS=OFF", "-DVARNHOLT_REQUIRE_ENGINE=ON"]
        if shutil.which("ninja") and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            args += ["-G", "Ninja"]
        args += os.environ.get("VARNHOLT_CMAKE_ARGS", "").split()
        run(args)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        run([cmake, "--build", build, "--target", "varnholt", "varnholt_fit", "--parallel", jobs])
        return os.path.join(build, "src")

    def bundle(self, built, package):
        patchelf = tool("patchelf", "patchelf")
        os.makedirs(package, exist_ok=True)
        for name in (MODULE, ENGINE):
            target = os.path.join(package, name)
            shutil.copyfile(os.path.realpath(os.path.join(built, name)), target)
            os.chmod(target, 0o755)
            strip = shutil.which("strip")
            if strip:  # the debug information only; the code is the build's
                run([strip, "--strip-debug", target])
        engine = os.path.join(package, ENGINE)
        resolved = {}
        for line in run_out(["ldd", engine]).splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[1] == "=>":
                resolved[parts[0]] = parts[2]
        for needed in run_out([patchelf, "--print-needed", engine]).split():
            if not needed.startswith("libnlopt"):
                continue
            path = resolved.get(needed)
            if path is None or not os.path.isfile(path):
                raise SystemExit(f"varnholt: the engine needs {needed}, which the loader does not find")
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()[:8]
            stem, _, version = needed.partition(".so")
            private = f"{stem}-{digest}.so{version}"
            copy = os.path.join(package, private)
            shutil.copyfile(path, copy)
            os.chmod(copy, 0o755)
            run([patchelf, "--set-soname", private, copy])
            run([patchelf, "--replace-needed", needed, private, engine])
        run([patchelf, "--set-rpath", "$ORIGIN", engine])


class sdist_with_sources(sdist):
    """An sdist that carries the C++ sources the build needs in _native/."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        source = native_root()
        dest = os.path.join(base_dir, "_native")
        ignore = shutil.ignore_patterns("__pycache__", "*.o", "*.so", "*.so.*")
        for part in NATIVE_PARTS:
            src = os.path.join(source, part)
            if os.path.isdir(src):
                shutil.copytree(src, os.path.join(dest, part), ignore=ignore)
            else:
                os.makedirs(dest, exist_ok=True)
                shutil.copy2(src, os.path.join(dest, part))


commands = {"build_py": build_with_engine, "sdist": sdist_with_sources}
if bdist_wheel is not None:
    class bdist_wheel_platform(bdist_wheel):
        """A wheel for this platform, for any Python 3: the package calls its
        libraries through ctypes and has no extension module."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            _, _, platform = super().get_tag()
            return "py3", "none", platform

    commands["bdist_wheel"] = bdist_wheel_platform

class BinaryDistribution(Distribution):
    """Installed as a package with compiled code (platlib, not purelib)."""

    def has_ext_modules(self):
        return True


setup(cmdclass=commands, distclass=BinaryDistribution)
