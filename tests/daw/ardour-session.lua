-- One half of the Ardour end-to-end test; ardour-e2e.sh runs it twice.
--   create: new session, a MIDI track with Quorvel, the phrase as a region,
--           a user preset with a melody of its own (LV2), a factory program and
--           one changed parameter, export, save.
--   reopen: a fresh process loads the saved session, exports it again and
--           saves a second snapshot, so both state documents can be compared.
-- Usage: ardour7-lua ardour-session.lua create|reopen <session dir> VST3|LV2 <phrase> <program name> <sustain> <melody preset>
-- Writes the export into <session dir>/../<mode>-export/ and the parameters
-- as Ardour reads them into <session dir>/../<mode>-params.txt.

local mode, dir, format, phrase_file, program = arg[1], arg[2], arg[3], arg[4], arg[5]
local work = dir:match("^(.*)/[^/]+$")
local name = "e2e"
local rate = 48000
local bpm = 120
local seconds = 4.0
-- A parameter changed after the program, so the saved state is not just the program.
local changed_label, changed_value = "Sustain", tonumber(arg[6] or "")
-- The preset ardour-e2e.sh writes, a patch whose melody is not the default
-- one; empty where the format cannot load it.
local melody_preset = arg[7] ~= "" and arg[7] or nil

local function fail(what)
    io.stderr:write("FAIL " .. what .. "\n")
    pcall(close_session)
    os.exit(1)
end

