"""What the page draws and reads out, from the frames a card delivered: a ring of the latest
frames in volts on the card's time line, reduced to min/max columns (roll or triggered sweep),
the per-channel figures of a window, and the binary frame that carries the columns."""

from __future__ import annotations

import math
import struct
import threading
import warnings
from dataclasses import dataclass

import numpy as np

MAGIC = 0x504C4551  # "QELP" little-endian
VERSION = 1
FLAG_TRIGGER = 1  # the columns are a triggered sweep (x relative to the trigger)
FLAG_ARMED = 2  # trigger mode, no trigger found yet: the columns are empty
FLAG_RUNNING = 4
HEADER = struct.Struct("<IHHIIdddd4xI")  # magic, version, flags, channels, columns, x0, dx, end, lost, first channel
assert HEADER.size == 56
MAX_COLUMNS = 4096
FIGURES_MAX_SAMPLES = 4 * 1024 * 1024  # the readout's window is the newest this many samples at most


class Ring:
    """The latest frames of one acquisition in volts, placed by their frame number; lost frames
    are NaN and flagged, so a reduction can mark them."""

    def __init__(self, capacity: int, channels: int) -> None:
        self.capacity = capacity
        self.channels = channels
        self.data = np.full((capacity, channels), np.nan, dtype=np.float32)
        self.lost = np.zeros(capacity, dtype=np.uint8)
        self.end = 0  # frame number after the newest frame
        self.lock = threading.Lock()

    def _put(self, first: int, values: np.ndarray | None, count: int, lost: bool) -> None:
        # Only the newest capacity frames can be held.
        skip = max(0, count - self.capacity)
        first += skip
        count -= skip
        pos = first % self.capacity
        head = min(count, self.capacity - pos)
        for start, n, off in ((pos, head, 0), (0, count - head, head)):
            if n <= 0:
                continue
            if values is None:
                self.data[start:start + n] = np.nan
            else:
                self.data[start:start + n] = values[skip + off:skip + off + n]
            self.lost[start:start + n] = 1 if lost else 0

    def append(self, first_frame: int, lost_before: int, volts: np.ndarray) -> None:
        with self.lock:
            if lost_before:
                self._put(first_frame - lost_before, None, lost_before, True)
            elif first_frame > self.end:
                self._put(self.end, None, first_frame - self.end, True)
            self._put(first_frame, volts, len(volts), False)
            self.end = first_frame + len(volts)

    def window(self, start: int, stop: int) -> tuple[np.ndarray, np.ndarray]:
        """Frames start..stop-1 (values, lost flags); frames the ring no longer or not yet holds
        are NaN and not flagged."""
        n = stop - start
        out = np.full((n, self.channels), np.nan, dtype=np.float32)
        lost = np.zeros(n, dtype=np.uint8)
        with self.lock:
            lo = max(start, self.end - self.capacity, 0)
            hi = min(stop, self.end)
            if hi > lo:
                idx = np.arange(lo, hi) % self.capacity
                out[lo - start:hi - start] = self.data[idx]
                lost[lo - start:hi - start] = self.lost[idx]
        return out, lost


@dataclass(frozen=True)
class View:
    """What one page asks to see."""

    mode: str = "roll"  # "roll" or "trigger"
    window_s: float = 0.1
    columns: int = 800
    trigger_channel: int = 0  # index among the acquired channels
    level: float = 0.0
    slope: str = "rising"
    pre: float = 0.25  # share of the sweep before the trigger


