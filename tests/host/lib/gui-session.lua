-- A session for Ardour's window, written by ardour7-lua on the Dummy backend ("None (Dummy)")
-- at RATE Hz with BUFFER-frame cycles: in FOLDER (named "probe"), one MIDI track per line of
-- TRACKS ("NAME FORMAT ID [PRESET]": FORMAT VST3 with the plug-in's name as ID, or LV2 with its
-- URI), the plug-in first on it; a line "NAME RECORD SOURCE" is a stereo audio track, armed,
-- whose inputs take the outputs of the track SOURCE (or both the port SOURCE, such as
-- "Click/audio_out 1"); a line "NAME MIDIRECORD SOURCE" is a MIDI track, armed, whose input
-- takes the MIDI output of the track SOURCE; a line "NAME AFTER URI" puts that LV2 after the
-- plug-in of the track NAME (it gets that plug-in's MIDI). The first tempo is TEMPO bpm (default
-- 120); MAP adds to the tempo map, in order ("meter BEAT N D" or "tempo BEAT BPM", ";" between;
-- BEAT in quarter notes from 0; Ardour puts a meter on the bar line at or after BEAT).
-- Says "created".
local folder, rate = os.getenv ("FOLDER"), tonumber (os.getenv ("RATE") or "48000")
local function say (...) print (...) io.stdout:flush () end
local function sleep (s) ARDOUR.LuaAPI.usleep (math.floor (s * 1000000)) end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no dummy backend")
backend:set_device_name ("Silence")
backend:set_sample_rate (rate)
backend:set_buffer_size (tonumber (os.getenv ("BUFFER") or "1024"))
assert (AudioEngine:start (false) == 0, "the engine did not start")
assert (create_session (folder, "probe", rate), "no session")

local bpm = tonumber (os.getenv ("TEMPO") or "120")
local map = Temporal.TempoMap.write_copy ()
map:set_tempo (Temporal.Tempo (bpm, bpm, 4), Temporal.timepos_t (0))
for item in (os.getenv ("MAP") or ""):gmatch ("[^;]+") do
    local kind, beat, a, b = item:match ("^%s*(%a+)%s+([%d.]+)%s+([%d.]+)%s*(%d*)%s*$")
    local at = Temporal.timepos_t.from_ticks (math.floor (tonumber (beat) * 1920 + 0.5))
    if kind == "meter" then
        map:set_meter (Temporal.Meter (tonumber (a), tonumber (b)), at)
    else
        assert (kind == "tempo", "a MAP item is meter BEAT N D or tempo BEAT BPM: " .. item)
        map:set_tempo (Temporal.Tempo (tonumber (a), tonumber (a), 4), at)
    end
end
Temporal.TempoMap.update (map)

for line in (os.getenv ("TRACKS") or ""):gmatch ("[^\n]+") do
    local name, format, id, preset = line:match ("^(%S+)%s+(%S+)%s+(%S+)%s*(.*)$")
    assert (name, "a track line is NAME FORMAT ID [PRESET]: " .. line)
    if format == "RECORD" then
        local tracks = Session:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
            ARDOUR.TrackMode.Normal, true, false)
        assert (tracks:size () == 1, "no audio track")
        local track, source = tracks:front (), Session:route_by_name (id)
        track:input ():disconnect_all (nil)
        for c = 0, 1 do
            -- A track's outputs, or else a port of that name (both inputs take it).
            local port = source:isnil () and (preset == "" and id or id .. " " .. preset) or source:output ():audio (c):name ()
            assert (track:input ():audio (c):connect (port) == 0, name .. ": not connected to " .. port)
        end
        track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
        goto next
    end
    if format == "AFTER" then
        local route = Session:route_by_name (name)
        assert (not route:isnil (), name .. ": no such track")
        local plugin = ARDOUR.LuaAPI.new_plugin (Session, id, ARDOUR.PluginType.LV2, "")
        assert (not plugin:isnil (), name .. ": " .. id .. " did not load")
        assert (route:add_processor_by_index (plugin, 1, nil, true) == 0, name .. ": " .. id .. " was not added")
        goto next
    end
    if format == "MIDIRECORD" then
        local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
            ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), true, ARDOUR.PluginInfo (), nil, nil, 1,
            name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
        assert (tracks:size () == 1, "no MIDI track")
        local track = tracks:front ()
        track:input ():disconnect_all (nil)
        local port = Session:route_by_name (id):output ():midi (0):name ()
        assert (track:input ():midi (0):connect (port) == 0, name .. ": not connected to " .. port)
        track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
        goto next
    end
    local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
        ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, ARDOUR.PluginInfo (), nil, nil, 1,
        name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
    assert (tracks:size () == 1, "no MIDI track")
    local kind = format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
    local plugin = ARDOUR.LuaAPI.new_plugin (Session, id, kind, preset)
    assert (not plugin:isnil (), name .. ": the plug-in did not load")
    assert (tracks:front ():add_processor_by_index (plugin, 0, nil, true) == 0, name .. ": the plug-in was not added")
    local waited, out = 0, tracks:front ():output ()
    while not (out:audio (0):connected () and out:audio (1):connected ()) do
        assert (waited < 100, name .. ": the track was not connected to the master")
        sleep (0.05)
        waited = waited + 1
    end
    ::next::
end
Session:save_state ("", false, false, false, false, false)
say ("created")
-- What follows is only the session closing: the caller may end the process from here.
say ("closing")
close_session ()
