#!/usr/bin/env python3
"""Our PDFs read by Poppler: the text of the text fixture extracts as its source (emoji
excepted, which a PDF holds as images), every font is an embedded subset with a ToUnicode map,
Inter's weights draw at their weight, and sample pages rasterised by pdftoppm at 72 × scale dpi
match our PNG of the same page at that scale (fewer than 1 % of pixels differ by more than 32;
pages of large text only are printed, not held to it: see main); and every file, links, images,
blurs and emoji included, passes `qpdf --check` without a warning.
Exits 77 (skipped) where poppler-utils is not installed."""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unicodedata
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
TEXT = os.path.join(HERE, "fixtures", "pdf-text.lumo")
EFFECTS = os.path.join(HERE, "fixtures", "pdf-effects.lumo")
WELCOME = os.path.join(SOURCE, "samples", "welcome.lumo")


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def engine(docengine, *args):
    reply = json.loads(run(docengine, *args))
    if not reply["ok"]:
        raise SystemExit(f"docengine {' '.join(args)}: {reply['error']}")
    return reply["result"]


def write_pdf(docengine, path, root, pdf, failures):
    """Writes one root as a PDF and holds it to `qpdf --check`, warnings included."""
    engine(docengine, "pdf", path, "legacy", pdf, root)
    check = subprocess.run(["qpdf", "--check", pdf], capture_output=True, text=True)
    if check.returncode != 0 or "WARNING" in check.stdout + check.stderr:
        failures.append(f"qpdf --check {os.path.basename(pdf)} ({root}): {check.stdout}{check.stderr}")


def png_file(width, height, rgba):
    rows = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data)))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def check_sound_files(docengine, folder, failures):
    """A page with every kind of thing that goes into a PDF apart from plain text: links, opaque
    and translucent images, a blurred layer, a shadow and emoji."""
    with open(os.path.join(folder, "opaque.png"), "wb") as file:
        file.write(png_file(8, 8, (200, 40, 40, 255)))
    with open(os.path.join(folder, "clear.png"), "wb") as file:
        file.write(png_file(8, 8, (40, 40, 200, 120)))
    page = {"id": "mixed", "type": "frame", "width": 400, "height": 300, "fill": "#ffffff", "children": [
        {"id": "a", "type": "text", "content": "Visit us \U0001F680", "href": "https://example.com/a?b=(1)"},
        {"id": "m", "type": "text", "content": "Mail", "href": "mailto:team@example.com",
         "effect": {"type": "shadow", "blur": 8, "offset": {"x": 0, "y": 3}}},
        {"id": "i", "type": "rectangle", "width": 60, "height": 40,
         "fill": {"type": "image", "url": "opaque.png", "mode": "stretch"}},
        {"id": "j", "type": "rectangle", "width": 60, "height": 40,
         "fill": {"type": "image", "url": "clear.png", "mode": "stretch"}},
        {"id": "b", "type": "frame", "width": 80, "height": 40, "fill": "#33aa55",
         "effect": {"type": "blur", "radius": 6}}]}
    path = os.path.join(folder, "mixed.lumo")
    with open(path, "w", encoding="utf-8") as file:
        json.dump({"version": "2.8", "children": [page]}, file)
    write_pdf(docengine, path, "mixed", os.path.join(folder, "mixed.pdf"), failures)


def roots(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file)["children"]


def is_emoji(character):
    return unicodedata.category(character) == "So" or ord(character) >= 0x1F000


def words(text):
    # pdftotext marks right-to-left runs with embedding controls.
    text = re.sub("[\u202a-\u202e]", "", text)
    return " ".join("".join(c for c in text if not is_emoji(c)).split())


def check_text(docengine, folder, failures):
    pdf = os.path.join(folder, "text.pdf")
    write_pdf(docengine, TEXT, "text", pdf, failures)
    extracted = words(run("pdftotext", pdf, "-"))
    for node in roots(TEXT)[0]["children"]:
        expected = words(node["content"])
        if expected not in extracted:
            failures.append(f"text {node['id']}: {expected!r} not in {extracted!r}")
    rows = run("pdffonts", pdf).splitlines()[2:]
    if not rows:
        failures.append("pdffonts lists no fonts")
    for row in rows:
        # name, type…, then emb sub uni and the object id.
        emb, sub, uni = row.split()[-5:-2]
        if (emb, sub, uni) != ("yes", "yes", "yes"):
            failures.append(f"font not an embedded subset with a text map: {row}")


