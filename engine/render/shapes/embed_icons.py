#!/usr/bin/env python3
"""Writes the icon table built into the executable, from the pinned lucide-static package.

    embed_icons.py --package node_modules/lucide-static --pins package.json --table icons.json --source icon_data.cpp

The package's version must be the one package.json pins; any other stops the build. Every file
icons/NAME.svg becomes one entry NAME -> the path data of its elements in document order: <path>
as written, and <circle>, <ellipse>, <rect>, <line>, <polyline> and <polygon> turned into path
data. An element of another kind stops the build. The table is compact JSON with its keys in
ascending order; the source embeds it with `.incbin`, so nothing is read from disk at run time.
Both outputs are rewritten only when their text changes.
"""

import argparse
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

PACKAGE = "lucide-static"
SVG = "{http://www.w3.org/2000/svg}"


def number(text):
    return float(text)


def fmt(value):
    """The shortest text of a number, without a trailing ".0"."""
    if value == int(value):
        return str(int(value))
    return repr(value)


def ellipse_data(cx, cy, rx, ry):
    # Two half turns, clockwise from the right-hand end.
    return "M{} {}A{} {} 0 1 1 {} {}A{} {} 0 1 1 {} {}Z".format(
        fmt(cx + rx), fmt(cy), fmt(rx), fmt(ry), fmt(cx - rx), fmt(cy), fmt(rx), fmt(ry), fmt(cx + rx), fmt(cy))


def rect_data(a):
    x, y = number(a.get("x", "0")), number(a.get("y", "0"))
    w, h = number(a["width"]), number(a["height"])
    # SVG's rule: a missing radius takes the other's value; each is at most half its side.
    rx, ry = a.get("rx"), a.get("ry")
    rx = number(rx) if rx is not None else None
    ry = number(ry) if ry is not None else None
    if rx is None:
        rx = ry if ry is not None else 0
    if ry is None:
        ry = rx
    rx, ry = min(max(rx, 0), w / 2), min(max(ry, 0), h / 2)
    if rx == 0 or ry == 0:
        return "M{} {}H{}V{}H{}Z".format(fmt(x), fmt(y), fmt(x + w), fmt(y + h), fmt(x))
    arc = "A{} {} 0 0 1 ".format(fmt(rx), fmt(ry))
    return ("M{} {}H{}".format(fmt(x + rx), fmt(y), fmt(x + w - rx))
            + arc + "{} {}V{}".format(fmt(x + w), fmt(y + ry), fmt(y + h - ry))
            + arc + "{} {}H{}".format(fmt(x + w - rx), fmt(y + h), fmt(x + rx))
            + arc + "{} {}V{}".format(fmt(x), fmt(y + h - ry), fmt(y + ry))
            + arc + "{} {}Z".format(fmt(x + rx), fmt(y)))


def points_data(text, closed):
    values = [number(v) for v in re.split(r"[\s,]+", text.strip()) if v]
    pairs = ["{} {}".format(fmt(values[i]), fmt(values[i + 1])) for i in range(0, len(values) - 1, 2)]
    return "M" + "L".join(pairs) + ("Z" if closed else "")


def element_data(name, element):
    tag = element.tag[len(SVG):] if element.tag.startswith(SVG) else element.tag
    a = element.attrib
    if tag == "path":
        return a["d"]
    if tag == "circle":
        r = number(a["r"])
        return ellipse_data(number(a.get("cx", "0")), number(a.get("cy", "0")), r, r)
    if tag == "ellipse":
        return ellipse_data(number(a.get("cx", "0")), number(a.get("cy", "0")), number(a["rx"]), number(a["ry"]))
    if tag == "rect":
        return rect_data(a)
    if tag == "line":
        return "M{} {}L{} {}".format(*(fmt(number(a.get(k, "0"))) for k in ("x1", "y1", "x2", "y2")))
    if tag in ("polyline", "polygon"):
        return points_data(a["points"], tag == "polygon")
    sys.exit("embed_icons.py: icon {} has a <{}> element, which the table cannot hold".format(name, tag))


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--package", required=True)
    parser.add_argument("--pins", required=True)
    parser.add_argument("--table", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()

    with open(args.pins, encoding="utf-8") as f:
        pinned = json.load(f)["dependencies"][PACKAGE]
    manifest = os.path.join(args.package, "package.json")
    if not os.path.exists(manifest):
        sys.exit("embed_icons.py: {} is not installed at {}; run tools/setup".format(PACKAGE, args.package))
    with open(manifest, encoding="utf-8") as f:
        installed = json.load(f)["version"]
    if installed != pinned:
        sys.exit("embed_icons.py: {} {} is installed, package.json pins {}; run tools/setup".format(
            PACKAGE, installed, pinned))

    folder = os.path.join(args.package, "icons")
    table = {}
    for file in sorted(os.listdir(folder)):
        if not file.endswith(".svg"):
            continue
        name = file[:-4]
        root = ET.parse(os.path.join(folder, file)).getroot()
        table[name] = [element_data(name, element) for element in root]
    text = json.dumps(table, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    write_if_changed(args.table, text)

    source = """// Generated from the {package} package by engine/render/shapes/embed_icons.py.
#include "render/shapes/icon_data.h"

asm(R"(
    .section .rodata.lumora_icons,"a",@progbits
    .global lumora_icon_table
    .hidden lumora_icon_table
lumora_icon_table:
    .incbin "{table}"
    .global lumora_icon_table_end
    .hidden lumora_icon_table_end
lumora_icon_table_end:
    .previous
)");

extern "C" char const lumora_icon_table[], lumora_icon_table_end[];

namespace icon_data {{

std::string_view table()
{{
    return {{ lumora_icon_table, size_t(lumora_icon_table_end - lumora_icon_table) }};
}}

std::string_view release()
{{
    return "{version}";
}}

}}
""".format(package=PACKAGE, table=os.path.abspath(args.table), version=installed)
    write_if_changed(args.source, source)


if __name__ == "__main__":
    main()
