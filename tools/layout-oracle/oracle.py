#!/usr/bin/env python3
"""Compares the layout engine with headless Chromium on layout fixtures.

Each fixture (a JSON tree of styles and fixed-size leaves, see fixture.h) becomes a box on one HTML
page with the same CSS: box-sizing border-box, min-width and min-height 0, flex-shrink 0, no
margins, every node positioned (relative or absolute) so that absolute children are placed from
their parent's padding edge. A measured leaf holds one fixed-size block of its content size.
Chromium lays the page out once (all fixtures in one session) and a script writes every box's
getBoundingClientRect, relative to its fixture's root, into the page, which --dump-dom prints.
layout_boxes prints the engine's boxes for the same fixtures; a box is off when its x, y, width or
height differ by more than 0.01 point.

Lengths are written to the page 64 times larger: Chromium keeps layout positions in 1/64 pixel
units, so at 1 point = 64 pixels its rounding stays below 1/4096 point and cannot add up to the
tolerance.

  oracle.py --boxes build/bin/layout_boxes --fixtures tests/render/layout/fixtures
  oracle.py --boxes build/bin/layout_boxes --random 1000 --seed 1

Exit status 0 when every box matches (or differs only as a known difference listed below), 1 on
any other mismatch, 77 when chromium is not installed (ctest counts that as skipped).
"""

import argparse
import html
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

SCALE = 64
TOLERANCE = 0.01
SKIP = 77

# Differences between the engine and Chromium that are understood and accepted. Each entry names
# the behaviour, says why it differs, and recognises the fixtures it explains; a mismatching
# fixture that no entry recognises fails the run.
KNOWN_DIFFERENCES = []


def px(points):
    return f"{points * SCALE:g}px"


def css_length(value, percent_allowed=True):
    if value is None or value == "auto":
        return "auto"
    if isinstance(value, str) and value.endswith("%"):
        return value if percent_allowed else "auto"
    return px(float(value))


def css_edges(value):
    if value is None:
        return "0"
    if isinstance(value, (int, float)):
        return px(value)
    return " ".join(px(v) for v in value)


FLEX_ALIGN = {"start": "flex-start", "center": "center", "end": "flex-end"}
FLEX_JUSTIFY = {"start": "flex-start", "center": "center", "end": "flex-end",
                "space-between": "space-between", "space-around": "space-around"}
GRID_ALIGN = {"start": "start", "center": "center", "end": "end"}
GRID_JUSTIFY = {"start": "start", "center": "center", "end": "end",
                "space-between": "space-between", "space-around": "space-around"}
COLUMN = {"fr": "minmax(auto, 1fr)", "max": "minmax(max-content, max-content)"}


def node_css(node, is_root, available):
    children = node.get("children", [])
    leaf = not children
    grid = node.get("display") == "grid" and not leaf
    css = ["box-sizing:border-box", "margin:0", "min-width:0", "min-height:0", "flex-shrink:0",
           "border-style:solid", "border-color:transparent"]
    if is_root or node.get("position") == "absolute":
        css.append("position:absolute")
        css.append("left:" + px(0 if is_root else node.get("left", 0)))
        css.append("top:" + px(0 if is_root else node.get("top", 0)))
    else:
        css.append("position:relative")
    if grid:
        in_flow = [c for c in children if c.get("position") != "absolute"]
        columns = list(node.get("columns", []))
        columns += ["max"] * (len(in_flow) - len(columns))
        css.append("display:grid")
        css.append("grid-template-columns:" + (" ".join(COLUMN[c] for c in columns) or "none"))
        css.append("grid-template-rows:minmax(auto, auto)")
        css.append("align-items:" + GRID_ALIGN[node.get("align", "start")])
        css.append("justify-content:" + GRID_JUSTIFY[node.get("justify", "start")])
    else:
        css.append("display:flex")
        css.append("flex-direction:" + node.get("direction", "row"))
        css.append("align-items:" + FLEX_ALIGN[node.get("align", "start")])
        css.append("justify-content:" + FLEX_JUSTIFY[node.get("justify", "start")])
    for axis in ("width", "height"):
        value = node.get(axis)
        if is_root:
            room = available.get(axis, "max-content")
            definite = isinstance(room, (int, float))
            if (value is None or value == "auto" or str(value).endswith("%")) and not definite:
                # Content-sized under a content constraint; a percentage of it counts as auto.
                css.append(f"{axis}:{room}" if axis == "width" else f"{axis}:auto")
                continue
        css.append(f"{axis}:{css_length(value)}")
    css.append(f"flex-grow:{node.get('grow', 0):g}")
    css.append("flex-basis:" + css_length(node.get("basis")))
    gap = node.get("gap", 0)
    css.append(f"row-gap:{px(gap)};column-gap:{px(gap)}")
    css.append("padding:" + css_edges(node.get("padding")))
    css.append("border-width:" + css_edges(node.get("border")))
    return ";".join(css)