def reduce(values: np.ndarray, lost: np.ndarray, columns: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Minimum and maximum per column and channel (columns x channels) and a lost flag per
    column, for frames that divide evenly into the columns."""
    frames, channels = values.shape
    per = frames // columns
    v = values[:per * columns].reshape(columns, per, channels)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # all-NaN columns stay NaN
        mn = np.nanmin(v, axis=1)
        mx = np.nanmax(v, axis=1)
    gaps = lost[:per * columns].reshape(columns, per).any(axis=1).astype(np.uint8)
    return mn, mx, gaps


def find_trigger(x: np.ndarray, level: float, slope: str) -> int | None:
    """Index of the last sample at which x crosses level in the slope's direction, or None."""
    if len(x) < 2:
        return None
    with np.errstate(invalid="ignore"):
        if slope == "falling":
            hits = np.flatnonzero((x[:-1] > level) & (x[1:] <= level))
        else:
            hits = np.flatnonzero((x[:-1] < level) & (x[1:] >= level))
    return int(hits[-1]) + 1 if len(hits) else None


def columns_frame(ring: Ring, view: View, rate_hz: float, first_channel: int, lost_total: int,
                  running: bool) -> bytes:
    """The binary frame of one view: the header, then per channel the column minima, then the
    maxima (float32, NaN where nothing is known), then a lost flag per column (uint8)."""
    # The window is what was asked for: at most the pixel columns asked for, whole frames each.
    width = max(16, int(round(min(view.window_s * rate_hz, ring.capacity))))
    cols = min(width, max(16, min(MAX_COLUMNS, int(view.columns))))
    per = max(1, math.ceil(width / cols))
    cols = math.ceil(width / per)  # the window to within one column, not per * cols
    span = per * cols
    end = ring.end
    flags = FLAG_RUNNING if running else 0
    if view.mode == "trigger":
        flags |= FLAG_TRIGGER
        before = int(round(view.pre * span))
        after = span - before
        lo = max(end - ring.capacity, 0) + before
        hi = end - after
        trig = None
        ch = view.trigger_channel
        if hi > lo and 0 <= ch < ring.channels:
            x, _ = ring.window(lo - 1, hi)
            t = find_trigger(x[:, ch], view.level, view.slope)
            trig = None if t is None else lo - 1 + t
        if trig is None:
            flags |= FLAG_ARMED
            values = np.full((span, ring.channels), np.nan, dtype=np.float32)
            lost = np.zeros(span, dtype=np.uint8)
        else:
            values, lost = ring.window(trig - before, trig + after)
        x0 = -before / rate_hz
    else:
        stop = end - end % per
        values, lost = ring.window(stop - span, stop)
        x0 = -span / rate_hz
    mn, mx, gaps = reduce(values, lost, cols)
    head = HEADER.pack(MAGIC, VERSION, flags, ring.channels, cols, x0, per / rate_hz,
                       float(end), float(lost_total), first_channel)
    return b"".join((head, np.ascontiguousarray(mn.T, dtype="<f4").tobytes(),
                     np.ascontiguousarray(mx.T, dtype="<f4").tobytes(), gaps.tobytes()))


def frequency(x: np.ndarray, rate_hz: float) -> float | None:
    """Hz from the rising edges through the middle of the signal's span (with a hysteresis of
    a tenth of it, so noise on a level makes no edges); None without two edges."""
    x = x[~np.isnan(x)]
    if len(x) < 4:
        return None
    low, high = float(x.min()), float(x.max())
    if high - low < 0.02:
        return None
    mid, band = (high + low) / 2, (high - low) / 10
    state = np.where(x > mid + band, 1, np.where(x < mid - band, -1, 0))
    known = np.flatnonzero(state)
    if len(known) < 2:
        return None
    s = state[known]
    rises = known[1:][(s[:-1] == -1) & (s[1:] == 1)]
    if len(rises) < 2:
        return None
    return float((len(rises) - 1) * rate_hz / (rises[-1] - rises[0]))


def figures(ring: Ring, window_s: float, rate_hz: float) -> list[dict]:
    """Mean, minimum, maximum, RMS and frequency (volts, Hz) per channel over the newest
    window (at most FIGURES_MAX_SAMPLES samples); None where it holds no sample of a channel."""
    n = max(2, min(ring.capacity, FIGURES_MAX_SAMPLES // ring.channels, int(round(window_s * rate_hz))))
    values, _ = ring.window(ring.end - n, ring.end)
    out = []
    for c in range(ring.channels):
        x = values[:, c].astype(np.float64)
        good = x[~np.isnan(x)]
        if not len(good):
            out.append(dict(mean=None, min=None, max=None, rms=None, freq=None))
            continue
        out.append(dict(mean=float(good.mean()), min=float(good.min()), max=float(good.max()),
                        rms=float(np.sqrt(np.mean(good * good))), freq=frequency(x, rate_hz)))
    return out
