"""A private kernel host per test: its own 0700 directory, found by the kit in this process
through QEL_KERNEL_DIR.  Started the way the shell tests start theirs
(tests/support/private_host.sh): ``qel-kernel --daemon --dir D``, back once the host serves;
stopped with ``qel-kernel stop --dir D``, and by its pid when that fails."""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Callable, Iterator

import pytest

BIN_DIR = Path(os.environ.get("QEL_TEST_BIN_DIR", Path(__file__).resolve().parents[2] / "build" / "bin"))
MODULE_DIR = os.environ.get("QEL_TEST_MODULE_DIR")
KERNEL = str(BIN_DIR / "qel-kernel")
START_TIMEOUT_S = 10.0
END_TIMEOUT_S = 10.0
POLL_S = 0.01


class Host:
    """qel-kernel in a private directory, with the given options."""

    def __init__(self, options: list[str]) -> None:
        self.dir = tempfile.mkdtemp(prefix="qel-py-")
        os.chmod(self.dir, 0o700)
        self.pid = 0
        # A detached host reads the user's scenario file unless told of one: point it at none.
        env = {**os.environ, "QEL_KERNEL_CONFIG": os.path.join(self.dir, "no-scenario.toml")}
        # Its start errors go to a file: a pipe would stay open in the detached host.
        log = os.path.join(self.dir, "start.log")
        with open(log, "w") as err:
            try:
                rc = subprocess.run([KERNEL, "--daemon", "--dir", self.dir, "--persistent", *options],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                    env=env, timeout=START_TIMEOUT_S).returncode
            except subprocess.TimeoutExpired:
                rc = None
        if rc != 0:
            why = Path(log).read_text()
            self.stop()
            raise RuntimeError(f"qel-kernel {' '.join(options)} did not start ({rc}): {why}")
        self.pid = self._query_pid()
        if not self.pid:
            self.stop()
            raise RuntimeError("qel-kernel does not answer")

    def _query_pid(self) -> int:
        """The pid "status" reports on its first line, or 0."""
        r = subprocess.run([KERNEL, "status", "--dir", self.dir], capture_output=True, text=True,
                           timeout=START_TIMEOUT_S)
        first = r.stdout.split("\n", 1)[0]
        prefix = "kernel host pid "
        if r.returncode != 0 or not first.startswith(prefix):
            return 0
        return int(first[len(prefix):].split(",", 1)[0])

    def running(self) -> bool:
        """True while the started process runs and is still our host (a reused pid is not)."""
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                _, comm, state = f.read().split(" ", 3)[:3]
        except (OSError, ValueError):
            return False
        return comm == "(qel-kernel)" and state != "Z"

    def _signal_and_wait(self, sig: int) -> bool:
        """Sends sig while it is our host; True once it has gone."""
        if self.pid and self.running():
            os.kill(self.pid, sig)
        deadline = time.monotonic() + END_TIMEOUT_S
        while self.pid and self.running():
            if time.monotonic() > deadline:
                return False
            time.sleep(POLL_S)
        return True

    def kill(self, sig: int = signal.SIGKILL) -> None:
        if not self._signal_and_wait(sig):
            raise RuntimeError(f"qel-kernel (pid {self.pid}) still runs after signal {sig}")

    def _ask_stop(self) -> bool:
        """``qel-kernel stop``: True once the host has ended cleanly."""
        try:
            return subprocess.run([KERNEL, "stop", "--dir", self.dir], capture_output=True,
                                  timeout=START_TIMEOUT_S + END_TIMEOUT_S).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    def stop(self) -> None:
        # Without a pid (it never answered) only "stop" in its own directory can reach it.
        if (not self.pid or self.running()) and not self._ask_stop() and self.pid:
            if not self._signal_and_wait(signal.SIGTERM):
                self._signal_and_wait(signal.SIGKILL)
        self.pid = 0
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
