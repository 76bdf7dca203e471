#!/usr/bin/env python3
"""Draws the shape scene with the renderer and with rsvg-convert, and compares the pixels.

scene.json is the scene as the renderer reads it (`docengine draw-shapes`); scene.svg beside it is
the same scene written as SVG by hand, drawn by librsvg. Fewer than 0.5 % of the pixels may differ
by more than 16 in any channel. Exits 77 (skipped) when rsvg-convert is not installed.

usage: compare_scene.py DOCENGINE SCENE.json SCENE.svg
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

LIMIT_SHARE = 0.005
LIMIT_CHANNEL = 16


def decode_png(path):
    """The pixels of an 8-bit RGB or RGBA PNG without interlacing, as rows of RGBA bytes."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat = 8, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and color in (2, 6) and interlace == 0, (path, depth, color, interlace)
        elif kind == b"IDAT":
            idat.append(body)
        at += 12 + length
    channels = 4 if color == 6 else 3
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 0xFF
        elif kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, previous))
        elif kind == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - channels] if i >= channels else 0
                b = previous[i]
                c = previous[i - channels] if i >= channels else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line) if channels == 4 else bytes(
            v for i in range(0, stride, 3) for v in (line[i], line[i + 1], line[i + 2], 255)))
        previous = line
    return width, height, rows


def main():
    docengine, scene, svg = sys.argv[1:4]
    rsvg = shutil.which("rsvg-convert")
    if not rsvg:
        print("rsvg-convert is not installed; skipped")
        sys.exit(77)
    with tempfile.TemporaryDirectory() as folder:
        ours = os.path.join(folder, "ours.png")
        theirs = os.path.join(folder, "rsvg.png")
        answer = json.loads(subprocess.run([docengine, "draw-shapes", scene, ours],
                                           check=True, capture_output=True, text=True).stdout)
        if not answer["ok"]:
            sys.exit("draw-shapes failed: " + answer["error"])
        subprocess.run([rsvg, svg, "-o", theirs], check=True)
        width, height, a = decode_png(ours)
        other = decode_png(theirs)
    if (width, height) != other[:2]:
        sys.exit("sizes differ: %dx%d against %dx%d" % (width, height, other[0], other[1]))
    b = other[2]
    differing, worst = 0, {}
    for y in range(height):
        if a[y] == b[y]:
            continue
        ra, rb = a[y], b[y]
        for x in range(width):
            i = x * 4
            if ra[i:i + 4] != rb[i:i + 4] and max(abs(ra[i + k] - rb[i + k]) for k in range(4)) > LIMIT_CHANNEL:
                differing += 1
                cell = (x // 160, y // 108)
                worst[cell] = worst.get(cell, 0) + 1
    share = differing / (width * height)
    print("%d of %d pixels (%.3f %%) differ by more than %d" % (differing, width * height, share * 100, LIMIT_CHANNEL))
    for cell, count in sorted(worst.items(), key=lambda item: -item[1])[:5]:
        print("  shape %d: %d pixels" % (cell[1] * 6 + cell[0], count))
    if share >= LIMIT_SHARE:
        sys.exit(1)


if __name__ == "__main__":
    main()
