"""A private kernel host per test: its own 0700 directory, found by the kit in this process
through QEL_KERNEL_DIR, stopped by its pid at the end."""

from __future__ import annotations

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Callable, Iterator

import pytest

BIN_DIR = Path(os.environ.get("QEL_TEST_BIN_DIR", Path(__file__).resolve().parents[2] / "build" / "bin"))
MODULE_DIR = os.environ.get("QEL_TEST_MODULE_DIR")
START_TIMEOUT_S = 10.0


class Host:
    """qel-kernel in a private directory, with the given options."""

    def __init__(self, options: list[str]) -> None:
        self.dir = tempfile.mkdtemp(prefix="qel-py-")
        os.chmod(self.dir, 0o700)
        self.proc = subprocess.Popen([str(BIN_DIR / "qel-kernel"), "--dir", self.dir, "--persistent", *options],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        deadline = time.monotonic() + START_TIMEOUT_S
        while not self._answers():
            if self.proc.poll() is not None:
                err = self.proc.stderr.read().decode() if self.proc.stderr else ""
                raise RuntimeError(f"qel-kernel {' '.join(options)} exited: {err}")
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("qel-kernel did not answer")
            time.sleep(0.01)

    def _answers(self) -> bool:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        try:
            s.connect(os.path.join(self.dir, "kernel.sock"))
            return True
        except OSError:
            return False
        finally:
            s.close()

    def kill(self, sig: int = signal.SIGKILL) -> None:
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait(timeout=10)

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc.stderr:
            self.proc.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def kernel_host(monkeypatch: pytest.MonkeyPatch) -> Iterator[Callable[..., Host]]:
    """Starts a host with options (``kernel_host("--input", "1:0=ramp")``) for this process's
    kit; every host started is stopped at the end of the test."""
    hosts: list[Host] = []

    def start(*options: str) -> Host:
        host = Host(list(options))
        hosts.append(host)
        monkeypatch.setenv("QEL_KERNEL_DIR", host.dir)
        monkeypatch.setenv("QEL_KERNEL_AUTOSTART", "0")
        if MODULE_DIR:
            monkeypatch.setenv("QEL_MODULE_PATH", MODULE_DIR)
        return host

    yield start
    for host in hosts:
        host.stop()


@pytest.fixture
def host(kernel_host: Callable[..., Host]) -> Host:
    """The default simulated card at 0x300, interrupt line 5."""
    return kernel_host()
