"""Recordings of qel-record: HDF5 (dataset "ai" of codes with its attributes, "gaps", and
"time_s" for software pacing), CSV ("# key: value" lines, a header row, "# gap" lines) and raw
codes with a JSON sidecar."""

from __future__ import annotations

import json
import os
import re
from typing import Any

import numpy as np

from . import _qel
from ._qel import schema as _sc
from ._errors import error_for_status
from ._samples import Samples

# The recorder's printf format of a gap line, as a pattern to read and a format to write.
_GAP_LINE = re.compile(re.escape(_sc.CSV_GAP_FORMAT).replace("%llu", r"(\d+)"))
_GAP_TEXT = _sc.CSV_GAP_FORMAT.replace("%llu", "%d")
# A CSV metadata line: "# KEY: VALUE".
_KEY_MARK = _sc.CSV_KEY_PREFIX.strip()
_KEY_SEP = _sc.CSV_KEY_SEPARATOR.strip()
_E_ARGUMENT = -101
# Attributes of the dataset ai that a recording always carries ("pacing" came later).
_HDF5_ATTRS = (_sc.KEY_CHANNEL_NAMES, _sc.KEY_RATE_HZ, _sc.KEY_REQUESTED_RATE_HZ, _sc.KEY_START_TIME,
               _sc.KEY_GAIN, _sc.KEY_RANGE_MV, _sc.KEY_VOLTS_PER_CODE, _sc.KEY_CARD, _sc.KEY_PORT,
               _sc.KEY_KIT_VERSION, _sc.KEY_HOST_VERSION)


def _need(module: str, package: str, what: str) -> Any:
    try:
        return __import__(module)
    except ImportError as e:
        raise ModuleNotFoundError(f"{what} needs the Python package {module} "
                                  f"(Debian: {package})") from e


def _format(path: str, fmt: str | None) -> str:
    if fmt:
        return fmt
    ext = os.path.splitext(path)[1].lower()
    return {".h5": "hdf5", ".hdf5": "hdf5", ".csv": "csv", ".raw": "raw"}.get(ext, "hdf5")


def _text(v: Any) -> str:
    return v.decode() if isinstance(v, bytes) else str(v)


def load(path: str | os.PathLike, codes: bool = False, fmt: str | None = None) -> Samples:
    """Reads a recording: frames x channels in volts (int16 codes with ``codes=True``, where
    the file holds codes) with its metadata (rate, start time, channels, gaps, scaling)."""
    path = os.fspath(path)
    kind = _format(path, fmt)
    if kind == "hdf5":
        return _load_hdf5(path, codes)
    if kind == "csv":
        return _load_csv(path, codes)
    if kind == "raw":
        return _load_raw(path, codes)
    raise ValueError(f"{path}: unknown format {kind!r} (hdf5, csv or raw)")


def _finish(data: np.ndarray, meta: dict[str, Any], codes: bool, times: np.ndarray | None) -> Samples:
    s = Samples(data, is_codes=data.dtype == np.int16, times=times, **meta)
    if s.is_codes and not codes:
        return Samples(s.volts(), **{**s.meta(), "is_codes": False}, times=times)
    return s


def _channels(names: list[str]) -> list[int]:
    return [int(re.sub(r"\D", "", n) or 0) for n in names]


def _not_a_recording(path: str, what: str) -> Exception:
    return error_for_status(_E_ARGUMENT, _qel.status_text(_E_ARGUMENT),
                            f"{path}: not a qel-record HDF5 file ({what})")


