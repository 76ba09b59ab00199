#!/usr/bin/env python3
"""jack-timebase.py: a JACK timebase master with a coarse grid, and the judge of the kicks an LV2
played under it (through a JACK-transport host such as jalv).

  jack-timebase.py run LOG SOURCE TICKS BPM PLACE:BEATS...
      A JACK client (the server of JACK_DEFAULT_SERVER) that is the transport's timebase master:
      4/4 at BPM, its bar, beat and tick those of the frame, the tick rounded down to TICKS a
      beat (a JACK host reads the place from these, so it is off by up to a tick). Its MIDI input
      takes SOURCE (a MIDI output port). For each PLACE:BEATS it moves the transport to the beat
      PLACE (a frame, rounded), rolling (started at the first), and lets it roll BEATS beats; then
      stops it. LOG gets "rate R", "ticks T", "bpm B", a line "segment FRAME" wherever the
      frames did not run on from the cycle before (each start and move), "stop FRAME" where such a
      run of frames ended (a move or the stop), and "note FRAME STATUS NOTE VELOCITY" for each
      note-on it took while rolling, FRAME on the transport's count.
  jack-timebase.py judge LOG VELOCITIES [CYCLE]
      Each segment's kicks as the project's host checks judge them (where the host begins the
      pattern's first step lies on the whole beat there, a place within a 64th of a beat before
      it counting as that beat, else on the whole beat before; a kick on each whole beat with
      its beat's velocity of VELOCITIES, and at the segment's start where it begins inside a
      kick's step): each must sound once, with that velocity, between where the exact place
      puts it and where the host's place (the tick rounded down) puts it, 2 samples either side;
      nothing else may sound. A kick within two CYCLEs (default 1024 frames) of a segment's end
      may sound or not. Prints a line per segment, and per kick where one fails.
  jack-timebase.py self-check
      the judge on made-up logs: it passes kicks on the exact place, on the host's place and
      between, and fails a kick past either, a doubled, missing or wrong-step kick."""
import ctypes, math, sys, time

ON_A_BEAT = 1.0 / 64
STEPS_PER_BEAT = 4
SLACK = 2


class Position(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("unique_1", ctypes.c_uint64), ("usecs", ctypes.c_uint64), ("frame_rate", ctypes.c_uint32),
                ("frame", ctypes.c_uint32), ("valid", ctypes.c_int), ("bar", ctypes.c_int32), ("beat", ctypes.c_int32),
                ("tick", ctypes.c_int32), ("bar_start_tick", ctypes.c_double), ("beats_per_bar", ctypes.c_float),
                ("beat_type", ctypes.c_float), ("ticks_per_beat", ctypes.c_double), ("beats_per_minute", ctypes.c_double),
                ("frame_time", ctypes.c_double), ("next_time", ctypes.c_double), ("bbt_offset", ctypes.c_uint32),
                ("audio_frames_per_video_frame", ctypes.c_float), ("video_offset", ctypes.c_uint32),
                ("padding", ctypes.c_int32 * 7), ("unique_2", ctypes.c_uint64)]


class MidiEvent(ctypes.Structure):
    _fields_ = [("time", ctypes.c_uint32), ("size", ctypes.c_size_t), ("buffer", ctypes.POINTER(ctypes.c_ubyte))]


JACK_POSITION_BBT = 0x10
ROLLING = 1


def bbt(frame, rate, bpm, ticks):
    """Bar, beat and tick (from 1, 1, 0) of a frame in 4/4, the tick rounded down."""
    beats = frame * bpm / (60.0 * rate)
    whole = int(math.floor(beats))
    tick = int(math.floor((beats - whole) * ticks))
    return whole // 4 + 1, whole % 4 + 1, tick


