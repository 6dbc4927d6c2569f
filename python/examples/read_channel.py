"""Read one analog input of card 1: 100 frames of channel 2 at 1 kHz, in volts."""

import qel

with qel.Card(1, port=0x300) as card:          # closed again at the end of the block
    data = card.ai.read(frames=100, channels=2, rate=1000)

print(f"{len(data)} frames at {data.rate_hz:g} Hz from {data.start_time}")
print(f"channel 2: mean {data.mean():.4f} V, min {data.min():.4f} V, max {data.max():.4f} V")
