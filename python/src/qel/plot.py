"""Plots of samples and recordings: one trace per channel over seconds, the gaps marked.

Command line: ``python3 -m qel.plot rec.h5 -o rec.png``.
"""

from __future__ import annotations

import argparse
import os
import sys
import types
from typing import TYPE_CHECKING

from ._samples import Samples
from .files import _need, load

if TYPE_CHECKING:
    from matplotlib.figure import Figure


def plot(data: Samples | str | os.PathLike[str], title: str | None = None) -> Figure:
    """A Matplotlib figure of samples or of a recording file: volts over seconds from frame 0
    (from the actual rate, or the measured times), one trace per channel, gaps shaded."""
    _need("matplotlib", "python3-matplotlib", "qel.plot")
    from matplotlib.figure import Figure

    if not isinstance(data, Samples):
        name = os.fspath(data)
        data = load(name)
        title = title or os.path.basename(name)
    t = data.time_s()
    volts = data.volts()
    fig = Figure(figsize=(8, 4.5), dpi=100)
    ax = fig.add_subplot()
    for col, ch in enumerate(data.channels or range(volts.shape[1])):
        ax.plot(t, volts[:, col], linewidth=0.8, label=f"ai{ch}")
    if data.rate_hz:
        for k, (frame, length) in enumerate(data.gaps):
            ax.axvspan(frame / data.rate_hz, (frame + length) / data.rate_hz, color="red",
                       alpha=0.25, label="lost" if k == 0 else None)
    ax.set_xlabel("time [s]")
    ax.set_ylabel("input [V]")
    head = f"{data.rate_hz:g} Hz"
    if data.start_time:
        head += f", start {data.start_time}"
    ax.set_title(f"{title}: {head}" if title else head)
    ax.grid(True, alpha=0.3)
    ax.legend(loc="upper right", fontsize="small")
    fig.tight_layout()
    return fig


def main(argv: list[str] | None = None) -> int:
    p = argparse.ArgumentParser(prog="python3 -m qel.plot",
                                description="Plot a qel-record recording (HDF5, CSV or raw).")
    p.add_argument("file", help="the recording")
    p.add_argument("-o", "--output", required=True, help="image to write (.png, .svg, .pdf)")
    p.add_argument("--title", help="title above the plot (default: the file name)")
    a = p.parse_args(argv)
    try:
        fig = plot(a.file, title=a.title)
        fig.savefig(a.output)
    except (OSError, ValueError, KeyError, ModuleNotFoundError) as e:
        print(f"qel.plot: {e}", file=sys.stderr)
        return 1
    return 0


class _CallableModule(types.ModuleType):
    """Keeps ``qel.plot(data)`` a call once this module has replaced the package's function."""

    def __call__(self, data: Samples | str | os.PathLike[str], title: str | None = None) -> Figure:
        return plot(data, title=title)


sys.modules[__name__].__class__ = _CallableModule

if __name__ == "__main__":
    sys.exit(main())
