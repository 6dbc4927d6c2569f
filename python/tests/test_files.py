"""qel.load and qel.save: files written by qel-record in every format, and round trips."""

from __future__ import annotations

import os
import subprocess
import sys

import numpy as np
import pytest

import qel

from conftest import BIN_DIR

LEVELS_V = [-7.5, -6.25, -5.0]  # default DC levels of channels 2-4
STEP_V = 20.0 / 65536 * 8


def record(tmp_path, fmt, *extra):
    out = tmp_path / f"rec.{ {'hdf5': 'h5', 'csv': 'csv', 'raw': 'raw'}[fmt] }"
    # --force: a test may record to the same place again.
    subprocess.run([str(BIN_DIR / "qel-record"), "-c", "2-4", "-r", "1000", "-n", "500", "-o", str(out),
                    "-f", fmt, "-q", "--force", *extra], check=True, env=os.environ.copy())
    return out


@pytest.mark.parametrize("fmt", ["hdf5", "csv", "raw"])
def test_loads_what_the_recorder_wrote(host, tmp_path, fmt):
    data = qel.load(record(tmp_path, fmt))
    assert data.shape == (500, 3) and not data.is_codes
    assert data.rate_hz == 1000.0 and data.channels == [2, 3, 4] and data.gain == 1
    assert data.range_mv == (-10000, 10000) and data.start_time.endswith("Z") and data.gaps == []
    np.testing.assert_allclose(data, np.tile(LEVELS_V, (500, 1)), atol=STEP_V)
    codes = qel.load(record(tmp_path, fmt), codes=True) if fmt != "csv" else None
    if codes is not None:
        assert codes.dtype == np.int16 and codes.is_codes


def read_some(codes):
    with qel.Card(1, port=0x300) as card:
        return card.ai.read(frames=300, channels=range(2, 5), rate=2000, codes=codes)


@pytest.mark.parametrize("name,codes", [("a.h5", False), ("b.h5", True), ("c.csv", False), ("d.csv", True)])
def test_save_then_load_gives_back_data_and_metadata(host, tmp_path, name, codes):
    data = read_some(codes)
    qel.save(tmp_path / name, data)
    back = qel.load(tmp_path / name, codes=codes)
    np.testing.assert_allclose(np.asarray(back, float), np.asarray(data, float), atol=1e-6)
    for key in ("rate_hz", "requested_rate_hz", "pacing", "start_time", "channels", "gain", "range_mv",
                "card", "port", "kit_version", "host_version"):
        assert getattr(back, key) == getattr(data, key), key


def test_gaps_survive_a_round_trip(tmp_path):
    data = qel.Samples(np.zeros((10, 1), np.int16), is_codes=True, rate_hz=100.0, channels=[0],
                       range_mv=(-10000, 10000), volts_per_code=20 / 65536, gaps=[(4, 3)])
    assert list(data.frame_index()) == [0, 1, 2, 3, 7, 8, 9, 10, 11, 12]
    for name in ("g.h5", "g.csv"):
        back = qel.load(tmp_path / name) if qel.save(tmp_path / name, data) is None else None
        assert back.gaps == [(4, 3)] and list(back.frame_index()) == list(data.frame_index())


def test_missing_h5py_is_named(tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "h5py", None)
    with pytest.raises(ModuleNotFoundError, match="python3-h5py"):
        qel.load(tmp_path / "x.h5")


def test_a_file_that_is_no_recording_is_refused(tmp_path):
    bad = tmp_path / "x.csv"
    bad.write_text("a,b\n1,2\n")
    with pytest.raises(ValueError, match="not a qel-record CSV"):
        qel.load(bad)


def test_an_hdf5_file_without_the_recorders_attributes_is_named(tmp_path):
    h5py = pytest.importorskip("h5py")
    data = qel.Samples(np.zeros((4, 1), np.int16), is_codes=True, rate_hz=100.0, channels=[0],
                       range_mv=(-10000, 10000), volts_per_code=20 / 65536)
    path = tmp_path / "old.h5"
    qel.save(path, data)
    with h5py.File(path, "a") as f:
        del f["ai"].attrs["requested_rate_hz"]
    with pytest.raises(qel.Error, match="requested_rate_hz"):
        qel.load(path)
    with h5py.File(path, "w") as f:
        f.create_dataset("other", data=np.zeros(3))
    with pytest.raises(qel.Error, match="no dataset ai"):
        qel.load(path)
