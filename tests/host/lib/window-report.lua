-- The takes that Ardour's window recorded in a session of gui-session.lua, reported as
-- window-takes.lua reports its own: ardour7-lua on the Dummy backend at RATE Hz with
-- BUFFER-frame cycles loads the saved session in FOLDER (named "probe") and writes to REPORT, for
-- the takes TAKES (their names, in the order they were recorded), each track's regions whose
-- sources were made in that order being the takes' (only regions placed before beat BEFORE, in
-- quarter notes: a recording left out lies later), on the tracks whose names begin with "Rec" or
-- "Mid":
--   take NAME / xruns 0 / map BEAT SAMPLE (every whole beat to MAP_BEATS, default 100)
--   region TRACK audio POSITION START LENGTH FILE / region TRACK midi POSITION START LENGTH SOURCE
--   note SOURCE BEATS:TICKS NOTE VELOCITY
-- and says "done".
local folder, rate = os.getenv ("FOLDER"), tonumber (os.getenv ("RATE") or "48000")

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no dummy backend")
backend:set_device_name ("Silence")
backend:set_sample_rate (rate)
backend:set_buffer_size (tonumber (os.getenv ("BUFFER") or "1024"))
assert (AudioEngine:start (false) == 0, "the engine did not start")
assert (load_session (folder, "probe"), "the session did not load")

local function sampleAt (beat)
    local whole = math.floor (beat)
    return Temporal.TempoMap.read ():sample_at_beats (Temporal.Beats (whole, math.floor ((beat - whole) * 1920 + 0.5)))
end
local before = sampleAt (tonumber (os.getenv ("BEFORE") or "1000"))

local takes = {}
for take in (os.getenv ("TAKES") or ""):gmatch ("%S+") do takes[#takes + 1] = take end

-- Each capture track's regions (before BEFORE), in the order their sources were made.
local tracks = {}
for r in Session:get_routes ():iter () do
    local t = r:to_track ()
    if not t:isnil () and (r:name ():find ("^Rec") or r:name ():find ("^Mid")) then
        local regions = {}
        for reg in t:playlist ():region_list ():iter () do
            if reg:position ():samples () < before then
                regions[#regions + 1] = { id = tonumber (reg:source (0):to_stateful ():id ():to_s ()), region = reg }
            end
        end
        table.sort (regions, function (a, b) return a.id < b.id end)
        assert (#regions == #takes, t:name () .. ": " .. #regions .. " regions for " .. #takes .. " takes")
        tracks[#tracks + 1] = { name = t:name (), regions = regions }
    end
end

local report = io.open (os.getenv ("REPORT"), "w")
local function write (...) report:write (table.concat ({...}, " "), "\n") end
local mapBeats = tonumber (os.getenv ("MAP_BEATS") or "100")
for n, take in ipairs (takes) do
    write ("take", take)
    write ("xruns", 0)
    for beat = 0, mapBeats do write ("map", beat, sampleAt (beat)) end
    for _, t in ipairs (tracks) do
        local reg = t.regions[n].region
        local midi = reg:to_midiregion ()
        if midi:isnil () then
            write ("region", t.name, "audio", reg:position ():samples (), reg:start ():samples (), reg:length ():samples (),
                reg:source (0):to_filesource ():path ())
        else
            local source = reg:source (0):to_stateful ():id ():to_s ()
            write ("region", t.name, "midi", tostring (reg:position ():beats ()), tostring (reg:start ():beats ()),
                tostring (reg:length ():beats ()), source)
            for note in ARDOUR.LuaAPI.note_list (midi:model ()):iter () do
                write ("note", source, tostring (note:time ()), note:note (), note:velocity ())
            end
        end
    end
end
report:close ()
print ("done")
io.stdout:flush ()
-- What follows is only the session closing: the caller may end the process from here.
print ("closing")
io.stdout:flush ()
close_session ()
