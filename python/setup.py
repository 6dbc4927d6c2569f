"""Builds the extension qel._qel against an installed kit, found with pkg-config (qelacq.pc).

Offline, with Debian's packages (python3-setuptools, pybind11-dev, python3-numpy), in a
virtual environment made by python3-venv with --system-site-packages:
    PKG_CONFIG_PATH=PREFIX/lib/pkgconfig ENV/bin/pip install --no-build-isolation ./python
or into a directory (NumPy from Debian, hence --no-deps):
    PKG_CONFIG_PATH=PREFIX/lib/pkgconfig pip install --no-build-isolation --no-deps --target DIR ./python
"""

import shlex
import subprocess
import sys

from setuptools import Extension, setup

PYBIND11_INCLUDE = "/usr/include"  # pybind11-dev's headers


def kit_flags(*what: str) -> list[str]:
    try:
        out = subprocess.run(["pkg-config", *what, "qelacq"], check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        sys.exit("qel: the KQ-7420 kit is not found by pkg-config (qelacq.pc); install it with "
                 "'cmake --install build --prefix PREFIX' and set PKG_CONFIG_PATH=PREFIX/lib/pkgconfig"
                 f" ({e})")
    return shlex.split(out)


def pybind11_include() -> str:
    try:
        import pybind11  # type: ignore[import-not-found]
        return pybind11.get_include()
    except ImportError:
        return PYBIND11_INCLUDE


setup(ext_modules=[Extension(
    "qel._qel",
    sources=["ext/binding.cpp"],
    include_dirs=[pybind11_include()],
    extra_compile_args=["-std=c++20", "-fvisibility=hidden", *kit_flags("--cflags")],
    extra_link_args=kit_flags("--libs"),
    language="c++",
)])