def run(log, source, ticks, bpm, moves):
    jack = ctypes.CDLL("libjack.so.0")
    jack.jack_client_open.restype = ctypes.c_void_p
    for name, result, args in [
            ("jack_port_register", ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_ulong]),
            ("jack_port_get_buffer", ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_uint32]),
            ("jack_port_name", ctypes.c_char_p, [ctypes.c_void_p]),
            ("jack_midi_get_event_count", ctypes.c_uint32, [ctypes.c_void_p]),
            ("jack_midi_event_get", ctypes.c_int, [ctypes.POINTER(MidiEvent), ctypes.c_void_p, ctypes.c_uint32]),
            ("jack_transport_query", ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(Position)]),
            ("jack_transport_locate", ctypes.c_int, [ctypes.c_void_p, ctypes.c_uint32]),
            ("jack_transport_start", None, [ctypes.c_void_p]),
            ("jack_transport_stop", None, [ctypes.c_void_p]),
            ("jack_get_sample_rate", ctypes.c_uint32, [ctypes.c_void_p]),
            ("jack_connect", ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]),
            ("jack_activate", ctypes.c_int, [ctypes.c_void_p]),
            ("jack_deactivate", ctypes.c_int, [ctypes.c_void_p]),
            ("jack_client_close", ctypes.c_int, [ctypes.c_void_p])]:
        f = getattr(jack, name)
        f.restype, f.argtypes = result, args
    status = ctypes.c_int(0)
    client = jack.jack_client_open(b"korvalo-timebase", 1, ctypes.byref(status))  # JackNoStartServer
    if not client:
        sys.exit("no JACK server (status %d)" % status.value)
    rate = jack.jack_get_sample_rate(client)
    port = jack.jack_port_register(client, b"in", b"8 bit raw midi", 1, 0)  # JackPortIsInput
    lines = ["rate %d\n" % rate, "ticks %d\n" % ticks, "bpm %r\n" % bpm]
    state = {"expected": None, "frame": 0, "rolling": False}

    # The process and timebase callbacks run in JACK's thread: they only append to `lines`.
    def process(nframes, arg):
        pos = Position()
        rolling = jack.jack_transport_query(client, ctypes.byref(pos)) == ROLLING
        state["frame"], state["rolling"] = pos.frame, rolling
        buffer = jack.jack_port_get_buffer(port, nframes)
        if rolling:
            if pos.frame != state["expected"]:
                if state["expected"] is not None:
                    lines.append("stop %d\n" % state["expected"])
                lines.append("segment %d\n" % pos.frame)
            state["expected"] = pos.frame + nframes
            event = MidiEvent()
            for i in range(jack.jack_midi_get_event_count(buffer)):
                if jack.jack_midi_event_get(ctypes.byref(event), buffer, i) == 0 and event.size >= 3 \
                        and event.buffer[0] & 0xF0 == 0x90 and event.buffer[2] > 0:
                    lines.append("note %d %d %d %d\n" % (pos.frame + event.time, event.buffer[0], event.buffer[1], event.buffer[2]))
        else:
            if state["expected"] is not None:
                lines.append("stop %d\n" % state["expected"])
            state["expected"] = None
        return 0

    def timebase(transportState, nframes, pos, newPos, arg):
        p = pos.contents
        p.bar, p.beat, p.tick = bbt(p.frame, rate, bpm, ticks)
        p.bar_start_tick = (p.bar - 1) * 4 * ticks
        p.beats_per_bar, p.beat_type, p.ticks_per_beat, p.beats_per_minute = 4.0, 4.0, float(ticks), bpm
        p.valid = p.valid | JACK_POSITION_BBT

    processCallback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_uint32, ctypes.c_void_p)(process)
    timebaseCallback = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_uint32, ctypes.POINTER(Position), ctypes.c_int,
                                        ctypes.c_void_p)(timebase)
    jack.jack_set_process_callback.argtypes = [ctypes.c_void_p, type(processCallback), ctypes.c_void_p]
    jack.jack_set_timebase_callback.argtypes = [ctypes.c_void_p, ctypes.c_int, type(timebaseCallback), ctypes.c_void_p]
    jack.jack_set_process_callback(client, processCallback, None)
    if jack.jack_set_timebase_callback(client, 0, timebaseCallback, None) != 0:
        sys.exit("could not become the timebase master")
    if jack.jack_activate(client) != 0:
        sys.exit("could not activate the client")
    if jack.jack_connect(client, source.encode(), jack.jack_port_name(port)) != 0:
        sys.exit("could not connect %s" % source)
    perBeat = 60.0 * rate / bpm

    # waitFor(WHAT, DONE): polls until DONE; gives up once the transport stood still for 60 s.
    def waitFor(what, done):
        frame, moved = state["frame"], time.time()
        while not done():
            time.sleep(0.01)
            if state["frame"] != frame:
                frame, moved = state["frame"], time.time()
            if time.time() - moved > 60:
                sys.exit("the transport stood at frame %d for 60 s waiting for %s" % (frame, what))

    time.sleep(0.2)
    for n, (place, beats) in enumerate(moves):
        target = int(round(place * perBeat))
        jack.jack_transport_locate(client, target)
        if n == 0:
            jack.jack_transport_start(client)
        waitFor("the roll from beat %g" % place, lambda: state["rolling"] and target <= state["frame"] < target + perBeat)
        waitFor("beat %g" % (place + beats), lambda: state["frame"] >= target + beats * perBeat)
    jack.jack_transport_stop(client)
    waitFor("the transport to stop", lambda: not state["rolling"])
    time.sleep(0.1)
    jack.jack_deactivate(client)
    jack.jack_client_close(client)
    open(log, "w").write("".join(list(lines)))


