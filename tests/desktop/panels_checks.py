#!/usr/bin/env python3
"""The decks and export panels in the real program with the real service, as a person uses them:
a document with two linked images is saved as a portable copy through the save dialog, and a
deck is exported as a PDF that pdftoppm opens. Runs under xvfb-run (with openbox, so the dialog
gets the keyboard) through WebKitWebDriver; screenshots and the PDF's first page are left in the
given folder to look at.

usage: panels_checks.py LUMORA_DESKTOP SCREENSHOT_FOLDER [--inside]
Exits 77 (skipped) when no X server can be started.
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_support import check, failures, painted, poll as wait, service_call  # noqa: E402
import zlib

DESKTOP, SHOTS = sys.argv[1:3]
INSIDE = len(sys.argv) > 3 and sys.argv[3] == "--inside"


def png(width, height, rgb):
    """A plain RGB PNG of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\x00" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def slide(index, name, fill, image=None):
    children = [{"id": f"heading-{index}", "type": "text", "content": name, "fontSize": 96, "fill": "#1d1f24"}]
    if image:
        children.append({"id": f"picture-{index}", "type": "rectangle", "width": 640, "height": 360,
                         "fill": {"type": "image", "url": image, "mode": "cover"}})
    return {"id": f"slide-{index}", "type": "frame", "name": name, "x": (index - 1) * 2020, "y": 0,
            "width": 1920, "height": 1080, "layout": "vertical", "padding": [120, 160], "gap": 48,
            "fill": fill, "children": children}


def fixture(work):
    """A document of three slides, two of them showing an image file beside it, and one deck."""
    os.makedirs(os.path.join(work, "images"))
    with open(os.path.join(work, "images", "orange.png"), "wb") as file:
        file.write(png(64, 36, (255, 106, 61)))
    with open(os.path.join(work, "images", "teal.png"), "wb") as file:
        file.write(png(64, 36, (32, 160, 150)))
    document = {
        "$schema": "https://schema.lumora.app/schema/lumo-1.json",
        "format": "lumora", "version": "1.0", "documentId": "7d4f0a52-3c1b-4e8f-9b21-6a5e2f1c0d93",
        "requires": ["scene", "collections"], "rendering": {"profile": "lumora-1", "units": "px", "colorSpace": "srgb"},
        "resources": {"images": {}, "fonts": {}},
        "children": [slide(1, "Opening", "#f7f4ef", "images/orange.png"), slide(2, "Numbers", "#eef2ff", "images/teal.png"),
                     slide(3, "Close", "#fff0f0")],
        "metadata": {"tessary": {"version": 1, "decks": [
            {"id": "deck-intro", "name": "Intro", "nodeIds": ["slide-1", "slide-2"]}]}},
    }
    path = os.path.join(work, "Quarterly.lumo")
    with open(path, "w") as file:
        json.dump(document, file, indent=2)
    return path


def box_slide(driver, slide_id, shift):
    """Drags a box on the empty canvas around one slide, as a person selects it (Shift adds)."""
    from selenium.webdriver.common.actions.action_builder import ActionBuilder
    from selenium.webdriver.common.keys import Keys
    rect = driver.execute_script("const r = document.querySelector(`.scene-item[data-id='${arguments[0]}']`)"
                                 ".getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];", slide_id)
    left, top, right, bottom = rect
    actions = ActionBuilder(driver)
    if shift:
        actions.key_action.key_down(Keys.SHIFT)
    actions.pointer_action.move_to_location(int(left) - 3, int(top) - 40).pointer_down()
    actions.pointer_action.move_to_location(int((left + right) / 2), int(bottom))
    actions.pointer_action.move_to_location(int(right) + 3, int(bottom) + 20).pointer_up()
    if shift:
        actions.key_action.key_up(Keys.SHIFT)
    actions.perform()


def active_window(env):
    return subprocess.run(["xdotool", "getactivewindow", "getwindowname"], env=env, capture_output=True,
                          text=True).stdout.strip()


