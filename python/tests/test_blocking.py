"""A call that blocks (a long read, a stream, an interrupt wait) ends on Ctrl-C with
KeyboardInterrupt and leaves the card usable; a close from another thread ends it with
qel.Error("card closed"), never a crash. Each case runs in a child Python process."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

# Each blocks for 20 s unless ended.
BLOCKING_CALLS = [
    ("clock-paced read", "card.ai.read(frames=2_000_000, channels=2, rate=100_000)"),
    ("software-paced read", "card.ai.read(frames=20, channels=2, rate=1)"),
    ("stream of slow blocks", "next(iter(card.ai.stream(channels=2, rate=100, block=2000)))"),
    ("interrupt wait", "card.interrupt.wait(timeout=20)"),
]
IDS = [c[0] for c in BLOCKING_CALLS]
ANSWER_TIMEOUT_S = 10  # well short of the calls' 20 s


def child(body: str) -> subprocess.Popen:
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(body)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=os.environ.copy())


def finish(proc: subprocess.Popen) -> str:
    try:
        out, err = proc.communicate(timeout=ANSWER_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        pytest.fail(f"the blocking call was not ended: {out} {err}")
    assert proc.returncode == 0, f"exit {proc.returncode}: {err}"
    return out


@pytest.mark.parametrize("what,call", BLOCKING_CALLS, ids=IDS)
def test_sigint_ends_a_blocking_call_and_the_card_stays_usable(host, what, call):
    proc = child(f"""
        import qel
        with qel.Card(1, port=0x300, irq=5) as card:
            print("blocking", flush=True)
            try:
                {call}
                print("not interrupted")
            except KeyboardInterrupt:
                print("interrupted")
            data = card.ai.read(frames=10, channels=2, rate=1000)
            print("usable", data.shape)
        """)
    assert proc.stdout.readline().strip() == "blocking"
    time.sleep(0.3)  # into the call
    proc.send_signal(signal.SIGINT)
    out = finish(proc)
    assert out.split("\n")[:2] == ["interrupted", "usable (10, 1)"]


@pytest.mark.parametrize("what,call", BLOCKING_CALLS, ids=IDS)
def test_close_from_another_thread_ends_a_blocking_call(host, what, call):
    proc = child(f"""
        import threading, time
        import qel
        card = qel.Card(1, port=0x300, irq=5)
        result = []
        inside = threading.Event()

        def block():
            inside.set()
            try:
                {call}
                result.append("returned")
            except qel.Error as e:
                result.append(str(e))

        t = threading.Thread(target=block)
        t.start()
        inside.wait()
        time.sleep(0.3)  # into the call
        card.close()
        t.join()
        print(result[0])
        with qel.Card(1, port=0x300, irq=5) as again:
            print("reopened", again.ai.read(frames=10, channels=2, rate=1000).shape)
        """)
    lines = finish(proc).split("\n")
    assert "card closed" in lines[0] and lines[1] == "reopened (10, 1)"
