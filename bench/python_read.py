"""The Python half of python_read.cpp: card.ai.read(frames=1) timed like the C loop, then a
100 kS/s stream into NumPy, with frames lost and this process's CPU.

usage: python_read.py SAMPLES SECONDS C_MEDIAN_US C_P99_US   (a host is found by QEL_KERNEL_DIR)
"""

import resource
import sys
import time

try:
    import numpy as np

    import qel
except ImportError as e:
    print(f"not available: the Python package qel is not built ({e})")
    sys.exit(1)

RATE_HZ = 100_000
BLOCK = 1024
RAMP_STEP = 8


def cpu_s() -> float:
    ru = resource.getrusage(resource.RUSAGE_SELF)
    return ru.ru_utime + ru.ru_stime


def main() -> int:
    samples, seconds = int(sys.argv[1]), int(sys.argv[2])
    c_median, c_p99 = float(sys.argv[3]), float(sys.argv[4])
    with qel.Card(1, port=0x300) as card:
        us = []
        for _ in range(samples):
            t0 = time.perf_counter_ns()
            card.ai.read(frames=1, channels=3, rate=RATE_HZ)
            us.append((time.perf_counter_ns() - t0) / 1000.0)
        median, p99 = float(np.percentile(us, 50)), float(np.percentile(us, 99))

        frames = seconds * RATE_HZ
        data = np.empty(frames, dtype=np.int16)
        got = lost = 0
        cpu0, wall0 = cpu_s(), time.monotonic()
        for block in card.ai.stream(channels=3, rate=RATE_HZ, block=BLOCK, codes=True, report_gaps=True):
            n = min(len(block), frames - got)
            data[got:got + n] = block[:n, 0]
            got += n
            lost += block.lost_before
            if got >= frames:
                break
        cpu, wall = cpu_s() - cpu0, time.monotonic() - wall0
    steps = (np.diff(data.astype(np.uint16).astype(np.int64)) % 65536) // RAMP_STEP
    breaks = int(np.count_nonzero(steps != 1))
    print("operation                                                  median     p99    /C")
    print(f"C      qelAcq one-frame acquisition (100 kHz clock)          {c_median:7.2f} {c_p99:7.2f}  1.00x")
    print(f"Python card.ai.read(frames=1) (the same calls)              {median:7.2f} {p99:7.2f}  {median / c_median:.2f}x")
    print(f"Python stream 100 kS/s into NumPy, blocks of {BLOCK}, {seconds} s: {got:,} frames, {lost} lost, "
          f"{breaks} breaks in the ramp; CPU {100 * cpu / wall:.1f} % of one core "
          f"({cpu / got * 1e6:.2f} s per million samples)")
    return 0 if lost == 0 and breaks == 0 else 3


if __name__ == "__main__":
    sys.exit(main())
