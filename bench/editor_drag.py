#!/usr/bin/env python3
"""A drag on the canvas of a 1 MiB deck in the real window: from each pointer move (sent by
xdotool) to the new canvas image on screen (the raster decoded and a frame drawn), timed on the
page's own clock, one move at a time, MOVES moves (200 by default); p50 and p95 in milliseconds.
The drag moves the shape (MODE "move", the default) or resizes it by its south-east handle
(MODE "resize").
The deck is generated here from a fixed seed: a first slide holding the dragged shape, then
slides of text and shapes, switched off so that the canvas fits the first slide, until the
document has 1 MiB of JSON; it is opened from the recent list as a person would.

usage: editor_drag.py LUMORA_DESKTOP [MOVES] [MODE]
Run it under xvfb-run -a -s "-screen 0 1440x900x24".
"""

import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# The real-window checks' polling, shared with this benchmark.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
from window_support import poll as wait  # noqa: E402

DESKTOP = sys.argv[1]
MOVES = int(sys.argv[2]) if len(sys.argv) > 2 else 200
MODE = sys.argv[3] if len(sys.argv) > 3 else "move"
TARGET_BYTES = 1 << 20


def deck(seed=47):
    rng = random.Random(seed)
    words = ["quarterly", "growth", "design", "layout", "canvas", "review", "launch", "budget", "team", "roadmap"]
    first = {"id": "drag", "type": "frame", "name": "Drag", "x": 0, "y": 0, "width": 1920, "height": 1080,
             "layout": "none", "fill": "#f7f4ef", "children": [
                 {"id": "target", "type": "rectangle", "name": "Target", "x": 500, "y": 400, "width": 300,
                  "height": 200, "cornerRadius": 12, "fill": "#ff6a3d"},
                 {"id": "caption", "type": "text", "name": "Caption", "x": 120, "y": 120, "width": 900,
                  "content": "Drag the orange box", "fontSize": 64, "fill": "#1d3346"}]}
    document = {"$schema": "https://schema.lumora.app/schema/lumo-1.json", "format": "lumora", "version": "1.0",
                "documentId": "4a7f2c1e-9b3d-4e8a-b5c6-0d1e2f3a4b5c", "requires": ["scene"],
                "rendering": {"profile": "lumora-1", "units": "px", "colorSpace": "srgb"},
                "resources": {"images": {}, "fonts": {}}, "children": [first]}
    index = 0
    while len(json.dumps(document, separators=(",", ":"))) < TARGET_BYTES:
        index += 1
        children = []
        for item in range(24):
            if item % 3 == 0:
                children.append({"id": f"s{index}-r{item}", "type": "rectangle", "width": rng.randint(80, 600),
                                 "height": rng.randint(20, 200), "fill": f"#{rng.randrange(0x1000000):06x}"})
            else:
                text = " ".join(rng.choice(words) for _ in range(rng.randint(6, 40)))
                children.append({"id": f"s{index}-t{item}", "type": "text", "content": text,
                                 "fontSize": rng.choice([18, 24, 32]), "fill": "#252b29"})
        document["children"].append({"id": f"slide-{index}", "type": "frame", "name": f"Slide {index}",
                                     "x": 2020 * (index % 10), "y": 1180 * (index // 10 + 1), "width": 1920,
                                     "height": 1080, "enabled": False, "layout": "vertical", "padding": [80, 120], "gap": 12,
                                     "fill": "#ffffff", "children": children})
    return document


def xdotool(env, *args):
    subprocess.run(["xdotool", *[str(arg) for arg in args]], env=env, timeout=10, check=True)


# Times every pointer move and every canvas image on screen on the page's clock.
PROBE = """
window.__bench = { moves: [], shown: [] };
document.addEventListener('pointermove', () => window.__bench.moves.push(performance.now()), true);
const raster = document.getElementById('raster');
new MutationObserver(() => {
  raster.decode().then(() => requestAnimationFrame(() => window.__bench.shown.push(performance.now())),
    () => {});
}).observe(raster, { attributes: true, attributeFilter: ['src'] });
"""

# Resolves to the first image shown after the last move, waiting up to 5 s.
AFTER_MOVE = """
const done = arguments[arguments.length - 1];
const end = performance.now() + 5000;
const look = () => {
  const move = window.__bench.moves.at(-1);
  const shown = window.__bench.shown.find((time) => time > move);
  if (shown !== undefined) done([move, shown]);
  else if (performance.now() > end) done(null);
  else setTimeout(look, 2);
};
look();
"""


def main():
    from selenium import webdriver
    from selenium.webdriver.common.by import By
    from selenium.webdriver.webkitgtk.options import Options

    base = tempfile.mkdtemp(prefix="lumora-drag-")
    work, exports = os.path.join(base, "W"), os.path.join(base, "E")
    os.makedirs(work)
    os.makedirs(exports)
    path = os.path.join(work, "Large.lumo")
    with open(path, "w") as file:
        json.dump(deck(), file, separators=(",", ":"))
    print(f"deck: {os.path.getsize(path)} bytes")
    env = dict(os.environ, HOME=base, XDG_CONFIG_HOME=os.path.join(base, "config"),
               XDG_DATA_HOME=os.path.join(base, "data"), XDG_CACHE_HOME=os.path.join(base, "cache"),
               GSETTINGS_BACKEND="memory")
    log = os.path.join(base, "stderr.txt")
    wrapper = os.path.join(base, "lumora-desktop")
    with open(wrapper, "w") as file:
        file.write(f'#!/bin/sh\nexec "{DESKTOP}" "$@" 2>>"{log}"\n')
    os.chmod(wrapper, 0o755)
    options = Options()
    options.binary_location = wrapper
    options.set_capability("browserName", "lumora")
    for arg in ["--automation", "--ephemeral-service", "--root", work, "--output-root", exports,
                "--session-file", os.path.join(base, "layout.json")]:
        options.add_argument(arg)
    saved = dict(os.environ)
    os.environ.update(env)
    driver = None
    try:
        driver = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)
        os.environ.clear()
        os.environ.update(saved)
        driver.set_script_timeout(20)
        if not wait(lambda: driver.find_element(By.ID, "connection").text == "Connected"):
            print("the page never connected")
            return 1
        driver.execute_script("localStorage.setItem('tessary.recents', arguments[0]); location.reload();",
                              json.dumps([{"path": path, "pinned": False, "time": 1}]))
        wait(lambda: driver.find_elements(By.CSS_SELECTOR, ".recent"))[0].click()
        if not wait(lambda: driver.execute_script("return document.getElementById('raster').naturalWidth > 0"), 60):
            print("the canvas never showed a raster:", driver.execute_script(
                "return document.getElementById('banner').textContent"), open(log).read()[-2000:])
            return 1
        time.sleep(1.0)
        place = driver.execute_script(
            "const item = document.querySelector(\".scene-item[data-id='drag']\").getBoundingClientRect();"
            "return { left: item.left, top: item.top, zoom: item.width / 1920 };")
        # Where the page's (0, 0) lies on the X screen.
        driver.execute_script("window.__seen = null; document.addEventListener('pointermove', "
                              "(event) => { window.__seen = [event.clientX, event.clientY]; });")
        rect = driver.get_window_rect()
        probe = (rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2)
        xdotool(env, "mousemove", probe[0], probe[1])
        xdotool(env, "mousemove", probe[0] + 1, probe[1])
        seen = wait(lambda: driver.execute_script("return window.__seen"), 5)
        offset = (probe[0] + 1 - seen[0], probe[1] - seen[1])
        zoom = place["zoom"]
        start = (round(offset[0] + place["left"] + 650 * zoom), round(offset[1] + place["top"] + 500 * zoom))
        if MODE == "resize":
            # The shape is selected by a click; the drag starts on its south-east handle.
            xdotool(env, "mousemove", *start)
            time.sleep(0.5)
            xdotool(env, "click", 1)
            handle = wait(lambda: driver.execute_script(
                "const handle = document.querySelector('.resize-handle[data-edge=\"se\"]');"
                "if (!handle) return null; const box = handle.getBoundingClientRect();"
                "return [box.left + box.width / 2, box.top + box.height / 2];"), 10)
            if not handle:
                print("the shape's handles never showed")
                return 1
            start = (round(offset[0] + handle[0]), round(offset[1] + handle[1]))
            time.sleep(1.0)
        driver.execute_script(PROBE)
        xdotool(env, "mousemove", *start)
        time.sleep(0.5)
        xdotool(env, "mousedown", 1)
        latencies = []
        for move in range(MOVES):
            # Out and back along a line, 3 px a move, always more than 3 px from the press.
            step = move % 100
            distance = 6 + 3 * (step if (move // 100) % 2 == 0 else 99 - step)
            xdotool(env, "mousemove", start[0] + distance, start[1])
            try:
                times = driver.execute_async_script(AFTER_MOVE)
            except Exception as error:  # a move whose answer the driver lost counts as not shown
                print(f"move {move}: {error!r}"[:200])
                times = None
            if times:
                latencies.append(times[1] - times[0])
        xdotool(env, "mouseup", 1)
        time.sleep(1.0)
        if len(latencies) < MOVES // 2:
            print(f"only {len(latencies)} of {MOVES} moves were followed by a new image")
            return 1
        latencies.sort()
        p95 = latencies[min(len(latencies) - 1, int(round(0.95 * (len(latencies) - 1))))]
        print(f"{MODE}, zoom {zoom:.4f}; {len(latencies)} of {MOVES} moves shown")
        print(f"pointer move to canvas image on screen: p50 {statistics.median(latencies):.1f} ms, "
              f"p95 {p95:.1f} ms, max {latencies[-1]:.1f} ms")
        return 0
    finally:
        os.environ.clear()
        os.environ.update(saved)
        if driver is not None:
            try:
                driver.quit()
            except Exception:
                pass
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
