"""qel-panel as the browser tests run it: the build's qel-panel on a free loopback port over a
private kernel host, and a headless Chromium (Debian's, through its chromedriver) with a fresh
profile; each is stopped by its pid at the end of the test."""

from __future__ import annotations

import os
import selectors
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Any, Callable

from conftest import BIN_DIR

PANEL = str(BIN_DIR / "qel-panel")
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
START_TIMEOUT_S = 20.0
END_TIMEOUT_S = 10.0
WAIT_S = 30.0  # for a page figure to arrive on a loaded machine
POLL_S = 0.05


def _stop_pid(proc: subprocess.Popen) -> None:
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
        try:
            proc.wait(END_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait(END_TIMEOUT_S)


class PanelServer:
    """``qel-panel --port 0`` with the given options; ``url`` is the address it printed."""

    def __init__(self, options: list[str]) -> None:
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([PANEL, "--port", "0", *options], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=self.stderr, env=dict(os.environ))
        sel = selectors.DefaultSelector()
        sel.register(self.proc.stdout, selectors.EVENT_READ)
        line = b""
        if sel.select(START_TIMEOUT_S):
            line = self.proc.stdout.readline()
        sel.close()
        self.url = line.decode().strip()
        if not self.url.startswith("http://127.0.0.1:"):
            self.stop()
            raise RuntimeError(f"qel-panel did not start: {self.log()}")
        self.base, _, self.token = self.url.partition("/?token=")

    def log(self) -> str:
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def stop(self) -> None:
        _stop_pid(self.proc)
        if self.proc.stdout:
            self.proc.stdout.close()


def browser(download_dir: str | None = None) -> Any:
    """A headless Chromium driven by Selenium, with a profile of its own."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="qel-panel-chromium-")
    opts = webdriver.ChromeOptions()
    opts.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                 "--window-size=1200,900"):
        opts.add_argument(flag)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=opts)
    driver._qel_profile = profile  # type: ignore[attr-defined]
    return driver


def close_browser(driver: Any) -> None:
    proc = driver.service.process
    try:
        driver.quit()
    finally:
        if proc is not None and proc.poll() is None:
            _stop_pid(proc)
        shutil.rmtree(driver._qel_profile, ignore_errors=True)


def wait_for(what: str, probe: Callable[[], Any], timeout: float = WAIT_S) -> Any:
    """probe()'s first true value within timeout; an AssertionError naming what otherwise."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = probe()
        if last:
            return last
        time.sleep(POLL_S)
    raise AssertionError(f"{what}: not seen in {timeout:g} s (last {last!r})")


def kernel_set(host_dir: str, *settings: str) -> None:
    subprocess.run([str(BIN_DIR / "qel-kernel"), "set", "--dir", host_dir, *settings], check=True,
                   capture_output=True, timeout=START_TIMEOUT_S)


def start_acquisition(driver: Any, first: int, last: int, rate: float, window_s: float = 0.1) -> None:
    """Sets the page's channels, rate and window as a user would, then presses Start."""
    def put(id_: str, value: object) -> None:
        driver.execute_script("const e = document.getElementById(arguments[0]); e.value = arguments[1];"
                              "e.dispatchEvent(new Event('change'));", id_, str(value))
    wait_for("the card open", lambda: driver.execute_script(
        "return window.qelPanel && window.qelPanel.status && window.qelPanel.status.open"))
    put("first", first)
    put("last", last)
    put("rate", rate)
    put("window", window_s)
    driver.find_element("id", "start").click()
    wait_for("the acquisition running", lambda: driver.execute_script(
        "const s = window.qelPanel.status; return s && s.running && s.figures && s.figures.length === arguments[0]",
        last - first + 1))


def page_status(driver: Any) -> dict:
    return driver.execute_script("return window.qelPanel.status") or {}


def console_errors(driver: Any) -> list[dict]:
    return [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]


def screenshot_path() -> Path:
    return Path(os.environ.get("QEL_TEST_BUILD_DIR", tempfile.gettempdir())) / "qel-panel.png"
