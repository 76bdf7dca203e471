#!/usr/bin/env python3
"""Draws scenes without text with the renderer and with headless Chromium, and compares them.

Each scene is written twice, as a document (one 320 × 240 root placing its children freely) and
as the equivalent HTML and CSS. The renderer draws the root to PNG at scale 1 (docengine png),
Chromium screenshots the page at the same size, and docengine diff counts the pixels that differ
by more than 24 in any channel: a scene passes when fewer than 1 % do. Differences that remain
between two correct renderers (anti-aliased edges, the blur's approximation) are named with each
scene and printed with its figures.

usage: scenes.py --docengine build/bin/docengine [--keep FOLDER] [--only NAME]
Exits 1 when a scene fails, 77 when chromium is not installed (ctest counts that as skipped).
"""

import argparse
import concurrent.futures
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

WIDTH, HEIGHT = 320, 240
TOLERANCE = 24
MAX_SHARE = 0.01


def png_bytes(width, height, pixel):
    """An RGBA PNG of the pixels pixel(x, y) -> (r, g, b, a)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(
        b"IEND", b"")


# A smooth picture, so that the two renderers' filters agree away from its edges: red grows to the
# right, green downwards, and a soft light disc sits in the middle.
def picture(x, y, width=160, height=120):
    dx, dy = (x - width / 2) / (width / 2), (y - height / 2) / (height / 2)
    light = max(0.0, 1 - (dx * dx + dy * dy)) * 90
    return (min(255, int(x * 255 / (width - 1) + light * 0.3)), min(255, int(y * 255 / (height - 1) + light * 0.3)),
            min(255, int(120 + light)), 255)


def box(left, top, width, height, extra=""):
    return f"position:absolute;left:{left}px;top:{top}px;width:{width}px;height:{height}px;{extra}"


def div(style, inner=""):
    return f'<div style="{style}">{inner}</div>'


def rect(node_id, x, y, w, h, fill, **keys):
    node = {"id": node_id, "type": "rectangle", "x": x, "y": y, "width": w, "height": h, "fill": fill}
    node.update(keys)
    return node


def frame(node_id, x, y, w, h, children, **keys):
    node = {"id": node_id, "type": "frame", "layout": "none", "x": x, "y": y, "width": w, "height": h,
            "children": children}
    node.update(keys)
    return node


def stripes():
    """Vertical stripes behind a scene, as nodes and as HTML."""
    colors = ["#e63946", "#f1c453", "#2a9d8f", "#264653"]
    nodes, html = [], ""
    for i in range(8):
        color = colors[i % 4]
        nodes.append(rect(f"stripe{i}", i * 40, 0, 40, 240, color))
        html += div(box(i * 40, 0, 40, 240, f"background:{color}"))
    return nodes, html


def polygon_points(sides, width, height):
    """The CSS points of a regular polygon's vertices, the first at the top centre."""
    points = []
    for k in range(sides):
        angle = -math.pi / 2 + 2 * math.pi * k / sides
        points.append(f"{width / 2 + width / 2 * math.cos(angle):.3f}px {height / 2 + height / 2 * math.sin(angle):.3f}px")
    return ", ".join(points)


