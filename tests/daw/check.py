#!/usr/bin/env python3
"""Judges what ardour-e2e.sh left behind.

  check.py midi <phrase> <out.mid>
      the phrase as a standard MIDI file for quorvel-render (120 BPM)
  check.py preset VST3|LV2 <patch> <home>
  check.py inject <session file> <patch>
      a Quorvel patch as a user preset where Ardour looks for one
  check.py verify VST3|LV2 <scratch dir> <phrase> <program index> <program name> <sustain or ->
      the exported audio and the saved state of the session
"""
import base64
import math
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET

RATE = 48000
BPM = 120.0
TICKS = 960

# The engine is deterministic and its parameters stay put during the phrase,
# so Ardour's export and the offline render differ by float rounding at most;
# 1e-5 (-100 dBFS) leaves room for that and for nothing audible.
SAMPLE_TOLERANCE = 1e-5
# Ardour plays a region from the first sample of the range; a late or early
# phrase is a fault of its own, not something to align away silently.
MAX_ONSET_SHIFT = 0
# The note's own frequency must stand at least 10 dB over a semitone either side.
PITCH_MARGIN_DB = 10.0
ONSET_THRESHOLD = 1e-4


def read_phrase(path):
    notes = []
    for line in open(path):
        line = line.strip()
        if line and not line.startswith("#"):
            start, length, note, velocity = line.split()[:4]
            notes.append((float(start), float(length), int(note), int(velocity)))
    return notes


def vlq(x):
    out = [x & 0x7F]
    x >>= 7
    while x:
        out.append(0x80 | (x & 0x7F))
        x >>= 7
    return bytes(reversed(out))


def write_midi(phrase, path):
    events = []
    for start, length, note, velocity in read_phrase(phrase):
        events.append((round(start * TICKS), 1, bytes([0x90, note, velocity])))
        events.append((round((start + length) * TICKS), 0, bytes([0x80, note, 0])))
    events.sort(key=lambda e: (e[0], e[1]))
    track = vlq(0) + b"\xff\x51\x03" + round(60e6 / BPM).to_bytes(3, "big")
    now = 0
    for tick, _, data in events:
        track += vlq(tick - now) + data
        now = tick
    track += vlq(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS) + b"MTrk" + struct.pack(">I", len(track)) + track)


