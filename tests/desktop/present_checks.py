#!/usr/bin/env python3
"""The presentation player in the real program, as a presenter meets it: a full screen window at
device pixel ratio 2 (GDK_SCALE=2 on a 3840 × 2160 screen, so 1920 × 1080 logical pixels), a deck
of six 1920 × 1080 slides served by the real document service behind a small relay that logs every
request the shell forwards and can hold "get_presentation" answers back. Screenshots are left in
the given folder to look at.

usage: present_checks.py LUMORA_DESKTOP LUMORA_SERVICE SCREENSHOT_FOLDER
Exits 77 (skipped) when no X server can be started.
"""

import json
import os
import socket
import socketserver
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import desktop_checks as base  # noqa: E402  (its Run, check and runner; it reads the same arguments)

SERVICE = sys.argv[2]
INSIDE = len(sys.argv) > 4 and sys.argv[4] == "--inside"
check = base.check
SLIDES = [f"s{n}" for n in range(1, 7)]


def deck_document():
    """Six numbered 1920 × 1080 slides side by side, one deck over them, and a note on slide 2."""
    slides = [{"id": slide, "type": "frame", "name": f"Part {n}", "x": (n - 1) * 2000, "y": 0, "width": 1920,
               "height": 1080, "layout": "vertical", "justifyContent": "center", "padding": [0, 160],
               "fill": ["#1d3346", "#f7f4ef"][n % 2],
               "children": [{"id": f"{slide}-title", "type": "text", "content": f"Slide {n}", "fontSize": 160,
                             "fontWeight": 700, "fill": ["#f2f2f2", "#1d3346"][n % 2]}]}
              for n, slide in enumerate(SLIDES, start=1)]
    return {"$schema": "https://schema.lumora.app/schema/lumo-1.json", "format": "lumora", "version": "1.0", "documentId": "7d1c2a8e-8d4b-4c1e-9a57-2e6b1f3d9c41",
            "requires": ["collections", "scene"], "rendering": {"profile": "lumora-1", "units": "px", "colorSpace": "srgb"},
            "resources": {"images": {}, "fonts": {}}, "children": slides,
            "metadata": {"tessary": {"version": 1, "decks": [{"id": "talk", "name": "Talk", "nodeIds": SLIDES}],
                                     "exportSelections": [], "notes": {"s2": "Mention the numbers."}}}}


call = base.service_call


class Relay:
    """Passes each request line to the real service and its reply back, logging the request;
    while `held` is set, "get_presentation" waits for it to be cleared."""

    def __init__(self, path, target):
        self.path, self.target = path, target
        self.log = []
        self.lock = threading.Lock()
        self.held = threading.Event()
        self.released = threading.Event()
        relay = self

        class Handler(socketserver.StreamRequestHandler):
            def handle(self):
                line = self.rfile.readline()
                request = json.loads(line) if line.strip() else {}
                with relay.lock:
                    relay.log.append(request)
                if request.get("method") == "get_presentation" and relay.held.is_set():
                    relay.released.wait(30)
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
                    client.connect(relay.target)
                    client.sendall(line)
                    reply = client.makefile("rb").readline()
                try:
                    self.wfile.write(reply)
                except OSError:
                    pass

        class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
            daemon_threads = True

        self.server = Server(path, Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def sent(self, method):
        with self.lock:
            return [request for request in self.log if request.get("method") == method]

    def close(self):
        self.released.set()
        self.server.shutdown()
        self.server.server_close()


def fullscreen_state(env, title):
    """Whether the window manager holds the window of that title full screen."""
    found = subprocess.run(["xdotool", "search", "--name", title], env=env, capture_output=True, text=True).stdout.split()
    states = [subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], env=env, capture_output=True,
                             text=True).stdout for window in found]
    return any("_NET_WM_STATE_FULLSCREEN" in state for state in states)


