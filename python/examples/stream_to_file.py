"""Stream channels 0-3 at 10 kHz for one second and save them as a recording.

usage: python3 stream_to_file.py OUT.h5|OUT.csv
"""

import sys

import numpy as np

import qel

out = sys.argv[1] if len(sys.argv) > 1 else "stream.h5"
blocks = []
with qel.Card(1, port=0x300) as card:
    # Blocks of 1000 frames; a lost frame would raise qel.LostDataError.
    for block in card.ai.stream(channels=range(4), rate=10_000, block=1000):
        blocks.append(block)
        if len(blocks) == 10:
            break

data = qel.Samples(np.concatenate(blocks), **blocks[0].meta())
qel.save(out, data)
print(f"saved {len(data)} frames of {data.shape[1]} channels at {data.rate_hz:g} Hz to {out}")
