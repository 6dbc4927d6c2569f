"""qel.Card against a private host: inputs in volts at each gain, outputs through the
loopback, the interrupt, the driver listing, and each exception class."""

from __future__ import annotations

import builtins
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import qel

STEP_V = 20.0 / 65536 * 8  # one converter step over +-10 V


def dc_volts(channel: int) -> float:
    """The simulated card's default level of channels 2 and up."""
    return (channel * 1250 - 10000) / 1000.0


def test_read_returns_frames_in_volts_with_actual_rate(host):
    with qel.Card(1, port=0x300) as card:
        data = card.ai.read(frames=200, channels=range(2, 6), rate=1000)
    assert isinstance(data, np.ndarray) and data.shape == (200, 4) and data.dtype == np.float64
    assert data.rate_hz == 1000.0 and data.pacing == "clock" and data.channels == [2, 3, 4, 5]
    assert data.start_time.endswith("Z") and data.start_time[:4].isdigit()
    np.testing.assert_allclose(data, np.tile([dc_volts(c) for c in range(2, 6)], (200, 1)), atol=STEP_V)


@pytest.mark.parametrize("gain", [1, 2, 4, 8])
def test_gain_scales_codes_not_volts(host, gain):
    with qel.Card(1, port=0x300) as card:
        volts = card.ai.read(frames=10, channels=7, rate=1000, gain=gain)
        codes = card.ai.read(frames=10, channels=7, rate=1000, gain=gain, codes=True)
    assert codes.dtype == np.int16 and codes.is_codes and codes.gain == gain
    np.testing.assert_allclose(volts, dc_volts(7), atol=STEP_V / gain)
    expected = max(-32768, round(dc_volts(7) * gain / 20.0 * 65536))
    assert abs(int(codes[0, 0]) - expected) <= 8


def test_actual_rate_follows_the_clock_step_or_software_pacing(host):
    with qel.Card(1, port=0x300) as card:
        fast = card.ai.read(frames=50, channels=2, rate=30_000)
        slow = card.ai.read(frames=3, channels=2, rate=20)
    assert fast.rate_hz == pytest.approx(1e6 / 30) and fast.pacing == "clock"
    assert slow.rate_hz == 20 and slow.pacing == "software"
    assert slow.times is not None and len(slow.times) == 3 and np.all(np.diff(slow.times) > 0)
    assert qel.plan_rate(30_000) == (pytest.approx(1e6 / 30), "clock", 30)


def test_outputs_come_back_through_the_loopback(host):
    with qel.Card(1, port=0x300) as card:
        card.ao[0].volts = 2.5
        card.ao[1].code = 0x4000
        assert card.ao[0].code == 0x2000 and card.ao[1].volts == pytest.approx(5.0)
        assert card.ao[0].range_mv == (-10000, 10000)
        np.testing.assert_allclose(card.ai.trigger(channels=range(2)), [2.5, 5.0], atol=STEP_V)
        np.testing.assert_array_equal(card.ai.trigger(channels=range(2), codes=True), [0x2000, 0x4000])
        card.ao[0].volts = -10.0
        assert card.ao[0].code == 0x8000
        with pytest.raises(qel.ArgumentError):
            card.ao[0].volts = 10.5
        with pytest.raises(qel.ArgumentError):
            card.ao[1].code = 0x10000


def test_interrupt_wait_sees_a_conversion_and_times_out_without(host):
    with qel.Card(1, port=0x300, irq=5) as card:
        with pytest.raises(qel.TimeoutError) as e:
            card.interrupt.wait(timeout=0.05)
        assert isinstance(e.value, builtins.TimeoutError) and e.value.status == -26
        card.interrupt.enable()
        card.ai.trigger(channels=2)
        assert card.interrupt.wait(timeout=1.0) >= 1


def test_interrupt_needs_the_line(host):
    with qel.Card(1, port=0x300) as card:
        with pytest.raises(qel.Error):
            card.interrupt.enable()


def test_drivers_lists_the_registered_drivers(kernel_host):
    kernel_host("--card", "0x300,irq=5", "--card", "0x310")
    assert qel.drivers() == []
    with qel.Card(1, port=0x300), qel.Card(2, port=0x310):
        assert qel.drivers() == [(qel.CARD_TYPE, 1), (qel.CARD_TYPE, 2)]
    assert qel.drivers() == []