def wholeBeatOf(place):
    nearest = round(place)
    return nearest if abs(place - nearest) <= ON_A_BEAT else math.floor(place)


def judge(log, velocities, cycle=1024):
    rate = ticks = bpm = None
    segments, notes = [], []  # [start, stop]
    for line in open(log):
        f = line.split()
        if f[0] == "rate":
            rate = int(f[1])
        elif f[0] == "ticks":
            ticks = int(f[1])
        elif f[0] == "bpm":
            bpm = float(f[1])
        elif f[0] == "segment":
            segments.append([int(f[1]), None])
        elif f[0] == "note":
            notes.append((int(f[1]), int(f[4])))
        elif f[0] == "stop" and segments:
            segments[-1][1] = int(f[1])
    perBeat = 60.0 * rate / bpm
    ok = bool(segments)
    if not segments or any(stop is None for _, stop in segments):
        print("no whole roll in the log")
        return False
    for n, (start, end) in enumerate(segments):
        exact = start / perBeat
        bar, beat, tick = bbt(start, rate, bpm, ticks)
        reported = (bar - 1) * 4 + beat - 1 + tick / float(ticks)
        origin = wholeBeatOf(exact)
        # (place in beats, velocity) of each kick due
        due = []
        cell = int(math.floor((exact - origin) * STEPS_PER_BEAT))
        if cell % STEPS_PER_BEAT == 0 and abs(exact - round(exact)) > 1e-9:
            due.append((exact, velocities[(cell // STEPS_PER_BEAT) % len(velocities)], True))
        b = int(math.floor(exact)) + 1 if exact > origin else origin
        while start + (b - exact) * perBeat < end:
            due.append((b, velocities[(b - origin) % len(velocities)], False))
            b += 1
        got = [(f, v) for f, v in notes if start <= f < end]
        used, problems, offsets = set(), [], []
        for place, velocity, atStart in due:
            # where the exact place puts it, and where the host's place does
            lo = start if atStart else start + (place - exact) * perBeat
            hi = start if atStart else start + (place - reported) * perBeat
            near = [i for i, (f, v) in enumerate(got) if lo - SLACK <= f <= hi + SLACK]
            used.update(near)
            optional = lo >= end - 2 * cycle
            name = "the start at beat %.4g" % exact if atStart else "beat %d" % place
            if len(near) > 1 or (not near and not optional):
                problems.append("%s (due %d..%d): %s" % (name, math.floor(lo), math.ceil(hi),
                                                        "no kick" if not near else "%d kicks at %s" % (len(near), [got[i][0] for i in near])))
            for i in near[:1]:
                offsets.append(got[i][0] - lo)
                if got[i][1] != velocity:
                    problems.append("%s: velocity %d, its step's %d" % (name, got[i][1], velocity))
        extra = [got[i] for i in range(len(got)) if i not in used]
        if extra:
            problems.append("kicks off their places (frame, velocity): %s" % extra[:8])
        where = "segment %d from beat %.4f (the host said %.4f, a tick of %d a beat), %d kicks due" % (
            n + 1, exact, reported, ticks, len(due))
        if problems:
            ok = False
            print("%s: FAILED: %s" % (where, "; ".join(problems)))
            for f, v in got:
                print("  note at frame %d (beat %.4f), velocity %d" % (f, f / perBeat, v))
        else:
            print("%s: ok (%s samples after the exact place)" % (where, "%+.0f..%+.0f" % (min(offsets), max(offsets)) if offsets else "-"))
    return ok


def selfCheck():
    import os, tempfile
    rate, ticks, bpm = 48000, 96, 93.0
    perBeat = 60.0 * rate / bpm
    vel = [127, 59, 104, 41, 86, 34, 71, 49]
    start1, start2 = int(round(5.004 * perBeat)), int(round(13.3 * perBeat))
    stop1, end = int(round(11.2 * perBeat)), int(round(19.3 * perBeat))

    def log(shift=lambda b: 0, change=lambda k: k):
        kicks = [(start1, vel[0])] + [(int(round(b * perBeat)) + shift(b), vel[b - 5]) for b in range(6, 12)]
        kicks += [(int(round(b * perBeat)) + shift(b), vel[b - 13]) for b in range(14, 20)]
        kicks = change(kicks)
        text = "rate %d\nticks %d\nbpm %r\nsegment %d\n" % (rate, ticks, bpm, start1)
        text += "".join("note %d 153 36 %d\n" % k for k in kicks if k[0] < start2)
        text += "stop %d\nsegment %d\n" % (stop1, start2) + "".join("note %d 153 36 %d\n" % k for k in kicks if k[0] >= start2)
        return text + "stop %d\n" % end

    # The host's place at 13.3 is 13.2917 (a tick of 1/96 down): 258 samples later per kick.
    hostLate = lambda b: int(round((13.3 - 13 - 28 / 96.0) * perBeat)) if b >= 14 else int(round(0.004 * perBeat))
    cases = [("on the exact place", log(), True),
             ("on the host's place", log(hostLate), True),
             ("between", log(lambda b: hostLate(b) // 2), True),
             ("before the exact place", log(lambda b: -3 if b == 15 else 0), False),
             ("past the host's place", log(lambda b: hostLate(b) + 3 if b == 15 else hostLate(b)), False),
             ("a kick doubled", log(change=lambda k: k + [(k[3][0] + 200, k[3][1])]), False),
             ("a kick missing", log(change=lambda k: k[:3] + k[4:]), False),
             ("the start's kick missing", log(change=lambda k: k[1:]), False),
             ("a kick of another step", log(change=lambda k: k[:8] + [(k[8][0], vel[7])] + k[9:]), False),
             ("the second segment begun on its own beat's next step", log(change=lambda k: k[:7] + [(f, vel[(vel.index(v) + 1) % 8]) for f, v in k[7:]]), False)]
    failures = []
    folder = tempfile.mkdtemp()
    for name, text, good in cases:
        path = os.path.join(folder, "log")
        open(path, "w").write(text)
        out = open(os.devnull, "w")
        saved, sys.stdout = sys.stdout, out
        try:
            passed = judge(path, vel, 64)
        finally:
            sys.stdout = saved
        if passed != good:
            failures.append("self-check: '%s' %s" % (name, "failed" if good else "passed"))
    os.remove(os.path.join(folder, "log"))
    os.rmdir(folder)
    for f in failures:
        print(f)
    return not failures


if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "run" and len(sys.argv) >= 7:
        run(sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5]),
            [(float(m.split(":")[0]), float(m.split(":")[1])) for m in sys.argv[6:]])
    elif command == "judge" and len(sys.argv) in (4, 5):
        sys.exit(0 if judge(sys.argv[2], [int(v) for v in sys.argv[3].split()], int(sys.argv[4]) if len(sys.argv) == 5 else 1024) else 1)
    elif command == "self-check":
        sys.exit(0 if selfCheck() else 1)
    else:
        sys.exit(__doc__)
