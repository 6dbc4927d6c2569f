"""qel.plot and python3 -m qel.plot write images of the figure's size."""

from __future__ import annotations

import os
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import qel

SIZE = (800, 450)  # 8 x 4.5 inches at 100 dpi


def recording(tmp_path):
    data = qel.Samples(np.sin(np.linspace(0, 6, 500))[:, None] * [1.0, 2.0], rate_hz=500.0, channels=[0, 1],
                       range_mv=(-10000, 10000), volts_per_code=20 / 65536, start_time="2026-12-18T00:00:00Z",
                       gaps=[(200, 20)])
    path = tmp_path / "rec.h5"
    qel.save(path, data)
    return path, data


def test_plot_returns_a_figure_with_a_trace_per_channel(tmp_path):
    path, data = recording(tmp_path)
    fig = qel.plot(data)
    ax = fig.axes[0]
    assert len(ax.lines) == 2 and ax.get_xlabel() == "time [s]"
    assert ax.lines[0].get_xdata()[-1] == pytest.approx((499 + 20) / 500.0)  # the gap moves later frames
    fig.savefig(tmp_path / "a.png")
    assert Image.open(tmp_path / "a.png").size == SIZE
    assert qel.plot(path).axes[0].get_title().startswith("rec.h5")


def test_plot_command_line_writes_the_image(tmp_path):
    path, _ = recording(tmp_path)
    out = tmp_path / "rec.png"
    r = subprocess.run([sys.executable, "-m", "qel.plot", str(path), "-o", str(out)], capture_output=True,
                       env=os.environ.copy())
    assert r.returncode == 0, r.stderr
    assert Image.open(out).size == SIZE
    r = subprocess.run([sys.executable, "-m", "qel.plot", str(tmp_path / "none.h5"), "-o", str(out)],
                       capture_output=True, text=True, env=os.environ.copy())
    assert r.returncode == 1 and r.stderr.startswith("qel.plot: ")


def test_missing_matplotlib_is_named(monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    with pytest.raises(ModuleNotFoundError, match="python3-matplotlib"):
        qel.plot(qel.Samples(np.zeros((2, 1)), rate_hz=1.0))


SIGNATURE = ("import inspect, qel\n"
             "s = inspect.signature(qel.plot)\n"
             "print([str(p.annotation) for p in s.parameters.values()], s.return_annotation)\n")


@pytest.mark.parametrize("imported", [False, True], ids=["before the first call", "after"])
def test_plot_has_type_hints(imported):
    code = ("import qel.plot\n" if imported else "") + SIGNATURE
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ.copy())
    assert r.returncode == 0, r.stderr
    params, ret = r.stdout.strip().split("] ")
    assert "Samples" in params and "PathLike" in params and "str | None" in params
    assert ret == "Figure"
