-- The Ardour host checks' sessions, run by ardour7-lua with their orders in the environment.
-- ACTION "create" (dummy backend): a session in FOLDER with a MIDI track for each format in
--   FORMATS ("VST3", "LV2"), named after it, holding the plug-in (the LV2 takes its state from
--   the preset "Four kicks" of URI), saved; says "created".
-- ACTION "export" (dummy backend): the saved session loaded; when ROLLED is set, STOPPED s
--   stopped, ROLLED s of the transport's samples rolling, then stopped unless STILL_ROLLING is
--   set; then LENGTH s of the master exported into FOLDER/mix with the export preset of
--   ardour.sh; says "exported".
-- ACTION "roll" (JACK; with MIDI_CLOCK set, MIDI clock is sent on "MIDI Clock out"): the saved
--   session loaded (says "loaded"); once the file GO exists, the transport rolls for ROLLED s
--   (of its samples) and stops; leaves the JACK server and says "rolled" and the transport's
--   sample. With LOOP set it plays the session's loop range from its start instead (says
--   "loop" and the range's first and end sample) until the loop has gone back PASSES times
--   (default 2) and a quarter of the loop more; with NEW_TEMPO set, the first tempo is replaced
--   by NEW_TEMPO bpm once the transport has passed sample CHANGE_AT (says "tempo changed" and
--   the transport's sample just before), and the roll stops once it has passed sample STOP_AT.
--   All go by the transport's samples, not by the clock: a busy machine runs a synchronous
--   JACK server slower.
--   With CLICK set, the metronome sounds on "Click/audio_out 1".
-- TEMPO: the first tempo is set to TEMPO bpm once the session is made or loaded.
-- BUFFER: the dummy backend's buffer size (default 1024).
-- Waits on Ardour's own work (a connection, the transport) give up, naming what they waited
-- for, only after minutes without it: a busy machine slows them, it does not fail them.
local action, folder = os.getenv ("ACTION"), os.getenv ("FOLDER")
local rate = 44100
local function say (...) print (...) io.stdout:flush () end
local function seconds (name) return tonumber (os.getenv (name) or "0") end
local function sleep (s) ARDOUR.LuaAPI.usleep (math.floor (s * 1000000)) end
-- Replaces the first tempo (the map's only one in these sessions).
local function setTempo (bpm)
    local map = Temporal.TempoMap.write_copy ()
    map:set_tempo (Temporal.Tempo (bpm, bpm, 4), Temporal.timepos_t (0))
    Temporal.TempoMap.update (map)
end
-- untilSample (DONE): polls the transport every 10 ms until DONE (sample) says so; gives up
-- when the transport has not moved for 120 s.
local function untilSample (done)
    local at, moved = Session:transport_sample (), os.time ()
    while not done (at) do
        sleep (0.01)
        local now = Session:transport_sample ()
        if now ~= at then at, moved = now, os.time () end
        assert (os.time () - moved < 120, "the transport did not move for 120 s at sample " .. at)
    end
end
-- untilTrue (WHAT, TEST): polls TEST every 50 ms; gives up after 10 minutes, naming WHAT.
local function untilTrue (what, test)
    local since = os.time ()
    while not test () do
        assert (os.time () - since < 600, what .. " (waited 10 minutes)")
        sleep (0.05)
    end
end
-- Rolls S seconds of the transport's samples from where it stands.
local function roll (s, keepRolling)
    local from = Session:transport_sample ()
    Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    untilSample (function (at) return at >= from + s * rate end)
    if not keepRolling then
        Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    end
end

if action == "roll" then
    if os.getenv ("MIDI_CLOCK") then
        ARDOUR.config ():set_send_midi_clock (true)
    end
    if os.getenv ("CLICK") then
        ARDOUR.config ():set_clicking (true)
    end
    assert (AudioEngine:set_backend ("JACK", "", ""), "no JACK backend")
else
    local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
    assert (backend, "no dummy backend")
    backend:set_device_name ("Silence")
    backend:set_sample_rate (rate)
    backend:set_buffer_size (tonumber (os.getenv ("BUFFER") or "1024"))
end
assert (AudioEngine:start (false) == 0, "the engine did not start")

if action == "create" then
    assert (create_session (folder, "korvalo", rate), "no session")
    if os.getenv ("TEMPO") then setTempo (seconds ("TEMPO")) end
    for format in os.getenv ("FORMATS"):gmatch ("%S+") do
        local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
            ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, ARDOUR.PluginInfo (), nil, nil, 1,
            format, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
        assert (tracks:size () == 1, "no MIDI track")
        local plugin
        if format == "VST3" then
            plugin = ARDOUR.LuaAPI.new_plugin (Session, "Korvalo", ARDOUR.PluginType.VST3, "")
        else
            plugin = ARDOUR.LuaAPI.new_plugin (Session, os.getenv ("URI"), ARDOUR.PluginType.LV2, "Four kicks")
        end
        assert (not plugin:isnil (), format .. ": the plug-in did not load")
        assert (tracks:front ():add_processor_by_index (plugin, 0, nil, true) == 0, format .. ": the plug-in was not added")
        -- The track reaches the master through Ardour's connecting thread: wait for it before saving.
        local out = tracks:front ():output ()
        untilTrue (format .. ": the track was not connected to the master",
            function () return out:audio (0):connected () and out:audio (1):connected () end)
    end
    Session:save_state ("", false, false, false, false, false)
    say ("created")
elseif action == "export" then
    assert (load_session (folder, "korvalo"), "the session did not load")
    if os.getenv ("TEMPO") then setTempo (seconds ("TEMPO")) end
    if os.getenv ("ROLLED") then
        sleep (seconds ("STOPPED"))
        roll (seconds ("ROLLED"), os.getenv ("STILL_ROLLING"))
    end
    -- The export rolls the transport itself (faster than real time), from 0. Rolling and
    -- stopping it just before, as a user does, makes this Ardour release corrupt its export
    -- channels now and then.
    local export = Session:simple_export ()
    export:set_name ("mix")
    export:set_folder (folder .. "/mix")
    export:set_range (0, seconds ("LENGTH") * rate)
    assert (export:set_preset ("0f6b3c1d-8e2a-4d7f-b5c9-2a4e6d8f0b13"), "no export preset")
    assert (export:run_export (), "the export failed")
    say ("exported")
    -- The export object must go before the session does: collected while the session is torn
    -- down, it frees its port channels twice.
    export = nil
    collectgarbage ()
else
    assert (load_session (folder, "korvalo"), "the session did not load")
    if os.getenv ("TEMPO") then setTempo (seconds ("TEMPO")) end
    local loop = os.getenv ("LOOP") and Session:locations ():auto_loop_location ()
    if os.getenv ("LOOP") then
        assert (loop, "the session has no loop range")
        Session:request_locate (loop:start ():samples (), false, ARDOUR.LocateTransportDisposition.MustStop,
            ARDOUR.TransportRequestSource.TRS_UI)
    end
    say ("loaded")
    local go = os.getenv ("GO")
    untilTrue ("no go", function ()
        local f = io.open (go, "r")
        if f then f:close () end
        return f ~= nil
    end)
    if loop then
        local first, last = loop:start ():samples (), loop:_end ():samples ()
        say ("loop " .. first .. " " .. last)
        Session:request_play_loop (true, true)
        local passes, wraps, previous = tonumber (os.getenv ("PASSES") or "2"), 0, first
        untilSample (function (at)
            if at < previous then wraps = wraps + 1 end
            previous = at
            return wraps >= passes and at >= first + (last - first) / 4
        end)
        Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    elseif os.getenv ("NEW_TEMPO") then
        Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
        untilSample (function (at) return at >= seconds ("CHANGE_AT") end)
        local before = Session:transport_sample ()
        setTempo (seconds ("NEW_TEMPO"))
        say ("tempo changed " .. before)
        untilSample (function (at) return at >= seconds ("STOP_AT") end)
        Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    else
        roll (seconds ("ROLLED"))
    end
    untilTrue ("the transport did not stop", function () return not Session:transport_rolling () end)
    -- The last blocks reach the monitors: three more of the engine's cycles at least.
    local cycles, last = 0, AudioEngine:processed_samples ()
    untilTrue ("the engine ran no cycles after the stop", function ()
        local now = AudioEngine:processed_samples ()
        if now ~= last then cycles, last = cycles + 1, now end
        return cycles >= 3
    end)
    local rolled = Session:transport_sample ()
    -- Off the server before the check kills this process: a server that ends with a client
    -- that was killed dies writing to it, and keeps its place in JACK's registry.
    AudioEngine:stop (false)
    say ("rolled " .. rolled)
end
-- What follows is only the session closing: the caller may end the process from here.
say ("closing")
close_session ()
