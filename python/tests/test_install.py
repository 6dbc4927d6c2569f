"""pip builds the package offline against an installed kit, and the installed package opens
the card from anywhere: the card module is found beside the installed platform library."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

BUILD_DIR = os.environ.get("QEL_TEST_BUILD_DIR")
PACKAGE_DIR = Path(__file__).resolve().parents[1]

PROGRAM = "import qel\nwith qel.Card(1) as c:\n    print(qel.__file__, round(float(c.ai.read(frames=5, channels=2).mean()), 3))\n"


@pytest.mark.skipif(not BUILD_DIR, reason="QEL_TEST_BUILD_DIR names no kit build to install")
def test_pip_install_against_an_installed_kit(host, tmp_path, monkeypatch):
    prefix, target = tmp_path / "prefix", tmp_path / "site"
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix)], check=True, capture_output=True)
    source = tmp_path / "src"
    shutil.copytree(PACKAGE_DIR, source, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    env = {**os.environ, "PKG_CONFIG_PATH": str(prefix / "lib" / "pkgconfig")}
    r = subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-deps",
                        "--no-index", "--target", str(target), str(source)], capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stderr
    for site in (target, prefix / "lib" / "python3" / "dist-packages"):
        env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "QEL_MODULE_PATH")}
        r = subprocess.run([sys.executable, "-c", PROGRAM], capture_output=True, text=True, cwd=tmp_path,
                           env={**env, "PYTHONPATH": str(site)})
        assert r.returncode == 0, r.stderr
        path, mean = r.stdout.split()
        assert path.startswith(str(site)) and float(mean) == -7.5
