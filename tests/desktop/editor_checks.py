#!/usr/bin/env python3
"""The canvas editor in the real program with the real service, driven as a person drives it:
xdotool presses on a shape of an opened document, drags it by 50 screen pixels and lets go. The
shape's "x" (read over the service's socket with "query_nodes") moves by 50 / zoom, the revision
by exactly one, and the page's screenshots before and after differ only around the shape. Then
the shape's south-east handle is dragged by 40 pixels each way: it grows by 40 / zoom, in one
revision.

usage: editor_checks.py LUMORA_DESKTOP SAMPLE_DOCUMENT SCREENSHOT_FOLDER
Exits 77 (skipped) when no X server can be started.
"""

import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import desktop_checks as base  # noqa: E402  (its Run, check and scenario runner)

SAMPLE = sys.argv[2]
INSIDE = len(sys.argv) > 4 and sys.argv[4] == "--inside"
check = base.check
SHAPE, SLIDE = "accent", "agenda"


call = base.service_call
wait = base.poll
painted = base.painted


def xdotool(run, *args):
    subprocess.run(["xdotool", *[str(arg) for arg in args]], env=run.env, timeout=10, check=True)


def open_in_window(run, driver, path):
    """Opens `path` from the recent list, as a person would, and waits for the canvas raster."""
    from selenium.webdriver.common.by import By

    check("the page connects to the service",
          wait(lambda: driver.find_element(By.ID, "connection").text == "Connected"), base.read(run.log))
    driver.execute_script("localStorage.setItem('tessary.recents', arguments[0]); location.reload();",
                          json.dumps([{"path": path, "pinned": False, "time": 1}]))
    recent = wait(lambda: driver.find_elements(By.CSS_SELECTOR, ".recent"))
    recent[0].click()
    check("the canvas shows the service's raster", wait(lambda: driver.execute_script(
        "return document.getElementById('raster').naturalWidth > 0")), base.read(run.log))
    return driver.execute_script("return [...document.querySelectorAll('#facts dt')]"
                                 ".find((node) => node.textContent === 'Socket').nextSibling.textContent")


def screen_offset(run, driver):
    """Where the page's (0, 0) lies on the X screen: the pointer is moved to a known spot and the
    page reports where it saw it."""
    driver.execute_script("window.__seen = null; document.addEventListener('pointermove', "
                          "(event) => { window.__seen = [event.clientX, event.clientY]; });")
    rect = driver.get_window_rect()
    probe = (rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2)
    for nudge in (0, 1):
        xdotool(run, "mousemove", probe[0] + nudge, probe[1])
        seen = wait(lambda: driver.execute_script("return window.__seen"), limit=5)
    check("the page sees the X pointer", seen, repr(rect))
    return probe[0] + 1 - seen[0], probe[1] - seen[1]


def changed_box(before, after, crop):
    """The bounding box {x, y, w, h} (page pixels) of what differs between two screenshots inside
    `crop`, or None when nothing does."""
    x, y, w, h = crop
    text = subprocess.run(["convert", before, after, "-compose", "difference", "-composite",
                           "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-colorspace", "gray", "-threshold", "3%",
                           "-trim", "-format", "%w %h %X %Y %[fx:maxima]", "info:"],
                          capture_output=True, text=True, timeout=60).stdout.split()
    if len(text) < 5 or float(text[4]) == 0:
        return None
    return {"x": x + int(text[2]), "y": y + int(text[3]), "w": int(text[0]), "h": int(text[1])}


