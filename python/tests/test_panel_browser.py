"""qel-panel in a real headless Chromium over a private kernel host: the page loads cleanly,
its readout and plot show what the simulated card delivers, its slider drives an output, its
record button gives a recording, and 20 pages share one acquisition without a loss."""

from __future__ import annotations

import subprocess
import urllib.request

import h5py
import numpy as np
import pytest

import qel

from conftest import BIN_DIR
from panel_support import (PanelServer, browser, close_browser, console_errors, kernel_set,
                           page_status, screenshot_path, start_acquisition, wait_for)

CARD = "1@300/5"
LEVEL_TOLERANCE_V = 0.01  # a few converter steps


@pytest.fixture
def panel(kernel_host):
    """Starts a host with the given options and qel-panel on card 1 at 0x300 over it."""
    started = []

    def start(*host_options: str):
        host = kernel_host(*host_options)
        server = PanelServer(["--card", CARD])
        started.append(server)
        return host, server
    yield start
    for s in started:
        s.stop()


@pytest.fixture
def chromium():
    drivers = []

    def start():
        d = browser()
        drivers.append(d)
        return d
    yield start
    for d in drivers:
        close_browser(d)


def figure(driver, what: str, channel: int):
    figs = driver.execute_script("return window.qelPanel.figures") or []
    first = page_status(driver).get("settings", {}).get("first", 0)
    i = channel - first
    return figs[i][what] if 0 <= i < len(figs) else None


def readout(driver, what: str, channel: int) -> float | None:
    """The number the page shows in its figures table."""
    text = driver.execute_script("const e = document.getElementById(arguments[0]); return e ? e.textContent : null",
                                 f"{what}-{channel}")
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def test_the_page_loads_without_a_console_error(panel, chromium):
    _host, server = panel("--input", "0x300:1=sine:3V:50Hz")
    d = chromium()
    d.get(server.url)
    start_acquisition(d, 0, 3, 10_000, window_s=0.1)
    wait_for("redraws", lambda: d.execute_script("return window.qelPanel.redraws") > 10)
    assert console_errors(d) == []
    assert d.execute_script("return window.qelPanel.errors") == []
    d.save_screenshot(str(screenshot_path()))


@pytest.mark.parametrize("hz", [250, 1000])
def test_a_square_wave_shows_its_frequency(panel, chromium, hz):
    host, server = panel()
    kernel_set(host.dir, f"0x300:2=square:2V:{hz}Hz")
    d = chromium()
    d.get(server.url)
    start_acquisition(d, 0, 3, 20_000, window_s=0.2)
    shown = wait_for("the frequency", lambda: readout(d, "freq", 2))
    assert shown == pytest.approx(hz, rel=0.01)


def test_output_1_at_2_5_V_shows_on_its_loopback_channel(panel, chromium):
    _host, server = panel()
    d = chromium()
    d.get(server.url)
    start_acquisition(d, 0, 1, 10_000, window_s=0.05)
    wait_for("the outputs", lambda: d.find_elements("id", "ao0-slider"))
    d.execute_script("const s = document.getElementById('ao0-slider'); s.value = '2.5';"
                     "s.dispatchEvent(new Event('input'));")
    wait_for("channel 0 at 2.5 V", lambda: abs((figure(d, "mean", 0) or 0) - 2.5) < LEVEL_TOLERANCE_V
             and abs((figure(d, "min", 0) or 0) - 2.5) < LEVEL_TOLERANCE_V)
    assert readout(d, "mean", 0) == pytest.approx(2.5, abs=LEVEL_TOLERANCE_V)
    assert page_status(d)["ao"][0]["code"] == 0x2000
    assert "output 1 set to 2.5000 V (code 0x2000)" in server.log()