def _load_hdf5(path: str, codes: bool) -> Samples:
    h5py = _need("h5py", "python3-h5py", "loading an HDF5 recording")
    with h5py.File(path, "r") as f:
        if _sc.H5_CODES not in f:
            raise _not_a_recording(path, f"no dataset {_sc.H5_CODES}")
        ai = f[_sc.H5_CODES]
        a = ai.attrs
        missing = [k for k in _HDF5_ATTRS if k not in a]
        if missing:
            raise _not_a_recording(path, f"dataset {_sc.H5_CODES} lacks the attribute" + ("s " if len(missing) > 1 else " ")
                                   + ", ".join(missing))
        data = np.asarray(ai[...], dtype=np.int16)
        names = [_text(n) for n in a[_sc.KEY_CHANNEL_NAMES]]
        meta = dict(rate_hz=float(a[_sc.KEY_RATE_HZ]), requested_rate_hz=float(a[_sc.KEY_REQUESTED_RATE_HZ]),
                    pacing=_text(a.get(_sc.KEY_PACING, "")), start_time=_text(a[_sc.KEY_START_TIME]),
                    channels=_channels(names), gain=int(a[_sc.KEY_GAIN]),
                    range_mv=tuple(int(v) for v in a[_sc.KEY_RANGE_MV]),
                    volts_per_code=float(a[_sc.KEY_VOLTS_PER_CODE]), card=int(a[_sc.KEY_CARD]),
                    port=int(a[_sc.KEY_PORT]), kit_version=_text(a[_sc.KEY_KIT_VERSION]),
                    host_version=_text(a[_sc.KEY_HOST_VERSION]))
        gaps = ([(int(r[0]), int(r[1])) for r in np.asarray(f[_sc.H5_GAPS][...]).reshape(-1, 2)]
                if _sc.H5_GAPS in f else [])
        times = np.asarray(f[_sc.H5_TIMES][...], dtype=float) if _sc.H5_TIMES in f else None
        first_frame = int(a[_sc.KEY_FIRST_FRAME]) if _sc.KEY_FIRST_FRAME in a else None
    meta["gaps"] = gaps
    meta["first_frame"], meta["lost_before"] = _first(gaps, first_frame)
    return _finish(data, meta, codes, times)


def _first(gaps: list[tuple[int, int]], first_frame: int | None = None) -> tuple[int, int]:
    """Index of the first delivered frame and the frames lost before it: as the file says
    (a part of a recording saved from Python), or from a gap at frame 0."""
    if first_frame is not None:
        return first_frame, sum(n for f, n in gaps if f < first_frame and f + n == first_frame)
    if gaps and gaps[0][0] == 0:
        return gaps[0][1], gaps[0][1]
    return 0, 0


def _load_csv(path: str, codes: bool) -> Samples:
    header: dict[str, str] = {}
    gaps: list[tuple[int, int]] = []
    columns: list[str] = []
    rows: list[list[float]] = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(_KEY_MARK):
                m = _GAP_LINE.match(line)
                if m:
                    gaps.append((int(m.group(1)), int(m.group(2))))
                elif _KEY_SEP in line:
                    key, _, value = line[len(_KEY_MARK):].partition(_KEY_SEP)
                    header[key.strip()] = value.strip()
            elif not columns:
                columns = line.split(",")
            elif line:
                rows.append([float(v) for v in line.split(",")])
    if not columns or columns[0] != _sc.CSV_TIME_COLUMN:
        raise ValueError(f"{path}: not a qel-record CSV file (no {_sc.CSV_TIME_COLUMN} header row)")
    table = np.asarray(rows, dtype=float).reshape(-1, len(columns))
    is_codes = columns[1].endswith(_sc.CSV_CODES_SUFFIX) if len(columns) > 1 else False
    units = "|".join(re.escape(u) for u in (_sc.CSV_VOLTS_SUFFIX, _sc.CSV_CODES_SUFFIX))
    names = [re.sub(f"({units})$", "", c) for c in columns[1:]]
    low, high = (int(v) for v in header.get(_sc.KEY_RANGE_MV, "0 0").split())
    meta = dict(rate_hz=float(header.get(_sc.KEY_RATE_HZ, 0)),
                requested_rate_hz=float(header.get(_sc.KEY_REQUESTED_RATE_HZ, 0)),
                pacing=header.get(_sc.KEY_PACING, ""), start_time=header.get(_sc.KEY_START_TIME, ""),
                channels=_channels(names), gain=int(header.get(_sc.KEY_GAIN, 1)), range_mv=(low, high),
                volts_per_code=float(header.get(_sc.KEY_VOLTS_PER_CODE, 0)),
                card=int(header.get(_sc.KEY_CARD, 0)), port=int(header.get(_sc.KEY_PORT, "0"), 0),
                kit_version=header.get(_sc.KEY_KIT_VERSION, ""),
                host_version=header.get(_sc.KEY_HOST_VERSION, ""), gaps=gaps)
    first_frame = int(header[_sc.KEY_FIRST_FRAME]) if _sc.KEY_FIRST_FRAME in header else None
    meta["first_frame"], meta["lost_before"] = _first(gaps, first_frame)
    values = table[:, 1:].astype(np.int16) if is_codes else table[:, 1:]
    return _finish(values, meta, codes, table[:, 0])