def read_wav(path):
    """(rate, [left], [right]) of a 32-bit float WAV; Python's wave module reads PCM only."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise AssertionError(path + " is not a WAV file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunk = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", chunk[:16])
            if fmt[0] == 0xFFFE:  # extensible: the real tag opens the sub-format GUID
                fmt = (struct.unpack("<H", chunk[24:26])[0],) + fmt[1:]
        elif cid == b"data":
            body = chunk
        pos += 8 + size + (size & 1)
    if fmt is None or body is None:
        raise AssertionError(path + " has no fmt or data chunk")
    tag, channels, rate, _, _, bits = fmt
    if tag != 3 or bits != 32 or channels != 2:
        raise AssertionError("%s: expected stereo 32-bit float, got tag %d, %d bits, %d channels"
                             % (path, tag, bits, channels))
    values = struct.unpack("<%df" % (len(body) // 4), body[:len(body) // 4 * 4])
    return rate, list(values[0::2]), list(values[1::2])


def onset(left, right):
    for i, (l, r) in enumerate(zip(left, right)):
        if abs(l) > ONSET_THRESHOLD or abs(r) > ONSET_THRESHOLD:
            return i
    return None


def power_at(x, freq, rate):
    """Goertzel power of a Hann-windowed block at one frequency."""
    n = len(x)
    coeff = 2.0 * math.cos(2.0 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for i, v in enumerate(x):
        w = 0.5 - 0.5 * math.cos(2.0 * math.pi * i / (n - 1))
        s1, s2 = v * w + coeff * s1 - s2, s1
    return s1 * s1 + s2 * s2 - coeff * s1 * s2


def rms_db(x):
    if not x:
        return -math.inf
    mean = sum(v * v for v in x) / len(x)
    return 10.0 * math.log10(mean) if mean > 0 else -math.inf


class Checks:
    def __init__(self, prefix):
        self.prefix = prefix
        self.failures = 0

    def __call__(self, ok, what):
        print(("ok   " if ok else "FAIL ") + self.prefix + ": " + what)
        if not ok:
            self.failures += 1
        return ok


def check_audio(check, name, rate, left, right, phrase, sustained):
    check(rate == RATE, "%s is at %d Hz" % (name, rate))
    check(len(left) == 4 * RATE, "%s is %d samples long" % (name, len(left)))
    samples = left + right
    finite = all(math.isfinite(v) for v in samples)
    check(finite, name + ": every sample is finite")
    if not finite:
        return
    peak = max(abs(v) for v in samples)
    check(peak <= 1.0, "%s: peak %.4f within full scale" % (name, peak))
    check(peak > 0.01, "%s: peak %.1f dBFS, not silent" % (name, 20 * math.log10(peak) if peak else -999))

    beat = RATE * 60.0 / BPM
    # A plucked note is gone within 0.1 s, too short to tell a semitone apart
    # at bass pitches; then the match with quorvel-render speaks for the pitch.
    for start, length, note, _ in (phrase if sustained else []):
        f0 = 440.0 * 2.0 ** ((note - 69) / 12.0)
        # Past the attack and the zap, before the release.
        begin = int(start * beat + 0.1 * RATE)
        end = int((start + length) * beat - 0.05 * RATE)
        block = [(l + r) * 0.5 for l, r in zip(left[begin:end], right[begin:end])]
        own = power_at(block, f0, RATE)
        below = power_at(block, f0 * 2 ** (-1 / 12), RATE)
        above = power_at(block, f0 * 2 ** (1 / 12), RATE)
        margin = 10 * math.log10(own / max(below, above, 1e-30)) if own > 0 else -math.inf
        check(margin >= PITCH_MARGIN_DB,
              "%s: note %d at %.2f Hz stands %.1f dB over its neighbours" % (name, note, f0, margin))

    last_end = max((s + l) * beat for s, l, _, _ in phrase)
    tail = left[int(last_end + 0.3 * RATE):] + right[int(last_end + 0.3 * RATE):]
    tail_db = rms_db(tail)
    check(tail_db < -90, "%s: %.1f dBFS from 0.3 s after the last release, no hanging note" % (name, tail_db))


def compare(check, what, a, b):
    """Aligned by the first onset; a and b are (left, right)."""
    oa, ob = onset(*a), onset(*b)
    if not check(oa is not None and ob is not None, what + ": both have an onset"):
        return
    shift = oa - ob
    check(abs(shift) <= MAX_ONSET_SHIFT, "%s: first onsets at samples %d and %d" % (what, oa, ob))
    n = min(len(a[0]) - oa, len(b[0]) - ob)
    worst, at = 0.0, 0
    for ch in range(2):
        xa, xb = a[ch][oa:oa + n], b[ch][ob:ob + n]
        for i in range(n):
            d = abs(xa[i] - xb[i])
            if d > worst:
                worst, at = d, i
    # Per 50 ms frame, to tell a real difference from a few stray samples.
    frame = RATE // 20
    frames = []
    for i in range(0, n - frame + 1, frame):
        ra = rms_db(a[0][oa + i:oa + i + frame])
        rb = rms_db(b[0][ob + i:ob + i + frame])
        if ra > -60 or rb > -60:
            frames.append(abs(ra - rb))
    print("     %s: largest sample difference %.3g at %.3f s, largest 50 ms RMS difference %.3f dB"
          % (what, worst, at / RATE, max(frames) if frames else 0.0))
    check(worst <= SAMPLE_TOLERANCE, "%s: within %g of each other, sample by sample" % (what, SAMPLE_TOLERANCE))


def state_xml(blob):
    """The plug-in's XML from a JUCE binary state blob found somewhere inside `blob`."""
    at = blob.find(b"VC2!")
    if at < 0:
        raise AssertionError("no Quorvel state blob")
    size = struct.unpack("<I", blob[at + 4:at + 8])[0]
    text = blob[at + 8:at + 8 + size].rstrip(b"\0")
    return ET.fromstring(text.decode("utf-8"))


