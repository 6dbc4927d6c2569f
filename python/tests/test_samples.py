"""qel.Samples keeps metadata only where it stays true: slices of whole rows and any choice of
columns adjust it; other indexing, reductions and NumPy functions give plain arrays. Pickling
keeps it; qel.concatenate joins blocks keeping their gaps; saved parts load back in place."""

from __future__ import annotations

import pickle

import numpy as np
import pytest

import qel

RATE = 10_000.0
FRAMES = 1000
GAP = (300, 20)  # 20 frames lost before time-line frame 300


def samples(times: bool = False) -> qel.Samples:
    values = np.arange(FRAMES * 5, dtype=float).reshape(FRAMES, 5) / 1000.0
    t = None
    if times:
        t = np.arange(FRAMES) / RATE
        t[t >= GAP[0] / RATE] += GAP[1] / RATE
    return qel.Samples(values, rate_hz=RATE, channels=[0, 1, 2, 3, 4], range_mv=(-10000, 10000),
                       volts_per_code=20 / 65536, start_time="2027-01-01T00:00:00Z", gaps=[GAP],
                       times=t)


# Keys that keep metadata: rows as a slice of step 1, columns as anything.
KEEPING = [
    ("all", np.s_[:]),
    ("columns 3..4", np.s_[:, 3:5]),
    ("columns picked", np.s_[:, [4, 1]]),
    ("columns by mask", np.s_[:, np.array([True, False, True, False, False])]),
    ("columns reversed", np.s_[:, ::-1]),
    ("rows from 500", np.s_[500:]),
    ("rows across the gap", np.s_[200:400]),
    ("rows right after the gap", np.s_[300:]),
    ("rows before the gap", np.s_[:100]),
    ("rows and columns", np.s_[250:700, 1:3]),
    ("negative rows", np.s_[-100:]),
    ("no rows", np.s_[400:400]),
]


@pytest.mark.parametrize("times", [False, True], ids=["clock", "measured times"])
@pytest.mark.parametrize("name,key", KEEPING, ids=[k[0] for k in KEEPING])
def test_a_slice_says_which_channels_and_frames_it_holds(name, key, times):
    d = samples(times)
    part = d[key]
    rows, cols = (key if isinstance(key, tuple) else (key, slice(None)))
    assert isinstance(part, qel.Samples)
    assert part.channels == list(np.asarray(d.channels)[cols])
    np.testing.assert_array_equal(part.frame_index(), d.frame_index()[rows])
    np.testing.assert_allclose(part.time_s(), d.time_s()[rows])
    assert all(part.frame_index()[0] <= f + n <= part.frame_index()[-1] for f, n in part.gaps if len(part))
    assert part.rate_hz == d.rate_hz and part.start_time == d.start_time


def test_a_row_slice_after_a_gap_says_what_was_lost_before_it():
    part = samples()[280:]
    assert part.first_frame == 280 and part.gaps == [GAP] and part.lost_before == 0
    after = samples()[300:]
    assert after.first_frame == 320 and after.lost_before == 20
    assert samples()[500:].time_s()[0] == pytest.approx(520 / RATE)


PLAIN = [
    ("one row", lambda d: d[3]),
    ("one column", lambda d: d[:, 0]),
    ("every other row", lambda d: d[::2]),
    ("rows picked", lambda d: d[[0, 2, 5]]),
    ("rows by mask", lambda d: d[d[:, 0] > 1.0]),
    ("rows reversed", lambda d: d[::-1]),
    ("ellipsis", lambda d: d[..., 1:3]),
    ("new axis", lambda d: d[None]),
    ("mean per channel", lambda d: d.mean(axis=0)),
    ("sum per frame", lambda d: d.sum(axis=1)),
    ("maximum", lambda d: d.max(axis=0, keepdims=True)),
    ("cumulative sum", lambda d: np.cumsum(d, axis=0)),
    ("transpose", lambda d: d.T),
    ("reshape", lambda d: d.reshape(-1, 1)),
    ("ravel", lambda d: d.ravel()),
    ("numpy concatenate", lambda d: np.concatenate([d, d])),
    ("numpy diff", lambda d: np.diff(d, axis=0)),
    ("iteration", lambda d: next(iter(d))),
]


