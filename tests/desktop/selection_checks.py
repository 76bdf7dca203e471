#!/usr/bin/env python3
"""The canvas selection in the real program with the real service, as a person and an agent see
it: plain text pasted into a document without slides becomes a text element at (40, 40), and a
selection the agent sets over the socket replaces the window's at its next refresh. Runs under
xvfb-run through WebKitWebDriver; screenshots are left in the given folder to look at.

usage: selection_checks.py LUMORA_DESKTOP SAMPLE_DOCUMENT SCREENSHOT_FOLDER [--inside]
Exits 77 (skipped) when no X server can be started.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

# The shared helpers are imported from the source folder, which must stay free of build output.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_checks as dc  # noqa: E402

DESKTOP, SAMPLE, SHOTS = sys.argv[1:4]
INSIDE = len(sys.argv) > 4 and sys.argv[4] == "--inside"
check = dc.check

service_call = dc.service_call
painted = dc.painted


def wait(condition, limit=30.0):
    return dc.poll(condition, limit)

EMPTY = """{
  "$schema": "https://schema.lumora.app/schema/lumo-1.json",
  "format": "lumora",
  "version": "1.0",
  "documentId": "7a3e9c10-4b2d-4f6a-9e81-5c0d2b7f1a64",
  "requires": ["scene"],
  "rendering": { "profile": "lumora-1", "units": "px", "colorSpace": "srgb" },
  "resources": { "images": {}, "fonts": {} },
  "children": []
}
"""

INVOKE = """
    const done = arguments[arguments.length - 1];
    window.__lumora.invoke(arguments[0], arguments[1]).then((value) => done({ value }),
        (error) => done({ error: String(error?.message ?? error) }));
"""


class Window:
    """The program in its automation mode with its own folders and an ephemeral service, showing
    one document opened from the recent list."""

    def __init__(self, document_text=None):
        from selenium import webdriver
        from selenium.webdriver.webkitgtk.options import Options

        self.base = tempfile.mkdtemp(prefix="lumora-selection-")
        work, exports = os.path.join(self.base, "W"), os.path.join(self.base, "E")
        os.makedirs(work)
        os.makedirs(exports)
        self.path = os.path.join(work, "Deck.lumo")
        if document_text is None:
            shutil.copy(SAMPLE, self.path)
        else:
            with open(self.path, "w") as file:
                file.write(document_text)
        self.log = os.path.join(self.base, "stderr.txt")
        env = dict(os.environ, HOME=self.base, XDG_CONFIG_HOME=os.path.join(self.base, "config"),
                   XDG_DATA_HOME=os.path.join(self.base, "data"), XDG_CACHE_HOME=os.path.join(self.base, "cache"),
                   GSETTINGS_BACKEND="memory",
                   # No session bus: the program runs on its own instead of meeting another instance.
                   DBUS_SESSION_BUS_ADDRESS=f"unix:path={os.path.join(self.base, 'no-bus')}")
        wrapper = os.path.join(self.base, "lumora-desktop")
        with open(wrapper, "w") as file:
            file.write(f'#!/bin/sh\nexec "{DESKTOP}" "$@" 2>>"{self.log}"\n')
        os.chmod(wrapper, 0o755)
        options = Options()
        options.binary_location = wrapper
        options.set_capability("browserName", "lumora")
        for arg in ["--automation", "--ephemeral-service", "--root", work, "--output-root", exports,
                    "--session-file", os.path.join(self.base, "layout.json")]:
            options.add_argument(arg)
        saved = dict(os.environ)
        os.environ.update(env)
        try:
            self.driver = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        self.driver.set_script_timeout(15)

    def open(self):
        from selenium.webdriver.common.by import By

        driver = self.driver
        connected = wait(lambda: driver.find_element(By.ID, "connection").text == "Connected")
        check("the page connects to the service", connected, dc.read(self.log))
        driver.execute_script("localStorage.setItem('tessary.recents', arguments[0]); location.reload();",
                              json.dumps([{"path": self.path, "pinned": False, "time": 1}]))
        recent = wait(lambda: driver.find_elements(By.CSS_SELECTOR, ".recent"))
        recent[0].click()
        check("the document opens", wait(lambda: driver.find_element(By.ID, "document-name").text == "Deck.lumo"),
              dc.read(self.log))
        self.socket = driver.execute_script("return [...document.querySelectorAll('#facts dt')]"
                                            ".find((node) => node.textContent === 'Socket').nextSibling.textContent")
        self.opened = service_call(self.socket, {"method": "open_document", "path": self.path})["result"]
        return self.opened

    def call(self, request):
        return service_call(self.socket, {"documentId": self.opened["documentId"], **request})

    def selected(self):
        return self.driver.execute_script(
            "return [...document.querySelectorAll('.selection-box')].map((box) => box.dataset.path)")

    def shot(self, name):
        painted(self.driver)
        self.driver.save_screenshot(os.path.join(SHOTS, name))

    def finish(self):
        try:
            self.driver.quit()
        except Exception:
            pass
        shutil.rmtree(self.base, ignore_errors=True)


def paste_plain_text():
    """Plain text on the clipboard, a document without slides, Ctrl+V on the canvas."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys

    window = Window(EMPTY)
    try:
        opened = window.open()
        driver = window.driver
        written = driver.execute_async_script(INVOKE, "write_clipboard", {"payload": "", "plainText": "Pasted words"})
        check("the clipboard takes the text", "error" not in written, written)
        driver.execute_script("document.getElementById('viewport').focus()")
        ActionChains(driver).key_down(Keys.CONTROL).send_keys("v").key_up(Keys.CONTROL).perform()
        state = wait(lambda: (lambda s: s if s["revision"] > opened["revision"] else None)(
            window.call({"method": "get_document_state"})["result"]), limit=15)
        check("the paste is one edit", state and state["revision"] == opened["revision"] + 1, state)
        roots = window.call({"method": "query_nodes"}).get("result", {}).get("nodes", [])
        node = roots[0].get("node", {}).get("data", roots[0].get("node", {})) if roots else {}
        expected = {"type": "text", "name": "Text", "content": "Pasted words", "fontFamily": "Inter", "fontSize": 24,
                    "fill": "#252b29", "x": 40, "y": 40}
        check("the document gets one text element at (40, 40) with the paste's defaults",
              len(roots) == 1 and {key: node.get(key) for key in expected} == expected, roots)
        check("the pasted text is selected", wait(lambda: window.selected() == [roots[0]["path"]], limit=10),
              window.selected())
        window.shot("selection-paste-text.png")
    finally:
        window.finish()