def grey_rows(path):
    """The rows of an 8-bit RGB or RGBA PNG (not interlaced) as grey levels over white."""
    with open(path, "rb") as file:
        data = file.read()
    at, idat, width, height, channels = 8, b"", 0, 0, 0
    while at < len(data):
        length = struct.unpack(">I", data[at:at + 4])[0]
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            channels = {2: 3, 6: 4}[colour]
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride, previous, rows = zlib.decompress(idat), width * channels, bytearray(width * channels), []
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up, corner = previous[x], previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        previous = line
        grey = []
        for x in range(width):
            r, g, b = line[x * channels:x * channels + 3]
            a = line[x * channels + 3] if channels == 4 else 255
            grey.append(255 - (255 - (r + g + b) // 3) * a // 255)
        rows.append(grey)
    return rows


def line_ink(ours, theirs):
    """The ink (255 − grey, summed) of each text line: the bands of rows our image inks."""
    ours_rows, their_rows = grey_rows(ours), grey_rows(theirs)
    inked = [sum(255 - v for v in row) > 0 for row in ours_rows]
    bands, top = [], None
    for y, on in enumerate(inked + [False]):
        if on and top is None:
            top = y
        elif not on and top is not None:
            bands.append((top, y))
            top = None
    total = lambda rows, band: sum(255 - v for row in rows[band[0]:band[1]] for v in row)
    return [(total(their_rows, band), total(ours_rows, band)) for band in bands]


def check_pixels(docengine, folder, path, root, scale, failures, limit=0.01):
    pdf = os.path.join(folder, f"{root}-{scale}.pdf")
    write_pdf(docengine, path, root, pdf, failures)
    stem = os.path.join(folder, f"{root}-{scale}")
    run("pdftoppm", "-r", str(72 * scale), "-png", "-singlefile", pdf, stem)
    ours = os.path.join(folder, f"{root}-{scale}-ours.png")
    image = engine(docengine, "png", path, root, str(scale), ours)
    difference = engine(docengine, "diff", ours, stem + ".png", "--tolerance", "32")
    share = difference["changedPixels"] / (image["width"] * image["height"])
    print(f"{os.path.basename(path)} {root} at {scale}×: {share:.4%} of pixels differ by more than 32")
    if limit is not None and share >= limit:
        failures.append(f"{root} at scale {scale}: {share:.2%} of pixels differ by more than 32")
    return stem + ".png", ours


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: pdf_checks.py DOCENGINE")
    if not all(shutil.which(tool) for tool in ("pdftotext", "pdffonts", "pdftoppm", "qpdf")):
        print("poppler-utils or qpdf is not installed")
        return 77
    docengine = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        check_text(docengine, folder, failures)
        check_sound_files(docengine, folder, failures)
        slide = os.path.join(folder, "benchmark-slide.json")
        run(sys.executable, os.path.join(SOURCE, "bench", "benchmark_slide.py"), slide, os.path.join(folder, "slide.html"))
        pages = [(EFFECTS, "effects")]
        summary = engine(docengine, "summary", WELCOME)
        pages += [(WELCOME, page["id"]) for page in summary["pages"] if page["enabled"]]
        for path, root in pages:
            for scale in (1, 2):
                check_pixels(docengine, folder, path, root, scale, failures)
        # Pages of large text only: our PNG places each glyph origin at the nearest quarter pixel
        # across and whole pixel down, as a browser does, while Poppler rounds them its own way,
        # so their edges differ by a fraction of a pixel.
        # Their figures are printed, not held to the limit; the weights are held by their ink.
        check_pixels(docengine, folder, TEXT, "text", 2, failures, limit=None)
        # The benchmark slide's forty thin outlines: Poppler adjusts strokes to the pixel grid,
        # so their edges differ from ours along every side. Printed, not held to the limit.
        for scale in (1, 2):
            check_pixels(docengine, folder, slide, "slide", scale, failures, limit=None)
        # Inter's weights: each line's ink in the PDF's raster within 5 % of our PNG's, and the
        # heavy line far darker than the light one.
        theirs, ours = check_pixels(docengine, folder, TEXT, "weights", 1, failures, limit=None)
        lines = roots(TEXT)[1]["children"]
        ink = line_ink(ours, theirs)
        print("weights, ink per line (pdf, png):", ink)
        if len(ink) != len(lines):
            failures.append(f"{len(ink)} inked bands for {len(lines)} lines")
        for node, (pdf_ink, png_ink) in zip(lines, ink):
            if abs(pdf_ink - png_ink) > 0.05 * png_ink:
                failures.append(f"{node['id']}: ink {pdf_ink} in the PDF against {png_ink} in the PNG")
        if len(ink) == 3 and not ink[2][0] > 1.5 * ink[0][0]:
            failures.append(f"the heavy line ({ink[2][0]}) is not far darker than the light one ({ink[0][0]})")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
