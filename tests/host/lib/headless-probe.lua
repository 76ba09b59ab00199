-- The scenarios of tests/probe/ardour-gui-probe.sh without Ardour's window: ardour7-lua on the
-- Dummy backend ("None (Dummy)") at RATE Hz, BUFFER-frame cycles and the systemic latencies
-- INPUT_LATENCY / OUTPUT_LATENCY, the saved session in FOLDER (named "probe") loaded, then
-- SCENARIO (roll, loop, export-stopped, export-rolling, tempo-marker[-BPM], tempo-edit,
-- tempo-edit-early, meters, six-eight) with the same waits as the window's driver
-- (LOOP_SECONDS: how long a loop plays). TEMPO: the first tempo (for beats to samples). Writes
-- Ardour's latencies to LATENCY_FILE; says "done" at the end.
local folder, rate = os.getenv ("FOLDER"), tonumber (os.getenv ("RATE") or "48000")
local tempo = tonumber (os.getenv ("TEMPO") or "120")
local scenario = os.getenv ("SCENARIO")
local function say (...) print (...) io.stdout:flush () end
local function sleep (s) ARDOUR.LuaAPI.usleep (math.floor (s * 1000000)) end
local function samplesAt (beat) return math.floor (beat * 60 * rate / tempo + 0.5) end
local function stamp (text) say (string.format ("%.3f %s", os.clock (), text)) end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no dummy backend")
backend:set_device_name ("Silence")
backend:set_sample_rate (rate)
backend:set_buffer_size (tonumber (os.getenv ("BUFFER") or "1024"))
-- The systemic latencies, where this release's Lua bindings have a way to set them.
local inLatency, outLatency = tonumber (os.getenv ("INPUT_LATENCY") or "0"), tonumber (os.getenv ("OUTPUT_LATENCY") or "0")
for _, set in ipairs ({
        function () backend:set_systemic_input_latency (inLatency) backend:set_systemic_output_latency (outLatency) end,
        function () AudioEngine:set_systemic_input_latency (inLatency) AudioEngine:set_systemic_output_latency (outLatency) end }) do
    local ok, e = pcall (set)
    say ("systemic latencies " .. inLatency .. " " .. outLatency .. ": " .. (ok and "set" or tostring (e)))
    if ok then break end
end
assert (AudioEngine:start (false) == 0, "the engine did not start")
assert (load_session (folder, "probe"), "the session did not load")
sleep (3)

local f = io.open (os.getenv ("LATENCY_FILE"), "w")
f:write ("port-resampler-quality=", ARDOUR.config ():get_port_resampler_quality (),
    " worst_output_latency=", Session:worst_output_latency (), " worst_input_latency=", Session:worst_input_latency (),
    " worst_route_latency=", Session:worst_route_latency (), " io_latency=", Session:io_latency (),
    " transport_sample=", Session:transport_sample (), "\n")
for r in Session:get_routes ():iter () do
    f:write (r:name (), " signal=", r:signal_latency (), " playback=", r:playback_latency (false), " input=",
        r:input ():latency (), " output=", r:output ():latency (), "\n")
end
f:close ()

local function play () Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI) end
local function stop () Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI) end
-- The song's first tempo edited (while it plays, as a user edits it).
local function setFirstTempo (bpm)
    local map = Temporal.TempoMap.write_copy ()
    map:set_tempo (Temporal.Tempo (bpm, bpm, 4), Temporal.timepos_t (0))
    Temporal.TempoMap.update (map)
end
local function locate (sample)
    Session:request_locate (sample, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
end

if scenario == "roll" then
    stamp ("play at 0") play () sleep (2)
    stamp ("stop") stop () sleep (1)
    stamp ("locate beat 2") locate (samplesAt (2)) sleep (1)
    stamp ("play") play () sleep (2)
    stamp ("stop") stop () sleep (1)
    stamp ("locate beat 5.5") locate (samplesAt (5.5)) sleep (1)
    stamp ("play") play () sleep (2)
    stamp ("stop") stop () sleep (1)
elseif scenario:match ("^loop") then
    local loop = Session:locations ():auto_loop_location ()
    assert (loop, "the session has no loop range")
    local seconds = tonumber (os.getenv ("LOOP_SECONDS"))
    sleep (1)
    stamp ("loop for " .. seconds .. " s") Session:request_play_loop (true, true)
    sleep (seconds)
    stamp ("stop") stop () sleep (1)
elseif scenario:match ("^export") then
    if scenario == "export-rolling" then
        stamp ("play at 0") play () sleep (2)
    end
    local export = Session:simple_export ()
    export:set_name ("session")
    export:set_folder (folder .. "/export")
    export:set_range (0, samplesAt (16))
    assert (export:set_preset ("0f6b3c1d-8e2a-4d7f-b5c9-2a4e6d8f0b13"), "no export preset")
    stamp ("export")
    assert (export:run_export (), "the export failed")
    stamp ("export over")
    export = nil
    collectgarbage ()
    sleep (1)
elseif scenario:match ("^tempo%-marker") then
    stamp ("locate beat 12") locate (samplesAt (12)) sleep (1)
    stamp ("play") play () sleep (4)
    stamp ("stop") stop () sleep (1)
elseif scenario == "tempo-edit-early" then
    stamp ("locate beat 12") locate (samplesAt (12)) sleep (1)
    stamp ("play") play () sleep (4)
    stamp ("first tempo -> 140")
    setFirstTempo (140)
    sleep (2)
    stamp ("stop") stop () sleep (1)
elseif scenario == "meters" then
    stamp ("play at 0") play () sleep (12)
    stamp ("stop") stop () sleep (1)
elseif scenario == "six-eight" then
    stamp ("locate beat 24") locate (samplesAt (24)) sleep (1)
    stamp ("play") play () sleep (5)
    stamp ("stop") stop () sleep (1)
elseif scenario == "tempo-edit" then
    stamp ("play at 0") play () sleep (2)
    stamp ("tempo -> 100")
    setFirstTempo (100)
    sleep (2)
    stamp ("stop") stop () sleep (1)
end
say ("done")
close_session ()
