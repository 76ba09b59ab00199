#!/usr/bin/env python3
"""compare_formats.py RUN_FOLDER: for a run of ardour-gui-probe.sh with FORMAT both, lines up the
VST3 probe's calls with the LV2 probe's (the host calls both in the same cycles; the LV2 gets a
few calls more at the start) and says, for the calls where the transport plays:
  - whether every call has the same length in both formats,
  - how often the LV2 gets a position, and in which calls it gets none,
  - where the two positions (VST3 timeInSamples, LV2 time:frame) differ,
and, from the atom probe's log, at which frame offsets Ardour puts its events, which
properties its time:Position objects carry, and how many calls lie between two positions."""
import collections, re, sys

folder = sys.argv[1]


def readProbe(path):
    calls = []
    for line in open(path):
        if " call=" not in line:
            continue
        d = dict(kv.split("=", 1) for kv in line.split()[1:])
        calls.append(d)
    return calls


vst3, lv2 = readProbe(folder + "/VST3.log"), readProbe(folder + "/LV2.log")
lengths = lambda calls: [c["n"] for c in calls]


# The shift k (LV2 index = VST3 index + k) that lines the call lengths up best.
def bestShift():
    a, b = lengths(vst3), lengths(lv2)
    best = None
    for k in range(0, 8):
        same = sum(1 for i in range(min(len(a), len(b) - k)) if a[i] == b[i + k])
        if best is None or same > best[1]:
            best = (k, same)
    return best[0]


k = bestShift()
pairs = [(vst3[i], lv2[i + k]) for i in range(min(len(vst3), len(lv2) - k))]
print("calls: VST3 %d, LV2 %d; LV2 call = VST3 call + %d" % (len(vst3), len(lv2), k))
differentLength = [(v["call"], v["n"], l["n"]) for v, l in pairs if v["n"] != l["n"]]
print("calls of different length: %d%s" % (len(differentLength), (" e.g. " + str(differentLength[:5])) if differentLength else ""))

playing = [(v, l) for v, l in pairs if v.get("play") == "1"]
withPos = [(v, l) for v, l in playing if "pos" not in l]
print("VST3 playing calls: %d; the LV2 has a position in %d of them" % (len(playing), len(withPos)))
# Which playing calls have none: the one after a split call, or others?
kinds = collections.Counter()
for i, (v, l) in enumerate(pairs):
    if v.get("play") != "1" or "pos" not in l:
        continue
    prev = pairs[i - 1][0] if i else None
    if prev is not None and prev["n"] != v["n"]:
        kinds["right after a call of another length"] += 1
    else:
        kinds["others"] += 1
print("playing calls without an LV2 position: %s" % dict(kinds))
diffs = []
for v, l in withPos:
    if l.get("samples", "-") != v.get("samples", "-"):
        diffs.append((v["call"], v["n"], v.get("samples"), l.get("samples"), v.get("play"), l.get("play")))
print("calls where VST3 samples != LV2 frame: %d" % len(diffs))
for d in diffs[:12]:
    print("   VST3 #%s n=%s: VST3 samples=%s LV2 frame=%s (play %s / %s)" % d)

try:
    atom = open(folder + "/atom.log").read().split("\n")
except OSError:
    sys.exit(0)
offsets, props, gaps, callsSince, positions = collections.Counter(), collections.Counter(), collections.Counter(), 0, 0
for line in atom:
    if line.startswith("run "):
        callsSince += 1
        continue
    m = re.match(r"  ev t=(\d+) (\S+)(.*)", line)
    if not m:
        continue
    kind = "Position" if m.group(2) == "Position" else ("midi " + m.group(3).split()[0][:1] + "x") if m.group(2) == "midi" else m.group(2)
    offsets[(kind, int(m.group(1)))] += 1
    if m.group(2) == "Position":
        props[" ".join(kv.split("=")[0] for kv in m.group(3).split())] += 1
        if "speed=1" in m.group(3):
            gaps[callsSince] += 1
        callsSince = 0
        positions += 1
print("atom probe: %d positions; event (kind, frame offset) counts: %s" % (positions, dict(offsets.most_common(12))))
print("time:Position properties: %s" % dict(props))
print("calls from one position to the next rolling one: %s" % dict(gaps.most_common(8)))
