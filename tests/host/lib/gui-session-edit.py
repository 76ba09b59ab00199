#!/usr/bin/env python3
"""gui-session-edit.py SESSION_FILE [--loop FROM TO] [--range FROM TO] [--tempo-at BEAT BPM]
[--osc] [--export] [--export-ports PORT,...] [--master-latency N]: edits a saved session (ardour7-lua's, one constant tempo from 0) before Ardour's window
opens it. Places are in beats (quarter notes), fractions allowed.
  --loop FROM TO      the loop range (kept in beat time, as the editor's loop range is)
  --range FROM TO     the session range (what the Export dialog exports by default)
  --tempo-at BEAT BPM a second constant tempo from that beat (4/4)
  --osc               Ardour's OSC control surface on (it listens on UDP 3819 or the next free)
  --master-latency N  the master bus's fader reports N samples of latency (a user latency), as
                      a latent plug-in on the master would
  --export            the Export dialog's choice: the master's two channels, the session range,
                      the float WAV format of ardour.sh's export preset, into export/
  --export-ports P,.. the same with these ports as the file's channels (e.g. a track's
                      "NAME/audio_out 1")"""
import re, sys
from fractions import Fraction

TICKS = 1920              # per beat
SUPERCLOCK = 282240000    # per second

args = sys.argv[1:]
path = args.pop(0)
text = open(path).read()


def beatTime(beats):
    ticks = Fraction(beats) * TICKS
    if ticks.denominator != 1:
        sys.exit("%s beats is not a whole number of ticks" % beats)
    return "b%d" % ticks.numerator


locations = []
while args:
    option = args.pop(0)
    if option == "--loop":
        first, last = args.pop(0), args.pop(0)
        locations.append('<Location id="4711" name="Loop" start="%s" end="%s" flags="IsAutoLoop,IsHidden" '
                         'locked="0" timestamp="0" cue="0"/>' % (beatTime(first), beatTime(last)))
    elif option == "--range":
        first, last = args.pop(0), args.pop(0)
        locations.append('<Location id="4712" name="session" start="%s" end="%s" flags="IsSessionRange" '
                         'locked="0" timestamp="0" cue="0"/>' % (beatTime(first), beatTime(last)))
    elif option == "--tempo-at":
        beat, bpm = Fraction(args.pop(0)), args.pop(0)
        m = re.search(r'<Tempo npm="([0-9.]+)"[^>]*sclock="0"[^>]*/>', text)
        if not m:
            sys.exit("no first tempo at 0 in the session")
        first = Fraction(m.group(1))
        sclock = beat * 60 / first * SUPERCLOCK
        if sclock.denominator != 1 or beat.denominator != 1:
            sys.exit("the tempo's place must be a whole beat and a whole superclock")
        b = int(beat)
        tempo = ('<Tempo npm="%s" enpm="%s" note-type="4" type="Tempo::Constant" active="1" locked-to-meter="0" '
                 'continuing="0" sclock="%d" quarters="%d:0" bbt="%d|%d|0" omega="0"/>'
                 % (bpm, bpm, sclock.numerator, b, b // 4 + 1, b % 4 + 1))
        text = text.replace(m.group(0), m.group(0) + "\n      " + tempo, 1)
    elif option == "--osc":
        text, count = re.subn(r'<Protocol name="Open Sound Control \(OSC\)" active="0"/>',
                              '<Protocol name="Open Sound Control (OSC)" active="1"/>', text)
        if count != 1:
            sys.exit("no inactive OSC surface in the session")
    elif option == "--master-latency":
        n = int(args.pop(0))
        m = re.search(r'<Route [^>]*name="Master"', text)
        amp = re.compile(r'(<Processor id="\d+" name="Amp" active="1") user-latency="0" use-user-latency="0"( type="amp">)')
        found = amp.search(text, m.end()) if m else None
        if not found:
            sys.exit("no master fader in the session")
        text = text[:found.start()] + found.expand(r'\1 user-latency="%d" use-user-latency="1"\2' % n) + text[found.end():]
    elif option in ("--export", "--export-ports"):
        ports = args.pop(0).split(",") if option == "--export-ports" else ["Master/audio_out 1", "Master/audio_out 2"]
        channels = "".join('\n        <ExportChannel type="PortExportChannel" number="%d"><Port name="%s"/></ExportChannel>'
                           % (n + 1, port) for n, port in enumerate(ports))
        profile = """<ExportProfile>
      <ExportTimespan format="Timecode"/>
      <ExportChannelConfiguration split="0" channels="%d">%s
      </ExportChannelConfiguration>""" % (len(ports), channels) + """
      <ExportFormat id="5a0c2f4e-2b7d-4c51-9a3e-6f1d8c0b7e21"/>
      <ExportFilename>
        <Folder relative="1" path="export"/>
        <Field name="label" enabled="0"/>
        <Field name="session" enabled="0"/>
        <Field name="snapshot" enabled="0"/>
        <Field name="timespan" enabled="1"/>
        <Field name="revision" enabled="0"/>
        <Field name="time" enabled="0" value="T_None"/>
        <Field name="date" enabled="0" value="D_None"/>
      </ExportFilename>
    </ExportProfile>"""
        if "<Extra>" in text:
            text = text.replace("<Extra>", "<Extra>\n    " + profile, 1)
        else:
            text = text.replace("</Session>", "  <Extra>\n    " + profile + "\n  </Extra>\n</Session>", 1)
    else:
        sys.exit("unknown option " + option)

if locations:
    text, count = re.subn(r"<Locations/>", "<Locations>" + "".join(locations) + "</Locations>", text)
    if count != 1:
        sys.exit("expected an empty location list in the session")
open(path, "w").write(text)
