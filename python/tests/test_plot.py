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


def test_plot_returns_a_figure_with_an_axis_per_channel(tmp_path):
    path, data = recording(tmp_path)
    fig = qel.plot(data)
    assert [len(ax.lines) for ax in fig.axes] == [1, 1] and fig.axes[-1].get_xlabel() == "time [s]"
    assert fig.axes[0].get_shared_x_axes().joined(fig.axes[0], fig.axes[1])
    assert [ax.get_ylabel() for ax in fig.axes] == ["ai0 [V]", "ai1 [V]"]
    assert fig.axes[1].lines[0].get_ydata()[100] == pytest.approx(2 * data[100, 0])
    assert fig.axes[0].lines[0].get_xdata()[-1] == pytest.approx((499 + 20) / 500.0)  # the gap moves later frames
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
    params, ret = r.stdout.strip().rsplit("] ", 1)
    assert "Samples" in params and "PathLike" in params and "str | None" in params
    assert ret == "Figure" and "Axes | None" in params


def test_one_channel_draws_one_axis(tmp_path):
    _, data = recording(tmp_path)
    fig = qel.plot(data, channels=[1])
    assert len(fig.axes) == 1 and fig.axes[0].get_ylabel() == "input [V]"
    assert fig.axes[0].lines[0].get_label() == "ai1"


def test_start_and_duration_pick_a_stretch_of_the_time_line(tmp_path):
    _, data = recording(tmp_path)
    x = qel.plot(data, start=0.5, duration=0.2).axes[0].lines[0].get_xdata()
    # frames 200..219 are lost: from 0.5 s the rows run on the recording's own times
    assert x[0] == pytest.approx(0.5) and x[-1] == pytest.approx(0.698) and len(x) == 100
    with pytest.raises(ValueError, match="no frames from 5 s"):
        qel.plot(data, start=5.0)
    with pytest.raises(ValueError, match="no channel 3 in the data"):
        qel.plot(data, channels=[0, 3])


def test_plot_draws_into_given_axes_and_pyplot_shows_its_figures(tmp_path):
    from matplotlib import pyplot
    _, data = recording(tmp_path)
    fig, (left, right) = pyplot.subplots(1, 2)
    assert qel.plot(data, ax=right) is fig
    assert len(right.lines) == 2 and not left.lines
    own = qel.plot(data)
    assert own.number in pyplot.get_fignums()  # what pyplot.show() would show
    pyplot.close("all")


def test_plot_command_line_takes_channels_start_and_duration(tmp_path):
    path, _ = recording(tmp_path)
    out = tmp_path / "part.png"
    r = subprocess.run([sys.executable, "-m", "qel.plot", str(path), "-o", str(out), "--channels", "1",
                        "--start", "0.1", "--duration", "0.5"], capture_output=True, text=True,
                       env=os.environ.copy())
    assert r.returncode == 0, r.stderr
    assert Image.open(out).size == SIZE
    r = subprocess.run([sys.executable, "-m", "qel.plot", str(path), "-o", str(out), "--channels", "x"],
                       capture_output=True, text=True, env=os.environ.copy())
    assert r.returncode == 2 and "not a list of channels" in r.stderr
