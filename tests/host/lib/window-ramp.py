#!/usr/bin/env python3
"""window-ramp.py SESSION_FILE FROM TO BPM: makes the saved session's tempo (one constant tempo
from 0, in 4/4, as gui-session.lua writes it) ramp from quarter note FROM to quarter note TO up
or down to BPM, and stay at BPM from TO on. Ardour 7.3's Lua gives a ramped tempo no ramp, so
the ramp is written into the session's tempo map as Ardour itself keeps one: the point at FROM
"Tempo::Ramped" with its end tempo and omega (the change of 1 / superclocks per quarter note, per
quarter note), the point at TO where that ramp ends. Prints the sample where the ramp ends at
RATE (the session's sample rate), for a check that Ardour's own map ramps."""
import math, re, sys

SUPERCLOCK = 282240000  # per second


def perQuarter(bpm):
    # As Ardour rounds a tempo's superclocks per note.
    return int(round(SUPERCLOCK * 60.0 / bpm))


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    path, first, last, bpm = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    if not 0 < first < last:
        sys.exit("the ramp must lie after 0, FROM before TO")
    text = open(path).read()
    rate = int(re.search(r'<Session [^>]*sample-rate="(\d+)"', text).group(1))
    tempos = re.findall(r"<Tempo [^>]*/>", text)
    if len(tempos) != 1 or 'sclock="0"' not in tempos[0] or "Tempo::Constant" not in tempos[0]:
        sys.exit("expected one constant tempo from 0 in the session, found %d tempos" % len(tempos))
    start = float(re.search(r'npm="([0-9.]+)"', tempos[0]).group(1))
    a, b = perQuarter(start), perQuarter(bpm)
    quarters = last - first
    omega = (1.0 / b - 1.0 / a) / quarters
    rampStart = first * a
    rampEnd = rampStart + int(round(math.log1p(a * omega * quarters) / omega))
    point = ('<Tempo npm="{npm}" enpm="{enpm}" note-type="4" type="Tempo::{kind}" active="1" locked-to-meter="0" '
             'continuing="0" sclock="{sclock}" quarters="{q}:0" bbt="{bar}|{beat}|0" omega="{omega}"/>')
    fmt = lambda v: ("%.6f" % v).rstrip("0").rstrip(".")
    ramp = point.format(npm=fmt(start), enpm=fmt(bpm), kind="Ramped", sclock=rampStart, q=first,
                        bar=first // 4 + 1, beat=first % 4 + 1, omega=repr(omega))
    after = point.format(npm=fmt(bpm), enpm=fmt(bpm), kind="Constant", sclock=rampEnd, q=last,
                         bar=last // 4 + 1, beat=last % 4 + 1, omega="0")
    text = text.replace(tempos[0], tempos[0] + "\n      " + ramp + "\n      " + after, 1)
    open(path, "w").write(text)
    print(int(round(rampEnd * rate / float(SUPERCLOCK))))


if __name__ == "__main__":
    main()
