"""Plot a recording (from qel-record or stream_to_file.py) into an image.

usage: python3 plot_recording.py REC.h5 OUT.png
"""

import sys

import qel

if len(sys.argv) != 3:
    print("usage: python3 plot_recording.py REC.h5 OUT.png", file=sys.stderr)
    sys.exit(2)
rec, out = sys.argv[1], sys.argv[2]
try:
    data = qel.load(rec)
    fig = qel.plot(data, title=rec)
    fig.savefig(out)
except (qel.Error, OSError, ValueError) as e:
    print(f"plot_recording.py: {e}", file=sys.stderr)
    sys.exit(1)
print(f"{len(data)} frames, channels {data.channels}, {data.rate_hz:g} Hz -> {out}")
