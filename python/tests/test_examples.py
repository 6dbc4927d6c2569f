"""The examples in python/examples run against a private host and say what they did."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

from PIL import Image

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


def run(*args):
    r = subprocess.run([sys.executable, *map(str, args)], capture_output=True, text=True, env=os.environ.copy())
    assert r.returncode == 0, r.stderr
    return r.stdout


def test_examples_read_stream_and_plot(host, tmp_path):
    out = run(EXAMPLES / "read_channel.py")
    assert "100 frames at 1000 Hz" in out and "mean -7.5000 V" in out
    rec = tmp_path / "s.h5"
    assert "saved 10000 frames of 4 channels at 10000 Hz" in run(EXAMPLES / "stream_to_file.py", rec)
    png = tmp_path / "s.png"
    assert "10000 frames, channels [0, 1, 2, 3]" in run(EXAMPLES / "plot_recording.py", rec, png)
    assert Image.open(png).size == (800, 450)


def test_plot_recording_without_arguments_prints_its_usage():
    r = subprocess.run([sys.executable, str(EXAMPLES / "plot_recording.py")], capture_output=True, text=True,
                       env=os.environ.copy())
    assert r.returncode == 2 and r.stderr.startswith("usage: ") and "Traceback" not in r.stderr


def test_plot_recording_of_a_missing_file_names_it(tmp_path):
    r = subprocess.run([sys.executable, str(EXAMPLES / "plot_recording.py"), str(tmp_path / "none.h5"),
                        str(tmp_path / "o.png")], capture_output=True, text=True, env=os.environ.copy())
    assert r.returncode == 1 and "none.h5" in r.stderr and "Traceback" not in r.stderr
