"""Exception classes of the kit, one per kind of failure, and the status that raises each."""

from __future__ import annotations

import builtins

from . import _qel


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


# Status codes (mObj.h and qelacq.h) by the class they raise, keyed by the names the extension
# exports, so the numbers live only in the C headers.
_KIND_NAMES: dict[str, type[Error]] = {
    "M_ERR_RANGE": ArgumentError,
    "M_ERR_NULL_HANDLE": StateError,
    "M_ERR_STATE": StateError,
    "M_ERR_MODULE_NOT_LOADED": OpenError,
    "M_ERR_MODULE_LOAD": OpenError,
    "M_ERR_OPEN": OpenError,
    "M_ERR_ALREADY_OPEN": CardBusyError,
    "M_ERR_INIT": OpenError,
    "M_ERR_OVERFLOW": LostDataError,
    "M_ERR_TIMEOUT": TimeoutError,
    "M_ERR_DEVICE_IO": DeviceError,
    "QEL_ACQ_E_ARGUMENT": ArgumentError,
    "QEL_ACQ_E_CHANNELS": ArgumentError,
    "QEL_ACQ_E_GAIN": ArgumentError,
    "QEL_ACQ_E_RATE": ArgumentError,
    "QEL_ACQ_E_RUNNING": StateError,
    "QEL_ACQ_E_STOPPED": StateError,
    "QEL_ACQ_E_BUSY": CardBusyError,
    "QEL_ACQ_E_NO_CARD": NoCardError,
    "QEL_ACQ_E_IRQ": ArgumentError,
}
_KINDS: dict[int, type[Error]] = {getattr(_qel, name): kind for name, kind in _KIND_NAMES.items()}

STATUS_OVERFLOW: int = _qel.M_ERR_OVERFLOW


def error_for_status(status: int, text: str, detail: str | None = None) -> Error:
    """The exception for a status: its kind's class, or Error for any other status."""
    return _KINDS.get(status, Error)(status, text, detail)