def drag_a_shape():
    run = base.Run("editor-drag")
    document = os.path.join(run.work, "Drag.lumo")
    shutil.copy(SAMPLE, document)
    try:
        driver = run.drive()
        sock = open_in_window(run, driver, document)
        opened = call(sock, {"method": "open_document", "path": document})["result"]
        doc = opened["documentId"]

        def stored_x():
            answer = call(sock, {"method": "query_nodes", "documentId": doc, "nodeIds": [SHAPE]})
            return answer["result"]["nodes"][0]["node"]["x"]

        def revision():
            return call(sock, {"method": "get_document_state", "documentId": doc})["result"]["revision"]

        x0, revision0 = stored_x(), revision()
        node = call(sock, {"method": "query_nodes", "documentId": doc, "nodeIds": [SHAPE]})["result"]["nodes"][0]["node"]
        place = driver.execute_script(
            "const item = document.querySelector(`.scene-item[data-id='${arguments[0]}']`).getBoundingClientRect();"
            "const viewport = document.getElementById('viewport').getBoundingClientRect();"
            "return { left: item.left, top: item.top, width: item.width, viewport: [viewport.left, viewport.top,"
            " viewport.width, viewport.height], revision: document.getElementById('raster').dataset.revision };",
            SLIDE)
        zoom = place["width"] / 1920
        left, top = place["left"] + node["x"] * zoom, place["top"] + node["y"] * zoom
        size = node["width"] * zoom, node["height"] * zoom
        centre = (left + size[0] / 2, top + size[1] / 2)
        dx_screen, dy_screen = screen_offset(run, driver)
        start = (round(dx_screen + centre[0]), round(dy_screen + centre[1]))
        # A click selects the shape first, so that the page around the canvas looks the same in both
        # screenshots; the pointer then rests away from the shape for the first one. The tools shown
        # with a selection take room above the canvas after it was first fitted, so the page fits
        # it again (as a resize of the window does) before the first screenshot.
        xdotool(run, "mousemove", *start)
        time.sleep(0.5)
        xdotool(run, "click", 1)
        time.sleep(0.5)
        xdotool(run, "mousemove", int(dx_screen + 10), int(dy_screen + place["viewport"][1] + 10))
        driver.execute_script("window.dispatchEvent(new Event('resize'));")
        wait(lambda: driver.execute_script("return document.getElementById('raster').complete"))
        time.sleep(1.0)
        painted(driver)
        before = os.path.join(base.SHOTS, "editor-drag-before.png")
        driver.save_screenshot(before)
        check("a click selects without an edit", revision() == revision0)
        # Where the slide is now that the selection's tools show.
        place.update(driver.execute_script(
            "const item = document.querySelector(`.scene-item[data-id='${arguments[0]}']`).getBoundingClientRect();"
            "const viewport = document.getElementById('viewport').getBoundingClientRect();"
            "return { left: item.left, top: item.top, viewport: [viewport.left, viewport.top, viewport.width,"
            " viewport.height] };", SLIDE))
        left, top = place["left"] + node["x"] * zoom, place["top"] + node["y"] * zoom
        centre = (left + size[0] / 2, top + size[1] / 2)
        start = (round(dx_screen + centre[0]), round(dy_screen + centre[1]))
        xdotool(run, "mousemove", *start)
        time.sleep(0.3)
        xdotool(run, "mousedown", 1)
        for step in range(1, 11):
            xdotool(run, "mousemove", start[0] + 5 * step, start[1])
            time.sleep(0.03)
        time.sleep(0.2)
        xdotool(run, "mouseup", 1)
        check("the drag commits one edit", wait(lambda: revision() > revision0), base.read(run.log))
        time.sleep(1.0)
        moved = stored_x() - x0
        check("the shape's x moves by 50 / zoom", abs(moved - 50 / zoom) <= 0.51, f"{moved} for zoom {zoom}")
        check("the revision moves by exactly one", revision() == revision0 + 1, f"{revision0} -> {revision()}")
        print(f"     x {x0} -> {x0 + moved} at zoom {zoom:.4f}")

        xdotool(run, "mousemove", int(dx_screen + 10), int(dy_screen + place["viewport"][1] + 10))
        wait(lambda: driver.execute_script("return document.getElementById('raster').dataset.revision")
             == str(revision0 + 1))
        time.sleep(0.5)
        painted(driver)
        after = os.path.join(base.SHOTS, "editor-drag-after.png")
        driver.save_screenshot(after)
        crop = [int(value) for value in place["viewport"]]
        box = changed_box(before, after, crop)
        # Around the shape: its old and new boxes with room for its shadow and the handles.
        margin = 110 * zoom + 12
        allowed = {"x": left - margin, "y": top - margin, "right": left + 50 + size[0] + margin,
                   "bottom": top + size[1] + margin}
        check("the canvas changes where the shape was dragged", box is not None)
        check("the screenshots differ only around the shape", box is not None
              and box["x"] >= allowed["x"] and box["y"] >= allowed["y"]
              and box["x"] + box["w"] <= allowed["right"] and box["y"] + box["h"] <= allowed["bottom"],
              f"changed {box}, allowed {allowed}")
    finally:
        run.finish()