def presenting_a_deck_full_screen():
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    run = base.Run("present")
    run.env["GDK_SCALE"] = "2"
    os.makedirs(run.exports, exist_ok=True)
    work = os.path.realpath(run.work)
    document = os.path.join(work, "talk.lumo")
    with open(document, "w") as file:
        json.dump(deck_document(), file, indent=2)
    # The window was full screen when the layout was saved.
    run.write_session([{"document": document, "view": None, "bounds": {
        "x": 40, "y": 40, "width": 1280, "height": 900, "maximized": False, "fullscreen": True}}], active=0)
    sockets = os.path.join(run.env["TMPDIR"], "s")
    os.makedirs(sockets, mode=0o700, exist_ok=True)
    real, relayed = os.path.join(sockets, "real.sock"), os.path.join(sockets, "relay.sock")
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=run.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    service_log = os.path.join(run.base, "service.txt")
    with open(service_log, "w") as log:
        service = subprocess.Popen([SERVICE, "serve", "--root", work, "--output-root", run.exports, "--socket", real],
                                   env=run.env, stdout=subprocess.DEVNULL, stderr=log)
    relay = None
    try:
        if not until(lambda: call(real, {"method": "status"}).get("ok")):
            check("the document service answers status", False, base.read(service_log)[-2000:])
            return
        relay = Relay(relayed, real)
        run.args_extra = ["--socket", relayed]
        time.sleep(0.5)
        driver = run.drive()
        def screenshot(name):
            time.sleep(0.5)
            driver.execute_async_script("const done = arguments[0]; "
                                        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
            driver.save_screenshot(os.path.join(base.SHOTS, f"{name}.png"))

        press = lambda key: ActionChains(driver).send_keys(key).perform()
        text = lambda element_id: driver.execute_script(
            "return document.getElementById(arguments[0])?.textContent ?? null", element_id)
        check("the deck opens in the window", until(lambda: len(driver.find_elements(
            By.CSS_SELECTOR, ".slide .thumbnail[src^='data:image/png']")) == 6, 40), base.read(run.log)[-2000:])
        size = driver.execute_script("return [innerWidth, innerHeight, devicePixelRatio]")
        # The menu bar stays above the page in full screen, so the page is a little shorter than
        # the screen; the slide still covers it at the same scale.
        check("the page is 1920 wide at device ratio 2, full screen", size[0] == 1920 and 1000 <= size[1] <= 1080
              and size[2] == 2, repr(size))
        check("the window starts full screen", until(lambda: fullscreen_state(run.env, "talk.lumo")))

        driver.find_element(By.ID, "present-button").click()
        check("the player shows the deck's first slide", until(lambda: text("present-counter") == "1 / 6"
              and driver.execute_script("return document.getElementById('present-image').naturalWidth") > 0),
              repr(text("present-counter")))
        asked = relay.sent("render_preview")
        check("the first slide is asked for at scale 2", asked and asked[0].get("nodeId") == "s1"
              and asked[0].get("scale") == 2, repr(asked[:1]))
        check("the presentation is of the deck", (relay.sent("get_presentation") or [{}])[-1].get("deckId") == "talk",
              repr(relay.sent("get_presentation")))
        natural = driver.execute_script("const image = document.getElementById('present-image'); "
                                        "return [image.naturalWidth, image.naturalHeight]")
        check("the image has the screen's pixels", natural == [3840, 2160], repr(natural))
        screenshot("present-first-slide")

        # An agent edits the deck: the slide list reloads, held back at the relay; three Right
        # presses meanwhile move three slides once it is in.
        state = call(real, {"method": "open_document", "path": document})["result"]
        relay.held.set()
        loads = len(relay.sent("get_presentation"))
        edited = call(real, {"method": "apply_operations", "actor": "mcp", "documentId": state["documentId"],
                             "expectedRevision": state["revision"], "idempotencyKey": "agent-retitle-1",
                             "operations": [{"op": "update", "target": "s6-title", "patch": {"content": "The end"}}]})
        check("the agent's edit is applied", edited.get("ok"), repr(edited)[:300])
        check("the slide list reloads after the edit", until(lambda: len(relay.sent("get_presentation")) > loads, 15))
        for _ in range(3):
            press(Keys.ARROW_RIGHT)
        still = text("present-counter")
        relay.held.clear()
        relay.released.set()
        check("nothing moves while the list loads", still == "1 / 6", repr(still))
        check("three Right presses move three slides once it is in",
              until(lambda: text("present-counter") == "4 / 6"), repr(text("present-counter")))
        asked = (relay.sent("render_preview") or [{}])[-1]
        check("the slide is drawn at the new revision", asked.get("expectedRevision") == edited["result"]["revision"],
              repr(asked))

        press(Keys.ARROW_RIGHT)
        check("Right moves to slide 5", until(lambda: text("present-counter") == "5 / 6"))
        driver.find_element(By.ID, "present-notes-button").click()
        driver.find_element(By.ID, "present-fullscreen").click()
        check("the full screen button takes the window out of full screen",
              until(lambda: not fullscreen_state(run.env, "talk.lumo")
                        and text("present-fullscreen") == "Full screen"), repr(text("present-fullscreen")))
        until(lambda: driver.execute_script("return document.getElementById('present-image').naturalWidth") == 1920)
        screenshot("present-slide-5-notes")
        press(Keys.ESCAPE)
        check("Escape leaves the player", until(lambda: not driver.find_elements(By.ID, "presentation")))
        check("leaving on slide 5 selects it in the editor", until(lambda: driver.execute_script(
            "return document.querySelector('.slide.current')?.dataset.id") == "s5"),
            driver.execute_script("return document.querySelector('.slide.current')?.dataset.id"))
        check("the window that was full screen is full screen again after the end",
              until(lambda: fullscreen_state(run.env, "talk.lumo")
                        and driver.execute_script("return innerWidth") == 1920, 15))
        screenshot("present-after")
    finally:
        if relay is not None:
            relay.close()
        run.finish()
        base.stop(service)
        base.stop(manager)


until = base.poll


def main():
    os.makedirs(base.SHOTS, exist_ok=True)
    if INSIDE:
        base.run_scenarios((presenting_a_deck_full_screen,))
        return 1 if base.failures else 0
    probe = subprocess.run(["xvfb-run", "-a", "true"], capture_output=True)
    if probe.returncode != 0:
        print("SKIP: no X server can be started here")
        return 77
    inner = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 3840x2160x24", base.PYTHON, __file__, *sys.argv[1:4],
                            "--inside"], timeout=240)
    return 1 if inner.returncode != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
