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
from ._errors import error_for_status
from ._samples import Samples

_GAP_LINE = re.compile(r"# gap: frame (\d+), (\d+) frames lost")
_E_ARGUMENT = -101
# Attributes of the dataset ai that a recording always carries ("pacing" came later).
_HDF5_ATTRS = ("channel_names", "rate_hz", "requested_rate_hz", "start_time", "gain", "range_mv",
               "volts_per_code", "card", "port", "kit_version", "host_version")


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
        if "ai" not in f:
            raise _not_a_recording(path, "no dataset ai")
        ai = f["ai"]
        a = ai.attrs
        missing = [k for k in _HDF5_ATTRS if k not in a]
        if missing:
            raise _not_a_recording(path, "dataset ai lacks the attribute" + ("s " if len(missing) > 1 else " ")
                                   + ", ".join(missing))
        data = np.asarray(ai[...], dtype=np.int16)
        names = [_text(n) for n in a["channel_names"]]
        meta = dict(rate_hz=float(a["rate_hz"]), requested_rate_hz=float(a["requested_rate_hz"]),
                    pacing=_text(a.get("pacing", "")), start_time=_text(a["start_time"]),
                    channels=_channels(names), gain=int(a["gain"]),
                    range_mv=tuple(int(v) for v in a["range_mv"]),
                    volts_per_code=float(a["volts_per_code"]), card=int(a["card"]),
                    port=int(a["port"]), kit_version=_text(a["kit_version"]),
                    host_version=_text(a["host_version"]))
        gaps = [(int(r[0]), int(r[1])) for r in np.asarray(f["gaps"][...]).reshape(-1, 2)] if "gaps" in f else []
        times = np.asarray(f["time_s"][...], dtype=float) if "time_s" in f else None
        first_frame = int(a["first_frame"]) if "first_frame" in a else None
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
            if line.startswith("#"):
                m = _GAP_LINE.match(line)
                if m:
                    gaps.append((int(m.group(1)), int(m.group(2))))
                elif ":" in line:
                    key, _, value = line[1:].partition(":")
                    header[key.strip()] = value.strip()
            elif not columns:
                columns = line.split(",")
            elif line:
                rows.append([float(v) for v in line.split(",")])
    if not columns or columns[0] != "time_s":
        raise ValueError(f"{path}: not a qel-record CSV file (no time_s header row)")
    table = np.asarray(rows, dtype=float).reshape(-1, len(columns))
    is_codes = columns[1].endswith("_code") if len(columns) > 1 else False
    names = [re.sub(r"_(V|code)$", "", c) for c in columns[1:]]
    low, high = (int(v) for v in header.get("range_mv", "0 0").split())
    meta = dict(rate_hz=float(header.get("rate_hz", 0)),
                requested_rate_hz=float(header.get("requested_rate_hz", 0)),
                pacing=header.get("pacing", ""), start_time=header.get("start_time", ""),
                channels=_channels(names), gain=int(header.get("gain", 1)), range_mv=(low, high),
                volts_per_code=float(header.get("volts_per_code", 0)),
                card=int(header.get("card", 0)), port=int(header.get("port", "0"), 0),
                kit_version=header.get("kit_version", ""),
                host_version=header.get("host_version", ""), gaps=gaps)
    first_frame = int(header["first_frame"]) if "first_frame" in header else None
    meta["first_frame"], meta["lost_before"] = _first(gaps, first_frame)
    values = table[:, 1:].astype(np.int16) if is_codes else table[:, 1:]
    return _finish(values, meta, codes, table[:, 0])


def _load_raw(path: str, codes: bool) -> Samples:
    with open(path + ".json", encoding="utf-8") as f:
        j = json.load(f)
    names = list(j["channel_names"])
    data = np.fromfile(path, dtype=np.dtype(j.get("dtype", "<i2"))).astype(np.int16)
    data = data[: len(data) // len(names) * len(names)].reshape(-1, len(names))
    gaps = [(int(a), int(b)) for a, b in j.get("gaps", [])]
    meta = dict(rate_hz=float(j["rate_hz"]), requested_rate_hz=float(j["requested_rate_hz"]),
                pacing=j.get("pacing", ""), start_time=j["start_time"], channels=_channels(names),
                gain=int(j["gain"]), range_mv=tuple(j["range_mv"]),
                volts_per_code=float(j["volts_per_code"]), card=int(j["card"]),
                port=int(j["port"]), kit_version=j["kit_version"],
                host_version=j["host_version"], gaps=gaps)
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
    return [f"ai{c}" for c in s.channels] if s.channels else [f"ai{c}" for c in range(s.shape[1])]


def _save_hdf5(path: str, s: Samples) -> None:
    h5py = _need("h5py", "python3-h5py", "saving an HDF5 recording")
    codes = _codes_of(s)
    with h5py.File(path, "w") as f:
        ai = f.create_dataset("ai", data=codes, maxshape=(None, codes.shape[1]), chunks=True)
        str_t = h5py.string_dtype("utf-8")
        ai.attrs.create("channel_names", _names(s), dtype=str_t)
        ai.attrs["gain"] = np.int64(s.gain)
        ai.attrs["range_mv"] = np.asarray(s.range_mv, dtype=np.int64)
        ai.attrs["volts_per_code"] = float(s.volts_per_code)
        ai.attrs["requested_rate_hz"] = float(s.requested_rate_hz)
        ai.attrs["rate_hz"] = float(s.rate_hz)
        for key in ("pacing", "start_time", "kit_version", "host_version"):
            ai.attrs.create(key, getattr(s, key), dtype=str_t)
        ai.attrs["card"] = np.int64(s.card)
        ai.attrs["port"] = np.int64(s.port)
        if s.first_frame != _first(list(s.gaps))[0]:
            ai.attrs["first_frame"] = np.int64(s.first_frame)
        gaps = np.asarray(s.gaps, dtype=np.uint64).reshape(-1, 2)
        g = f.create_dataset("gaps", data=gaps, maxshape=(None, 2), chunks=True)
        g.attrs.create("columns", ["frame", "length"], dtype=str_t)
        if s.times is not None:
            f.create_dataset("time_s", data=np.asarray(s.times, dtype=float), maxshape=(None,), chunks=True)


def _save_csv(path: str, s: Samples) -> None:
    low, high = s.range_mv
    lines = ["# qel-record", f"# start_time: {s.start_time}", f"# rate_hz: {s.rate_hz!r}",
             f"# requested_rate_hz: {s.requested_rate_hz!r}", f"# pacing: {s.pacing}",
             f"# gain: {s.gain}", f"# range_mv: {low} {high}",
             f"# volts_per_code: {s.volts_per_code!r}", f"# card: {s.card}",
             f"# port: 0x{s.port:03X}", f"# kit_version: {s.kit_version}",
             f"# host_version: {s.host_version}",
             *([f"# first_frame: {s.first_frame}"] if s.first_frame != _first(list(s.gaps))[0] else []),
             "# values: " + ("codes (two's complement; the three low bits are not data)" if s.is_codes else "volts"),
             ",".join(["time_s"] + [n + ("_code" if s.is_codes else "_V") for n in _names(s)])]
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
                f.write(f"# gap: frame {start - lost}, {lost} frames lost\n")
            prev = start
            cells = [f"{times[r]:.6f}"]
            cells += [str(int(v)) for v in values[r]] if s.is_codes else [f"{v:.6f}" for v in values[r]]
            f.write(",".join(cells) + "\n")
