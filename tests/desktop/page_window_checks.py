#!/usr/bin/env python3
"""The page's document loop in the real program, as a person meets it: the order in which a window
starts, the first Save of an untitled document asking for its name, Save As into another folder
packaging the document, and the window switcher. Runs under xvfb-run through WebKitWebDriver; xdotool answers the
file dialog; screenshots are left in the given folder to look at.

The start order is read from one log that the program's standard error and a service that logs
every request (logging_service.py) both append to, so the shell's lines and the service's
requests stand in the order they happened. The other scenarios run with the real service.

usage: page_window_checks.py LUMORA_DESKTOP LOGGING_SERVICE SCREENSHOT_FOLDER
Exits 77 (skipped) when no X server can be started.
"""

import json
import os
import shutil
import subprocess
import sys
import time

# The shared helpers are imported from the source folder, which must stay free of build output.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_checks as dc  # noqa: E402

check, read, wait_for_line = dc.check, dc.read, dc.wait_for_line
service_call = dc.service_call


def wait_until(condition, limit=20.0):
    return dc.poll(condition, limit)
LOGGING_SERVICE = dc.FAKE_SERVICE
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples", "welcome.lumo")






def text(driver, element_id):
    return driver.execute_script("return document.getElementById(arguments[0])?.textContent ?? ''", element_id)


def shown_socket(driver):
    return driver.execute_script("return [...document.querySelectorAll('#facts dt')]"
                                 ".find((node) => node.textContent === 'Socket')?.nextSibling.textContent")


def window_on(run, name):
    """A run whose main window shows a copy of the sample named `name` in its workspace."""
    work = os.path.realpath(run.work)
    path = os.path.join(work, name)
    shutil.copy(SAMPLE, path)
    os.makedirs(run.exports, exist_ok=True)
    run.write_session([{"document": path, "view": None, "bounds": None}])
    return path


def drawn(driver):
    """The document's slides and canvas are drawn: the page has finished opening it."""
    return wait_until(lambda: driver.execute_script(
        "return document.querySelectorAll('.slide .thumbnail[src^=\"data:image/png\"]').length > 0"
        " && document.getElementById('raster').naturalWidth > 0"))


def edited_by_agent(driver, path):
    """An agent moves the title slide over the socket; the page then holds unsaved changes."""
    sock = shown_socket(driver)
    opened = service_call(sock, {"method": "open_document", "path": path})["result"]
    moved = service_call(sock, {"method": "apply_operations", "actor": "mcp", "documentId": opened["documentId"],
                                "expectedRevision": opened["revision"], "idempotencyKey": "page-agent-move",
                                "operations": [{"op": "update", "target": "title", "patch": {"x": 40}}]})
    return moved.get("ok"), moved


def start_order():
    run = dc.Run("page-start-order")
    work = os.path.realpath(run.work)
    sock = os.path.join(run.env["TMPDIR"], "s", "service.sock")
    os.makedirs(os.path.dirname(sock), mode=0o700, exist_ok=True)
    path = window_on(run, "Deck.lumo")
    # The service and the program's standard error share one log, appended line by line.
    service = subprocess.Popen([dc.PYTHON, LOGGING_SERVICE, "page", run.log, "--root", work, "--output-root",
                                run.exports, "--socket", sock])
    run.args_extra = ["--socket", sock]
    try:
        wait_until(lambda: os.path.exists(sock))
        with open(run.log, "w"):
            pass
        with open(run.log, "a") as log:
            run.process = subprocess.Popen([dc.DESKTOP] + run.args(), env=run.env, stdout=subprocess.DEVNULL,
                                           stderr=log)
        check("start order: the window reports restored", wait_for_line(run.log, "lumora view restored: main"),
              read(run.log)[-2000:])
        order = []
        for line in read(run.log).splitlines():
            step = None
            if line == "lumora window ready: main":
                step = "window_ready"
            elif line == "lumora view restored: main":
                step = "window_restored"
            elif line.startswith("{") and order:
                request = json.loads(line)
                if request.get("method") == "status" and request.get("actor") == "ui":
                    step = "canvas_request(status)"
                # The shell asks the service for the document's own path when the page names it.
                elif request.get("method") == "open_document" and "actor" not in request \
                        and request.get("path") == path:
                    step = "set_window_document"
            if step and step not in order:
                order.append(step)
        check("start order: window_ready, canvas_request(status), set_window_document, window_restored",
              order == ["window_ready", "canvas_request(status)", "set_window_document", "window_restored"],
              repr(order))
    finally:
        run.finish()
        service.kill()
        service.wait()


