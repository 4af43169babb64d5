"""Builds the extension module with the project's own CMake build.

The module links the library's objects, compiled as the library's
CMakeLists.txt compiles them, so that one build definition serves CMake
users, pip and `pip wheel`. The build runs in setuptools' build_temp
directory; CMAKE_BUILD_PARALLEL_LEVEL sets its parallelism (default: one job
per processor) and VEKNOR_CMAKE_ARGS adds options, e.g. "-DCMAKE_CXX_COMPILER=g++-12".
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

here = Path(__file__).resolve().parent
project = here.parent


def project_version():
    text = (project / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*veknor\s+VERSION\s+([0-9][0-9.]*)", text)
    if not found:
        sys.exit("veknor: no project(veknor VERSION ...) in " + str(project / "CMakeLists.txt"))
    return found.group(1)


class cmake_build_ext(build_ext):
    def build_extension(self, extension):
        if shutil.which("cmake") is None:
            sys.exit("veknor: building the Python module needs CMake 3.22 or newer (apt-get install cmake)")
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake", "-S", str(project), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DVEKNOR_BUILD_TESTS=OFF", "-DVEKNOR_BUILD_DEMO=OFF", "-DVEKNOR_BUILD_NODE_ADDON=OFF",
            "-DVEKNOR_BUILD_PYTHON=ON", "-DPython3_EXECUTABLE=" + sys.executable,
        ] + shlex.split(os.environ.get("VEKNOR_CMAKE_ARGS", ""))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "veknor_python", "-j", jobs], check=True)
        built = sorted((build / "python" / "veknor").glob("_veknor*.so"))
        if len(built) != 1:
            sys.exit("veknor: expected one built module in " + str(build / "python" / "veknor") + ", found " + str(built))
        target = Path(self.get_ext_fullpath(extension.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    ext_modules=[Extension("veknor._veknor", sources=[])],
    cmdclass={"build_ext": cmake_build_ext},
)
