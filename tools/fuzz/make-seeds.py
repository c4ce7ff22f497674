#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus: a few valid documents and near misses.

Usage: make-seeds.py RENDERER OUT_DIR   (OUT_DIR gets state/ melody/ patch/ midi/ vst3/ lv2/)
The valid states come from the renderer itself, so they are what the plug-in
writes; the rest are edits of them and small hand-built MIDI files. The VST3
and LV2 seeds wrap those states the way JUCE's format wrappers save them: the
VST3 component's state with JUCE's private-data trailer after the blob, the
LV2 state string as JUCE's "LENGTH.CHARS" text of the blob.
"""
import html
import os
import re
import struct
import subprocess
import sys
import tempfile


def container(text: bytes) -> bytes:
    return struct.pack("<II", 0x21324356, len(text)) + text + b"\0"


def document(blob: bytes) -> bytes:
    return blob[8:-1]


# JUCE's VST3 wrapper follows the blob with its own data: an int64 zero, a
# ValueTree "JUCEPrivateData" holding the wrapper's bypass switch, the int64
# size of that tree and the marker, unterminated.
MARKER = b"JUCEPrivateData"


def juce_private(bypassed: bool) -> bytes:
    # ValueTree::writeToStream: type, property count, name, var (a bool is one
    # byte, 2 true or 3 false, after its size), child count; counts compressed.
    return MARKER + b"\0" + b"\x01\x01" + b"Bypass\0" + b"\x01\x01" + (b"\x02" if bypassed else b"\x03") + b"\0"


def vst3_state(blob: bytes, private: bytes = juce_private(False)) -> bytes:
    return blob + struct.pack("<q", 0) + private + struct.pack("<q", len(private)) + MARKER


# MemoryBlock::toBase64Encoding: the byte count, a dot, then six bits at a
# time from the lowest bit up, in JUCE's own alphabet.
ALPHABET = b".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(blob: bytes) -> bytes:
    bits = int.from_bytes(blob, "little")
    chars = (len(blob) * 8 + 5) // 6
    return b"%d." % len(blob) + bytes(ALPHABET[(bits >> (6 * i)) & 63] for i in range(chars))


def vlq(n: int) -> bytes:
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def smf(fmt: int, division: int, tracks: list) -> bytes:
    out = b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division)
    for events in tracks:
        body = b"".join(vlq(delta) + data for delta, data in events) + b"\0\xff\x2f\0"
        out += b"MTrk" + struct.pack(">I", len(body)) + body
    return out


def main() -> None:
    renderer, out = sys.argv[1], sys.argv[2]
    for sub in ("state", "melody", "patch", "midi", "vst3", "lv2"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)

    def write(sub: str, name: str, data: bytes) -> None:
        with open(os.path.join(out, sub, name), "wb") as f:
            f.write(data)

    with tempfile.TemporaryDirectory() as tmp:
        def patch(name: str, *args: str) -> bytes:
            path = os.path.join(tmp, name)
            subprocess.run([renderer, *args, "--save-patch", path], check=True, stdout=subprocess.DEVNULL)
            with open(path, "rb") as f:
                return f.read()

        plain = patch("a", "--program", "0")
        melodic = patch("b", "--program", "123", "--seed", "99", "--scale", "Dorian",
                        "--harmony", "Diatonic triads", "--length", "64")
        midi = os.path.join(tmp, "m.mid")
        subprocess.run([renderer, "--melody", "--harmony", "Octaves", "--export-midi", midi],
                       check=True, stdout=subprocess.DEVNULL)
        with open(midi, "rb") as f:
            write("midi", "melody-octaves.mid", f.read())

    text = document(plain)
    # Older documents hold the first parameters in the host's order, the
    # place column of the parameter table.
    table = os.path.join(os.path.dirname(__file__), "../../Source/engine/ParameterTable.h")
    with open(table, "rb") as f:
        rows = re.findall(rb"^\s*X\(([A-Za-z0-9]+), (\d+),", f.read(), re.M)
    order = [name for name, place in sorted(rows, key=lambda row: int(row[1]))]
    saved = {m[1]: m[0] for m in re.findall(rb'(<PARAM id="([^"]*)" value="[^"]*"/>)', text)}
    order = [i for i in order if i in saved]
    params = [saved[i] for i in order]
    head = text[: text.index(b"<PARAM")]

    def older(rows: int, version) -> bytes:
        root = re.sub(rb' schemaVersion="5"', b"" if version is None else b' schemaVersion="%d"' % version, head)
        return container(root + b"".join(params[:rows]) + b"</QUORVEL>")

    write("state", "current", plain)
    write("state", "melodic", melodic)
    write("state", "version-1", older(26, None))
    write("state", "version-4", older(51, 4))
    write("state", "no-melody", container(re.sub(rb' melodyXml="[^"]*"', b"", text)))
    write("state", "cutoff-out-of-range", container(re.sub(rb'(id="cutoff" value=")[^"]*', rb"\g<1>24", text)))
    write("state", "doctype", container(b'<!DOCTYPE QUORVEL [<!ENTITY a "b">]>' + text))
    # Learned controllers: schema 6, a MIDICC per mapping after the PARAMs.
    learned = re.sub(rb' schemaVersion="5"', b' schemaVersion="6"', text).replace(
        b"</QUORVEL>", b'<MIDICC cc="1" id="morph"/><MIDICC cc="74" id="cutoff"/></QUORVEL>')
    write("state", "controllers", container(learned))
    write("state", "controller-twice", container(learned.replace(b'cc="1"', b'cc="74"')))
    write("vst3", "controllers", vst3_state(container(learned)))
    write("lv2", "controllers", juce_base64(container(learned)))
    write("patch", "current", plain)
    write("vst3", "current", vst3_state(plain))
    write("vst3", "melodic", vst3_state(melodic))
    write("vst3", "bypassed", vst3_state(plain, juce_private(True)))
    write("vst3", "version-1", vst3_state(older(26, None)))
    # What an older JUCE, or a plug-in with its own bypass, leaves after the blob.
    write("vst3", "no-trailer", plain)
    write("vst3", "empty-trailer", vst3_state(plain, b""))
    write("lv2", "current", juce_base64(plain))
    write("lv2", "melodic", juce_base64(melodic))
    write("lv2", "version-1", juce_base64(older(26, None)))
    # A count short of the characters that follow: only that many bytes are kept.
    write("lv2", "count-short", b"16." + juce_base64(plain).split(b".", 1)[1])
    write("patch", "version-1", older(26, None))

    for name, blob in (("default", plain), ("melodic", melodic)):
        melody = re.search(rb'melodyXml="([^"]*)"', document(blob)).group(1)
        write("melody", name, html.unescape(melody.decode()).encode())

    note = lambda on, key, vel: bytes([0x90 if on else 0x80, key, vel])
    write("midi", "format-1-two-tracks.mid", smf(1, 480, [
        [(0, b"\xff\x51\x03\x07\xa1\x20"), (0, b"\xff\x58\x04\x04\x02\x18\x08")],
        [(0, b"\xc0\x05"), (0, note(1, 36, 100)), (240, note(0, 36, 0)), (0, b"\xb0\x07\x64"),
         (0, b"\xe0\x00\x40"), (0, b"\xf0\x03\x7e\x7f\xf7")],
    ]))
    # Running status: the status byte is sent once for the notes after it.
    write("midi", "running-status.mid", smf(0, 96, [
        [(0, b"\x90\x3c\x64"), (24, b"\x3c\x00"), (0, b"\x3e\x64"), (24, b"\x3e\x00")],
    ]))
    # 25 frames per second, 40 ticks per frame: milliseconds.
    write("midi", "smpte.mid", smf(0, (0x100 - 25) << 8 | 40, [[(0, note(1, 48, 90)), (500, note(0, 48, 0))]]))
    write("midi", "tempo-without-data.mid", smf(0, 96, [[(0, b"\xff\x51\x00"), (0, note(1, 40, 90))]]))


if __name__ == "__main__":
    main()