def save_untitled():
    run = dc.Run("page-save-untitled")
    work = os.path.realpath(run.work)
    path = window_on(run, "Untitled.lumo")
    try:
        driver = run.drive()
        check("untitled: the document opens", wait_until(lambda: text(driver, "document-name") == "Untitled.lumo"),
              read(run.log)[-2000:])
        check("untitled: its slides and canvas are drawn", drawn(driver))
        # Every canvas item that lights up is noted, however briefly it stays lit.
        driver.execute_script("""
            window.__lit = new Set();
            new MutationObserver(() => document.querySelectorAll('.scene-item.agent-changed')
                .forEach((item) => window.__lit.add(item.dataset.id)))
                .observe(document.getElementById('scene'), { subtree: true, childList: true, attributes: true });
        """)
        edited, answer = edited_by_agent(driver, path)
        check("untitled: an agent's edit leaves unsaved changes", edited, repr(answer)[:400])
        check("untitled: the slide the agent changed lights up",
              wait_until(lambda: driver.execute_script("return [...window.__lit]") == ["title"]),
              driver.execute_script("return [...window.__lit]"))
        save = wait_until(lambda: driver.execute_script(
            "const b = document.getElementById('save-button'); return !b.disabled && b;"))
        check("untitled: Save is enabled", bool(save))
        save.click()
        title = wait_until(lambda: driver.execute_script("return document.querySelector('#dialog h2')?.textContent"))
        check("untitled: Save asks for a name", title == "Name this document", repr(title))
        check("untitled: in the workspace folder's name", text(driver, "dialog").find(
            f"lumora keeps it in {os.path.basename(work)}. To put a copy somewhere else, choose Save As.") >= 0,
            text(driver, "dialog"))
        driver.save_screenshot(os.path.join(dc.SHOTS, "page-save-untitled-name.png"))
        field = driver.execute_script("return document.getElementById('dialog-field')")
        field.clear()
        field.send_keys("Quarterly")
        driver.execute_script("document.querySelector('#dialog [data-choice=\"save\"]').click()")
        check("untitled: the window shows the named document",
              wait_until(lambda: text(driver, "document-name") == "Quarterly.lumo"), text(driver, "document-name"))
        check("untitled: and it is saved", wait_until(lambda: text(driver, "save-state") == "Saved"),
              text(driver, "save-state"))
        named = os.path.join(work, "Quarterly.lumo")
        check("untitled: the file has its new name on disk", os.path.exists(named) and not os.path.exists(path),
              repr(os.listdir(work)))
        check("untitled: with the agent's edit", os.path.exists(named) and '"x": 40' in read(named))
    finally:
        run.finish()


