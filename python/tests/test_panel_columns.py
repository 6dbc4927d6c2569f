"""The panel's reduction: a lone sample survives min/max columns, lost frames are flagged,
the trigger lands on its crossing, and the readout's figures are those of the window."""

from __future__ import annotations

import struct

import numpy as np
import pytest

from qel.panel.columns import (FLAG_ARMED, FLAG_TRIGGER, HEADER, Ring, View, columns_frame, figures,
                               find_trigger)
from qel.panel.session import parse_spec

RATE = 10_000.0


def decode(frame: bytes):
    _m, _v, flags, nch, cols, x0, dx, end, lost, first = HEADER.unpack_from(frame)
    body = np.frombuffer(frame, dtype="<f4", count=2 * nch * cols, offset=HEADER.size)
    gaps = np.frombuffer(frame, dtype=np.uint8, offset=HEADER.size + 8 * nch * cols)
    return flags, body[:nch * cols].reshape(nch, cols), body[nch * cols:].reshape(nch, cols), gaps, x0


def filled(frames: int, channels: int = 1, value: float = 0.0) -> Ring:
    ring = Ring(100_000, channels)
    ring.append(0, 0, np.full((frames, channels), value, dtype=np.float32))
    return ring


@pytest.mark.parametrize("where", [0, 1, 4_999, 9_998, 9_999])
def test_a_single_sample_spike_reaches_the_columns_maximum(where):
    ring = Ring(100_000, 2)
    x = np.zeros((10_000, 2), dtype=np.float32)
    x[where, 1] = 4.0
    ring.append(0, 0, x)
    _f, mn, mx, _g, _x0 = decode(columns_frame(ring, View(window_s=1.0, columns=1000), RATE, 0, 0, True))
    assert np.nanmax(mx[1]) == pytest.approx(4.0) and np.nanmax(mx[0]) == 0.0 and np.nanmin(mn[1]) == 0.0


def test_lost_frames_are_flagged_and_left_empty():
    ring = filled(5_000)
    ring.append(6_000, 1_000, np.ones((4_000, 1), dtype=np.float32))
    _f, mn, mx, gaps, _x0 = decode(columns_frame(ring, View(window_s=1.0, columns=100), RATE, 0, 1000, True))
    assert list(np.flatnonzero(gaps)) == list(range(50, 60))
    assert np.all(np.isnan(mx[0][50:60])) and np.all(mx[0][60:] == 1.0) and np.all(mn[0][:50] == 0.0)


@pytest.mark.parametrize("slope,expected", [("rising", 250), ("falling", 750)])
def test_the_trigger_is_the_last_crossing_in_the_slope(slope, expected):
    t = np.arange(1000)
    x = np.where((t % 1000) < 250, -1.0, np.where((t % 1000) < 750, 1.0, -1.0))
    assert find_trigger(x, 0.0, slope) == expected


def test_a_sweep_starts_its_pre_trigger_share_before_the_crossing():
    ring = Ring(100_000, 1)
    x = np.full((20_000, 1), -1.0, dtype=np.float32)
    x[12_000:] = 1.0
    ring.append(0, 0, x)
    flags, mn, _mx, _g, x0 = decode(columns_frame(
        ring, View(mode="trigger", window_s=0.1, columns=100, level=0.0, pre=0.25), RATE, 0, 0, True))
    assert flags & FLAG_TRIGGER and not flags & FLAG_ARMED
    assert x0 == pytest.approx(-0.025)
    assert np.all(mn[0][:25] == -1.0) and np.all(mn[0][25:] == 1.0)


@pytest.mark.parametrize("window_s,columns,expected", [(0.01, 800, 100), (0.1, 800, 500), (0.1, 400, 334), (1.0, 100, 100)])
def test_the_columns_cover_the_window_asked_for(window_s, columns, expected):
    frame = columns_frame(filled(20_000), View(window_s=window_s, columns=columns), RATE, 0, 0, True)
    cols, dx = HEADER.unpack_from(frame)[4], HEADER.unpack_from(frame)[6]
    assert cols == expected and cols * dx == pytest.approx(window_s, rel=0.01)


def test_no_crossing_leaves_the_sweep_armed():
    flags, *_ = decode(columns_frame(filled(20_000), View(mode="trigger", window_s=0.1), RATE, 0, 0, True))
    assert flags & FLAG_ARMED


@pytest.mark.parametrize("hz", [7.0, 100.0, 1234.0])
def test_figures_of_a_square_wave(hz):
    t = np.arange(40_000) / RATE
    ring = Ring(100_000, 1)
    ring.append(0, 0, np.where((t * hz) % 1.0 < 0.5, 2.0, -2.0).astype(np.float32)[:, None])
    f = figures(ring, 4.0, RATE)[0]
    assert f["freq"] == pytest.approx(hz, rel=0.01)
    assert (f["min"], f["max"], f["rms"]) == (-2.0, 2.0, pytest.approx(2.0))


def test_a_level_has_no_frequency():
    f = figures(filled(10_000, value=1.5), 1.0, RATE)[0]
    assert f["freq"] is None and f["mean"] == pytest.approx(1.5)


@pytest.mark.parametrize("spec,args", [
    ("1", (1, 0x300, 0)), ("2@310", (2, 0x310, 0)), ("3@0x320/5", (3, 0x320, 5)),
    ("local:4@300/7", (4, 0x300, 7)), ("nats://node1/card1", ("nats://node1/card1",)),
])
def test_card_specs(spec, args):
    assert parse_spec(spec) == args


def test_header_layout():
    assert HEADER.size == 56 and struct.calcsize("<I") == 4