def test_cards_lists_every_card_on_the_bus_held_or_free(kernel_host):
    kernel_host("--card", "0x300,irq=5", "--card", "0x310,channels=8")
    free = [qel.CardInfo(None, 0x300, 5, 16, None, None), qel.CardInfo(None, 0x310, None, 8, None, None)]
    assert qel.cards() == free
    holder = subprocess.Popen([sys.executable, "-c",
                               "import qel, sys; c = qel.Card(3, port=0x310); print('held', flush=True); sys.stdin.read()"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=os.environ.copy())
    try:
        assert holder.stdout.readline().strip() == b"held"
        with qel.Card(1, port=0x300):
            mine = qel.cards()
    finally:
        holder.communicate(b"")
    assert mine[0] == qel.CardInfo(1, 0x300, 5, 16, os.getpid(), mine[0].holder) and mine[0].holder
    assert mine[1] == qel.CardInfo(3, 0x310, None, 8, holder.pid, "python3")
    assert qel.cards() == free


def test_with_block_closes_the_card_on_an_exception(host):
    with pytest.raises(RuntimeError):
        with qel.Card(1, port=0x300) as card:
            raise RuntimeError("inside")
    assert card.closed
    with pytest.raises(qel.StateError):
        card.ai.read(frames=1)
    with qel.Card(1, port=0x300):  # free again
        pass


BAD_ARGUMENTS = [
    ("channels apart", dict(frames=1, channels=[0, 2])),
    ("channel past the card", dict(frames=1, channels=range(15, 17))),
    ("gain", dict(frames=1, gain=3)),
    ("rate too fast", dict(frames=1, rate=200_000)),
    ("rate too slow", dict(frames=1, rate=0.01)),
    ("no frames", dict(frames=0)),
]


@pytest.mark.parametrize("what,kwargs", BAD_ARGUMENTS, ids=[b[0] for b in BAD_ARGUMENTS])
def test_bad_arguments_raise_argument_error(host, what, kwargs):
    with qel.Card(1, port=0x300) as card:
        with pytest.raises(qel.ArgumentError) as e:
            card.ai.read(**kwargs)
    assert isinstance(e.value, ValueError) and e.value.status < 0 and e.value.text


def test_open_failures_name_their_kind(host):
    with pytest.raises(qel.NoCardError) as e:
        qel.Card(1, port=0x310)
    assert e.value.status == -108 and "port" in e.value.text
    assert "no KQ-7420 answers at port 0x310" in str(e.value)
    with pytest.raises(qel.ArgumentError, match="interrupt line 5, 10, 11, 12 or 15") as e:
        qel.Card(1, port=0x300, irq=7)
    assert "interrupt line 7 refused for card 1 at port 0x300" in str(e.value)
    holder = subprocess.Popen([sys.executable, "-c",
                               "import qel, sys; c = qel.Card(1, port=0x300); print('held', flush=True); sys.stdin.read()"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=os.environ.copy())
    try:
        assert holder.stdout.readline().strip() == b"held"
        with pytest.raises(qel.CardBusyError) as e:
            qel.Card(1, port=0x300)
        assert isinstance(e.value, qel.Error) and e.value.status == -107
        assert f"card 1 is held by process {holder.pid} (python3" in str(e.value)
    finally:
        holder.communicate(b"")
    with qel.Card(1, port=0x300):
        with pytest.raises(qel.CardBusyError, match="card 1 at port 0x300 is held by this program"):
            qel.Card(1, port=0x300)  # a notebook that opens the card twice


def test_read_times_out(host):
    with qel.Card(1, port=0x300) as card:
        with pytest.raises(qel.TimeoutError):
            card.ai.read(frames=5, channels=2, rate=1.0, timeout=0.3)


def test_a_dead_host_is_a_device_error(kernel_host):
    h = kernel_host()
    with qel.Card(1, port=0x300) as card:
        card.ai.read(frames=5, channels=2, rate=1000)
        h.kill()
        with pytest.raises(qel.DeviceError) as e:
            card.ai.read(frames=100, channels=2, rate=10_000)
    assert e.value.status == -31


def test_status_texts_name_every_status():
    for status in (-3, -17, -26, -31, -101, -107, -108):
        assert qel.status_text(status) and qel.error_for_status(status, "x").status == status
    assert type(qel.error_for_status(-999, "other")) is qel.Error


class StallingHandle:
    """The card's extension handle, with a pause before its second read: the card's small FIFO
    overflows meanwhile, as when the calling program is held up."""

    def __init__(self, inner) -> None:
        self._inner = inner
        self._reads = 0

    def read(self, *args):
        self._reads += 1
        if self._reads == 2:
            time.sleep(0.2)
        return self._inner.read(*args)

    def __getattr__(self, name):
        return getattr(self._inner, name)


def test_a_frame_lost_in_a_read_raises_lost_data_error(kernel_host):
    kernel_host("--card", "0x300,irq=5,fifo=256", "--input", "0x300:3=ramp")
    with qel.Card(1, port=0x300) as card:
        card._c = StallingHandle(card._c)
        with pytest.raises(qel.Error) as e:
            card.ai.read(frames=100_000, channels=3, rate=100_000)
        assert isinstance(e.value, qel.LostDataError) and e.value.gaps and e.value.gaps[0][1] > 0
        assert e.value.text == "frames lost" and "value too large" not in str(e.value)
        card._c = StallingHandle(card._c._inner)
        data = card.ai.read(frames=100_000, channels=3, rate=100_000, allow_gaps=True)
        assert data.gaps and len(data) == 100_000


BAD_OPENS = [
    ("negative port", dict(port=-1), "port"),
    ("port past the I/O space", dict(port=0x10000), "port"),
    ("port not a number", dict(port="0x300"), "port"),
    ("card number not a number", dict(number=1.5), "card number"),
    ("interrupt line not a number", dict(irq=None), "interrupt line"),
]


@pytest.mark.parametrize("what,kwargs,named", BAD_OPENS, ids=[b[0] for b in BAD_OPENS])
def test_open_arguments_the_card_cannot_take_are_named(what, kwargs, named):
    with pytest.raises(qel.ArgumentError, match=named):
        qel.Card(**{"number": 1, "port": 0x300, **kwargs})


def test_a_forked_child_neither_uses_nor_closes_its_parents_card(host):
    with qel.Card(1, port=0x300) as card:
        card.ao[0].volts = 2.5
        pid = os.fork()
        if pid == 0:  # the child: its use of the inherited card fails, then it closes and ends
            status = 3
            try:
                card.ao[0].volts = 1.0
                status = 1
            except qel.DeviceError:
                status = 0
            except BaseException:  # noqa: BLE001 - any other end is a failure of the child
                status = 2
            try:
                card.close()
            finally:
                os._exit(status)
        for _ in range(1000):
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            time.sleep(0.01)
        else:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            pytest.fail("the child hung")
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, "the child was served on its parent's card"
        # The parent's card is untouched: still its own, and its writes are applied.
        card.ao[0].volts = -5.0
        np.testing.assert_allclose(card.ai.trigger(channels=range(1)), [-5.0], atol=STEP_V)
        assert card.ao[0].code == 0xC000
