"""Plot a recording (from qel-record or stream_to_file.py) into an image.

usage: python3 plot_recording.py REC.h5 OUT.png
"""

import sys

import qel

rec, out = sys.argv[1], sys.argv[2]
data = qel.load(rec)
fig = qel.plot(data, title=rec)
fig.savefig(out)
print(f"{len(data)} frames, channels {data.channels}, {data.rate_hz:g} Hz -> {out}")
