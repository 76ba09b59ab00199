#!/usr/bin/env python3
"""digest.py RUN_FOLDER [FORMAT...]: per format, the transport's stops and starts and the jumps
back (loop seams) in the probe's log, condensed: the standing calls before each start, the
first playing calls, and each jump with the call before it (and how far that call ran past the
place the next one jumps from)."""
import sys, os

folder = sys.argv[1]
formats = sys.argv[2:] or ["VST3", "LV2"]
rate = 48000


def load(path):
    calls = []
    for line in open(path):
        if " call=" in line:
            d = dict(kv.split("=", 1) for kv in line.split()[1:])
            calls.append(d)
    return calls


def fmt(d):
    if "pos" in d:
        return "#%s n=%s nopos" % (d["call"], d["n"])
    s = "#%s n=%s %s at %s" % (d["call"], d["n"], "P" if d["play"] == "1" else "S", d["samples"])
    if d.get("ppq", "-") != "-":
        s += " ppq=%.6g" % float(d["ppq"])
    if d.get("bar", "-") != "-":
        s += " bar=%s" % d["bar"]
    s += " bpm=%s" % d.get("bpm")
    if d.get("looping") == "1":
        s += " L[%s]" % d["loop"]
    if d.get("nrt") == "1":
        s += " nrt"
    return s


import signal
signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quiet when its reader stops early
for f in formats:
    path = os.path.join(folder, f + ".log")
    if not os.path.exists(path):
        continue
    calls = load(path)
    print("== %s %s (%d calls)" % (folder.rstrip("/").split("/")[-1], f, len(calls)))
    lastPos = None
    i = 0
    while i < len(calls):
        d = calls[i]
        if "pos" not in d:
            play = d["play"] == "1"
            if lastPos is not None:
                wasPlay = lastPos["play"] == "1"
                if play and not wasPlay or (play and lastPos.get("nrt") != d.get("nrt")):
                    # standing calls before: count how many calls back stood at the same place
                    j, stood = i - 1, 0
                    while j >= 0 and ("pos" in calls[j] or calls[j].get("samples") == lastPos.get("samples")) and not ("pos" not in calls[j] and calls[j]["play"] == "1" and calls[j].get("nrt") == d.get("nrt") and calls[j] is not lastPos):
                        stood += 1; j -= 1
                    print("  start after %d standing calls (last: %s):" % (stood, fmt(lastPos)))
                    for k in range(i, min(i + 5, len(calls))):
                        print("     " + fmt(calls[k]))
                elif wasPlay and not play:
                    print("  stop: %s then %s" % (fmt(lastPos), fmt(d)))
                elif play and wasPlay and d.get("samples", "-") != "-" and lastPos.get("samples", "-") != "-":
                    expected = int(lastPos["samples"]) + int(lastPos["n"])
                    # calls without a position between: count them
                    gap = sum(int(c["n"]) for c in calls[calls.index(lastPos) + 1:i]) if calls[i - 1] is not lastPos else 0
                    if int(d["samples"]) != expected + gap:
                        ends = int(lastPos["samples"]) + int(lastPos["n"])
                        print("  jump (the call before ends at %d):" % ends)
                        for k in range(max(0, i - 2), min(i + 3, len(calls))):
                            print("     " + fmt(calls[k]))
                    elif d.get("bpm") != lastPos.get("bpm"):
                        print("  tempo: %s -> %s" % (fmt(lastPos), fmt(d)))
            lastPos = d
        i += 1
