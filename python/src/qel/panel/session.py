"""One card as the panel holds it: a worker thread that alone calls the card (open, stream,
outputs, interrupt, close), so that pages only queue commands and read what it keeps."""

from __future__ import annotations

import concurrent.futures
import datetime
import os
import queue
import re
import sys
import tempfile
import threading
import time
from typing import Any, Callable

import qel

from .columns import Ring

RING_S = 10.0  # seconds of frames a page can look back over
RING_MAX_SAMPLES = 32 * 1024 * 1024
BLOCK_S = 0.02  # one read's share of a second: the newest frame is at most this old on a page
IRQ_POLL_S = 0.001
IDLE_S = 0.05
RECORD_MAX_BYTES = 512 * 1024 * 1024

_LOCAL = re.compile(r"^(?:local:)?(\d+)(?:@(?:0x)?([0-9a-fA-F]+)(?:/(\d+))?)?$")


def parse_spec(spec: str) -> tuple[Any, ...]:
    """qel.Card's arguments for a card SPEC: a local card as N, N@PORT or N@PORT/IRQ (port in
    hex, optionally local:), anything else (a network URI) passed through as one string."""
    m = _LOCAL.match(spec.strip())
    if not m:
        return (spec,)
    number = int(m.group(1))
    port = int(m.group(2), 16) if m.group(2) else 0x300
    irq = int(m.group(3)) if m.group(3) else 0
    return (number, port, irq)


def now_text() -> str:
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")


def log(line: str) -> None:
    print(f"{now_text()} {line}", file=sys.stderr, flush=True)


