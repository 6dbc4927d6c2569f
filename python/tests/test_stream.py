"""card.ai.stream: a ramp input arrives without a gap; a lost stretch raises or is reported."""

from __future__ import annotations

import time

import numpy as np
import pytest

import qel

RAMP_STEP = 8


def ramp_steps(codes: np.ndarray) -> np.ndarray:
    return (np.diff(codes.astype(np.uint16).astype(np.int64)) % 65536) // RAMP_STEP


def test_a_ramp_streams_without_a_gap(kernel_host):
    kernel_host("--input", "0x300:3=ramp")
    blocks = []
    with qel.Card(1, port=0x300) as card:
        for block in card.ai.stream(channels=3, rate=100_000, block=1024, codes=True):
            blocks.append(block)
            if len(blocks) == 40:
                break
    assert [b.first_frame for b in blocks] == [1024 * i for i in range(40)]
    assert all(b.lost_before == 0 and b.rate_hz == 100_000 for b in blocks)
    assert np.all(ramp_steps(np.concatenate(blocks)[:, 0]) == 1)


def test_multichannel_blocks_keep_their_columns(kernel_host):
    kernel_host("--input", "0x300:0=2500", "--input", "0x300:1=-5000mV")
    with qel.Card(1, port=0x300) as card:
        block = next(iter(card.ai.stream(channels=range(3), rate=10_000, block=256)))
    assert block.shape[1] == 3 and block.channels == [0, 1, 2]
    np.testing.assert_allclose(block.mean(axis=0), [2.5, -5.0, -7.5], atol=0.01)


def stalled_stream(card, report_gaps):
    stream = card.ai.stream(channels=3, rate=100_000, block=64, codes=True, report_gaps=report_gaps)
    next(stream)
    time.sleep(0.2)  # the card's small FIFO overflows meanwhile
    return stream


def test_a_lost_stretch_raises(kernel_host):
    kernel_host("--card", "0x300,irq=5,fifo=256", "--input", "0x300:3=ramp")
    with qel.Card(1, port=0x300) as card:
        stream = stalled_stream(card, report_gaps=False)
        with pytest.raises(qel.LostDataError) as e:
            for _ in range(100):
                next(stream)
    assert e.value.gaps and e.value.gaps[0][1] > 0


def test_reported_gaps_are_placed_on_the_time_line(kernel_host):
    kernel_host("--card", "0x300,irq=5,fifo=256", "--input", "0x300:3=ramp")
    with qel.Card(1, port=0x300) as card:
        stream = card.ai.stream(channels=3, rate=100_000, block=64, codes=True, report_gaps=True)
        # A loaded machine can overflow the FIFO before the first read: start from a clean block.
        first = next(stream)
        for _ in range(100):
            if not first.lost_before:
                break
            first = next(stream)
        assert not first.lost_before
        blocks = [first]
        time.sleep(0.2)  # the card's small FIFO overflows meanwhile
        while not blocks[-1].lost_before and len(blocks) < 100:
            blocks.append(next(stream))
        stream.close()
    before, after = blocks[-2], blocks[-1]
    assert after.lost_before > 0
    # The gap starts right after the last frame delivered before it.
    assert after.first_frame - after.lost_before == before.first_frame + len(before)
