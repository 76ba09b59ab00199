#!/usr/bin/env python3
"""onsets.py WAV SAMPLES_PER_BEAT [THRESHOLD]: onsets in a float WAV's first channel (first sample whose
magnitude reaches THRESHOLD, default 0.05, after 2000 samples below it) and each one's distance
from the nearest beat (the take's sample 0 is the timeline's 0)."""
import struct, sys
data = open(sys.argv[1], "rb").read()
chunks, pos = {}, 12
while pos + 8 <= len(data):
    name, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
    chunks[name] = data[pos + 8:pos + 8 + size]; pos += 8 + size + (size & 1)
channels = struct.unpack("<H", chunks[b"fmt "][2:4])[0]
s = struct.unpack("<%df" % (len(chunks[b"data"]) // 4), chunks[b"data"])[0::channels]
spb, th = float(sys.argv[2]), float(sys.argv[3]) if len(sys.argv) > 3 else 0.05
quiet, out = 10**9, []
for i, v in enumerate(s):
    if abs(v) >= th:
        if quiet >= 2000:
            beat = round(i / spb)
            out.append("%d (beat %d %+d)" % (i, beat, i - round(beat * spb)))
        quiet = 0
    else:
        quiet += 1
print("%s: %d samples; onsets: %s" % (sys.argv[1].split("/")[-1], len(s), ", ".join(out)))
