"""The KQ-7420 kit from Python.

    import qel
    with qel.Card(1, port=0x300, irq=5) as card:
        data = card.ai.read(frames=10_000, channels=range(4), rate=10_000)
        card.ao[0].volts = 2.5
    qel.save("run.h5", data)
    qel.plot("run.h5").savefig("run.png")

Arrays are NumPy arrays (``qel.Samples``) that carry the actual rate, the start time, the
channels and the gaps. Failures raise subclasses of ``qel.Error``.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Iterable

from . import _qel
from ._errors import (ArgumentError, CardBusyError, DeviceError, Error, LostDataError,
                      NoCardError, OpenError, StateError, TimeoutError, error_for_status)
from ._samples import Samples, concatenate
from .card import AnalogInput, AnalogOutput, Card, CardEntry, CardInfo, Interrupt, cards, drivers
from .files import load, save
from .network import nodes

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

CARD_TYPE: int = _qel.CARD_TYPE
RATE_MIN_HZ: float = _qel.RATE_MIN_HZ
RATE_MAX_HZ: float = _qel.RATE_MAX_HZ


def status_text(status: int) -> str:
    """A short text for any kit or acquisition-layer status."""
    return _qel.status_text(status)


def plan_rate(hz: float) -> tuple[float, str, int]:
    """What a rate request becomes: (actual rate, "clock" or "software", clock period in us)."""
    return tuple(_qel.plan_rate(hz))  # type: ignore[return-value]


def plot(data: Samples | str | os.PathLike[str], title: str | None = None, *,
         channels: int | Iterable[int] | None = None, start: float | None = None,
         duration: float | None = None, ax: Axes | None = None) -> Figure:
    """A Matplotlib figure of samples or a recording file, an axis per channel from two up
    (see qel.plot.plot). Matplotlib is imported on the first call only."""
    import importlib
    return importlib.import_module(".plot", __name__).plot(data, title=title, channels=channels, start=start,
                                                            duration=duration, ax=ax)


__all__ = ["AnalogInput", "AnalogOutput", "ArgumentError", "CARD_TYPE", "Card", "CardBusyError",
           "CardEntry", "CardInfo", "DeviceError", "Error", "Interrupt", "LostDataError", "NoCardError",
           "OpenError", "RATE_MAX_HZ", "RATE_MIN_HZ", "Samples", "StateError", "TimeoutError",
           "cards", "concatenate", "drivers", "error_for_status", "load", "nodes", "plan_rate", "plot", "save",
           "status_text"]
