"""Builds the wheel's compiled parts with the project's own CMake build.

The library's transforms are bit-for-bit a contract that depends on the
compiler flags of the project's CMake build (no contraction into fused
multiply-adds, no fast math), so the wheel's library and the extension module
are not compiled by setuptools but by that build, from this repository's
sources two directories up: `pip install ./bindings/python` from a checkout.
Needs cmake, a C and C++ compiler and Python's headers.

WAVEFFT_CMAKE_ARGS adds arguments to the configure step (e.g. a generator);
CMAKE_BUILD_PARALLEL_LEVEL sets the jobs of the build (default 2).
"""

import os
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


class CMakeBuild(build_ext):
    """build_ext that runs the project's CMake build for the library and _wavefft."""

    def build_extension(self, ext):
        if not os.path.isfile(os.path.join(ROOT, "src", "transform", "fft.cpp")):
            raise RuntimeError(f"the wavefft sources are not at {ROOT}: build from a checkout "
                               "(pip install ./bindings/python), not from a copy of this folder")
        build = os.path.join(os.path.abspath(self.build_temp), "cmake")
        configure = ["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                     "-DWAVEFFT_BUILD_TESTS=OFF", "-DWAVEFFT_BUILD_TOOLS=OFF",
                     f"-DWAVEFFT_PYTHON={sys.executable}"]
        configure += shlex.split(os.environ.get("WAVEFFT_CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        env = dict(os.environ)
        env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")
        subprocess.run(["cmake", "--build", build, "--target", "wavefft", "wavefft_python"],
                       check=True, env=env)

        target = self.get_ext_fullpath(ext.name)
        package = os.path.dirname(target)
        os.makedirs(package, exist_ok=True)
        built = os.path.join(build, "bindings", "python", "wavefft", os.path.basename(target))
        if not os.path.isfile(built):
            raise RuntimeError(f"the CMake build made no {built}: are Python's headers installed?")
        shutil.copyfile(built, target)
        # The library under the name its loader looks for first, the symbolic
        # links of the CMake build resolved.
        library = os.path.join(build, "src", "libwavefft.so.1")
        shutil.copyfile(os.path.realpath(library), os.path.join(package, "libwavefft.so.1"))


setup(ext_modules=[Extension("wavefft._wavefft", sources=[])], cmdclass={"build_ext": CMakeBuild})