def scenes():
    out = []

    def scene(name, children, html, expected=""):
        out.append({"name": name, "children": children, "html": html, "expected": expected})

    scene("solid-rectangles", [
        rect("a", 20, 20, 120, 80, "#3366ff"),
        rect("b", 160, 20, 140, 80, "#ff6a3d", cornerRadius=16),
        rect("c", 20, 120, 280, 100, "#2a9d8f", cornerRadius=[30, 0, 30, 0]),
        rect("d", 60, 140, 60, 60, "#ffffff80"),
    ], div(box(20, 20, 120, 80, "background:#3366ff"))
        + div(box(160, 20, 140, 80, "background:#ff6a3d;border-radius:16px"))
        + div(box(20, 120, 280, 100, "background:#2a9d8f;border-radius:30px 0 30px 0"))
        + div(box(60, 140, 60, 60, "background:#ffffff80")), "anti-aliased rounded edges")

    scene("opacity-group", [
        frame("g", 40, 40, 240, 160, [
            rect("g1", 0, 0, 140, 110, "#e63946"),
            rect("g2", 80, 50, 160, 110, "#264653"),
        ], opacity=0.5),
    ], div(box(40, 40, 240, 160, "opacity:0.5"),
           div(box(0, 0, 140, 110, "background:#e63946")) + div(box(80, 50, 160, 110, "background:#264653"))))

    scene("rotation", [
        frame("r", 120, 120, 120, 60, [rect("r1", 10, 10, 40, 40, "#f1c453")], fill="#3366ff", rotation=30),
        rect("q", 60, 200, 80, 30, "#e63946", rotation=90),
    ], div(box(120, 120, 120, 60, "background:#3366ff;transform-origin:0 0;transform:rotate(-30deg)"),
           div(box(10, 10, 40, 40, "background:#f1c453")))
        + div(box(60, 200, 80, 30, "background:#e63946;transform-origin:0 0;transform:rotate(-90deg)")),
        "anti-aliased edges of turned boxes")

    scene("rounded-clip", [
        frame("c", 40, 30, 240, 180, [
            {"id": "o", "type": "ellipse", "x": 120, "y": 80, "width": 200, "height": 200, "fill": "#e63946"},
            rect("s", -20, -20, 100, 100, "#264653"),
        ], fill="#f1c453", cornerRadius=40, clip=True),
    ], div(box(40, 30, 240, 180, "background:#f1c453;border-radius:40px;overflow:hidden"),
           div(box(120, 80, 200, 200, "background:#e63946;border-radius:50%"))
           + div(box(-20, -20, 100, 100, "background:#264653"))), "anti-aliased clip edges")

    scene("drop-shadow", [
        rect("a", 40, 40, 120, 100, "#3366ff", cornerRadius=12,
             effect={"type": "shadow", "color": "#00000080", "blur": 16, "offset": {"x": 8, "y": 8}}),
        rect("b", 200, 60, 80, 120, "#ffffff",
             effect={"type": "shadow", "color": "#e6394699", "blur": 30, "offset": {"x": -6, "y": 10}}),
    ], div(box(40, 40, 120, 100, "background:#3366ff;border-radius:12px;box-shadow:8px 8px 16px #00000080"))
        + div(box(200, 60, 80, 120, "background:#ffffff;box-shadow:-6px 10px 30px #e6394699")),
        "the blur's three box passes against a true Gaussian")

    scene("inner-shadow", [
        rect("a", 40, 40, 240, 160, "#f1c453", cornerRadius=20,
             effect={"type": "shadow", "shadowType": "inner", "color": "#000000a0", "blur": 12,
                     "offset": {"x": 6, "y": 6}}),
    ], div(box(40, 40, 240, 160, "background:#f1c453;border-radius:20px;box-shadow:inset 6px 6px 12px #000000a0")),
        "the blur's three box passes against a true Gaussian")

    scene("layer-blur", [
        frame("b", 40, 40, 240, 160, [
            rect("b1", 20, 20, 100, 100, "#e63946"),
            rect("b2", 110, 50, 110, 90, "#264653", cornerRadius=20),
        ], effect={"type": "blur", "radius": 12}),
    ], div(box(40, 40, 240, 160, "filter:blur(6px)"),
           div(box(20, 20, 100, 100, "background:#e63946"))
           + div(box(110, 50, 110, 90, "background:#264653;border-radius:20px"))),
        "the blur's three box passes against a true Gaussian")

    nodes, html = stripes()
    scene("background-blur", nodes + [
        rect("glass", 60, 50, 200, 140, "#ffffff4d", cornerRadius=24,
             effect={"type": "background_blur", "radius": 20}),
    ], html + div(box(60, 50, 200, 140, "background:#ffffff4d;border-radius:24px;backdrop-filter:blur(10px)")),
        "the blurred backdrop's edge: Chromium reads past the shape, decal edges do not")

    def stops(*pairs):
        return [{"color": c, "position": p} for c, p in pairs]

    scene("linear-gradients", [
        rect("a", 20, 20, 130, 200, {"type": "gradient", "gradientType": "linear",
                                      "colors": stops(("#3366ff", 0), ("#f1c453", 1))}),
        rect("b", 170, 20, 130, 90, {"type": "gradient", "gradientType": "linear", "rotation": 90,
                                      "colors": stops(("#e63946", 0), ("#ffffff", 0.5), ("#264653", 1))}),
        rect("c", 170, 130, 130, 90, {"type": "gradient", "gradientType": "linear", "rotation": 180,
                                       "colors": stops(("#2a9d8f", 0), ("#2a9d8f00", 1))}),
    ], div(box(20, 20, 130, 200, "background:linear-gradient(0deg,#3366ff 0%,#f1c453 100%)"))
        + div(box(170, 20, 130, 90, "background:linear-gradient(-90deg,#e63946 0%,#ffffff 50%,#264653 100%)"))
        + div(box(170, 130, 130, 90, "background:linear-gradient(180deg,#2a9d8f 0%,#2a9d8f00 100%)")),
        "dithering and the interpolation of transparent stops")

    scene("radial-gradient", [
        rect("a", 20, 20, 280, 200, {"type": "gradient", "gradientType": "radial",
                                      "colors": stops(("#ffffff", 0), ("#3366ff", 0.6), ("#101820", 1))}),
    ], div(box(20, 20, 280, 200,
               "background:radial-gradient(closest-side at 50% 50%,#ffffff 0%,#3366ff 60%,#101820 100%)")))

    scene("angular-gradient", [
        {"id": "a", "type": "ellipse", "x": 60, "y": 20, "width": 200, "height": 200,
         "fill": {"type": "gradient", "gradientType": "angular",
                  "colors": stops(("#e63946", 0), ("#f1c453", 0.33), ("#2a9d8f", 0.66), ("#e63946", 1))}},
    ], div(box(60, 20, 200, 200, "border-radius:50%;"
               "background:conic-gradient(from 90deg,#e63946 0%,#f1c453 33%,#2a9d8f 66%,#e63946 100%)")),
        "the sectors' chords and the seam at the start angle")

    scene("shapes", [
        {"id": "e", "type": "ellipse", "x": 20, "y": 20, "width": 130, "height": 90, "fill": "#3366ff"},
        {"id": "p", "type": "polygon", "polygonCount": 6, "x": 170, "y": 20, "width": 130, "height": 90,
         "fill": "#e63946"},
        {"id": "s", "type": "path", "x": 20, "y": 130, "width": 280, "height": 90, "fill": "#2a9d8f",
         "geometry": "M0 90 L70 0 L140 90 L210 0 L280 90 Z", "viewBox": [0, 0, 280, 90]},
    ], div(box(20, 20, 130, 90, "background:#3366ff;border-radius:50%"))
        + div(box(170, 20, 130, 90, f"background:#e63946;clip-path:polygon({polygon_points(6, 130, 90)})"))
        + div(box(20, 130, 280, 90, "background:#2a9d8f;clip-path:path('M0 90 L70 0 L140 90 L210 0 L280 90 Z')")),
        "anti-aliased edges (Chromium's clip-path edges are aliased)")

    scene("strokes", [
        rect("i", 20, 20, 130, 90, "#f1c453", cornerRadius=16, stroke="#264653", strokeWidth=8,
             strokeAlignment="inner"),
        rect("o", 186, 28, 100, 74, "#f1c453", stroke="#e63946", strokeWidth=6, strokeAlignment="outer"),
        {"id": "c", "type": "ellipse", "x": 40, "y": 140, "width": 120, "height": 80, "fill": "#3366ff",
         "stroke": "#101820", "strokeWidth": 6, "strokeAlignment": "center"},
        rect("w", 190, 140, 100, 80, "#ffffff", stroke="#2a9d8f",
             strokeWidth={"top": 2, "right": 6, "bottom": 10, "left": 14}, strokeAlignment="inner"),
    ], div(box(20, 20, 130, 90, "background:#f1c453;border-radius:16px;border:8px solid #264653;"
               "box-sizing:border-box"))
        + div(box(186, 28, 100, 74, "background:#f1c453;outline:6px solid #e63946"))
        + div(box(37, 137, 126, 86, "background:#3366ff;border-radius:50%;border:6px solid #101820;"
                  "box-sizing:border-box"))
        + div(box(190, 140, 100, 80, "background:#ffffff;box-sizing:border-box;border-style:solid;"
                  "border-color:#2a9d8f;border-width:2px 6px 10px 14px")),
        "anti-aliased stroke edges")

    scene("image-contain", [
        rect("i", 20, 20, 280, 200, {"type": "image", "url": "picture.png", "mode": "contain"}),
    ], div(box(20, 20, 280, 200, "background:url(picture.png) center / contain no-repeat")),
        "bilinear filtering against Chromium's image filter")

    scene("image-cover", [
        rect("i", 20, 40, 280, 100, {"type": "image", "url": "picture.png", "mode": "cover"}, cornerRadius=20),
    ], div(box(20, 40, 280, 100, "background:url(picture.png) center / cover no-repeat;border-radius:20px")),
        "bilinear filtering against Chromium's image filter")

    scene("image-stretch-crop", [
        rect("i", 20, 20, 130, 200, {"type": "image", "url": "picture.png", "mode": "stretch"}),
        rect("c", 170, 20, 130, 200, {"type": "image", "url": "picture.png", "mode": "stretch",
                                       "transform": [2, 0, 0, 2, -0.5, -0.5]}),
    ], div(box(20, 20, 130, 200, "background:url(picture.png) 0 0 / 100% 100% no-repeat"))
        + div(box(170, 20, 130, 200, "background:url(picture.png) -65px -100px / 260px 400px no-repeat")),
        "bilinear filtering against Chromium's image filter")

    def blended(mode_document, mode_css):
        nodes, html = stripes()
        return (nodes + [
            rect("m", 40, 40, 240, 160, {"type": "color", "color": "#3366ffc0", "blendMode": mode_document})],
            html + div(box(40, 40, 240, 160, f"background:#3366ffc0;mix-blend-mode:{mode_css}")))

    for document_mode, css_mode in [("multiply", "multiply"), ("screen", "screen"), ("difference", "difference")]:
        children, html = blended(document_mode, css_mode)
        scene(f"blend-{document_mode}", children, html)

    scene("nested-effects", [
        frame("n", 40, 40, 200, 140, [
            rect("n1", 20, 20, 120, 80, "#f1c453", cornerRadius=10,
                 effect={"type": "shadow", "color": "#00000066", "blur": 10, "offset": {"x": 4, "y": 4}}),
            rect("n2", 90, 60, 90, 60, "#e63946", opacity=0.8),
        ], fill="#264653", cornerRadius=16, clip=True, rotation=-10, opacity=0.9),
    ], div(box(40, 40, 200, 140, "background:#264653;border-radius:16px;overflow:hidden;transform-origin:0 0;"
               "transform:rotate(10deg);opacity:0.9"),
           div(box(20, 20, 120, 80, "background:#f1c453;border-radius:10px;box-shadow:4px 4px 10px #00000066"))
           + div(box(90, 60, 90, 60, "background:#e63946;opacity:0.8"))),
        "anti-aliased edges of the turned clip")

    return out


