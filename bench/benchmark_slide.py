#!/usr/bin/env python3
"""Writes the benchmark slide as a document and as the same slide in HTML and CSS.

The slide is 1920 × 1080: a full-frame linear gradient, two cards with blurred drop shadows, 40
rounded rectangles filled and stroked, and 20 text blocks in Inter at weights 800, 400 and 300.
The drawing benchmarks time it in process, and whole processes draw it beside headless Chromium
screenshotting (or printing) the HTML.

usage: benchmark_slide.py DOCUMENT.json PAGE.html
"""

import json
import sys

WORDS = ("slides as documents diffable scriptable yours design review export layout paragraph glyph "
         "shadow gradient canvas render native format history revision checkpoint").split()


def words(seed, count):
    return " ".join(WORDS[(seed * 7 + i * 13) % len(WORDS)] for i in range(count)).capitalize()


def slide():
    children = []
    html = []

    def add(node, css, text=""):
        children.append(node)
        html.append(f'<div style="position:absolute;{css}">{text}</div>')

    for card in range(2):
        x = 120 + card * 860
        add({"id": f"card{card}", "type": "rectangle", "x": x, "y": 120, "width": 760, "height": 360,
             "cornerRadius": 24, "fill": "#ffffff",
             "effect": {"type": "shadow", "color": "#00000059", "blur": 48, "offset": {"x": 0, "y": 16}}},
            f"left:{x}px;top:120px;width:760px;height:360px;border-radius:24px;background:#fff;"
            "box-shadow:0 16px 48px #00000059")
    colors = ["#e63946", "#f1c453", "#2a9d8f", "#3366ff", "#ff6a3d"]
    for i in range(40):
        x, y = 120 + (i % 10) * 170, 540 + (i // 10) * 120
        color = colors[i % len(colors)]
        add({"id": f"shape{i}", "type": "rectangle", "x": x, "y": y, "width": 150, "height": 100,
             "cornerRadius": 8 + i % 5 * 4, "fill": color, "stroke": "#101820", "strokeWidth": 2,
             "strokeAlignment": "inner"},
            f"left:{x}px;top:{y}px;width:150px;height:100px;box-sizing:border-box;border-radius:{8 + i % 5 * 4}px;"
            f"background:{color};border:2px solid #101820")
    weights = [800, 400, 300]
    for i in range(20):
        card, row = i % 2, i // 2
        x, y = 150 + card * 860, 145 + row * 32
        weight = weights[i % 3]
        size = 24 if weight == 800 else 18
        text = words(i, 3 + i % 3)
        add({"id": f"text{i}", "type": "text", "x": x, "y": y, "width": 700, "textGrowth": "fixed-width",
             "content": text, "fontFamily": "Inter", "fontWeight": weight, "fontSize": size, "fill": "#101820"},
            f"left:{x}px;top:{y}px;width:700px;font-family:Inter;font-weight:{weight};font-size:{size}px;"
            "color:#101820;line-height:normal", text)
    root = {"id": "slide", "type": "frame", "layout": "none", "x": 0, "y": 0, "width": 1920, "height": 1080,
            "fill": {"type": "gradient", "gradientType": "linear", "rotation": 90,
                     "colors": [{"color": "#dfe7f2", "position": 0}, {"color": "#8fa7c7", "position": 1}]},
            "children": children}
    page = ("<!doctype html><html><head><style>html,body{margin:0;padding:0;overflow:hidden}"
            "</style></head><body><div style=\"position:absolute;left:0;top:0;width:1920px;height:1080px;"
            "background:linear-gradient(-90deg,#dfe7f2 0%,#8fa7c7 100%);overflow:hidden\">"
            + "".join(html) + "</div></body></html>")
    return {"version": "2.8", "children": [root]}, page


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    document, page = slide()
    with open(sys.argv[1], "w") as file:
        json.dump(document, file, indent=1)
    with open(sys.argv[2], "w") as file:
        file.write(page)


if __name__ == "__main__":
    main()
