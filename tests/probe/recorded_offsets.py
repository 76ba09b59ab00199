#!/usr/bin/env python3
"""recorded_offsets.py PROBE_LOG LEFT.wav RIGHT.wav [TIMELINE_START]: for a take of the probe's
output recorded in the host (mono float WAV per channel, the region's first sample at
TIMELINE_START, default 0), the difference between the place each recorded sample had for the
probe (its call's timeInSamples + its offset in the call) and the place where the host recorded
it, in stretches where that difference stays the same; calls that were not playing are shown as
such."""
import struct, sys


def readMono(path):
    data = open(path, "rb").read()
    chunks, pos = {}, 12
    while pos + 8 <= len(data):
        name, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunks[name] = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", chunks[b"fmt "][:16])
    assert (tag, channels, bits) == (3, 1, 32), (tag, channels, bits)
    return struct.unpack("<%df" % (len(chunks[b"data"]) // 4), chunks[b"data"])


calls = {}
for line in open(sys.argv[1]):
    if " call=" not in line:
        continue
    d = dict(kv.split("=", 1) for kv in line.split()[1:])
    calls[int(d["call"])] = d
left, right = readMono(sys.argv[2]), readMono(sys.argv[3])
start = int(sys.argv[4]) if len(sys.argv) > 4 else 0
run = None
def flush():
    if run:
        print("   file %d..%d (timeline %d..%d): %s" % (run[0], run[1], run[0] + start, run[1] + start, run[2]))
for i, (l, r) in enumerate(zip(left, right)):
    c, o = l * 65536, r * 65536
    if c != int(c) or o != int(o) or (l == 0 and r == 0 and i > 0 and run and run[2] == "silence"):
        what = "silence" if l == 0 and r == 0 else "not a mark"
    else:
        d = calls.get(int(c))
        if d is None:
            what = "call #%d not in the log" % c
        elif d.get("play") != "1" or d.get("samples", "-") == "-":
            what = "stopped calls (%s)" % ("no position" if "pos" in d else "samples=%s" % d.get("samples"))
        else:
            what = "probe place - timeline = %d" % (int(d["samples"]) + int(o) - (i + start))
    if run and run[2] == what:
        run[1] = i
    else:
        flush()
        run = [i, i, what]
flush()
