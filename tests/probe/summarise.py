#!/usr/bin/env python3
"""summarise.py PROBE_LOG [WAV] [--context K] [--all] [--no-threads]: the probe's calls in short,
each call printed where it does not run on from the one before (with K calls around it, default
2; alike calls in a row as one line), and, for a WAV made from the probe's output, which call and
offset each stretch of the file comes from. --no-threads leaves out which thread made each call
(hosts that spread their cycles over several threads, as Ardour's window does)."""
import re, struct, sys

args = [a for a in sys.argv[1:] if not a.startswith("--")]
context = 2
if "--context" in sys.argv:
    context = int(sys.argv[sys.argv.index("--context") + 1]); args.remove(str(context))
showAll = "--all" in sys.argv
log = args[0]
wav = args[1] if len(args) > 1 else None

rate = None
entries = []  # ("text", line) or ("call", dict)
for line in open(log):
    line = line.rstrip("\n")
    m = re.match(r"p\d+ prepare rate=(\S+) block=(\d+)", line)
    if m:
        rate = float(m.group(1))
        entries.append(("text", "prepare rate=%s block=%s" % (m.group(1), m.group(2))))
        continue
    if " call=" not in line:
        entries.append(("text", line.replace("p1 ", "")))
        continue
    d = dict(kv.split("=", 1) for kv in line.split()[1:])
    if "--no-threads" in sys.argv:
        d["thr"] = "-"
    entries.append(("call", d))

threads = {}
def short(d):
    t = threads.setdefault(d["thr"], "t%d" % (len(threads) + 1))
    if "pos" in d:
        return "#%s n=%s%s %s nopos" % (d["call"], d["n"], " nrt" if d.get("nrt") == "1" else "", t)
    parts = ["#%s" % d["call"], "n=%s" % d["n"], "P" if d["play"] == "1" else "S"]
    if d.get("looping") == "1": parts.append("L[%s]" % d["loop"])
    if d.get("nrt") == "1": parts.append("nrt")
    parts.append(t)
    parts += ["samples=%s" % d["samples"], "ppq=%s" % d["ppq"], "barStart=%s" % d["barStart"], "bar=%s" % d["bar"], "bpm=%s" % d["bpm"]]
    if d.get("sig") not in ("4/4", None): parts.append("sig=%s" % d["sig"])
    if "notes" in d: parts.append("notes=%s" % d["notes"])
    return " ".join(parts)

def num(d, k):
    v = d.get(k, "-")
    return None if v in ("-", None) else float(v)

def runsOn(prev, d):
    if prev is None: return False
    for k in ("n", "play", "looping", "loop", "nrt", "thr", "barStart", "bar", "bpm", "sig", "pos"):
        if prev.get(k) != d.get(k): return False
    ps, s = num(prev, "samples"), num(d, "samples")
    if (ps is None) != (s is None): return False
    step = float(prev["n"]) if prev.get("play") == "1" else 0
    if s is not None and s != ps + step: return False
    pp, p = num(prev, "ppq"), num(d, "ppq")
    if (pp is None) != (p is None): return False
    if p is not None:
        bpm = num(prev, "bpm") or 120
        want = pp + step * bpm / 60 / (rate or 48000)
        if abs(p - want) > 1.01 / 1920: return False
    return True

calls = [e[1] for e in entries if e[0] == "call"]
marks = set()
prev = None
for i, d in enumerate(calls):
    if not runsOn(prev, d):
        marks.add(i)
    prev = d
show = set()
for i in marks:
    for j in range(i - context, i + context + 1):
        if 0 <= j < len(calls): show.add(j)
if showAll: show = set(range(len(calls)))

def key(d):
    return tuple(sorted((k, v) for k, v in d.items() if k not in ("call", "hostNs")))

ci, skipped = 0, 0
out = []
run = None  # [first line, first call, last call, key, count]
def flushRun():
    global run
    if run:
        if run[4] == 1:
            out.append(run[0])
        else:
            out.append(run[0].replace("#%s " % run[1], "#%s..#%s (%d calls, alike) " % (run[1], run[2], run[4]), 1))
        run = None
for kind, v in entries:
    if kind == "text":
        flushRun()
        if skipped: out.append("   ... %d calls run on" % skipped); skipped = 0
        out.append("-- " + v)
        continue
    if ci in show:
        if skipped: out.append("   ... %d calls run on" % skipped); skipped = 0
        line = ("*  " if ci in marks else "   ") + short(v)
        if run and run[3] == key(v):
            run[2] = v["call"]; run[4] += 1
        else:
            flushRun()
            run = [line, v["call"], v["call"], key(v), 1]
    else:
        flushRun()
        skipped += 1
    ci += 1
flushRun()
if skipped: out.append("   ... %d calls run on" % skipped)
print("\n".join(out))

if wav:
    data = open(wav, "rb").read()
    chunks, pos = {}, 12
    while pos + 8 <= len(data):
        name, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunks[name] = data[pos + 8:pos + 8 + size]; pos += 8 + size + (size & 1)
    tag, ch, wrate, _, _, bits = struct.unpack("<HHIIHH", chunks[b"fmt "][:16])
    s = struct.unpack("<%df" % (len(chunks[b"data"]) // 4), chunks[b"data"])
    L, R = s[0::ch], s[1::ch]
    print("== %s: %d frames at %d Hz" % (wav, len(L), wrate))
    start = 0
    def seg(a, b):
        c, o = L[a] * 65536, R[a] * 65536
        exact = c == int(c) and o == int(o)
        ce, oe = L[b - 1] * 65536, R[b - 1] * 65536
        if exact:
            print("   file %d..%d (%d samples): call #%d offset %d .. call #%d offset %d" % (a, b - 1, b - a, c, o, ce, oe))
        else:
            print("   file %d..%d (%d samples): not the probe's marks (left %.9g, right %.9g)" % (a, b - 1, b - a, L[a], R[a]))
    for i in range(1, len(L) + 1):
        if i == len(L) or not ((L[i] == L[i - 1] and abs(R[i] - R[i - 1] - 1 / 65536) < 1e-9)
                               or (abs(L[i] - L[i - 1] - 1 / 65536) < 1e-9 and R[i] == 0 and R[i - 1] > 0)):
            seg(start, i); start = i