def vst3_state(session_file):
    tree = ET.parse(session_file)
    for proc in tree.iter("Processor"):
        if proc.get("type") == "vst3" and proc.get("name") == "Quorvel":
            chunk = proc.find("./vst3/chunk")
            if chunk is None or not chunk.text:
                raise AssertionError(session_file + ": the plug-in has no saved chunk")
            return state_xml(base64.b64decode(chunk.text.strip()))
    raise AssertionError(session_file + ": no Quorvel processor")


def lv2_state(session_dir, session_file):
    tree = ET.parse(session_file)
    for proc in tree.iter("Processor"):
        if proc.get("type") == "lv2" and proc.get("name") == "Quorvel":
            lv2 = proc.find("./lv2")
            state_dir = lv2.get("state-dir") if lv2 is not None else None
            if not state_dir:
                raise AssertionError(session_file + ": the plug-in has no state directory")
            folder = os.path.join(session_dir, "plugins", proc.get("id"), state_dir)
            for name in sorted(os.listdir(folder)):
                if name.endswith(".ttl") and name != "manifest.ttl":
                    return lv2_state_from_ttl(open(os.path.join(folder, name)).read())
            raise AssertionError(folder + ": no state file")
    raise AssertionError(session_file + ": no Quorvel processor")


JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(text):
    """JUCE's MemoryBlock::toBase64Encoding: "<size>." then 6 bits a character, low bits first."""
    size, _, digits = text.partition(".")
    value = 0
    for i, c in enumerate(digits):
        value |= JUCE_BASE64.index(c) << (6 * i)
    return (value & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")


def lv2_state_from_ttl(ttl):
    match = re.search(r':StateString>\s+"([0-9]+\.[^"]*)"', ttl)
    if not match:
        raise AssertionError("no state string in the LV2 state")
    return state_xml(juce_base64(match.group(1)))


PLUGIN_URI = "https://quorvel.audio/plugins/quorvel"
PRESET_NAME = "Quorvel melody"
# JUCE's processor class id, from the manufacturer code Qrvl and the plug-in code Qvsy.
VST3_CLASS_ID = "ABCDEF019182FAEB" + b"Qrvl".hex().upper() + b"Qvsy".hex().upper()


def juce_base64_encode(data):
    value = int.from_bytes(data, "little")
    digits = []
    for _ in range((len(data) * 8 + 5) // 6):  # as many digits as JUCE writes, and the plug-in insists on
        digits.append(JUCE_BASE64[value & 63])
        value >>= 6
    return "%d.%s" % (len(data), "".join(digits))


# A learned controller the session must keep: patch files never carry one, so
# it is written into the state the session is given, as a learn would leave it.
LEARNED = ("74", "cutoff")


def with_learned_controller(blob):
    """The state blob with LEARNED mapped, in schema 6, edited as text so every
    other byte stays as the plug-in wrote it."""
    at = blob.find(b"VC2!")
    end = vst3_blob_end(blob, at)
    text = blob[at + 8:end].rstrip(b"\0")
    if b'schemaVersion="5"' not in text or not text.endswith(b"</QUORVEL>"):
        raise AssertionError("not a schema 5 Quorvel state")
    text = text.replace(b'schemaVersion="5"', b'schemaVersion="6"', 1)
    text = text[:-len(b"</QUORVEL>")] + b'<MIDICC cc="%s" id="%s"/></QUORVEL>' % tuple(x.encode() for x in LEARNED)
    return blob[:at] + b"VC2!" + struct.pack("<I", len(text) + 1) + text + b"\0" + blob[end:]


def write_preset(fmt, patch, home):
    """The patch as a user preset: a .vstpreset holding it as the component
    state, or an LV2 preset bundle holding it as JUCE's state string."""
    blob = with_learned_controller(open(patch, "rb").read())
    state_xml(blob)  # a patch, not just any file
    if fmt == "VST3":
        folder = os.path.join(home, ".vst3", "presets", "Quorvel Audio", "Quorvel")
        os.makedirs(folder, exist_ok=True)
        header = 48  # magic, version, class id, offset of the chunk list
        data = b"VST3" + struct.pack("<i", 1) + VST3_CLASS_ID.encode() + struct.pack("<q", header + len(blob))
        data += blob + b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", header, len(blob))
        with open(os.path.join(folder, PRESET_NAME + ".vstpreset"), "wb") as f:
            f.write(data)
        return
    folder = os.path.join(home, ".lv2", "quorvel-melody.lv2")
    os.makedirs(folder, exist_ok=True)
    prefixes = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n")
    with open(os.path.join(folder, "manifest.ttl"), "w") as f:
        f.write(prefixes + "<melody.ttl> a pset:Preset ;\n    lv2:appliesTo <%s> ;\n    rdfs:seeAlso <melody.ttl> .\n"
                % PLUGIN_URI)
    with open(os.path.join(folder, "melody.ttl"), "w") as f:
        f.write(prefixes + '<> a pset:Preset ;\n    lv2:appliesTo <%s> ;\n    rdfs:label "%s" ;\n'
                '    state:state [ <%s:StateString> "%s" ] .\n' % (PLUGIN_URI, PRESET_NAME, PLUGIN_URI,
                                                                  juce_base64_encode(blob)))


def vst3_blob_end(blob, at):
    """Where the JUCE state blob starting at `at` ends."""
    return at + 8 + struct.unpack("<I", blob[at + 4:at + 8])[0]


def inject(session_file, patch):
    """Puts the patch into the saved VST3 session as the plug-in's component
    state, as if the user had made it in an earlier session. What the wrapper
    stores after the patch (its own private data) is kept."""
    blob = with_learned_controller(open(patch, "rb").read())
    state_xml(blob)
    text = open(session_file, encoding="utf-8").read()
    tree = ET.fromstring(text)
    chunks = [proc.find("./vst3/chunk") for proc in tree.iter("Processor")
              if proc.get("type") == "vst3" and proc.get("name") == "Quorvel"]
    if len(chunks) != 1 or chunks[0] is None or not chunks[0].text:
        raise AssertionError(session_file + ": no one saved Quorvel chunk")
    old_text = chunks[0].text.strip()
    old = base64.b64decode(old_text)
    list_at = struct.unpack("<q", old[40:48])[0]
    if old[:4] != b"VST3" or old[list_at:list_at + 4] != b"List":
        raise AssertionError(session_file + ": the chunk is not a VST3 state")
    entries = {}
    for i in range(struct.unpack("<i", old[list_at + 4:list_at + 8])[0]):
        e = old[list_at + 8 + 20 * i:list_at + 28 + 20 * i]
        offset, size = struct.unpack("<qq", e[4:])
        entries[e[:4]] = old[offset:offset + size]
    comp = entries.get(b"Comp", b"")
    if not comp.startswith(b"VC2!"):
        raise AssertionError(session_file + ": the component state holds no Quorvel state blob")
    entries[b"Comp"] = blob + comp[vst3_blob_end(comp, 0):]
    data, table, offset = b"", b"", 48
    for key, value in entries.items():
        table += key + struct.pack("<qq", offset, len(value))
        data += value
        offset += len(value)
    new = old[:40] + struct.pack("<q", offset) + data + b"List" + struct.pack("<i", len(entries)) + table
    # The text is edited in place, so the rest of the session stays byte for byte.
    new_text = base64.b64encode(new).decode("ascii")
    if text.count(old_text) != 1:
        raise AssertionError(session_file + ": the chunk's text is not found once")
    with open(session_file, "w", encoding="utf-8") as f:
        f.write(text.replace(old_text, new_text))


def describe(state):
    params = {p.get("id"): float(p.get("value")) for p in state.iter("PARAM")}
    controllers = sorted((c.get("cc"), c.get("id")) for c in state.iter("MIDICC"))
    return {"program": state.get("program"), "melody": state.get("melodyXml"), "params": params,
            "controllers": controllers}


def read_params(path):
    out = {}
    for line in open(path):
        key, _, value = line.rstrip("\n").partition("\t")
        out[key] = value
    return out


def verify(fmt, scratch, phrase_path, program_index, program_name, sustain):
    check = Checks(fmt)
    phrase = read_phrase(phrase_path)
    session = os.path.join(scratch, "session")

    rate, left, right = read_wav(os.path.join(scratch, "create.wav"))
    check_audio(check, "export", rate, left, right, phrase, sustain is not None)
    if sustain is None:
        print("     export: pitch not judged on its own, the program is plucked")
    _, rl, rr = read_wav(os.path.join(scratch, "render.wav"))
    compare(check, "export against quorvel-render", (left, right), (rl, rr))
    rate2, l2, r2 = read_wav(os.path.join(scratch, "reopen.wav"))
    check(rate2 == RATE, "reopened export is at %d Hz" % rate2)
    compare(check, "reopened export against the first", (l2, r2), (left, right))

    before = read_params(os.path.join(scratch, "create-params.txt"))
    after = read_params(os.path.join(scratch, "reopen-params.txt"))
    changed = [k for k in before if before[k] != after.get(k)]
    # Reopening a VST3 session selects the remembered program before the saved
    # state loads; an edit made on top of the program must still be there.
    check(not changed, "every parameter read back after reopening" + (": " + ", ".join(changed) if changed else ""))
    if sustain is not None:
        check(len(before) > 80, "%d parameters read through the Lua API" % len(before))
        check(abs(float(after.get("Sustain", "nan")) - sustain) < 1e-6,
                 "Sustain is %s after reopening" % after.get("Sustain"))
    check(after.get("ardour last preset") == program_name,
          "Ardour remembers the preset as %r" % after.get("ardour last preset"))

    expected = describe(state_xml(open(os.path.join(scratch, "expected.qvp"), "rb").read()))
    default = describe(state_xml(open(os.path.join(scratch, "default-melody.qvp"), "rb").read()))
    # One lost on the way reads differently from the melody the session was given.
    check(bool(expected["melody"]) and expected["melody"] != default["melody"],
          "the session's melody pattern is not the default one")
    # LV2 gets its melody from a user preset in the first process. VST3 gets it
    # written into the saved session (headless Ardour hangs loading a VST3 user
    # preset), so its first snapshot, kept as created.ardour, has the default.
    snapshots = [("saved", "e2e.ardour", expected["melody"])]
    if fmt == "VST3":
        snapshots = [("saved", "created.ardour", default["melody"])]
    snapshots.append(("resaved after reopening", "reopened.ardour", expected["melody"]))
    for label, snapshot, melody in snapshots:
        path = os.path.join(session, snapshot)
        state = describe(vst3_state(path) if fmt == "VST3" else lv2_state(session, path))
        check(state["program"] == str(program_index), "%s state: program %s" % (label, state["program"]))
        check(len(state["params"]) == len(expected["params"]),
              "%s state: %d parameters" % (label, len(state["params"])))
        off = [k for k, v in expected["params"].items()
               if k not in state["params"] or abs(state["params"][k] - v) > 1e-6 * max(1.0, abs(v))]
        check(not off, "%s state: parameters are the program's%s%s"
              % (label, "" if sustain is None else " with sustain %g" % sustain, (" (differ: " + ", ".join(off) + ")") if off else ""))
        check(state["melody"] == melody and bool(state["melody"]),
              "%s state: the %s melody pattern" % (label, "default" if melody == default["melody"] else "session's"))
        # The learned controller came with the session's melody.
        learned = [LEARNED] if melody == expected["melody"] else []
        check(state["controllers"] == learned,
              "%s state: learned controllers %s" % (label, state["controllers"]))

    print("%s: %s" % (fmt, "all passed" if check.failures == 0 else "%d failed" % check.failures))
    return 0 if check.failures == 0 else 1


def main(argv):
    if len(argv) == 4 and argv[1] == "midi":
        write_midi(argv[2], argv[3])
        return 0
    if len(argv) == 5 and argv[1] == "preset":
        write_preset(argv[2], argv[3], argv[4])
        return 0
    if len(argv) == 4 and argv[1] == "inject":
        inject(argv[2], argv[3])
        return 0
    if len(argv) == 8 and argv[1] == "verify":
        return verify(argv[2], argv[3], argv[4], int(argv[5]), argv[6],
                      None if argv[7] == "-" else float(argv[7]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