def test_a_one_frame_spike_shows_in_the_plots_maximum(panel, chromium, tmp_path):
    # A looped recording that is 0 V except for one frame at 4 V, once a second at 10 kHz.
    path = tmp_path / "spike.h5"
    codes = np.zeros((10_000, 1), dtype=np.int16)
    codes[5_000, 0] = int(4.0 / (20.0 / 65536))
    with h5py.File(path, "w") as f:
        f.create_dataset("ai", data=codes).attrs["volts_per_code"] = 20.0 / 65536
    _host, server = panel("--input", f"0x300:1=replay:{path}:0:loop")
    d = chromium()
    d.get(server.url)
    start_acquisition(d, 0, 1, 10_000, window_s=2.0)
    top = wait_for("the spike", lambda: (d.execute_script("return window.qelPanel.plotMax(1)") or 0) > 3.5)
    assert d.execute_script("return window.qelPanel.plotMax(1)") == pytest.approx(4.0, abs=LEVEL_TOLERANCE_V)
    assert top and abs(figure(d, "mean", 1)) < 0.01  # one frame in 20000 barely moves the mean


def test_record_stop_and_download_give_a_recording(panel, chromium, tmp_path):
    _host, server = panel("--input", "0x300:2=1500mV")
    d = chromium()
    d.get(server.url)
    start_acquisition(d, 1, 3, 5_000)
    d.find_element("id", "record").click()
    wait_for("frames recorded", lambda: page_status(d).get("record_frames", 0) >= 5_000)
    d.find_element("id", "record").click()
    link = wait_for("the download link", lambda: d.execute_script(
        "const a = document.getElementById('download'); return a.hidden ? null : a.getAttribute('href')"))
    assert link.startswith("/recording/")
    # The page's own fetch carries the page's cookie; the file is what the link offers.
    size = d.execute_script("return fetch(arguments[0]).then(r => r.status === 200 ? r.arrayBuffer() : null)"
                            ".then(b => b ? b.byteLength : 0)", link)
    with urllib.request.urlopen(f"{server.base}{link}?token={server.token}") as r:
        body = r.read()
    assert size == len(body) > 0
    path = tmp_path / "download.h5"
    path.write_bytes(body)
    rec = qel.load(path)
    assert (rec.channels, rec.rate_hz, rec.requested_rate_hz, rec.card, rec.port, rec.gain) == \
        ([1, 2, 3], 5_000.0, 5_000.0, 1, 0x300, 1)
    assert rec.pacing == "clock" and rec.gaps == [] and len(rec) >= 5_000
    assert np.allclose(rec[:, 1], 1.5, atol=LEVEL_TOLERANCE_V)
    with h5py.File(path, "r") as f:
        assert set(f["ai"].attrs) >= {"channel_names", "rate_hz", "start_time", "volts_per_code",
                                      "kit_version", "host_version"}


PAGES = 20


def test_twenty_pages_on_one_acquisition_lose_nothing(panel, chromium):
    _host, server = panel("--input", "0x300:0=ramp")
    d = chromium()
    d.get(server.url)
    start_acquisition(d, 0, 15, 20_000, window_s=0.5)
    first = d.current_window_handle
    for _ in range(PAGES - 1):
        d.switch_to.new_window("tab")
        d.get(server.url)
        wait_for("another page's frames", lambda: (d.execute_script(
            "return window.qelPanel && window.qelPanel.frames") or 0) > 0)
    handles = d.window_handles
    assert len(handles) == PAGES
    d.switch_to.window(first)
    start = page_status(d)["frames"]
    wait_for("two more seconds of frames", lambda: page_status(d)["frames"] > start + 40_000)
    for h in handles:
        d.switch_to.window(h)
        s = page_status(d)
        assert s["running"] and s["lost"] == 0 and s["reason"] == ""
        assert d.execute_script("return window.qelPanel.frames") > 0
    assert console_errors(d) == []


def test_closing_the_last_page_leaves_the_outputs_as_a_close_does(panel, chromium):
    _host, server = panel()
    d = chromium()
    d.get(server.url)
    start_acquisition(d, 0, 0, 10_000)
    wait_for("the outputs", lambda: d.find_elements("id", "ao0-slider"))
    d.execute_script("const s = document.getElementById('ao0-slider'); s.value = '3';"
                     "s.dispatchEvent(new Event('input'));")
    wait_for("channel 0 at 3 V", lambda: abs((figure(d, "min", 0) or 0) - 3.0) < LEVEL_TOLERANCE_V)
    d.get("about:blank")
    wait_for("the card closed", lambda: "card 1@300/5 closed" in server.log())
    # The card is free again, and its output is back where a close leaves it.
    with qel.Card(1, port=0x300) as card:
        assert card.ai.trigger(channels=0)[0] == pytest.approx(0.0, abs=LEVEL_TOLERANCE_V)


