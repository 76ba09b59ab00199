-- Takes recorded in a session of gui-session.lua without Ardour's window: ardour7-lua on the
-- Dummy backend ("None (Dummy)") at RATE Hz with BUFFER-frame cycles, the session in FOLDER
-- (named "probe") loaded, every track whose name begins with "Rec" or "Mid" armed, and each take
-- of TAKES recorded in turn:
--   roll:FROM:TO          the transport located to beat FROM and stopped, then rolled (recording)
--                         until it has passed beat TO, and stopped
--   loop:FROM:TO:PASSES[:AT]  the loop range set to beats FROM to TO, the transport located to
--                         beat AT (default FROM) and stopped, then the loop played (recording)
--                         until it has gone back PASSES times and a quarter of the loop more,
--                         and stopped
--   edit:FROM:AT:BPM:TO   the transport located to beat FROM and stopped, then rolled
--                         (recording); once it has passed beat AT the first tempo is set to BPM
--                         (the marks after it keep their beats), and once it has passed beat TO
--                         of that map it is stopped; then the first tempo is set back
--   export:FROM:TO        the transport located to beat FROM and stopped, then beats FROM to TO
--                         exported (Ardour's own export, faster than real time, the export
--                         preset of ardour.sh), the tracks of EXPORT_TRACKS ("LABEL:TRACK", two
--                         at most) each in a channel of the file, every other track muted (one
--                         export a session)
-- Beats are quarter notes, placed by the session's tempo map. Writes to REPORT, for each take:
--   take NAME
--   xruns COUNT
--   map BEAT SAMPLE                                   every whole beat to MAP_BEATS (default 100)
--                                                     in the map the take began with
--   edit SAMPLE / newmap BEAT SAMPLE                  (edit) the transport's sample just before
--                                                     the tempo was set, and the map after
--   region TRACK audio POSITION START LENGTH FILE     (samples; FILE the left channel's source)
--   region TRACK midi POSITION START LENGTH SOURCE    (beats as "BEATS:TICKS" of 1920 ticks)
--   note SOURCE BEATS:TICKS NOTE VELOCITY             (every note-on of a MIDI source, from its start)
--   export LABEL FIRST LAST CHANNEL FOLDER            (export) the samples exported, the channel
--                                                     of the track LABEL, the folder of the file
-- and says "done" (where it exported, it then waits to be ended). It says "taking NAME" as each
-- take begins and "recorded NAME" once it is written. Each wait on Ardour gives up, saying what
-- it waited for, when the transport stands still for a minute or (where nothing moves) after
-- two minutes.
local folder, rate = os.getenv ("FOLDER"), tonumber (os.getenv ("RATE") or "48000")
local function say (...) print (...) io.stdout:flush () end
local function sleep (s) ARDOUR.LuaAPI.usleep (math.floor (s * 1000000)) end

-- waitUntil (WHAT, DONE): polls DONE every 10 ms until it says so; gives up after two minutes
-- (of the clock, however slowly a busy machine runs the polls), saying WHAT it waited for.
local function waitUntil (what, done)
    local deadline = os.time () + 120
    while not done () do
        assert (os.time () < deadline, "gave up after 120 s waiting for " .. what)
        sleep (0.01)
    end
end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no dummy backend")
backend:set_device_name ("Silence")
backend:set_sample_rate (rate)
backend:set_buffer_size (tonumber (os.getenv ("BUFFER") or "1024"))
assert (AudioEngine:start (false) == 0, "the engine did not start")
assert (load_session (folder, "probe"), "the session did not load")

-- The sample of a beat (a number of quarter notes, fractions of 1920 ticks allowed) in the
-- tempo map now in force.
local function sampleAt (beat)
    local whole = math.floor (beat)
    return Temporal.TempoMap.read ():sample_at_beats (Temporal.Beats (whole, math.floor ((beat - whole) * 1920 + 0.5)))
end
local mapBeats = tonumber (os.getenv ("MAP_BEATS") or "100")
local function wholeBeats ()
    local samples = {}
    for beat = 0, mapBeats do samples[beat] = sampleAt (beat) end
    return samples
end
-- Replaces the first tempo (a quarter-note tempo at 0); says the one it replaced.
local function setFirstTempo (bpm)
    local map = Temporal.TempoMap.write_copy ()
    local was = map:tempo_at (Temporal.timepos_t (0)):note_types_per_minute ()
    map:set_tempo (Temporal.Tempo (bpm, bpm, 4), Temporal.timepos_t (0))
    Temporal.TempoMap.update (map)
    return was
end

-- The capture tracks' inputs connected anew, so that Ardour's process graph runs them after their
-- sources (as loaded, one of them now and then takes its input part of a cycle late). SOURCES:
-- "CAPTURE:SOURCE" pairs of track names.
for pair in (os.getenv ("SOURCES") or ""):gmatch ("%S+") do
    local name, from = pair:match ("^([^:]+):(.+)$")
    local track, source = Session:route_by_name (name), Session:route_by_name (from)
    assert (not track:isnil () and not source:isnil (), "no tracks " .. pair)
    track:input ():disconnect_all (nil)
    local audio = track:input ():n_ports ():n_audio ()
    for c = 0, audio - 1 do
        assert (track:input ():audio (c):connect (source:output ():audio (c):name ()) == 0, pair .. ": not connected")
    end
    if audio == 0 then
        assert (track:input ():midi (0):connect (source:output ():midi (0):name ()) == 0, pair .. ": not connected")
    end
end
sleep (1)

-- Armed once: a track armed in the saved session may not be armed when it loads.
local capture = {}
for r in Session:get_routes ():iter () do
    local t = r:to_track ()
    if not t:isnil () and (r:name ():find ("^Rec") or r:name ():find ("^Mid")) then
        t:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
        capture[#capture + 1] = t
    end
end
for _, t in ipairs (capture) do
    waitUntil (t:name () .. " to be armed", function () return t:rec_enable_control ():get_value () >= 1 end)
end

local function xruns ()
    for _, get in ipairs ({ function () return Session:get_xrun_count () end, function () return AudioEngine:get_xrun_count () end }) do
        local ok, n = pcall (get)
        if ok then return n end
        print ("xrun count:", n)
    end
    return -1
end

local function stop ()
    Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    waitUntil ("the transport to stop", function () return not Session:transport_rolling () end)
end

local function locate (sample)
    Session:request_locate (sample, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
    waitUntil ("the transport to stop at sample " .. sample, function ()
        return Session:transport_sample () == sample and not Session:transport_rolling () end)
    sleep (0.5)  -- stopped there for a while, as a user is
end

-- untilSample (WHAT, DONE): polls the transport every 10 ms until DONE (its sample) says so;
-- gives up, saying WHAT it waited for, once the transport has stood still for a minute.
local function untilSample (what, done)
    local at, moved = Session:transport_sample (), os.time ()
    while not done (at) do
        sleep (0.01)
        local now = Session:transport_sample ()
        if now ~= at then moved = os.time () end
        at = now
        assert (os.time () - moved < 60, "the transport stood at sample " .. at .. " for 60 s before " .. what)
    end
end

local report = io.open (os.getenv ("REPORT"), "w")
local function latencies ()
    for r in Session:get_routes ():iter () do
        local line = r:name () .. " in=" .. r:input ():latency () .. " out=" .. r:output ():latency () .. " playback=" .. r:playback_latency (false) .. " signal=" .. r:signal_latency ()
        local i = 0
        while true do
            local p = r:nth_processor (i)
            if p:isnil () then break end
            local dw = p:to_diskwriter ()
            if not dw:isnil () then line = line .. " capture_offset=" .. dw:capture_offset () .. " dw_playback_offset=" .. dw:playback_offset () end
            local dr = p:to_diskreader ()
            if not dr:isnil () then line = line .. " dr_playback_offset=" .. dr:playback_offset () end
            i = i + 1
        end
        report:write ("latency ", line, "\n")
    end
end
local reported, sources = {}, {}
local function write (...) report:write (table.concat ({...}, " "), "\n") report:flush () end

-- The regions the take added to the capture tracks, and the notes of each new MIDI source.
local function writeRegions ()
    for _, t in ipairs (capture) do
        for reg in t:playlist ():region_list ():iter () do
            local id = reg:to_stateful ():id ():to_s ()
            if not reported[id] then
                reported[id] = true
                local midi = reg:to_midiregion ()
                if midi:isnil () then
                    write ("region", t:name (), "audio", reg:position ():samples (), reg:start ():samples (),
                        reg:length ():samples (), reg:source (0):to_filesource ():path ())
                else
                    local source = reg:source (0):to_stateful ():id ():to_s ()
                    write ("region", t:name (), "midi", tostring (reg:position ():beats ()), tostring (reg:start ():beats ()),
                        tostring (reg:length ():beats ()), source)
                    if not sources[source] then
                        sources[source] = true
                        for note in ARDOUR.LuaAPI.note_list (midi:model ()):iter () do
                            write ("note", source, tostring (note:time ()), note:note (), note:velocity ())
                        end
                    end
                end
            end
        end
    end
end

-- waitForRegions (WHAT): waits until every capture track holds a region not reported yet and
-- their number has stood still for half a second (the butler makes a take's regions after the
-- transport stops).
local function waitForRegions (what)
    local previous, steady = -1, 0
    waitUntil (what, function ()
        local n, every = 0, true
        for _, t in ipairs (capture) do
            local new = 0
            for reg in t:playlist ():region_list ():iter () do
                if not reported[reg:to_stateful ():id ():to_s ()] then new = new + 1 end
            end
            every = every and new > 0
            n = n + new
        end
        steady = (every and n == previous) and steady + 1 or 0
        previous = n
        sleep (0.1)
        return steady >= 5
    end)
end

-- The tracks of EXPORT_TRACKS ("LABEL:TRACK", two at most) exported at once, beats FIRST to LAST
-- (samples), into a folder beside the session: the first track's left output alone in the
-- master's left input, the second's in its right, every other track muted meanwhile. The
-- export object is made once and never freed: this Ardour release frees its preset twice now
-- and then as it goes or as another one is made (also with no plug-in), and its port channels
-- when the session goes first. The process is ended instead (see "done").
local exporter
local function exportTracks (take, first, last)
    assert (not exporter, "one export a session: " .. take)
    local master = Session:master_out ()
    local inputs = { master:input ():audio (0):name (), master:input ():audio (1):name () }
    local chosen, routes = {}, {}
    for pair in (os.getenv ("EXPORT_TRACKS") or ""):gmatch ("%S+") do
        local label, track = pair:match ("^([^:]+):(.+)$")
        local route = Session:route_by_name (track or "")
        assert (label and not route:isnil (), "no track " .. pair .. " to export")
        chosen[#chosen + 1] = { label = label, route = route }
    end
    assert (#chosen >= 1 and #chosen <= 2, "one or two tracks to export: " .. (os.getenv ("EXPORT_TRACKS") or ""))
    local function isChosen (r)
        for _, c in ipairs (chosen) do
            if c.route:name () == r:name () then return true end
        end
        return false
    end
    for r in Session:get_routes ():iter () do
        if not r:is_master () and not r:is_monitor () then routes[#routes + 1] = r end
    end
    local function muteOthers (on)
        for _, r in ipairs (routes) do
            r:mute_control ():set_value ((on and not isChosen (r)) and 1 or 0, PBD.GroupControlDisposition.NoGroup)
        end
        waitUntil ("the tracks to be " .. (on and "muted" or "heard again"), function ()
            for _, r in ipairs (routes) do
                if (r:mute_control ():get_value () > 0) ~= (on and not isChosen (r)) then return false end
            end
            return true
        end)
    end
    local function connect (alone)
        for n, c in ipairs (chosen) do
            local out = c.route:output ()
            for p = 0, 1 do out:audio (p):disconnect_all () end
            if alone then
                assert (out:audio (0):connect (inputs[n]) == 0, c.route:name () .. ": not connected to " .. inputs[n])
            else
                for p = 0, 1 do assert (out:audio (p):connect (inputs[p + 1]) == 0, c.route:name () .. ": not connected back") end
            end
        end
    end
    muteOthers (true)
    connect (true)
    local into = folder .. "/export-" .. take:gsub ("[^%w.]", "-")
    exporter = Session:simple_export ()
    exporter:set_name ("both")
    exporter:set_folder (into)
    exporter:set_range (first, last)
    assert (exporter:set_preset ("0f6b3c1d-8e2a-4d7f-b5c9-2a4e6d8f0b13"), "no export preset")
    assert (exporter:run_export (), "the export failed")
    for n, c in ipairs (chosen) do write ("export", c.label, first, last, n - 1, into) end
    connect (false)
    muteOthers (false)
end

-- The first recording after the session loads places its MIDI (and now and then its audio) the
-- output latency early: one is made and left out before the takes that record.
local records = false
for take in (os.getenv ("TAKES") or ""):gmatch ("%S+") do
    records = records or not take:find ("^export:")
end
if records then
    locate (sampleAt (32))
    Session:maybe_enable_record (false)
    Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    untilSample ("the first roll passed beat 33", function (at) return at >= sampleAt (33) end)
    stop ()
    Session:disable_record (false, false)
    waitForRegions ("the regions of the first recording")
    for _, t in ipairs (capture) do
        for reg in t:playlist ():region_list ():iter () do reported[reg:to_stateful ():id ():to_s ()] = true end
    end
end

latencies ()
for take in (os.getenv ("TAKES") or ""):gmatch ("%S+") do
    local fields = {}
    for f in take:gmatch ("[^:]+") do fields[#fields + 1] = f end
    local kind, a, b = fields[1], tonumber (fields[2]), tonumber (fields[3])
    assert (((kind == "roll" or kind == "export") and #fields == 3) or (kind == "loop" and (#fields == 4 or #fields == 5)) or (kind == "edit" and #fields == 5),
        "a take is roll:FROM:TO, loop:FROM:TO:PASSES[:AT], edit:FROM:AT:BPM:TO or export:FROM:TO: " .. take)
    say ("taking " .. take)
    local beats = wholeBeats ()
    local first, last = sampleAt (a), sampleAt (b)
    if kind == "loop" then
        local loop = Session:locations ():auto_loop_location ()
        assert (loop, "the session has no loop range")
        loop:set (Temporal.timepos_t (first), Temporal.timepos_t (last))
    end
    local from = kind == "loop" and fields[5] and sampleAt (tonumber (fields[5])) or first
    locate (from)
    local xrunsBefore = xruns ()
    local edited, newBeats, firstBpm
    if kind == "export" then
        write ("take", take)
        exportTracks (take, first, last)
    else
        Session:maybe_enable_record (false)
    end
    if kind == "loop" then
        Session:request_play_loop (true, true)
        local wraps, previous = 0, from
        untilSample ("the loop went back " .. fields[4] .. " times", function (at)
            assert (at < last + rate, "the loop did not go back at its end (the transport at " .. at .. ")")
            if at < previous and at >= first then wraps = wraps + 1 end
            previous = at
            return wraps >= tonumber (fields[4]) and at >= first + (last - first) / 4
        end)
    elseif kind ~= "export" then
        Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
        untilSample ("the roll passed sample " .. last, function (at) return at >= last end)
        if kind == "edit" then
            edited = Session:transport_sample ()
            firstBpm = setFirstTempo (tonumber (fields[4]))
            newBeats = wholeBeats ()
            local stopAt = sampleAt (tonumber (fields[5]))
            untilSample ("the roll passed sample " .. stopAt .. " of the edited map", function (at) return at >= stopAt end)
        end
    end
    if kind ~= "export" then
        stop ()
        Session:disable_record (false, false)
        if kind == "loop" then Session:request_play_loop (false, false) end
        if firstBpm then setFirstTempo (firstBpm) end
        waitForRegions ("the regions of " .. take)
        write ("take", take)
    end
    write ("xruns", xruns () - xrunsBefore)
    for beat = 0, mapBeats do write ("map", beat, beats[beat]) end
    if edited then
        write ("edit", edited)
        for beat = 0, mapBeats do write ("newmap", beat, newBeats[beat]) end
    end
    if kind ~= "export" then writeRegions () end
    say ("recorded " .. take)
end
report:close ()
say ("done")
if exporter then
    -- Neither the export object nor the session can go safely: the caller ends the process.
    say ("waiting to be ended")
    sleep (600)
    os.exit (1)
end
close_session ()
