-- Headless check that Ardour loads the built plug-in and that it sounds.
-- Run through ardour-smoke.sh, which points Ardour at the build and scans it.
-- Usage: ardour7-lua ardour-smoke.lua <session dir> [VST3|LV2 ...]

local dir = arg[1] or "/tmp/quorvel-ardour-smoke"
local formats = {}
for i = 2, #arg do formats[#formats + 1] = arg[i] end
if #formats == 0 then formats = { "VST3", "LV2" } end

AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(dir, "smoke", 48000), "cannot create a session in " .. dir)

-- The virtual keyboard is an async MIDI port, so notes can be sent from here
-- while the dummy backend runs the graph.
local keyboard
local _, ports = Session:engine():get_ports(ARDOUR.DataType("midi"), ARDOUR.PortList())
for p in ports[2]:iter() do
    if p:name() == "x-virtual-keyboard" then keyboard = p:to_asyncmidiport() end
end
assert(keyboard and not keyboard:isnil(), "no virtual keyboard port")

local parser = ARDOUR.RawMidiParser()
local function send(bytes)
    for _, b in ipairs(bytes) do
        if parser:process_byte(b) then keyboard:write(parser:midi_buffer(), parser:buffer_size(), 0) end
    end
end

-- Loudest sample of both output channels since the last call, in dBFS.
-- Meter channel 0 is the track's MIDI.
local function loudest(track)
    local meter = track:peak_meter()
    local db = math.max(meter:meter_level(1, ARDOUR.MeterType.MeterMaxPeak),
                        meter:meter_level(2, ARDOUR.MeterType.MeterMaxPeak))
    meter:reset_max()
    return db
end

local failures = 0
local function check(ok, what)
    print((ok and "ok   " or "FAIL ") .. what)
    if not ok then failures = failures + 1 end
end

for _, name in ipairs(formats) do
    local info = ARDOUR.LuaAPI.new_plugin_info("Quorvel", ARDOUR.PluginType[name])
    check(not info:isnil(), name .. ": Ardour knows the plug-in")
    if not info:isnil() then
        local tracks = Session:new_midi_track(
            ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info,
            nil, nil, 1, "Quorvel " .. name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
        local track = tracks:front()
        check(not track:the_instrument():isnil(), name .. ": instrument instantiated on a MIDI track")

        keyboard:connect(track:input():nth(0):name())
        sleep(0.3)
        local idle = loudest(track)
        send({ 0x90, 48, 100 })
        sleep(0.5)
        local held = loudest(track)
        send({ 0x80, 48, 0 })
        sleep(1.0)
        loudest(track) -- the release itself
        sleep(0.3)
        local after = loudest(track)
        keyboard:disconnect_all()

        print(string.format("%s: idle %.1f dBFS, note %.1f dBFS, 1 s after release %.1f dBFS", name, idle, held, after))
        check(idle < -100, name .. ": silent before the note")
        check(held > -50 and held <= 0, name .. ": the note sounds and stays within full scale")
        check(after < -100, name .. ": the note dies away after its release")
    end
end

close_session()
print(failures == 0 and "ardour smoke: all passed" or ("ardour smoke: " .. failures .. " failed"))
os.exit(failures == 0 and 0 or 1)
