"""Samples: a NumPy array of frames x channels that carries its timing and scaling.

Metadata is only ever true of the array it hangs on: a slice of whole rows in order and any
choice of columns keep it, adjusted (first frame, the gaps inside, channels, times); anything
else (a single row or column, rows out of order, reductions, reshapes, NumPy functions) gives a
plain ndarray."""

from __future__ import annotations

from typing import Any, Iterable, Sequence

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

    # What keeps metadata, and what gives a plain array.

    def __getitem__(self, key: Any) -> Any:
        out = super().__getitem__(key)
        if not isinstance(out, Samples):
            return out
        plain = out.view(np.ndarray)
        if self.ndim != 2 or out.ndim != 2:
            return plain
        rows, cols = _split_key(key)
        if rows is None:
            return plain
        n = len(self)
        start, stop, step = rows.indices(n)
        if step != 1:
            return plain
        stop = max(start, stop)
        try:
            out.channels = list(np.asarray(self.channels, dtype=np.int64)[cols]) if self.channels else []
        except IndexError:
            return plain
        out.channels = [int(c) for c in out.channels]
        if len(out.channels) not in (0, out.shape[1]):
            return plain
        _place_rows(out, self, start, stop)
        return out

    def __array_ufunc__(self, ufunc: Any, method: str, *inputs: Any, **kwargs: Any) -> Any:
        # Element by element on arrays of this shape, the rows and columns stay what they were;
        # a reduction, an accumulation or a broadcast to another shape is plain.
        result = getattr(ufunc, method)(*_plain(inputs), **_plain(kwargs))
        if method == "__call__" and isinstance(result, np.ndarray) and result.shape == self.shape:
            out = result.view(Samples)
            _copy_meta(out, self)
            return out
        return result

    def __array_function__(self, func: Any, types: Any, args: Any, kwargs: Any) -> Any:
        return func(*_plain(args), **_plain(kwargs))

    def _plain_view(self) -> np.ndarray:
        return self.view(np.ndarray)

    def reshape(self, *shape: Any, **kwargs: Any) -> np.ndarray:  # type: ignore[override]
        return self._plain_view().reshape(*shape, **kwargs)

    def transpose(self, *axes: Any) -> np.ndarray:  # type: ignore[override]
        return self._plain_view().transpose(*axes)

    @property
    def T(self) -> np.ndarray:  # type: ignore[override]
        return self._plain_view().T

    def ravel(self, order: Any = "C") -> np.ndarray:  # type: ignore[override]
        return self._plain_view().ravel(order)

    def flatten(self, order: Any = "C") -> np.ndarray:  # type: ignore[override]
        return self._plain_view().flatten(order)

    def squeeze(self, axis: Any = None) -> np.ndarray:  # type: ignore[override]
        return self._plain_view().squeeze(axis)

    def swapaxes(self, a: int, b: int) -> np.ndarray:  # type: ignore[override]
        return self._plain_view().swapaxes(a, b)

    def __reduce__(self) -> Any:
        rebuild, args, state = super().__reduce__()  # type: ignore[misc]
        return rebuild, args, (state, {name: getattr(self, name) for name in self._META})

    def __setstate__(self, state: Any) -> None:
        array_state, meta = state
        super().__setstate__(array_state)
        for name in self._META:
            setattr(self, name, meta.get(name, _DEFAULTS[name]))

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


def _plain(value: Any) -> Any:
    """Arguments with every Samples seen as a plain ndarray (in lists, tuples and dicts too)."""
    if isinstance(value, Samples):
        return value.view(np.ndarray)
    if isinstance(value, (list, tuple)):
        return type(value)(_plain(v) for v in value)
    if isinstance(value, dict):
        return {k: _plain(v) for k, v in value.items()}
    return value


def _copy_meta(out: Samples, src: Samples) -> None:
    for name in Samples._META:
        setattr(out, name, getattr(src, name))
    out.gaps = list(src.gaps)
    out.channels = list(src.channels)


def _split_key(key: Any) -> tuple[slice | None, Any]:
    """A key of (rows, columns) where rows is a plain slice; rows None for any other key."""
    parts = key if isinstance(key, tuple) else (key,)
    if len(parts) > 2 or any(p is Ellipsis or p is None for p in parts):
        return None, None
    rows = parts[0]
    cols = parts[1] if len(parts) == 2 else slice(None)
    if not isinstance(rows, slice):
        return None, None
    return rows, cols


def _place_rows(out: Samples, src: Samples, start: int, stop: int) -> None:
    """Metadata of rows start..stop of src: their first frame, the gaps between them and the
    one directly before, and their times."""
    index = src.frame_index()
    if src.times is not None:
        out.times = np.asarray(src.times)[start:stop]
    if stop <= start:
        out.first_frame = int(index[start]) if start < len(index) else int(index[-1]) + 1 if len(index) else src.first_frame
        out.gaps, out.lost_before = [], 0
        return
    first, last = int(index[start]), int(index[stop - 1])
    out.first_frame = first
    before = [(f, n) for f, n in src.gaps if f < first and f + n == first]
    inside = [(f, n) for f, n in src.gaps if first < f and f + n <= last]
    out.gaps = sorted(before + inside)
    out.lost_before = sum(n for _f, n in before)


def concatenate(blocks: Iterable[Samples]) -> Samples:
    """Joins blocks of one acquisition (stream blocks, slices, reads) in time-line order into
    one Samples; the frames missing between blocks, and the gaps within them, become its gaps.

    The blocks must share their channels, rate and kind of values and follow each other on the
    time line."""
    from . import _qel
    from ._errors import ArgumentError
    parts: Sequence[Samples] = list(blocks)
    if not parts:
        raise ArgumentError(-101, _qel.status_text(-101), "concatenate needs at least one block")
    head = parts[0]
    gaps: list[tuple[int, int]] = list(head.gaps)
    if head.lost_before and not any(f + n == head.first_frame for f, n in gaps):
        gaps.insert(0, (head.first_frame - head.lost_before, head.lost_before))
    for prev, block in zip(parts, parts[1:]):
        if not isinstance(block, Samples):
            raise ArgumentError(-101, _qel.status_text(-101), "concatenate joins qel.Samples only")
        for key in ("channels", "rate_hz", "is_codes", "start_time", "gain", "range_mv"):
            if getattr(block, key) != getattr(head, key):
                raise ArgumentError(-101, _qel.status_text(-101),
                                    f"blocks differ in {key}: {getattr(head, key)!r} and {getattr(block, key)!r}")
        after = int(prev.frame_index()[-1]) + 1 if len(prev) else prev.first_frame
        if block.first_frame < after:
            raise ArgumentError(-101, _qel.status_text(-101),
                                f"block at frame {block.first_frame} does not follow the one ending at frame {after}")
        if block.first_frame > after:
            gaps.append((after, block.first_frame - after))
        gaps += [(f, n) for f, n in block.gaps if f > block.first_frame]
    data = np.concatenate([p.view(np.ndarray) for p in parts])
    times = None
    if all(p.times is not None for p in parts):
        times = np.concatenate([np.asarray(p.times) for p in parts])
    out = Samples(data, **{**head.meta(), "gaps": sorted(gaps)}, times=times)
    return out
