"""Plots of samples and recordings: one trace per channel over seconds (an axis per channel from
two up), the gaps marked.

Command line: ``python3 -m qel.plot rec.h5 -o rec.png``.
"""

from __future__ import annotations

import argparse
import os
import sys
import types
from typing import TYPE_CHECKING, Iterable

import numpy as np

from ._samples import Samples
from .files import _need, load

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure


def _select(data: Samples, channels: int | Iterable[int] | None, start: float | None,
            duration: float | None) -> Samples:
    """The rows from ``start`` s for ``duration`` s and the columns of the input channels asked
    for, keeping the time line (first frame, gaps) so the times stay those of the recording."""
    numbers = list(data.channels or range(data.shape[1]))
    if channels is None:
        cols = list(range(len(numbers)))
    else:
        wanted = [channels] if isinstance(channels, int) else [int(c) for c in channels]
        missing = [c for c in wanted if c not in numbers]
        if missing or not wanted:
            raise ValueError(f"no channel {', '.join(map(str, missing)) or '(none asked)'} in the data "
                             f"(it holds {', '.join(map(str, numbers))})")
        cols = [numbers.index(c) for c in wanted]
    t = data.time_s()
    first = 0 if start is None else int(np.searchsorted(t, start, side="left"))
    if duration is not None and duration <= 0:
        raise ValueError("the duration must be above 0 s")
    end_s = None if duration is None else (start or 0.0) + duration
    last = len(t) if end_s is None else int(np.searchsorted(t, end_s, side="left"))
    if last <= first:
        raise ValueError(f"no frames from {start or 0.0:g} s"
                         + (f" for {duration:g} s" if duration is not None else "")
                         + (f" (the data spans {t[0]:g} to {t[-1]:g} s)" if len(t) else " (the data is empty)"))
    return data[first:last, cols]


def _draw(ax: Axes, data: Samples, t: np.ndarray, volts: np.ndarray, cols: range | list[int],
          numbers: list[int], gaps: bool) -> None:
    for col in cols:
        ax.plot(t, volts[:, col], linewidth=0.8, label=f"ai{numbers[col]}")
    if gaps and data.rate_hz:
        for k, (frame, length) in enumerate(data.gaps):
            ax.axvspan(frame / data.rate_hz, (frame + length) / data.rate_hz, color="red",
                       alpha=0.25, label="lost" if k == 0 else None)
    ax.grid(True, alpha=0.3)
    ax.legend(loc="upper right", fontsize="small")


def plot(data: Samples | str | os.PathLike[str], title: str | None = None, *,
         channels: int | Iterable[int] | None = None, start: float | None = None,
         duration: float | None = None, ax: Axes | None = None) -> Figure:
    """A Matplotlib figure of samples or of a recording file: volts over seconds from frame 0
    (from the actual rate, or the measured times), gaps shaded.

    From two channels up each channel has an axis of its own, all sharing the time axis;
    ``channels`` picks input channels by number, ``start`` and ``duration`` (seconds) a stretch
    of time. With ``ax`` the traces go into that axes and its figure is returned. The figure is
    made through ``matplotlib.pyplot``, so ``pyplot.show()`` shows it (close it with
    ``pyplot.close(fig)`` when done)."""
    _need("matplotlib", "python3-matplotlib", "qel.plot")

    if not isinstance(data, Samples):
        name = os.fspath(data)
        data = load(name)
        title = title or os.path.basename(name)
    data = _select(data, channels, start, duration)
    t = data.time_s()
    volts = data.volts()
    numbers = list(data.channels or range(volts.shape[1]))
    head = f"{data.rate_hz:g} Hz"
    if data.start_time:
        head += f", start {data.start_time}"
    head = f"{title}: {head}" if title else head
    if ax is not None:
        _draw(ax, data, t, volts, range(volts.shape[1]), numbers, True)
        ax.set_xlabel("time [s]")
        ax.set_ylabel("input [V]")
        ax.set_title(head)
        return ax.figure
    from matplotlib import pyplot

    rows = volts.shape[1]
    fig = pyplot.figure(figsize=(8, 4.5), dpi=100)
    axes = fig.subplots(rows, 1, sharex=True, squeeze=False)[:, 0] if rows > 1 else [fig.add_subplot()]
    for col, a in enumerate(axes):
        _draw(a, data, t, volts, [col] if rows > 1 else range(rows), numbers, True)
        a.set_ylabel("input [V]" if rows == 1 else f"ai{numbers[col]} [V]")
        if rows > 1:
            a.get_legend().remove()
    axes[-1].set_xlabel("time [s]")
    axes[0].set_title(head)
    fig.tight_layout()
    return fig


def _channel_list(text: str) -> list[int]:
    """Channel numbers as on the command line: 0,2,5 or 0-3 or a mix."""
    out: list[int] = []
    for part in text.split(","):
        lo, sep, hi = part.strip().partition("-")
        if not lo.isdigit() or (sep and not hi.isdigit()):
            raise argparse.ArgumentTypeError(f"not a list of channels: {text!r} (e.g. 0,2 or 0-3)")
        out.extend(range(int(lo), int(hi) + 1) if sep else [int(lo)])
    return out


def main(argv: list[str] | None = None) -> int:
    p = argparse.ArgumentParser(prog="python3 -m qel.plot",
                                description="Plot a qel-record recording (HDF5, CSV or raw).")
    p.add_argument("file", help="the recording")
    p.add_argument("-o", "--output", required=True, help="image to write (.png, .svg, .pdf)")
    p.add_argument("--title", help="title above the plot (default: the file name)")
    p.add_argument("--channels", type=_channel_list, help="input channels to draw, e.g. 0,2 or 0-3 (default: all)")
    p.add_argument("--start", type=float, help="seconds from frame 0 to begin at (default: 0)")
    p.add_argument("--duration", type=float, help="seconds to draw (default: to the end)")
    a = p.parse_args(argv)
    try:
        fig = plot(a.file, title=a.title, channels=a.channels, start=a.start, duration=a.duration)
        fig.savefig(a.output)
    except (OSError, ValueError, KeyError, ModuleNotFoundError) as e:
        print(f"qel.plot: {e}", file=sys.stderr)
        return 1
    return 0


class _CallableModule(types.ModuleType):
    """Keeps ``qel.plot(data)`` a call once this module has replaced the package's function."""

    def __call__(self, data: Samples | str | os.PathLike[str], title: str | None = None, *,
                 channels: int | Iterable[int] | None = None, start: float | None = None,
                 duration: float | None = None, ax: Axes | None = None) -> Figure:
        return plot(data, title=title, channels=channels, start=start, duration=duration, ax=ax)


sys.modules[__name__].__class__ = _CallableModule

if __name__ == "__main__":
    sys.exit(main())