local function read_phrase()
    local notes = {}
    for line in io.lines(phrase_file) do
        if not line:match("^%s*#") and line:match("%S") then
            local s, l, n, v = line:match("^%s*(%S+)%s+(%S+)%s+(%S+)%s+(%S+)")
            notes[#notes + 1] = { tonumber(s), tonumber(l), tonumber(n), tonumber(v) }
        end
    end
    return notes
end

-- Beats as Temporal.Beats; the phrase is on a 1/1920 grid at most.
local function beats(b)
    local whole = math.floor(b)
    return Temporal.Beats(whole, math.floor((b - whole) * 1920 + 0.5))
end

local function find_parameter(plugin, label)
    for i = 0, plugin:parameter_count() - 1 do
        local port, refs = plugin:nth_parameter(i, true)
        if refs[2] and plugin:parameter_is_input(port) and plugin:parameter_label(port) == label then return i end
    end
    return nil
end

local function parameter_values(proc)
    local plugin = proc:to_insert():plugin(0)
    local values = {}
    for i = 0, plugin:parameter_count() - 1 do
        local port, refs = plugin:nth_parameter(i, true)
        if refs[2] and plugin:parameter_is_input(port) then
            values[#values + 1] = string.format("%.9g", ARDOUR.LuaAPI.get_processor_param(proc, i))
        end
    end
    return values
end

local function dump_parameters(proc, path)
    local plugin = proc:to_insert():plugin(0)
    local out = io.open(path, "w")
    for i = 0, plugin:parameter_count() - 1 do
        local port, refs = plugin:nth_parameter(i, true)
        if refs[2] and plugin:parameter_is_input(port) then
            out:write(string.format("%s\t%.9g\n", plugin:parameter_label(port), ARDOUR.LuaAPI.get_processor_param(proc, i)))
        end
    end
    local preset = plugin:last_preset()
    out:write("ardour last preset\t" .. (preset and preset.label or "") .. "\n")
    out:close()
end

-- Session range export through Ardour's own export graph, as 32-bit float so
-- anything beyond full scale survives into the file.
local function export(path)
    local ex = Session:simple_export()
    -- The preset brings its own file name and folder, so it goes first.
    if not ex:set_preset("5d0f2a7e-3c41-4b8e-9a6d-2f1c7b9e8a01") then fail("the float WAV export preset is missing") end
    -- The preset names the file itself; a folder of its own per run keeps them apart.
    ex:set_name(mode)
    ex:set_folder(work .. "/" .. mode .. "-export")
    ex:set_range(0, math.floor(seconds * rate))
    if not ex:check_outputs() then fail("nothing to export") end
    if not ex:run_export() then fail("export failed") end
end

-- The Lua API cannot make a MIDI source, so a short take is recorded from the
-- virtual keyboard; its notes are then replaced by the phrase on the beat grid.
local function record_take(track)
    local keyboard
    local _, ports = Session:engine():get_ports(ARDOUR.DataType("midi"), ARDOUR.PortList())
    for p in ports[2]:iter() do
        if p:name() == "x-virtual-keyboard" then keyboard = p:to_asyncmidiport() end
    end
    if not keyboard or keyboard:isnil() then fail("no virtual keyboard port") end
    keyboard:connect(track:input():nth(0):name())
    local parser = ARDOUR.RawMidiParser()
    local function send(bytes)
        for _, b in ipairs(bytes) do
            if parser:process_byte(b) then keyboard:write(parser:midi_buffer(), parser:buffer_size(), 0) end
        end
    end

    local playlist = track:to_track():playlist()
    track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
    for _ = 1, 3 do
        Session:maybe_enable_record(false)
        Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
        for _ = 1, 50 do if Session:transport_rolling() then break end sleep(0.02) end
        sleep(0.2)
        send({ 0x90, 60, 100 })
        sleep(0.1)
        send({ 0x80, 60, 0 })
        sleep(0.2)
        Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
        for _ = 1, 100 do
            if Session:transport_stopped() and playlist:n_regions() > 0 then break end
            sleep(0.02)
        end
        Session:disable_record(false, false)
        if playlist:n_regions() > 0 then break end
    end
    track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
    keyboard:disconnect_all()

    local region
    for r in playlist:region_list():iter() do region = r:to_midiregion() end
    if not region or region:isnil() then fail("no MIDI take was recorded") end
    return region
end

local function write_phrase(region)
    local model = region:midi_source(0):model()
    local cmd = model:new_note_diff_command("phrase")
    for n in ARDOUR.LuaAPI.note_list(model):iter() do cmd:remove(n) end
    for _, n in ipairs(read_phrase()) do
        cmd:add(ARDOUR.LuaAPI.new_noteptr(0, beats(n[1]), beats(n[2]), n[3], n[4]))
    end
    model:apply_command(Session, cmd)
    region:set_initial_position(Temporal.timepos_t(0))
    region:set_length(Temporal.timecnt_t(math.floor(seconds * rate)))
    local count = 0
    for _ in ARDOUR.LuaAPI.note_list(model):iter() do count = count + 1 end
    if count ~= #read_phrase() then fail("the region holds " .. count .. " notes") end
end

AudioEngine:set_backend("None (Dummy)", "", "")

if mode == "create" then
    if not create_session(dir, name, rate) then fail("cannot create a session in " .. dir) end
    local tempo = Temporal.TempoMap.read():tempo_at(Temporal.timepos_t(0)):note_types_per_minute()
    if math.abs(tempo - bpm) > 1e-9 then fail("new sessions start at " .. tempo .. " BPM") end

    local info = ARDOUR.LuaAPI.new_plugin_info("Quorvel", ARDOUR.PluginType[format])
    if info:isnil() then fail(format .. ": Ardour does not know the plug-in") end
    local tracks = Session:new_midi_track(
        ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info,
        nil, nil, 1, "Quorvel", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
    local track = tracks:front()
    local proc = track:the_instrument()
    if proc:isnil() then fail(format .. ": no instrument on the track") end

    write_phrase(record_take(track))

    local plugin = proc:to_insert():plugin(0)
    if melody_preset then
        local melody = plugin:preset_by_label(melody_preset)
        if not melody then fail(format .. ": no preset named " .. melody_preset) end
        if not plugin:load_preset(melody) then fail(format .. ": cannot load " .. melody_preset) end
        sleep(0.5)
    end
    local preset = plugin:preset_by_label(program)
    if not preset then fail(format .. ": no preset named " .. program) end
    -- JUCE's LV2 parameters are patch properties, not control ports, so the
    -- Lua API sees none of them there; the caller then passes no value.
    local which = changed_value and find_parameter(plugin, changed_label)
    if changed_value and not which then fail(format .. ": no parameter " .. changed_label) end
    local before = parameter_values(proc)
    if not plugin:load_preset(preset) then fail(format .. ": cannot load " .. program) end
    -- Ardour hands the program to the plug-in in a later cycle, and the
    -- program then sets every parameter; a change made before that would be
    -- overwritten, so wait until the program's values have arrived and settled.
    local settled = false
    for _ = 1, 100 do
        sleep(0.05)
        local now = parameter_values(proc)
        if table.concat(now, " ") ~= table.concat(before, " ") then
            sleep(0.2)
            settled = table.concat(parameter_values(proc), " ") == table.concat(now, " ")
            break
        end
    end
    if which and not settled then fail(format .. ": the program's parameters never arrived or kept changing") end
    if which then
        if not ARDOUR.LuaAPI.set_processor_param(proc, which, changed_value) then fail("cannot set " .. changed_label) end
        sleep(0.3)
        local now = ARDOUR.LuaAPI.get_processor_param(proc, which)
        if math.abs(now - changed_value) > 1e-6 then fail(format .. ": " .. changed_label .. " went back to " .. now) end
    else
        sleep(0.5)
    end

    export()
    dump_parameters(proc, work .. "/create-params.txt")
    if Session:save_state("", false, false, false, false, false) ~= 0 then fail("cannot save the session") end
    close_session()
elseif mode == "reopen" then
    if not load_session(dir, name) then fail("cannot load the session in " .. dir) end
    local track = Session:route_by_name("Quorvel")
    if track:isnil() or track:the_instrument():isnil() then fail(format .. ": the instrument did not come back") end
    sleep(0.3)
    export()
    dump_parameters(track:the_instrument(), work .. "/reopen-params.txt")
    if Session:save_state("reopened", false, false, false, false, false) ~= 0 then fail("cannot save a snapshot") end
    close_session()
else
    fail("unknown mode " .. tostring(mode))
end
print("ardour session " .. mode .. ": done")