def document(scene):
    root = frame("scene", 0, 0, WIDTH, HEIGHT, scene["children"], fill="#ffffff")
    return {"version": "2.8", "children": [root]}


def page(scene):
    return ("<!doctype html><html><head><style>html,body{margin:0;padding:0;overflow:hidden;background:#fff}"
            f"</style></head><body>{div(box(0, 0, WIDTH, HEIGHT, 'background:#ffffff;overflow:hidden'), scene['html'])}"
            "</body></html>")


def screenshot(chromium, html_path, png_path, profile):
    command = [chromium, "--headless", "--disable-gpu", "--hide-scrollbars", "--force-device-scale-factor=1",
               "--no-first-run", "--disable-background-networking", "--disable-component-update",
               f"--user-data-dir={profile}", f"--window-size={WIDTH},{HEIGHT}", f"--screenshot={png_path}",
               "file://" + html_path]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    run = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if run.returncode != 0 or not os.path.exists(png_path):
        raise RuntimeError(f"chromium failed (exit {run.returncode}): {run.stderr[-1000:]}")


def harness(docengine, *arguments):
    run = subprocess.run([docengine, *arguments], capture_output=True, text=True, timeout=120)
    reply = json.loads(run.stdout)
    if not reply.get("ok"):
        raise RuntimeError(f"docengine {arguments[0]}: {reply.get('error')}")
    return reply["result"]