def resize_by_a_handle():
    run = base.Run("editor-resize")
    document = os.path.join(run.work, "Resize.lumo")
    shutil.copy(SAMPLE, document)
    try:
        driver = run.drive()
        sock = open_in_window(run, driver, document)
        doc = call(sock, {"method": "open_document", "path": document})["result"]["documentId"]

        def shape():
            answer = call(sock, {"method": "query_nodes", "documentId": doc, "nodeIds": [SHAPE]})["result"]
            return answer["nodes"][0]["node"], answer["revision"]

        node, revision0 = shape()
        place = driver.execute_script(
            "const item = document.querySelector(`.scene-item[data-id='${arguments[0]}']`).getBoundingClientRect();"
            "return { left: item.left, top: item.top, zoom: item.width / 1920 };", SLIDE)
        zoom = place["zoom"]
        dx_screen, dy_screen = screen_offset(run, driver)
        centre = (place["left"] + (node["x"] + node["width"] / 2) * zoom, place["top"] + (node["y"] + node["height"] / 2) * zoom)
        xdotool(run, "mousemove", round(dx_screen + centre[0]), round(dy_screen + centre[1]))
        time.sleep(0.5)
        xdotool(run, "click", 1)
        handle = wait(lambda: driver.execute_script(
            "const handle = document.querySelector('.resize-handle[data-edge=\"se\"]');"
            "if (!handle) return null; const box = handle.getBoundingClientRect();"
            "return [box.left + box.width / 2, box.top + box.height / 2];"), limit=10)
        check("a click on the shape shows its resize handles", handle)
        start = (round(dx_screen + handle[0]), round(dy_screen + handle[1]))
        xdotool(run, "mousemove", *start)
        time.sleep(0.3)
        xdotool(run, "mousedown", 1)
        for step in range(1, 9):
            xdotool(run, "mousemove", start[0] + 5 * step, start[1] + 5 * step)
            time.sleep(0.03)
        time.sleep(0.2)
        xdotool(run, "mouseup", 1)
        check("the resize commits one edit", wait(lambda: shape()[1] > revision0), base.read(run.log))
        time.sleep(1.0)
        resized, revision1 = shape()
        grown = resized["width"] - node["width"], resized["height"] - node["height"]
        check("the shape grows by 40 / zoom each way", all(abs(side - 40 / zoom) <= 0.02 for side in grown),
              f"{grown} for zoom {zoom}")
        check("the revision moves by exactly one", revision1 == revision0 + 1, f"{revision0} -> {revision1}")
        print(f"     {node['width']} x {node['height']} -> {resized['width']} x {resized['height']} at zoom {zoom:.4f}")
        painted(driver)
        driver.save_screenshot(os.path.join(base.SHOTS, "editor-resize-after.png"))
    finally:
        run.finish()


def under_x_server():
    base.run_scenarios((drag_a_shape, resize_by_a_handle))


def main():
    os.makedirs(base.SHOTS, exist_ok=True)
    if INSIDE:
        under_x_server()
        return 1 if base.failures else 0
    if not shutil.which("xvfb-run") or subprocess.run(["xvfb-run", "-a", "true"], capture_output=True).returncode:
        print("SKIP: no X server can be started here")
        return 77
    inner = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1440x900x24", base.PYTHON, __file__, *sys.argv[1:4],
                            "--inside"], timeout=240)
    return 1 if inner.returncode != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