def _load_raw(path: str, codes: bool) -> Samples:
    with open(path + _sc.RAW_SIDECAR_SUFFIX, encoding="utf-8") as f:
        j = json.load(f)
    names = list(j[_sc.KEY_CHANNEL_NAMES])
    data = np.fromfile(path, dtype=np.dtype(j.get(_sc.RAW_KEY_DTYPE, _sc.RAW_DTYPE))).astype(np.int16)
    data = data[: len(data) // len(names) * len(names)].reshape(-1, len(names))
    gaps = [(int(a), int(b)) for a, b in j.get(_sc.RAW_KEY_GAPS, [])]
    meta = dict(rate_hz=float(j[_sc.KEY_RATE_HZ]), requested_rate_hz=float(j[_sc.KEY_REQUESTED_RATE_HZ]),
                pacing=j.get(_sc.KEY_PACING, ""), start_time=j[_sc.KEY_START_TIME], channels=_channels(names),
                gain=int(j[_sc.KEY_GAIN]), range_mv=tuple(j[_sc.KEY_RANGE_MV]),
                volts_per_code=float(j[_sc.KEY_VOLTS_PER_CODE]), card=int(j[_sc.KEY_CARD]),
                port=int(j[_sc.KEY_PORT]), kit_version=j[_sc.KEY_KIT_VERSION],
                host_version=j[_sc.KEY_HOST_VERSION], gaps=gaps)
    meta["first_frame"], meta["lost_before"] = _first(gaps)
    return _finish(data, meta, codes, None)


def save(path: str | os.PathLike, data: Samples, fmt: str | None = None) -> None:
    """Writes samples in the recorder's layout: HDF5 (codes; samples in volts are converted
    with their scaling) or CSV (volts, or codes when the samples are codes)."""
    path = os.fspath(path)
    if not isinstance(data, Samples):
        raise TypeError("save needs qel.Samples (from a read, a stream block or load)")
    kind = _format(path, fmt)
    if kind == "hdf5":
        _save_hdf5(path, data)
    elif kind == "csv":
        _save_csv(path, data)
    else:
        raise ValueError(f"{path}: save writes hdf5 or csv, not {kind!r}")


def _codes_of(s: Samples) -> np.ndarray:
    if s.is_codes:
        return np.asarray(s, dtype=np.int16)
    if not s.volts_per_code:
        raise ValueError("samples in volts without volts_per_code cannot become codes")
    low, high = s.range_mv
    mid = (high + low) / 2000.0
    raw = np.rint((np.asarray(s, dtype=float) * (s.gain or 1) - mid) / ((high - low) / 1000.0 / 65536.0))
    return np.clip(raw, -32768, 32767).astype(np.int16)


def _names(s: Samples) -> list[str]:
    return [f"{_sc.CHANNEL_PREFIX}{c}" for c in (s.channels if s.channels else range(s.shape[1]))]


def _save_hdf5(path: str, s: Samples) -> None:
    h5py = _need("h5py", "python3-h5py", "saving an HDF5 recording")
    codes = _codes_of(s)
    with h5py.File(path, "w") as f:
        ai = f.create_dataset(_sc.H5_CODES, data=codes, maxshape=(None, codes.shape[1]), chunks=True)
        str_t = h5py.string_dtype("utf-8")
        ai.attrs.create(_sc.KEY_CHANNEL_NAMES, _names(s), dtype=str_t)
        ai.attrs[_sc.KEY_GAIN] = np.int64(s.gain)
        ai.attrs[_sc.KEY_RANGE_MV] = np.asarray(s.range_mv, dtype=np.int64)
        ai.attrs[_sc.KEY_VOLTS_PER_CODE] = float(s.volts_per_code)
        ai.attrs[_sc.KEY_REQUESTED_RATE_HZ] = float(s.requested_rate_hz)
        ai.attrs[_sc.KEY_RATE_HZ] = float(s.rate_hz)
        for key, value in ((_sc.KEY_PACING, s.pacing), (_sc.KEY_START_TIME, s.start_time),
                           (_sc.KEY_KIT_VERSION, s.kit_version), (_sc.KEY_HOST_VERSION, s.host_version)):
            ai.attrs.create(key, value, dtype=str_t)
        ai.attrs[_sc.KEY_CARD] = np.int64(s.card)
        ai.attrs[_sc.KEY_PORT] = np.int64(s.port)
        if s.first_frame != _first(list(s.gaps))[0]:
            ai.attrs[_sc.KEY_FIRST_FRAME] = np.int64(s.first_frame)
        gaps = np.asarray(s.gaps, dtype=np.uint64).reshape(-1, 2)
        g = f.create_dataset(_sc.H5_GAPS, data=gaps, maxshape=(None, 2), chunks=True)
        g.attrs.create(_sc.H5_GAP_COLUMNS, [_sc.H5_GAP_COLUMN_FRAME, _sc.H5_GAP_COLUMN_LENGTH], dtype=str_t)
        if s.times is not None:
            f.create_dataset(_sc.H5_TIMES, data=np.asarray(s.times, dtype=float), maxshape=(None,), chunks=True)


def _save_csv(path: str, s: Samples) -> None:
    low, high = s.range_mv
    keys = [(_sc.KEY_START_TIME, s.start_time), (_sc.KEY_RATE_HZ, repr(s.rate_hz)),
            (_sc.KEY_REQUESTED_RATE_HZ, repr(s.requested_rate_hz)), (_sc.KEY_PACING, s.pacing),
            (_sc.KEY_GAIN, s.gain), (_sc.KEY_RANGE_MV, f"{low} {high}"),
            (_sc.KEY_VOLTS_PER_CODE, repr(s.volts_per_code)), (_sc.KEY_CARD, s.card),
            (_sc.KEY_PORT, f"0x{s.port:03X}"), (_sc.KEY_KIT_VERSION, s.kit_version),
            (_sc.KEY_HOST_VERSION, s.host_version),
            *([(_sc.KEY_FIRST_FRAME, s.first_frame)] if s.first_frame != _first(list(s.gaps))[0] else []),
            (_sc.CSV_KEY_VALUES, _sc.CSV_VALUES_CODES if s.is_codes else _sc.CSV_VALUES_VOLTS)]
    suffix = _sc.CSV_CODES_SUFFIX if s.is_codes else _sc.CSV_VOLTS_SUFFIX
    lines = ([_sc.CSV_TITLE] + [f"{_sc.CSV_KEY_PREFIX}{k}{_sc.CSV_KEY_SEPARATOR}{v}" for k, v in keys]
             + [",".join([_sc.CSV_TIME_COLUMN] + [n + suffix for n in _names(s)])])
    times = s.time_s()
    index = s.frame_index()
    values = np.asarray(s)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
        prev = None
        for r in range(len(values)):
            start = int(index[r])
            lost = start - (prev + 1) if prev is not None else s.lost_before
            if lost > 0:
                f.write(_GAP_TEXT % (start - lost, lost) + "\n")
            prev = start
            cells = [f"{times[r]:.6f}"]
            cells += [str(int(v)) for v in values[r]] if s.is_codes else [f"{v:.6f}" for v in values[r]]
            f.write(",".join(cells) + "\n")
