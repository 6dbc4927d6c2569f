"""Exception classes of the kit, one per kind of failure, and the status that raises each."""

from __future__ import annotations

import builtins


class Error(Exception):
    """A failure of the kit or of the acquisition layer.

    ``status`` is the kit's status code (``M_ERR_...`` of mObj.h, or ``QEL_ACQ_E_...`` of
    qelacq.h) and ``text`` its short description.
    """

    def __init__(self, status: int, text: str, detail: str | None = None) -> None:
        self.status = status
        self.text = text
        message = f"{text} (status {status})"
        super().__init__(f"{detail}: {message}" if detail else message)


class ArgumentError(Error, ValueError):
    """An argument outside its range: channels, gain, rate, output index."""


class StateError(Error):
    """A call the card's state does not allow (acquiring, stopped, closed, not enabled)."""


class CardBusyError(Error):
    """Another program holds the card number or its ports."""


class NoCardError(Error):
    """No card answers at the port."""


class OpenError(Error):
    """The driver or the card did not open (module, host or setting)."""


class TimeoutError(Error, builtins.TimeoutError):
    """A wait ran out of time."""


class LostDataError(Error):
    """Frames were lost: the card's FIFO overflowed or a paced frame came too late.

    ``gaps`` lists the missing stretches as (first frame, length). Its text is its own: the
    status it shares with the kit's overflow of a value says nothing about frames.
    """

    TEXT = "frames lost"

    def __init__(self, status: int, text: str, detail: str | None = None,
                 gaps: list[tuple[int, int]] | None = None) -> None:
        super().__init__(status, LostDataError.TEXT, detail)
        self.gaps = gaps or []


class DeviceError(Error):
    """A request to the kernel side failed: the kernel host has gone or does not answer."""


# Status codes (mObj.h and qelacq.h) by the class they raise.
_KINDS: dict[int, type[Error]] = {
    -3: ArgumentError,      # M_ERR_RANGE
    -4: StateError,         # M_ERR_NULL_HANDLE
    -9: StateError,         # M_ERR_STATE
    -13: OpenError,         # M_ERR_MODULE_NOT_LOADED
    -15: OpenError,         # M_ERR_MODULE_LOAD
    -17: OpenError,         # M_ERR_OPEN
    -19: CardBusyError,     # M_ERR_ALREADY_OPEN
    -21: OpenError,         # M_ERR_INIT
    -25: LostDataError,     # M_ERR_OVERFLOW
    -26: TimeoutError,      # M_ERR_TIMEOUT
    -31: DeviceError,       # M_ERR_DEVICE_IO
    -101: ArgumentError,    # QEL_ACQ_E_ARGUMENT
    -102: ArgumentError,    # QEL_ACQ_E_CHANNELS
    -103: ArgumentError,    # QEL_ACQ_E_GAIN
    -104: ArgumentError,    # QEL_ACQ_E_RATE
    -105: StateError,       # QEL_ACQ_E_RUNNING
    -106: StateError,       # QEL_ACQ_E_STOPPED
    -107: CardBusyError,    # QEL_ACQ_E_BUSY
    -108: NoCardError,      # QEL_ACQ_E_NO_CARD
}

STATUS_OVERFLOW = -25


def error_for_status(status: int, text: str, detail: str | None = None) -> Error:
    """The exception for a status: its kind's class, or Error for any other status."""
    return _KINDS.get(status, Error)(status, text, detail)
