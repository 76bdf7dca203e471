#!/usr/bin/env python3
"""The page in the real program with the real service, as a person sees it: the home screen,
a document opened from the recent list with its slides and canvas, and a document whose name
is markup shown as text. Runs under xvfb-run through WebKitWebDriver; screenshots are left in
the given folder to look at.

usage: page_checks.py LUMORA_DESKTOP SAMPLE_DOCUMENT SCREENSHOT_FOLDER [--inside]
Exits 77 (skipped) when no X server can be started.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_support import check, failures, painted, poll as wait, service_call  # noqa: E402

DESKTOP, SAMPLE, SHOTS = sys.argv[1:4]
INSIDE = len(sys.argv) > 4 and sys.argv[4] == "--inside"
HOSTILE = "<img src=x onerror=alert(1)>"


def scenario():
    from selenium import webdriver
    from selenium.webdriver.common.by import By
    from selenium.webdriver.webkitgtk.options import Options

    base = tempfile.mkdtemp(prefix="lumora-page-")
    work, exports = os.path.join(base, "W"), os.path.join(base, "E")
    os.makedirs(work)
    os.makedirs(exports)
    hostile = os.path.join(work, HOSTILE + ".lumo")
    shutil.copy(SAMPLE, hostile)
    log = os.path.join(base, "stderr.txt")
    env = dict(os.environ, HOME=base, XDG_CONFIG_HOME=os.path.join(base, "config"),
               XDG_DATA_HOME=os.path.join(base, "data"), XDG_CACHE_HOME=os.path.join(base, "cache"),
               GSETTINGS_BACKEND="memory",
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
    saved = dict(os.environ)
    os.environ.update(env)
    driver = None
    try:
        driver = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)
        os.environ.clear()
        os.environ.update(saved)
        driver.set_script_timeout(10)
        text = lambda element_id: driver.find_element(By.ID, element_id).text
        check("the page connects to the service", wait(lambda: text("connection") == "Connected"), open(log).read())
        check("the home screen offers both samples",
              [b.text for b in driver.find_elements(By.CSS_SELECTOR, ".sample")] == ["Invoice", "Presentation decks"])
        painted(driver)
        driver.save_screenshot(os.path.join(SHOTS, "page-home.png"))
        # A recent document, as another window would have left it, then the page started again.
        driver.execute_script("localStorage.setItem('tessary.recents', arguments[0]); location.reload();",
                              json.dumps([{"path": hostile, "pinned": False, "time": 1}]))
        recent = wait(lambda: driver.find_elements(By.CSS_SELECTOR, ".recent"))
        check("the recent document is listed by its name as text", recent and recent[0].text == HOSTILE + ".lumo")
        recent[0].click()
        slides = wait(lambda: driver.find_elements(By.CSS_SELECTOR, ".slide .thumbnail[src^='data:image/png']"))
        check("the opened document shows its slides", slides, open(log).read())
        check("the canvas shows the service's raster",
              wait(lambda: driver.execute_script("return document.getElementById('raster').naturalWidth > 0")))
        check("the name shows as text and no img element comes of it",
              text("document-name") == HOSTILE + ".lumo"
              and driver.execute_script("return document.querySelectorAll('img[src=\"x\"]').length") == 0)
        painted(driver)
        before = os.path.join(SHOTS, "page-document.png")
        driver.save_screenshot(before)
        # An agent moves the orange circle over the socket: the window redraws on its own.
        sock = driver.execute_script("return [...document.querySelectorAll('#facts dt')]"
                                     ".find((node) => node.textContent === 'Socket').nextSibling.textContent")
        shown = driver.execute_script("return Number(document.getElementById('raster').dataset.revision)")
        opened = service_call(sock, {"method": "open_document", "path": hostile}).get("result", {})
        moved = service_call(sock, {"method": "apply_operations", "actor": "mcp", "documentId": opened.get("documentId"),
                                    "expectedRevision": opened.get("revision"), "idempotencyKey": "agent-move-1",
                                    "operations": [{"op": "update", "target": "accent", "patch": {"x": 200}}]})
        check("the agent's move is applied", moved.get("ok"), str(moved)[:400])
        started = time.monotonic()
        redrawn = wait(lambda: driver.execute_script(
            "return Number(document.getElementById('raster').dataset.revision)") > shown, limit=10)
        elapsed = time.monotonic() - started
        painted(driver)
        after = os.path.join(SHOTS, "page-agent-move.png")
        driver.save_screenshot(after)
        check("the window redraws the agent's change", redrawn)
        print(f"     redrawn {elapsed:.2f} s after the agent's move")
        with open(before, "rb") as a, open(after, "rb") as b:
            check("the two screenshots differ", a.read() != b.read())
        # The page's own Undo takes the move back, and Save writes the document.
        driver.find_element(By.ID, "undo-button").click()
        check("Undo takes the agent's move back", wait(lambda: service_call(sock, {
            "method": "get_document_state", "documentId": opened.get("documentId")})["result"]["revision"]
            > moved["result"]["revision"]))
        wait(lambda: driver.find_element(By.ID, "save-button").is_enabled())
        driver.find_element(By.ID, "save-button").click()
        check("Save writes the document", wait(lambda: text("save-state") == "Saved"), text("save-state"))
    finally:
        os.environ.clear()
        os.environ.update(saved)
        if driver is not None:
            try:
                driver.quit()
            except Exception:
                pass
        shutil.rmtree(base, ignore_errors=True)


def main():
    os.makedirs(SHOTS, exist_ok=True)
    if INSIDE:
        try:
            scenario()
        except Exception as error:
            check("the page scenario runs", False, repr(error))
        return 1 if failures else 0
    probe = subprocess.run(["xvfb-run", "-a", "true"], capture_output=True) if shutil.which("xvfb-run") else None
    if probe is None or probe.returncode != 0:
        print("SKIP: no X server can be started here")
        return 77
    inner = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1440x900x24", "/usr/bin/python3", __file__, DESKTOP, SAMPLE,
                            SHOTS, "--inside"], timeout=200)
    return inner.returncode


if __name__ == "__main__":
    sys.exit(main())
