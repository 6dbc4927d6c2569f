"""A KQ-7420 card: its analog inputs, its two analog outputs and its interrupt."""

from __future__ import annotations

import math
from typing import Iterable, Iterator, NamedTuple

import numpy as np

from . import _qel
from ._errors import ArgumentError, LostDataError, StateError, STATUS_OVERFLOW
from ._samples import Samples

_E_CHANNELS = _qel.QEL_ACQ_E_CHANNELS
_E_ARGUMENT = _qel.QEL_ACQ_E_ARGUMENT
_M_ERR_STATE = _qel.M_ERR_STATE
_GRACE_S = 2.0  # beyond the frames' own duration, before a read gives up
_MAX_PORT = 0xFFFF  # the I/O port space
_INT_MIN, _INT_MAX = -2**31, 2**31 - 1  # what the extension takes; the layer checks the rest


def _check_int(what: str, value: object, low: int, high: int) -> None:
    """An open argument the extension would refuse with a bare TypeError, refused by name."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise ArgumentError(_E_ARGUMENT, _qel.status_text(_E_ARGUMENT),
                            f"{what} {value!r}: not an integer")
    if not low <= value <= high:
        raise ArgumentError(_E_ARGUMENT, _qel.status_text(_E_ARGUMENT),
                            f"{what} {value:#x}: outside {low:#x}..{high:#x}")


def _channel_range(channels: int | Iterable[int]) -> tuple[int, int]:
    """First and last channel of a run of consecutive channels."""
    chans = [channels] if isinstance(channels, int) else list(channels)
    if not chans or any(b != a + 1 for a, b in zip(chans, chans[1:])):
        raise ArgumentError(_E_CHANNELS, _qel.status_text(_E_CHANNELS),
                            f"channels {chans}: the card scans one run of consecutive channels")
    return chans[0], chans[-1]


class CardEntry(NamedTuple):
    """A driver registered in the system: its card type and card number."""

    card_type: int
    number: int


class CardInfo(NamedTuple):
    """A card a program could open: its card number where a process registered it (else
    None), base port, interrupt line (None: none), input channels, and the holder's pid and
    program name (None when free)."""

    number: int | None
    port: int
    irq: int | None
    channels: int
    holder_pid: int | None
    holder: str | None


def _card_info(line: str) -> CardInfo:
    f = dict(word.split("=", 1) for word in line.split())
    number, irq, pid = int(f["card"]), int(f["irq"]), int(f["pid"])
    return CardInfo(number or None, int(f["port"], 16), irq if irq >= 0 else None, int(f["channels"]),
                    pid or None, f["name"] if pid else None)


def cards() -> list[CardInfo]:
    """Every card on the system's bus that a program could open, held or free (see
    :func:`drivers` for the kit's driver listing)."""
    return [_card_info(line) for line in _qel.card_list().splitlines() if line.strip()]


def drivers() -> list[CardEntry]:
    """The cards registered in the system by any process (the kit's driver listing)."""
    return [CardEntry(t, n) for t, n in _qel.registered_cards()]