def agent_selection():
    """The agent selects in the window over the socket; the window shows it after a refresh."""
    window = Window()
    try:
        window.open()
        driver = window.driver
        record = wait(lambda: [w for w in window.call({"method": "get_editor_state"})["result"]["windows"]
                               if w.get("documentId") == window.opened["documentId"]], limit=10)
        check("the window published its editor state", record, record)
        if not record:
            return
        window.shot("selection-before-agent.png")
        chosen = ["subtitle", "agenda-title"]
        answer = window.call({"method": "set_selection", "actor": "mcp", "windowId": record[0]["windowId"],
                              "nodeIds": chosen})
        check("the agent's selection is taken by the service", answer.get("ok") and
              answer["result"].get("origin") == "mcp", answer)
        check("the window shows the agent's selection after its refresh",
              wait(lambda: sorted(window.selected()) == sorted(chosen), limit=10), window.selected())
        window.shot("selection-after-agent.png")
        # The window acknowledges it: its next publication names the agent's serial and agrees.
        agreed = wait(lambda: (lambda w: w if w and sorted(w[0]["nodeIds"]) == sorted(chosen) else None)(
            [w for w in window.call({"method": "get_editor_state"})["result"]["windows"]
             if w.get("windowId") == record[0]["windowId"]]), limit=10)
        check("the service still holds the agent's selection for the window", agreed, agreed)
        # Escape with several selected clears the window's selection, and that is published.
        driver.execute_script("document.getElementById('viewport').focus();"
                              "document.getElementById('viewport').dispatchEvent("
                              "new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))")
        cleared = wait(lambda: (lambda w: w if w and w[0]["nodeIds"] == [] and w[0]["origin"] == "ui" else None)(
            [w for w in window.call({"method": "get_editor_state"})["result"]["windows"]
             if w.get("windowId") == record[0]["windowId"]]), limit=10)
        check("the window publishes its own change after the agent's", cleared, cleared)
    finally:
        window.finish()


def main():
    os.makedirs(SHOTS, exist_ok=True)
    if INSIDE:
        dc.run_scenarios((paste_plain_text, agent_selection))
        return 1 if dc.failures else 0
    probe = subprocess.run(["xvfb-run", "-a", "true"], capture_output=True) if shutil.which("xvfb-run") else None
    if probe is None or probe.returncode != 0:
        print("SKIP: no X server can be started here")
        return 77
    inner = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1440x900x24", "/usr/bin/python3", __file__, DESKTOP, SAMPLE,
                            SHOTS, "--inside"], timeout=250)
    return 1 if inner.returncode != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