def test_the_interrupt_counts_on_the_page(panel, chromium):
    _host, server = panel()
    d = chromium()
    d.get(server.url)
    start_acquisition(d, 0, 0, 1_000)
    d.find_element("id", "irq").click()
    count = wait_for("interrupts counted", lambda: int(d.find_element("id", "irq-count").text or 0) > 0
                     and int(d.find_element("id", "irq-count").text))
    assert page_status(d)["irq"]["enabled"] and count > 0
    assert d.find_element("id", "irq-last").text.startswith("20")


def test_a_bad_control_is_answered_and_the_page_goes_on(panel, chromium):
    _host, server = panel()
    d = chromium()
    d.get(server.url)
    start_acquisition(d, 0, 0, 1_000)
    d.execute_script("document.getElementById('window').value = '-1';"
                     "document.getElementById('window').dispatchEvent(new Event('change'))")
    wait_for("the refusal", lambda: d.execute_script("return window.qelPanel.errors.length"))
    frames = d.execute_script("return window.qelPanel.frames")
    wait_for("frames after it", lambda: d.execute_script("return window.qelPanel.frames") > frames + 5)
    assert "positive number of seconds" in d.execute_script("return window.qelPanel.errors[0]")
    assert page_status(d)["running"]


def test_lost_frames_are_marked_in_the_plot(panel, chromium):
    host, server = panel()
    d = chromium()
    d.get(server.url)
    start_acquisition(d, 0, 0, 10_000, window_s=2.0)
    wait_for("frames", lambda: page_status(d).get("frames", 0) > 10_000)
    kernel_set_fault = [str(BIN_DIR / "qel-kernel"), "fault", "--dir", host.dir, "0x300", "overflow"]
    subprocess.run(kernel_set_fault, check=True, capture_output=True, timeout=10)
    wait_for("lost columns in the plot", lambda: d.execute_script("return window.qelPanel.gapColumns()") > 0)
    assert wait_for("the loss in the status", lambda: page_status(d)["lost"]) > 0


def test_a_triggered_sweep_starts_at_its_crossing(panel, chromium):
    _host, server = panel("--input", "0x300:1=square:2V:5Hz")
    d = chromium()
    d.get(server.url)
    start_acquisition(d, 0, 1, 10_000, window_s=0.05)
    d.execute_script("""
      const put = (id, v) => { const e = document.getElementById(id); e.value = v; e.dispatchEvent(new Event('change')); };
      put('tchan', '1'); put('tlevel', '0'); put('tslope', 'rising'); put('tpre', '50'); put('mode', 'trigger');""")
    info = wait_for("a triggered sweep", lambda: d.execute_script(
        "const f = window.qelPanel.frameInfo(); return f && (f.flags & 1) && !(f.flags & 2) ? f : null"))
    assert info["columns"] == 500 and info["x0"] == pytest.approx(-0.025)
    mins = d.execute_script("return window.qelPanel.columnMin(1)")
    assert np.allclose(mins[:250], -2.0, atol=LEVEL_TOLERANCE_V) and np.allclose(mins[250:], 2.0, atol=LEVEL_TOLERANCE_V)


def test_a_recording_outlives_a_stop_of_the_acquisition(panel, chromium, tmp_path):
    _host, server = panel()
    d = chromium()
    d.get(server.url)
    start_acquisition(d, 0, 0, 2_000)
    d.find_element("id", "record").click()
    wait_for("frames recorded", lambda: page_status(d).get("record_frames", 0) >= 1_000)
    d.find_element("id", "stop").click()
    wait_for("the acquisition stopped", lambda: not page_status(d)["running"])
    frames = page_status(d)["record_frames"]
    d.find_element("id", "record").click()
    link = wait_for("the download link", lambda: d.execute_script(
        "const a = document.getElementById('download'); return a.hidden ? null : a.getAttribute('href')"))
    path = tmp_path / "after-stop.h5"
    with urllib.request.urlopen(f"{server.base}{link}?token={server.token}") as r:
        path.write_bytes(r.read())
    rec = qel.load(path)
    assert len(rec) == frames and rec.channels == [0] and rec.rate_hz == 2_000.0