def check(scene, folder, docengine, chromium):
    name = scene["name"]
    document_path = os.path.join(folder, f"{name}.json")
    html_path = os.path.join(folder, f"{name}.html")
    ours = os.path.join(folder, f"{name}.lumora.png")
    theirs = os.path.join(folder, f"{name}.chromium.png")
    with open(document_path, "w") as file:
        json.dump(document(scene), file, indent=1)
    with open(html_path, "w") as file:
        file.write(page(scene))
    harness(docengine, "png", document_path, "scene", "1", ours)
    screenshot(chromium, html_path, theirs, os.path.join(folder, f"profile-{name}"))
    return harness(docengine, "diff", ours, theirs, "--tolerance", str(TOLERANCE))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--docengine", required=True)
    parser.add_argument("--keep")
    parser.add_argument("--only")
    arguments = parser.parse_args()
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("chromium is not installed")
        return 77
    folder = arguments.keep or tempfile.mkdtemp(prefix="lumora-scenes-")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "picture.png"), "wb") as file:
        file.write(png_bytes(160, 120, picture))
    chosen = [s for s in scenes() if not arguments.only or s["name"] == arguments.only]
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = {s["name"]: pool.submit(check, s, folder, os.path.abspath(arguments.docengine), chromium)
                   for s in chosen}
        for scene in chosen:
            try:
                result = results[scene["name"]].result()
            except (RuntimeError, subprocess.TimeoutExpired, json.JSONDecodeError) as error:
                print(f"FAIL {scene['name']}: {error}")
                failed += 1
                continue
            share = result["changedPixels"] / (WIDTH * HEIGHT)
            verdict = "ok  " if share < MAX_SHARE else "FAIL"
            failed += share >= MAX_SHARE
            line = (f"{verdict} {scene['name']:<20} {100 * share:6.3f} % over {TOLERANCE}, "
                    f"mean {result['meanDifference']:.2f}, max {result['maxDifference']}")
            if result["changedPixels"] and scene["expected"]:
                line += f"  ({scene['expected']})"
            print(line)
    if not arguments.keep:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"{len(chosen) - failed} of {len(chosen)} scenes within {100 * MAX_SHARE:g} % of Chromium")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