def save_as_elsewhere():
    run = dc.Run("page-save-as-elsewhere")
    work = os.path.realpath(run.work)
    window_on(run, "Deck.lumo")
    other = os.path.join(work, "other")
    os.makedirs(other)
    target = os.path.join(other, "Copy.lumo")
    try:
        driver = run.drive()
        check("save as: the document opens", wait_until(lambda: text(driver, "document-name") == "Deck.lumo"),
              read(run.log)[-2000:])
        check("save as: its slides and canvas are drawn", drawn(driver))
        before = set(subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "."], env=run.env,
                                    capture_output=True, text=True).stdout.split())
        driver.execute_script("document.getElementById('save-as-button').click()")

        def new_window():
            now = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "."], env=run.env,
                                 capture_output=True, text=True).stdout.split()
            fresh = [window for window in now if window not in before]
            return fresh[-1] if fresh else None

        # The dialog can be slow to map on a loaded machine.
        dialog = wait_until(new_window, 40)
        check("save as: a file dialog appears", bool(dialog), read(run.log)[-1500:])
        if not dialog:
            return
        time.sleep(0.5)
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog], env=run.env, timeout=10)
        for key in (["key", "ctrl+a"], ["type", "--delay", "20", target], ["key", "Return"]):
            subprocess.run(["xdotool", *key], env=run.env, timeout=30)
            time.sleep(0.2)
        check("save as: the window shows the copy", wait_until(lambda: text(driver, "document-name") == "Copy.lumo"),
              text(driver, "document-name") + " " + text(driver, "banner"))
        check("save as: the copy is packaged in the other folder with its asset folder",
              os.path.isfile(target) and os.path.isdir(os.path.join(other, "Copy.assets")),
              repr(os.listdir(other)))
        check("save as: the source stays where it was", os.path.isfile(os.path.join(work, "Deck.lumo")))
        check("save as: the copy is the window's document",
              driver.execute_script("return document.getElementById('document-name').title") == target)
        driver.save_screenshot(os.path.join(dc.SHOTS, "page-save-as-copy.png"))
    finally:
        run.finish()


INVOKE = """
    const done = arguments[arguments.length - 1];
    window.__lumora.invoke(arguments[0], arguments[1]).then((value) => done({ value }),
        (error) => done({ error: String(error?.message ?? error) }));
"""


def window_switcher():
    run = dc.Run("page-window-switcher")
    path = window_on(run, "Deck.lumo")
    try:
        driver = run.drive()
        check("switcher: the document opens", wait_until(lambda: text(driver, "document-name") == "Deck.lumo"),
              read(run.log)[-2000:])
        made = driver.execute_async_script(INVOKE, "new_window", {"path": None, "view": None})
        check("switcher: a second window opens", made == {"value": "document-1"}
              and wait_for_line(run.log, "lumora window ready: document-1"), repr(made))
        driver.switch_to.window(run.labels()["main"])
        # The menu bar's Window item reaches the page as this event.
        driver.execute_script("window.__lumoraDispatch('canvas-menu', { action: 'windows', window: 'main' })")
        listed = wait_until(lambda: driver.execute_script(
            "return [...document.querySelectorAll('#window-list button')].map((b) => [b.textContent, b.title])"))
        check("switcher: every window by its document's name, Untitled without one",
              sorted(map(tuple, listed or [])) == [("Deck.lumo", path), ("Untitled", "")], repr(listed))
        driver.execute_script("[...document.querySelectorAll('#window-list button')]"
                              ".find((b) => b.textContent === 'Untitled').click()")
        check("switcher: choosing a window hides the list and the shell takes it",
              wait_until(lambda: driver.execute_script("return !document.getElementById('window-list')"))
              and driver.execute_script("return document.getElementById('banner').hidden"),
              text(driver, "banner"))
    finally:
        run.finish()


def main():
    os.makedirs(dc.SHOTS, exist_ok=True)
    if dc.INSIDE:
        dc.run_scenarios((start_order, save_untitled, save_as_elsewhere, window_switcher))
        return 1 if dc.failures else 0
    probe = subprocess.run(["xvfb-run", "-a", "true"], capture_output=True) if shutil.which("xvfb-run") else None
    if probe is None or probe.returncode != 0:
        print("SKIP: no X server can be started here")
        return 77
    inner = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1440x900x24", dc.PYTHON, __file__, dc.DESKTOP,
                            dc.FAKE_SERVICE, dc.SHOTS, "--inside"], timeout=280)
    return 1 if inner.returncode != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