@pytest.mark.parametrize("name,op", PLAIN, ids=[p[0] for p in PLAIN])
def test_what_changes_the_rows_meaning_is_a_plain_array(name, op):
    out = op(samples())
    assert not isinstance(out, qel.Samples)


def test_element_by_element_arithmetic_keeps_the_metadata():
    d = samples()
    for out in (d * 2.0, d - d, np.abs(d)):
        assert isinstance(out, qel.Samples) and out.channels == d.channels and out.gaps == d.gaps


@pytest.mark.parametrize("times", [False, True], ids=["clock", "measured times"])
def test_pickling_keeps_the_metadata(times):
    d = samples(times)[100:600, 2:4]
    back = pickle.loads(pickle.dumps(d))
    assert isinstance(back, qel.Samples)
    np.testing.assert_array_equal(back, d)
    for name in qel.Samples._META:
        assert np.all(np.asarray(getattr(back, name)) == np.asarray(getattr(d, name))), name


@pytest.mark.parametrize("times", [False, True], ids=["clock", "measured times"])
def test_concatenate_joins_blocks_keeping_their_gaps(times):
    d = samples(times)
    blocks = [d[0:250], d[250:310], d[310:600], d[700:]]  # d[600:700] never arrives
    joined = qel.concatenate(blocks)
    kept = np.r_[0:600, 700:FRAMES]
    np.testing.assert_array_equal(joined, np.asarray(d)[kept])
    np.testing.assert_array_equal(joined.frame_index(), d.frame_index()[kept])
    np.testing.assert_allclose(joined.time_s(), d.time_s()[kept])
    assert joined.gaps == [GAP, (620, 100)] and joined.channels == d.channels


def test_concatenate_keeps_a_gap_before_the_first_block():
    d = samples()
    joined = qel.concatenate([d[300:400], d[400:500]])
    assert joined.first_frame == 320 and joined.lost_before == 20 and joined.gaps == [GAP]


BAD_JOINS = [
    ("out of order", lambda d: [d[500:], d[:500]]),
    ("overlapping", lambda d: [d[:500], d[400:]]),
    ("other channels", lambda d: [d[:500, :2], d[500:, 2:4]]),
    ("nothing", lambda d: []),
]


@pytest.mark.parametrize("name,blocks", BAD_JOINS, ids=[b[0] for b in BAD_JOINS])
def test_concatenate_refuses_blocks_that_do_not_follow(name, blocks):
    with pytest.raises(qel.ArgumentError):
        qel.concatenate(blocks(samples()))


@pytest.mark.parametrize("suffix", ["h5", "csv"])
@pytest.mark.parametrize("key", [np.s_[:, 3:5], np.s_[500:], np.s_[310:800, 1:4], np.s_[300:]],
                         ids=["columns", "rows", "both", "after the gap"])
def test_a_saved_part_loads_back_with_its_channels_and_times(tmp_path, suffix, key):
    part = samples()[key]
    path = tmp_path / f"part.{suffix}"
    qel.save(path, part)
    back = qel.load(path)
    assert back.shape == part.shape and back.channels == part.channels
    np.testing.assert_allclose(back, part, atol=20 / 65536 * 8)
    np.testing.assert_allclose(back.time_s(), part.time_s(), atol=1e-6)
    np.testing.assert_array_equal(back.frame_index(), part.frame_index())


def test_a_part_plots_its_own_channels(tmp_path):
    pytest.importorskip("matplotlib")
    fig = qel.plot(samples()[500:, 3:5])
    lines = [line for ax in fig.axes for line in ax.lines]  # an axis per channel
    assert [l.get_label() for l in lines] == ["ai3", "ai4"]
    assert lines[0].get_xdata()[0] == pytest.approx(520 / RATE)