def node_html(node, is_root, available, out):
    out.append(f'<div class="n" style="{node_css(node, is_root, available)}">')
    children = node.get("children", [])
    if children:
        for child in children:
            node_html(child, False, available, out)
    elif "content" in node:
        width, height = node["content"]
        out.append(f'<div style="flex-shrink:0;margin:0;width:{px(width)};height:{px(height)}"></div>')
    out.append("</div>")


def page(fixtures):
    out = ["<!DOCTYPE html><html><head><meta charset='utf-8'><style>body{margin:0}</style></head><body>"]
    for index, fixture in enumerate(fixtures):
        available = fixture.get("available", {})
        host = ["position:absolute", "left:0", "top:0"]
        for axis in ("width", "height"):
            room = available.get(axis)
            host.append(f"{axis}:{px(room) if isinstance(room, (int, float)) else '0'}")
        out.append(f'<div class="fixture" id="f{index}" style="{";".join(host)}">')
        node_html(fixture["root"], True, available, out)
        out.append("</div>")
    out.append(f"""<pre id="out"></pre><script>
const result = {{}};
for (const host of document.querySelectorAll('.fixture')) {{
  const root = host.firstElementChild;
  const origin = root.getBoundingClientRect();
  const boxes = [];
  for (const element of [root, ...root.querySelectorAll('.n')]) {{
    const r = element.getBoundingClientRect();
    boxes.push([(r.left - origin.left) / {SCALE}, (r.top - origin.top) / {SCALE}, r.width / {SCALE}, r.height / {SCALE}]);
  }}
  result[host.id] = boxes;
}}
document.getElementById('out').textContent = JSON.stringify(result);
</script></body></html>""")
    return "\n".join(out)


def chromium_boxes(chromium, fixtures, keep):
    with tempfile.TemporaryDirectory(prefix="layout-oracle-") as folder:
        page_path = os.path.join(folder, "page.html")
        with open(page_path, "w", encoding="utf-8") as f:
            f.write(page(fixtures))
        if keep:
            shutil.copy(page_path, keep)
        profile = os.path.join(folder, "profile")
        os.mkdir(profile)
        command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   f"--user-data-dir={profile}", "--dump-dom", "file://" + page_path]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        run = subprocess.run(command, capture_output=True, text=True, timeout=600)
        found = re.search(r'<pre id="out">(.*?)</pre>', run.stdout, re.S)
        if not found or not found.group(1):
            sys.exit(f"chromium gave no measurements (exit {run.returncode}):\n{run.stderr[-2000:]}")
        measured = json.loads(html.unescape(found.group(1)))
        return [measured[f"f{i}"] for i in range(len(fixtures))]


def engine_boxes(boxes_program, fixtures):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(fixtures, f)
        path = f.name
    try:
        run = subprocess.run([boxes_program, path], capture_output=True, text=True, timeout=600)
    finally:
        os.unlink(path)
    if run.returncode != 0:
        sys.exit(f"layout_boxes failed:\n{run.stderr}")
    return json.loads(run.stdout)


