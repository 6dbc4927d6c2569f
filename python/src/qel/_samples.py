"""Samples: a NumPy array of frames x channels that carries its timing and scaling."""

from __future__ import annotations

from typing import Any

import numpy as np


class Samples(np.ndarray):
    """Frames x channels of volts (float64) or codes (int16), with what is needed to read them.

    Attributes: ``rate_hz`` (the rate the card really ran at), ``requested_rate_hz``,
    ``pacing`` ("clock" or "software"), ``start_time`` (ISO 8601 UTC of frame 0),
    ``channels`` (input channel numbers of the columns), ``first_frame`` (time-line index of
    row 0), ``lost_before`` (frames missing directly before row 0), ``gaps`` (missing
    stretches as (first frame, length) on the time line), ``gain``, ``range_mv``,
    ``volts_per_code``, ``is_codes``, ``card``, ``port``, ``kit_version``, ``host_version``,
    and ``times`` (seconds from frame 0 of each row, or None when the rows follow the rate).
    """

    _META = ("rate_hz", "requested_rate_hz", "pacing", "start_time", "channels", "first_frame",
             "lost_before", "gaps", "gain", "range_mv", "volts_per_code", "is_codes", "card",
             "port", "kit_version", "host_version", "times")

    rate_hz: float
    requested_rate_hz: float
    pacing: str
    start_time: str
    channels: list[int]
    first_frame: int
    lost_before: int
    gaps: list[tuple[int, int]]
    gain: int
    range_mv: tuple[int, int]
    volts_per_code: float
    is_codes: bool
    card: int
    port: int
    kit_version: str
    host_version: str
    times: np.ndarray | None

    def __new__(cls, data: Any, **meta: Any) -> "Samples":
        obj = np.asarray(data).view(cls)
        for name in cls._META:
            setattr(obj, name, meta.get(name, _DEFAULTS[name]))
        obj.gaps = list(obj.gaps)
        obj.channels = list(obj.channels)
        return obj

    def __array_finalize__(self, obj: Any) -> None:
        for name in self._META:
            setattr(self, name, getattr(obj, name, _DEFAULTS[name]))

    def meta(self) -> dict[str, Any]:
        """The metadata as a dict (without ``times``)."""
        return {name: getattr(self, name) for name in self._META if name != "times"}

    def time_s(self) -> np.ndarray:
        """Seconds from frame 0 of every row: the measured times when there are, else from the
        rate and the row's place on the time line."""
        if self.times is not None:
            return np.asarray(self.times, dtype=float)
        if not self.rate_hz:
            raise ValueError("no rate to time the rows by")
        return self.frame_index() / self.rate_hz

    def frame_index(self) -> np.ndarray:
        """Time-line index of every row: rows follow each other except across the gaps."""
        index = self.first_frame + np.arange(len(self), dtype=np.int64)
        for frame, length in sorted(self.gaps):
            if frame > self.first_frame:
                index[index >= frame] += length
        return index

    def volts(self) -> np.ndarray:
        """The values in volts (a plain array)."""
        if not self.is_codes:
            return np.asarray(self, dtype=float)
        codes = np.asarray(self, dtype=np.int16)
        data = (codes.astype(np.int32) & ~7).astype(float)
        low, high = self.range_mv
        span = (high - low) / 1000.0
        mid = (high + low) / 2000.0
        return (mid + data * span / 65536.0) / (self.gain or 1)


_DEFAULTS: dict[str, Any] = {
    "rate_hz": 0.0, "requested_rate_hz": 0.0, "pacing": "", "start_time": "", "channels": [],
    "first_frame": 0, "lost_before": 0, "gaps": [], "gain": 1, "range_mv": (0, 0),
    "volts_per_code": 0.0, "is_codes": False, "card": 0, "port": 0, "kit_version": "",
    "host_version": "", "times": None,
}
