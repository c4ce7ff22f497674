#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus: a few valid documents and near misses.

Usage: make-seeds.py RENDERER OUT_DIR   (OUT_DIR gets state/ melody/ patch/ midi/)
The valid states come from the renderer itself, so they are what the plug-in
writes; the rest are edits of them and small hand-built MIDI files.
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
    for sub in ("state", "melody", "patch", "midi"):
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
    # Older documents hold the first rows of the catalogue, in its order.
    catalogue = os.path.join(os.path.dirname(__file__), "../../Source/processor/ParameterCatalogue.cpp")
    with open(catalogue, "rb") as f:
        order = re.findall(rb'^\s*\{"([A-Za-z0-9]+)",', f.read(), re.M)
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
    write("patch", "current", plain)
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