class AnalogInput:
    """The card's analog input unit: paced reads and streams of frames (one sample of every
    selected channel)."""

    def __init__(self, card: "Card") -> None:
        self._card = card

    @property
    def channel_count(self) -> int:
        """Input channels the card offers."""
        return int(self._card._handle().info()["channel_count"])

    def _configure(self, channels: int | Iterable[int], rate: float, gain: int) -> dict:
        c = self._card._handle()
        first, last = _channel_range(channels)
        c.set_channels(first, last)
        c.set_gain(gain)
        c.set_rate(rate)
        return c.info()

    def _samples(self, data: np.ndarray, info: dict, codes: bool, **meta) -> Samples:
        c = self._card._handle()
        values = data if codes else c.to_volts(data)
        return Samples(values, rate_hz=info["rate_hz"], requested_rate_hz=info["requested_rate_hz"],
                       pacing=info["pacing"], start_time=info["start_time"],
                       channels=list(range(info["first_channel"], info["last_channel"] + 1)),
                       gain=info["gain"], range_mv=tuple(info["range_mv"]),
                       volts_per_code=info["volts_per_code"], is_codes=codes, card=info["card"],
                       port=info["port"], kit_version=info["kit_version"],
                       host_version=info["host_version"], **meta)

    def read(self, frames: int, channels: int | Iterable[int] = 0, rate: float = 1000.0,
             gain: int = 1, codes: bool = False, timeout: float | None = None,
             allow_gaps: bool = False) -> Samples:
        """Acquires ``frames`` frames of ``channels`` at ``rate`` Hz and returns them
        (frames x channels, volts, or int16 codes with ``codes=True``).

        The result's ``rate_hz`` is the rate the card really ran at. A lost frame raises
        LostDataError unless ``allow_gaps``; then ``gaps`` lists them. ``timeout`` (seconds)
        defaults to the frames' duration plus two seconds; running out raises TimeoutError.
        """
        if frames <= 0:
            raise ArgumentError(_E_ARGUMENT, _qel.status_text(_E_ARGUMENT), f"frames={frames}")
        c = self._card._handle()
        info = self._configure(channels, rate, gain)
        budget = timeout if timeout is not None else frames / info["rate_hz"] + _GRACE_S
        parts: list[np.ndarray] = []
        times: list[np.ndarray] = []
        soft = info["pacing"] == "software"
        got = 0
        first = None
        c.start()
        try:
            info = c.info()
            deadline_ms = _deadline_ms(budget)
            while got < frames:
                left = deadline_ms()
                block, t, first_frame, _lost_before, _t0 = c.read(frames - got, left, soft)
                if first is None and len(block):
                    first = first_frame
                if len(block) == 0 and left == 0:
                    raise _qel_timeout(f"{got} of {frames} frames in {budget:g} s")
                parts.append(block)
                if soft:
                    times.append(t)
                got += len(block)
            gaps = [(f, n) for f, n, _cause in c.gaps()]
        finally:
            c.stop()
        if gaps and not allow_gaps:
            raise _lost(gaps)
        data = np.concatenate(parts) if parts else np.empty((0, info["last_channel"] - info["first_channel"] + 1), np.int16)
        return self._samples(data, info, codes, first_frame=first or 0, gaps=gaps,
                             lost_before=gaps[0][1] if gaps and gaps[0][0] == 0 else 0,
                             times=np.concatenate(times) if soft else None)

    def stream(self, channels: int | Iterable[int] = 0, rate: float = 1000.0, block: int = 1024,
               gain: int = 1, codes: bool = False, report_gaps: bool = False,
               timeout: float | None = None) -> Iterator[Samples]:
        """Acquires until the loop ends, yielding blocks of up to ``block`` frames.

        Each block carries ``first_frame`` (its place on the time line) and ``lost_before``.
        A lost frame raises LostDataError unless ``report_gaps``; then the block after a gap
        says so in ``lost_before``. Acquisition stops when the generator is closed.
        """
        if block <= 0:
            raise ArgumentError(_E_ARGUMENT, _qel.status_text(_E_ARGUMENT), f"block={block}")
        c = self._card._handle()
        info = self._configure(channels, rate, gain)
        wait_s = timeout if timeout is not None else block / info["rate_hz"] + _GRACE_S
        soft = info["pacing"] == "software"
        c.start()
        try:
            info = c.info()
            while True:
                data, t, first_frame, lost, _t0 = c.read(block, int(math.ceil(wait_s * 1000)), soft)
                if lost and not report_gaps:
                    raise _lost([(first_frame - lost, lost)])
                if len(data) == 0:
                    raise _qel_timeout(f"no frame in {wait_s:g} s")
                yield self._samples(data, info, codes, first_frame=first_frame, lost_before=lost,
                                    times=t if soft else None)
        finally:
            c.stop()

    def trigger(self, channels: int | Iterable[int] = 0, gain: int = 1,
                codes: bool = False) -> np.ndarray:
        """One software-triggered pass over ``channels`` while no acquisition runs: one value
        per channel (volts, or int16 codes with ``codes=True``)."""
        c = self._card._handle()
        first, last = _channel_range(channels)
        c.set_channels(first, last)
        c.set_gain(gain)
        data = c.trigger()
        return data if codes else c.to_volts(data)


class AnalogOutput:
    """One of the card's two analog outputs. ``code`` and ``volts`` read back what was last
    written (the card's outputs start at code 0)."""

    def __init__(self, card: "Card", index: int) -> None:
        self._card = card
        self._index = index
        self._code = 0

    @property
    def range_mv(self) -> tuple[int, int]:
        """The output's range in millivolts (low, high)."""
        low, high = self._card._handle().aout_range(self._index)
        return int(low), int(high)

    @property
    def code(self) -> int:
        """The 16-bit code last written to the output (0 until the first write)."""
        return self._code

    @code.setter
    def code(self, value: int) -> None:
        if not 0 <= int(value) <= 0xFFFF:
            raise ArgumentError(_E_ARGUMENT, _qel.status_text(_E_ARGUMENT), f"code {value:#x}")
        self._card._handle().aout_put(self._index, int(value))
        self._code = int(value)

    @property
    def volts(self) -> float:
        """The output's level in volts, from its code and range; set it to write that level."""
        low, high = self.range_mv
        signed = self._code - 0x10000 if low < 0 and self._code >= 0x8000 else self._code
        return signed * (high - low) / 1000.0 / 65536.0

    @volts.setter
    def volts(self, value: float) -> None:
        low, high = self.range_mv
        if not low / 1000.0 <= value <= high / 1000.0:
            raise ArgumentError(_E_ARGUMENT, _qel.status_text(_E_ARGUMENT),
                                f"{value} V outside {low / 1000:g} .. {high / 1000:g} V")
        code = int(round(value * 1000.0 / (high - low) * 65536.0))
        code = max(-0x8000, min(0x7FFF, code)) if low < 0 else max(0, min(0xFFFF, code))
        self.code = code & 0xFFFF


