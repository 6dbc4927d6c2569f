#!/usr/bin/env python3
"""qel-panel under load, in a headless Chromium over a private kernel host: the page's redraw
rate at 16 channels and 100 kHz (the counter the page exposes), the server's CPU share over
the same stretch, the frames lost, and the time from an output slider move to the loopback
channel's trace at the new level (the page's plot minimum of channel 0 over a short window).

    PYTHONPATH=build/python QEL_TEST_BIN_DIR=build/bin python3 bench/panel_page.py [--seconds S]

Prints rows as JSON (name, value, unit) on stdout; asserts nothing.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python" / "tests"))

from conftest import Host  # noqa: E402
from panel_support import (PanelServer, browser, close_browser, page_status,  # noqa: E402
                           start_acquisition, wait_for)

TICKS = os.sysconf("SC_CLK_TCK")
LATENCY_TRIES = 10


def cpu_s(pid: int) -> float:
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=10.0)
    args = ap.parse_args()
    host = Host([])
    os.environ.update(QEL_KERNEL_DIR=host.dir, QEL_KERNEL_AUTOSTART="0")
    server = driver = None
    rows = []
    try:
        server = PanelServer(["--card", "1@300/5"])
        driver = browser()
        driver.get(server.url)
        start_acquisition(driver, 0, 15, 100_000, window_s=0.1)
        r0 = driver.execute_script("return window.qelPanel.redraws")
        s0 = page_status(driver)
        c0, t0 = cpu_s(server.proc.pid), time.monotonic()
        time.sleep(args.seconds)
        r1 = driver.execute_script("return window.qelPanel.redraws")
        s1 = page_status(driver)
        c1, t1 = cpu_s(server.proc.pid), time.monotonic()
        rows += [dict(name="panel/redraws_16ch_100khz", value=(r1 - r0) / (t1 - t0), unit="frames/s"),
                 dict(name="panel/server_cpu_16ch_100khz", value=100 * (c1 - c0) / (t1 - t0), unit="% of a core"),
                 dict(name="panel/lost_16ch_100khz", value=s1["lost"] - s0["lost"], unit="frames"),
                 dict(name="panel/frames_16ch_100khz", value=s1["frames"] - s0["frames"], unit="frames")]

        # Slider to trace: a short window so the old level leaves the plot at once.
        start_acquisition(driver, 0, 1, 100_000, window_s=0.002)
        wait_for("the outputs", lambda: driver.find_elements("id", "ao0-slider"))
        latencies = []
        for i in range(LATENCY_TRIES):
            volts = 2.5 if i % 2 == 0 else -2.5
            t = driver.execute_script(
                "const s = document.getElementById('ao0-slider'); s.value = String(arguments[0]);"
                "const t0 = performance.now(); s.dispatchEvent(new Event('input')); return t0;", volts)
            done = wait_for("the trace at the new level", lambda: driver.execute_script(
                "const lo = window.qelPanel.plotMin(0), hi = window.qelPanel.plotMax(0);"
                "return lo !== null && Math.abs(lo - arguments[0]) < 0.01 && Math.abs(hi - arguments[0]) < 0.01"
                " ? performance.now() : 0", volts))
            latencies.append(done - t)
        latencies.sort()
        rows += [dict(name="panel/slider_to_trace_median", value=latencies[len(latencies) // 2], unit="ms"),
                 dict(name="panel/slider_to_trace_max", value=latencies[-1], unit="ms")]
    finally:
        if driver is not None:
            close_browser(driver)
        if server is not None:
            server.stop()
        host.stop()
    print(json.dumps(rows, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