# A seeded random tree of at most `limit` nodes with styles from the engine's subset.
def random_tree(rng, limit):
    count = [0]

    def length(choices_auto=3):
        pick = rng.randrange(choices_auto + 3)
        if pick < choices_auto:
            return None
        if pick == choices_auto:
            return rng.choice(["25%", "50%", "100%"])
        return rng.randrange(0, 240)

    def edges():
        if rng.random() < 0.6:
            return None
        if rng.random() < 0.5:
            return rng.randrange(0, 16)
        return [rng.randrange(0, 16) for _ in range(4)]

    def node(depth, parent_grid):
        count[0] += 1
        n = {}
        if rng.random() < 0.12 and depth > 0:
            n["position"] = "absolute"
            n["left"] = rng.randrange(-20, 120)
            n["top"] = rng.randrange(-20, 120)
        for key, choices in (("direction", ["row", "column"]), ("align", ["start", "center", "end"]),
                             ("justify", ["start", "center", "end", "space-between", "space-around"])):
            if rng.random() < 0.7:
                n[key] = rng.choice(choices)
        for axis in ("width", "height"):
            value = length()
            if value is not None:
                n[axis] = value
        if rng.random() < 0.3:
            n["grow"] = rng.choice([1, 1, 2])
        if rng.random() < 0.3:
            n["basis"] = 0
        for key in ("padding", "border"):
            value = edges()
            if value is not None:
                n[key] = value
        if rng.random() < 0.4:
            n["gap"] = rng.randrange(0, 20)
        leaf = depth >= 4 or count[0] >= limit or rng.random() < 0.35
        if leaf:
            if rng.random() < 0.85:
                n["content"] = [rng.randrange(0, 150), rng.randrange(0, 100)]
            return n
        children = []
        for _ in range(rng.randrange(1, 6)):
            if count[0] >= limit:
                break
            children.append(node(depth + 1, False))
        n["children"] = children
        if n.get("direction", "row") == "row" and rng.random() < 0.35:
            n["display"] = "grid"
            in_flow = [c for c in children if c.get("position") != "absolute"]
            n["columns"] = [rng.choice(["fr", "max"]) for _ in in_flow]
        return n

    root = node(0, False)
    return {"root": root}


def load_fixtures(folder):
    fixtures = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".json"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                fixture = json.load(f)
            fixture["name"] = name[:-5]
            fixtures.append(fixture)
    return fixtures


def off(engine, browser):
    return any(abs(a - b) > TOLERANCE for a, b in zip(engine, browser))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--boxes", required=True, help="the layout_boxes program")
    parser.add_argument("--fixtures", help="a folder of fixture files")
    parser.add_argument("--random", type=int, default=0, help="how many random trees")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--max-nodes", type=int, default=60)
    parser.add_argument("--chromium", default=shutil.which("chromium"))
    parser.add_argument("--keep", help="copy the browser page here")
    parser.add_argument("--show", type=int, default=5, help="how many mismatching fixtures to print")
    args = parser.parse_args()
    if not args.chromium:
        print("chromium is not installed; skipping the browser comparison")
        return SKIP

    fixtures = load_fixtures(args.fixtures) if args.fixtures else []
    rng = random.Random(args.seed)
    for i in range(args.random):
        tree = random_tree(rng, args.max_nodes)
        tree["name"] = f"random-{args.seed}-{i}"
        fixtures.append(tree)
    if not fixtures:
        sys.exit("no fixtures")

    engine = engine_boxes(args.boxes, fixtures)
    browser = chromium_boxes(args.chromium, fixtures, args.keep)
    boxes = mismatched_boxes = 0
    failing = []
    known = {}
    for fixture, ours, theirs in zip(fixtures, engine, browser):
        if len(ours) != len(theirs):
            sys.exit(f"{fixture['name']}: {len(ours)} engine boxes, {len(theirs)} browser boxes")
        bad = [i for i, (a, b) in enumerate(zip(ours, theirs)) if off(a, b)]
        boxes += len(ours)
        mismatched_boxes += len(bad)
        if not bad:
            continue
        explained = next((k for k in KNOWN_DIFFERENCES if k["applies"](fixture)), None)
        if explained:
            known.setdefault(explained["name"], []).append(fixture["name"])
        else:
            failing.append((fixture, ours, theirs, bad))

    print(f"{len(fixtures)} fixtures, {boxes} boxes compared, {mismatched_boxes} boxes off by more than {TOLERANCE}")
    for name, names in known.items():
        print(f"known difference '{name}': {len(names)} fixtures ({', '.join(names[:5])})")
    for fixture, ours, theirs, bad in failing[: args.show]:
        print(f"\n{fixture['name']}: boxes {bad[:10]} differ")
        for i in bad[:6]:
            print(f"  box {i}: engine {ours[i]}  chromium {[round(v, 4) for v in theirs[i]]}")
        if len(json.dumps(fixture)) < 3000:
            print("  " + json.dumps(fixture))
    if failing:
        print(f"\n{len(failing)} fixtures mismatch")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