def scenario():
    from selenium import webdriver
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    from selenium.webdriver.webkitgtk.options import Options

    base = tempfile.mkdtemp(prefix="lumora-panels-")
    work, exports = os.path.join(base, "W"), os.path.join(base, "E")
    os.makedirs(work)
    os.makedirs(exports)
    document = fixture(work)
    log = os.path.join(base, "stderr.txt")
    env = dict(os.environ, HOME=base, XDG_CONFIG_HOME=os.path.join(base, "config"),
               XDG_DATA_HOME=os.path.join(base, "data"), XDG_CACHE_HOME=os.path.join(base, "cache"),
               GSETTINGS_BACKEND="memory", GTK_USE_PORTAL="0",
               # No session bus: the program runs on its own instead of meeting another instance.
               DBUS_SESSION_BUS_ADDRESS=f"unix:path={os.path.join(base, 'no-bus')}")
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
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    saved = dict(os.environ)
    os.environ.update(env)
    driver = None
    try:
        time.sleep(0.5)
        driver = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)
        os.environ.clear()
        os.environ.update(saved)
        driver.set_script_timeout(10)
        text = lambda element_id: driver.find_element(By.ID, element_id).text
        check("the page connects to the service", wait(lambda: text("connection") == "Connected"), open(log).read())
        driver.execute_script("localStorage.setItem('tessary.recents', arguments[0]); location.reload();",
                              json.dumps([{"path": document, "pinned": False, "time": 1}]))
        recent = wait(lambda: driver.find_elements(By.CSS_SELECTOR, ".recent"))
        recent[0].click()
        decks = wait(lambda: [item.text for item in driver.find_elements(By.CSS_SELECTOR, "#deck-list .deck")])
        check("the decks panel lists the document's deck", decks == ["Intro · 2 slides"], decks)
        check("the only deck is the active one, with its slides listed",
              wait(lambda: [item.text for item in driver.find_elements(By.CSS_SELECTOR, "#deck-slides li")]
                   == ["1. Opening", "2. Numbers"]))
        wait(lambda: driver.find_elements(By.CSS_SELECTOR, ".slide .thumbnail[src^='data:image/png']"))
        painted(driver)
        driver.save_screenshot(os.path.join(SHOTS, "panels-document.png"))

        # Two slides boxed on the canvas, the second first, make a new deck in that order.
        sock = driver.execute_script("return [...document.querySelectorAll('#facts dt')]"
                                     ".find((node) => node.textContent === 'Socket').nextSibling.textContent")
        box_slide(driver, "slide-2", shift=False)
        box_slide(driver, "slide-1", shift=True)
        wait(lambda: driver.find_element(By.ID, "new-deck-button").is_enabled(), limit=10)
        driver.find_element(By.ID, "new-deck-button").click()
        field = wait(lambda: driver.find_element(By.CSS_SELECTOR, "#panel-dialog input"))
        field.send_keys("Highlights")
        driver.find_element(By.CSS_SELECTOR, "#panel-dialog button[data-choice='create']").click()
        opened = service_call(sock, {"method": "open_document", "path": document}).get("result", {})
        made = wait(lambda: [deck for deck in service_call(sock, {"method": "get_document_state",
                    "documentId": opened.get("documentId")})["result"]["collections"]["decks"]
                    if deck["name"] == "Highlights"], limit=15)
        check("New deck holds the boxed slides in the order they were selected",
              made and made[0]["nodeIds"] == ["slide-2", "slide-1"] and made[0]["id"].startswith("deck-"), made)
        check("the new deck is the active one", wait(lambda: [item.text for item in driver.find_elements(
            By.CSS_SELECTOR, "#deck-list .deck.active")] == ["Highlights · 2 slides"], limit=10))
        painted(driver)
        driver.save_screenshot(os.path.join(SHOTS, "panels-new-deck.png"))

        # Save portable copy: the save dialog offers "Untitled.lumo" in the workspace; Enter takes it.
        driver.find_element(By.ID, "portable-button").click()
        dialog = wait(lambda: active_window(env) not in ("", "lumora") and active_window(env), limit=15)
        check("the save dialog takes the keyboard", dialog, active_window(env))
        # Return takes the suggested name once the dialog is ready for keys; it is pressed again
        # only while the dialog is still the active window.
        for _ in range(5):
            time.sleep(0.7)
            if active_window(env) in ("", "lumora"):
                break
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=env, timeout=10, check=False)
        banner = wait(lambda: text("banner").startswith("Saved portable copy") and text("banner"), limit=20)
        check("the page says the portable copy was saved with its two assets",
              banner == "Saved portable copy · 2 assets", (banner, text("banner"), open(log).read()[-2000:]))
        folder = os.path.join(work, "Untitled.assets")
        images = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        check("the copy and its .assets folder are there",
              os.path.exists(os.path.join(work, "Untitled.lumo")) and len(images) == 2
              and all(name.endswith(".image") for name in images), (os.listdir(work), images))
        painted(driver)
        driver.save_screenshot(os.path.join(SHOTS, "panels-portable-copy.png"))

        # Export the deck: the scope is the deck, the name is suggested, the checks run first.
        Select(driver.find_element(By.ID, "export-scope")).select_by_visible_text("Intro")
        check("the export button names the deck", text("export-scope-button") == "Export deck")
        suggested = driver.find_element(By.ID, "export-filename").get_attribute("value")
        check("the file name is suggested from the deck", suggested == "intro-slides-1-2.pdf", suggested)
        driver.find_element(By.ID, "export-scope-button").click()
        exported = wait(lambda: text("banner").startswith("Exported") and text("banner"), limit=30)
        check("the page reports the exported pages", exported == f"Exported 2 pages to {suggested}",
              (exported, text("banner")))
        check("the export checks read ready", text("checks-summary") == "Ready to export", text("checks-summary"))
        pdf = os.path.join(exports, suggested)
        check("the PDF is in the export folder", os.path.exists(pdf), os.listdir(exports))
        if os.path.exists(pdf):
            info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
            pages = [line.split()[-1] for line in info.splitlines() if line.startswith("Pages:")]
            check("the PDF has the deck's two pages", pages == ["2"], info)
            stem = os.path.join(SHOTS, "panels-export-page")
            subprocess.run(["pdftoppm", "-png", "-r", "24", "-f", "1", "-l", "1", "-singlefile", pdf, stem],
                           check=False, timeout=60)
            check("pdftoppm draws the first page", os.path.exists(stem + ".png"))
            if os.path.exists(stem + ".png"):
                check("the first page shows the slide's orange picture", orange_inside(stem + ".png"))
        painted(driver)
        driver.save_screenshot(os.path.join(SHOTS, "panels-exported.png"))

        # An agent proposes an edit over the socket; the proposals panel lists it, shows its
        # before and after images, and Apply commits it.
        opened = service_call(sock, {"method": "open_document", "path": document}).get("result", {})
        proposed = service_call(sock, {"method": "preview_operations", "actor": "mcp", "label": "Warmer heading",
                                       "documentId": opened.get("documentId"), "expectedRevision": opened.get("revision"),
                                       "idempotencyKey": "agent-proposal-1", "operations": [
                                           {"op": "update", "target": "heading-1", "patch": {"fill": "#c92a2a"}}]})
        check("the agent's proposal is stored", proposed.get("ok"), str(proposed)[:400])
        item = wait(lambda: driver.find_elements(By.CSS_SELECTOR, ".proposal-item button"), limit=15)
        check("the proposals panel lists it", item and item[0].text.startswith("Warmer heading · Agent · 1 change"),
              item and item[0].text)
        item[0].click()
        images = wait(lambda: driver.find_elements(By.CSS_SELECTOR, ".proposal-side img[src^='data:image/png']"))
        check("the proposal shows the slide before and after", images and len(images) == 2)
        painted(driver)
        driver.save_screenshot(os.path.join(SHOTS, "panels-proposal-real.png"))
        driver.find_element(By.ID, "proposal-apply").click()
        check("Apply commits the proposal", wait(lambda: text("banner") == "Proposal applied", limit=15), text("banner"))
        state = service_call(sock, {"method": "get_document_state", "documentId": opened.get("documentId")})
        check("the document has the proposal's revision", state.get("result", {}).get("revision", 0) > opened.get("revision", 0),
              str(state)[:300])
    finally:
        os.environ.clear()
        os.environ.update(saved)
        if driver is not None:
            try:
                driver.quit()
            except Exception:
                pass
        manager.terminate()
        manager.wait(timeout=10)
        shutil.rmtree(base, ignore_errors=True)


def orange_inside(path):
    """Whether a drawn page holds pixels of the orange image (read back through ImageMagick's
    plain text form, which needs no Python imaging library)."""
    out = subprocess.run(["convert", path, "-depth", "8", "txt:-"], capture_output=True, text=True).stdout
    for line in out.splitlines()[1:]:
        colour = line.split("#", 1)[-1][:6]
        try:
            r, g, b = (int(colour[i:i + 2], 16) for i in (0, 2, 4))
        except ValueError:
            continue
        if r > 220 and 80 < g < 130 and b < 90:
            return True
    return False


def main():
    os.makedirs(SHOTS, exist_ok=True)
    if INSIDE:
        try:
            scenario()
        except Exception as error:
            check("the panels scenario runs", False, repr(error))
        return 1 if failures else 0
    probe = subprocess.run(["xvfb-run", "-a", "true"], capture_output=True) if shutil.which("xvfb-run") else None
    if probe is None or probe.returncode != 0:
        print("SKIP: no X server can be started here")
        return 77
    inner = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1440x900x24", "/usr/bin/python3", __file__, DESKTOP, SHOTS,
                            "--inside"], timeout=220)
    return inner.returncode


if __name__ == "__main__":
    sys.exit(main())