class Session:
    """A card and its acquisition, shared by every page that picked it."""

    def __init__(self, spec: str, opener: Callable[..., Any] = qel.Card) -> None:
        self.spec = spec
        self._opener = opener
        self._commands: queue.Queue = queue.Queue()
        self._quit = False
        self.card: Any = None
        self.running = False
        self.settings = dict(first=0, last=0, gain=1, rate=1000.0)
        self.meta: dict[str, Any] = {}
        self.ring: Ring | None = None
        self.frames = 0
        self.lost = 0
        self.reason = ""
        self.ao_codes = [0, 0]
        self.ao_volts = [0.0, 0.0]
        self.ao_range = [(0, 0), (0, 0)]
        self.channel_count = 0
        self.irq_enabled = False
        self.irq_count = 0
        self.irq_last = ""
        self.recording: list | None = None
        self.record_bytes = 0
        self.generation = 0  # bumped at every start: pages drop their old sweep
        self._stream: Any = None
        self._thread = threading.Thread(target=self._run, name=f"qel-panel {spec}", daemon=True)
        self._thread.start()

    # ---- called from the server's event loop ----
    def call(self, fn: Callable[[], Any]) -> concurrent.futures.Future:
        """Runs fn in the worker; its result (or exception) in the future."""
        fut: concurrent.futures.Future = concurrent.futures.Future()
        self._commands.put((fn, fut))
        return fut

    def close(self) -> None:
        """Stops and closes the card (the kit puts its outputs back as on any close) and ends
        the worker."""
        self._quit = True
        self._commands.put(None)
        self._thread.join(timeout=10)

    def status(self) -> dict:
        m = self.meta
        return dict(spec=self.spec, open=self.card is not None, running=self.running,
                    settings=self.settings, channel_count=self.channel_count,
                    requested_rate_hz=m.get("requested_rate_hz"), rate_hz=m.get("rate_hz"),
                    pacing=m.get("pacing"), frames=self.frames, lost=self.lost, reason=self.reason,
                    ao=[dict(code=self.ao_codes[i], volts=self.ao_volts[i],
                             range_mv=list(self.ao_range[i])) for i in range(2)],
                    irq=dict(enabled=self.irq_enabled, count=self.irq_count, last=self.irq_last),
                    recording=self.recording is not None,
                    record_frames=sum(len(b) for b in self.recording) if self.recording else 0)

    # ---- in the worker ----
    def _fail(self, e: BaseException) -> None:
        self.reason = str(e)

    def _open(self) -> None:
        if self.card is not None:
            return
        self.card = self._opener(*parse_spec(self.spec))
        self.channel_count = self.card.ai.channel_count
        for i in range(2):
            self.ao_range[i] = self.card.ao[i].range_mv
            self.ao_codes[i] = self.card.ao[i].code
            self.ao_volts[i] = self.card.ao[i].volts
        self.reason = ""

    def open(self) -> None:
        try:
            self._open()
        except qel.Error as e:
            self._fail(e)
            raise

    def start(self, first: int, last: int, gain: int, rate: float) -> None:
        self._open()
        self.stop()
        # A recording holds one acquisition: a new start ends it unsaved, and says so.
        dropped, self.recording = self.recording is not None, None
        self.reason = ""
        self.settings = dict(first=int(first), last=int(last), gain=int(gain), rate=float(rate))
        nch = int(last) - int(first) + 1
        actual = qel.plan_rate(float(rate))[0]
        capacity = int(max(4096, min(actual * RING_S, RING_MAX_SAMPLES / max(1, nch))))
        block = max(1, int(actual * BLOCK_S))
        try:
            self._stream = self.card.ai.stream(channels=range(int(first), int(last) + 1), rate=float(rate),
                                               block=block, gain=int(gain), codes=True, report_gaps=True)
            first_block = next(self._stream)
        except qel.Error as e:
            self._stream = None
            self._fail(e)
            raise
        self.ring = Ring(capacity, nch)
        self.frames = self.lost = 0
        self.generation += 1
        self.running = True
        self.meta = first_block.meta()
        self._take(first_block)
        if dropped:
            self.reason = "the recording was dropped by a new start"

    def stop(self) -> None:
        if self._stream is not None:
            self._stream.close()
            self._stream = None
        # A recording outlives the stop: "stop recording" still writes what it holds.
        self.running = False

    def set_output(self, index: int, volts: float | None, code: int | None, who: str) -> None:
        self._open()
        ao = self.card.ao[index]
        if code is not None:
            ao.code = int(code)
        else:
            ao.volts = float(volts)
        self.ao_codes[index], self.ao_volts[index] = ao.code, ao.volts
        log(f"output {index + 1} set to {ao.volts:.4f} V (code 0x{ao.code:04X}) by {who}")

    def set_interrupt(self, enable: bool) -> None:
        self._open()
        if enable:
            self.card.interrupt.enable()
        else:
            self.card.interrupt.disable()
        self.irq_enabled = bool(enable)

    def record_start(self) -> None:
        if not self.running:
            raise RuntimeError("start the acquisition before recording")
        self.reason = ""
        self.recording = []
        self.record_bytes = 0

    def record_stop(self, directory: str) -> str | None:
        return self._finish_record(keep=True, directory=directory)

    def _finish_record(self, keep: bool, directory: str | None = None) -> str | None:
        blocks, self.recording = self.recording, None
        if not keep or not blocks:
            return None
        data = qel.concatenate(blocks)
        stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
        fd, path = tempfile.mkstemp(prefix=f"qel-panel-{stamp}-", suffix=".h5", dir=directory)
        os.close(fd)
        qel.save(path, data)
        return path

    def _take(self, block: Any) -> None:
        assert self.ring is not None
        self.ring.append(block.first_frame, block.lost_before, block.volts())
        self.frames += len(block)
        self.lost += block.lost_before
        if self.recording is not None:
            self.recording.append(block)
            self.record_bytes += block.nbytes
            if self.record_bytes > RECORD_MAX_BYTES:
                self.recording = None
                self.reason = f"recording dropped at its {RECORD_MAX_BYTES >> 20} MiB limit"

    def _poll_interrupt(self) -> None:
        try:
            count = self.card.interrupt.wait(IRQ_POLL_S if self.running else IDLE_S)
        except qel.TimeoutError:
            return
        if count != self.irq_count:
            self.irq_count = count
            self.irq_last = now_text()

    def _run(self) -> None:
        while True:
            busy = self.running or self.irq_enabled
            try:
                item = self._commands.get_nowait() if busy else self._commands.get(timeout=IDLE_S)
            except queue.Empty:
                item = False
            if item is None or self._quit:
                break
            if item:
                fn, fut = item
                try:
                    fut.set_result(fn())
                except BaseException as e:  # handed to the page that asked
                    if isinstance(e, qel.Error):
                        self._fail(e)
                    fut.set_exception(e)
                continue
            try:
                if self.running and self._stream is not None:
                    self._take(next(self._stream))
                if self.irq_enabled and self.card is not None:
                    self._poll_interrupt()
            except qel.Error as e:
                self._fail(e)
                self.running = False
                self._stream = None
            except StopIteration:
                self.running = False
                self._stream = None
        self._close_card()

    def _close_card(self) -> None:
        try:
            self.stop()
        except qel.Error:
            pass
        if self.card is not None:
            self.card.close()
            self.card = None
            log(f"card {self.spec} closed: its outputs are back at their power-on level")