class Interrupt:
    """The card's interrupt: armed by ``enable()`` (or the first ``wait``), raised at the end of
    conversions."""

    def __init__(self, card: "Card") -> None:
        self._card = card

    def enable(self) -> None:
        """Lets the card raise its interrupt line."""
        self._card._handle().interrupt_enable()

    def disable(self) -> None:
        """Stops the card raising its interrupt line."""
        self._card._handle().interrupt_disable()

    @property
    def enabled(self) -> bool:
        """True while the card may raise its interrupt line."""
        return bool(self._card._handle().interrupt_enabled)

    def wait(self, timeout: float = 1.0) -> int:
        """Waits up to ``timeout`` seconds for the card's interrupt; the number of interrupts
        the card device counted. TimeoutError when none came."""
        return int(self._card._handle().interrupt_wait(int(math.ceil(timeout * 1000))))

    def __enter__(self) -> "Interrupt":
        self.enable()
        return self

    def __exit__(self, *exc: object) -> None:
        self.disable()


class Card:
    """Card ``number`` (1..16) at base ``port``, with interrupt line ``irq`` (0 for none); or
    the card a URI names: ``"local:1@300/5"``, or ``"nats://broker/labpc1/1"`` for card 1 of
    node labpc1 on a NATS server (``tls://`` alike; credentials from ``QEL_NATS_CREDS`` or
    ``QEL_NATS_USER`` and ``QEL_NATS_PASSWORD_FILE``). ``follow=True`` reads a running
    acquisition of a card on the network from its start without taking control of it;
    ``follow="now"`` from its next block.

    ``with qel.Card(1, port=0x300, irq=5) as card:`` closes the card at the end of the block,
    also on an exception; ``close()`` does it by hand.
    """

    def __init__(self, number: int | str = 1, port: int = 0x300, irq: int = 0,
                 follow: bool | str = False) -> None:
        self.uri: str | None = None
        if isinstance(number, str):
            uri = number
            if follow:
                if follow not in (True, "now", "start"):
                    raise ArgumentError(_E_ARGUMENT, _qel.status_text(_E_ARGUMENT),
                                        f"follow={follow!r}: True, 'now' or 'start'")
                uri += "?follow" if follow is True or follow == "start" else "?follow=now"
            self.uri = uri
            self._c: _qel.Card | None = _qel.Card(uri)
            info = self._c.info()
            self.number, self.port, self.irq = int(info["card"]), int(info["port"]), int(info["irq"])
        else:
            if follow:
                raise ArgumentError(_E_ARGUMENT, _qel.status_text(_E_ARGUMENT),
                                    "follow is for a card on the network")
            _check_int("card number", number, _INT_MIN, _INT_MAX)
            _check_int("port", port, 0, _MAX_PORT)
            _check_int("interrupt line", irq, _INT_MIN, _INT_MAX)
            self.number = number
            self.port = port
            self.irq = irq
            self._c = _qel.Card(number, port, irq)
        self.ai = AnalogInput(self)
        self.ao = (AnalogOutput(self, 0), AnalogOutput(self, 1))
        self.interrupt = Interrupt(self)

    def _handle(self) -> "_qel.Card":
        if self._c is None:
            raise StateError(_M_ERR_STATE, _qel.status_text(_M_ERR_STATE), "the card is closed")
        return self._c

    @property
    def info(self) -> dict:
        """Settings and identity: channel count, ranges, rate, versions."""
        return dict(self._handle().info())

    @property
    def closed(self) -> bool:
        """True once the card is closed."""
        return self._c is None

    def close(self) -> None:
        """Closes the card (its outputs go back to code 0) and the driver."""
        if self._c is not None:
            self._c.close()
            self._c = None

    def __enter__(self) -> "Card":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._c is None else "open"
        if self.uri is not None:
            return f"qel.Card({self.uri!r}) [{state}]"
        return f"qel.Card({self.number}, port={self.port:#x}, irq={self.irq}) [{state}]"


def _deadline_ms(budget_s: float):
    import time
    end = time.monotonic() + budget_s

    def left() -> int:
        return max(0, int(math.ceil((end - time.monotonic()) * 1000)))
    return left


def _qel_timeout(detail: str):
    from ._errors import error_for_status
    return error_for_status(_qel.M_ERR_TIMEOUT, _qel.status_text(_qel.M_ERR_TIMEOUT), detail)


def _lost(gaps: list[tuple[int, int]]) -> LostDataError:
    lost = sum(n for _f, n in gaps)
    return LostDataError(STATUS_OVERFLOW, LostDataError.TEXT,
                         f"{lost} frames lost in {len(gaps)} gaps, first at frame {gaps[0][0]}",
                         gaps=gaps)
