#!/usr/bin/env python3
"""The desktop program's quit handshake, clipboard, samples, dialogs and close requests, as a user drives them.

Under xvfb-run: WebDriver calls the shell's commands from the pages and plays the pages' part of
the quit handshake, xclip reads and fills the clipboard, xdotool types into the file dialog.
Shares the runs and helpers of desktop_checks.py.

usage: shell_checks.py LUMORA_DESKTOP FAKE_SERVICE SCREENSHOT_FOLDER
Exits 77 (skipped) when no X server can be started.
"""

import base64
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

INVOKE = """
    const done = arguments[arguments.length - 1];
    window.__lumora.invoke(arguments[0], arguments[1]).then((value) => done({ value }),
        (error) => done({ error: String(error?.message ?? error) }));
"""

# The page's part of the handshake: every token heard is recorded, and answered once.
ANSWER_QUIT = """
    window.__quits = []; window.__errors = []; const answered = new Set(); const ready = arguments[0];
    // The page answers a quit of its own accord; the check answers in its place, or stays silent.
    const handler = window.webkit.messageHandlers.lumora; const post = handler.postMessage.bind(handler);
    handler.postMessage = (message) => message.command === 'quit_ready' ? Promise.resolve(null) : post(message);
    const invoke = (command, args) => post({ command, args });
    window.__lumora.listen('canvas-session-error', (message) => window.__errors.push(message));
    window.__lumora.listen('canvas-quit', (token) => {
        window.__quits.push(token);
        if (answered.has(token)) return;
        if (ready === null) { answered.add(token); return; }
        answered.add(token);
        window.__lumora.invoke('frontend_error', { message: `heard canvas-quit ${token}` })
            .then(() => invoke('quit_ready', { token, ready }));
    });
"""


def note_exit_status():
    """Makes every run's program note its exit status in its log, for the driven runs too."""
    folder = dc.tempfile.mkdtemp(prefix="lumora-status-")
    wrapper = os.path.join(folder, "lumora-desktop")
    with open(wrapper, "w") as file:
        file.write(f'#!/bin/sh\n"{dc.DESKTOP}" "$@"\necho "exit status $?" >&2\n')
    os.chmod(wrapper, 0o755)
    dc.DESKTOP = wrapper


def invoke(driver, command, args=None):
    return driver.execute_async_script(INVOKE, command, args or {})


def program_pid(run):
    found = subprocess.run(["pgrep", "-n", "-f", "--", f"--session-file {run.session}"], capture_output=True,
                           text=True).stdout.split()
    return int(found[0]) if found else None


def wait_until(condition, limit=20.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


def two_windows(run):
    driver = run.drive()
    wait_for_line(run.log, "lumora view restored: main")
    invoke(driver, "canvas_request", {"request": {"method": "status"}})
    subprocess.run(["xdotool", "search", "--name", "^lumora$", "windowfocus", "--sync", "key", "ctrl+alt+n"],
                   env=run.env, timeout=10, check=False)
    wait_for_line(run.log, "lumora view restored: document-1", limit=20)
    wait_until(lambda: len(driver.window_handles) == 2)
    return driver, run.labels()


def quit_scenario(name, answers):
    """answers: label -> the page's answer (True, False or None for silence)."""
    run = dc.Run(f"quit-{name}")
    try:
        driver, labels = two_windows(run)
        for label, handle in labels.items():
            driver.switch_to.window(handle)
            driver.execute_script(ANSWER_QUIT, answers[label])
        # The main window has the focus when the quit starts.
        driver.switch_to.window(labels["main"])
        invoke(driver, "focus_window", {"label": "main"})
        driver.switch_to.window(labels["document-1"])
        check(f"{name}: document-1 has no focus before the quit",
              wait_until(lambda: not driver.execute_script("return document.hasFocus()"), 10))
        pid = program_pid(run)
        os.kill(pid, 15)
        return run, driver, labels, pid
    except Exception:
        run.finish()
        raise


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().split()[2] != "Z"


def quit_all_ready():
    run, driver, labels, pid = quit_scenario("ready", {"main": True, "document-1": True})
    try:
        check("quit: the program ends with status 0 once both windows are ready",
              wait_for_line(run.log, "exit status 0", limit=20), read(run.log))
        log = read(run.log)
        check("quit: each page heard canvas-quit",
              all(f"lumora frontend error [{label}]: heard canvas-quit" in log for label in labels), log)
        check("quit: the layout lists both windows", '"windows"' in read(run.session)
              and read(run.session).count('"document"') == 2, read(run.session))
    finally:
        run.finish()


def quit_refused():
    run, driver, labels, pid = quit_scenario("refused", {"main": True, "document-1": False})
    try:
        driver.switch_to.window(labels["document-1"])
        quits = wait_until(lambda: driver.execute_script("return window.__quits"), 10)
        check("refusal: the refusing page was asked with the quit's token", len(quits) == 1, repr(quits))
        check("refusal: the refusing window comes to the front",
              wait_until(lambda: driver.execute_script("return document.hasFocus()"), 10))
        check("refusal: the program keeps running", alive(pid))
    finally:
        run.finish()


def quit_stalled():
    run, driver, labels, pid = quit_scenario("stalled", {"main": True, "document-1": None})
    try:
        driver.switch_to.window(labels["main"])
        errors = wait_until(lambda: driver.execute_script("return window.__errors"), 25)
        check("stall: the pages are told after the wait",
              errors == ["Quit paused because a window did not respond. Your drafts are kept; try quitting again."],
              repr(errors))
        check("stall: the program keeps running", alive(pid))
    finally:
        run.finish()


def xclip(env, *args, data=None):
    return subprocess.run(["xclip", "-selection", "clipboard", *args], env=env, input=data, capture_output=True,
                          timeout=20)


def clipboard():
    run = dc.Run("clipboard")
    try:
        driver = run.drive()
        wait_for_line(run.log, "lumora view restored: main")
        payload_type = "application/x-dev.tessary.nodes"
        written = invoke(driver, "write_clipboard", {"payload": '{"format":"tessary-clipboard"}',
                                                      "plainText": "Title"})
        check("clipboard: write_clipboard succeeds", written == {"value": None}, repr(written))
        check("clipboard: the payload under its own type",
              xclip(run.env, "-t", payload_type, "-o").stdout == b'{"format":"tessary-clipboard"}')
        check("clipboard: the plain text", xclip(run.env, "-o").stdout == b"Title")

        big = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const call = (n) => window.__lumora.invoke('write_clipboard', { payload: 'p'.repeat(n), plainText: 'big' })
                .then(() => 'ok', (e) => String(e?.message ?? e));
            call(7340032).then((first) => call(7340033).then((second) => done([first, second])));
        """)
        check("clipboard: 7 MiB is written, one byte more is refused", big == ["ok", "Clipboard content is too large"],
              repr(big))
        check("clipboard: the refused write keeps the old contents", xclip(run.env, "-o").stdout == b"big")

        image = os.path.join(run.base, "dot.png")
        with open(image, "wb") as file:
            file.write(dc.ImageServer.PNG)
        holder = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", image],
                                  env=run.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            read_back = wait_until(lambda: (invoke(driver, "read_clipboard").get("value") or {}).get("imageData"), 10)
            check("clipboard: an image is read back as Base64",
                  read_back == base64.b64encode(dc.ImageServer.PNG).decode(), repr(read_back)[:200])
        finally:
            dc.stop(holder)

        # A TIFF image alone is converted to PNG.
        tiff = os.path.join(run.base, "red.tiff")
        subprocess.run(["convert", "-size", "3x2", "xc:red", tiff], env=run.env, check=True, timeout=30)
        holder = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "image/tiff", "-i", tiff],
                                  env=run.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: b"image/tiff" in xclip(run.env, "-t", "TARGETS", "-o").stdout, 10)
            converted = (invoke(driver, "read_clipboard").get("value") or {}).get("imageData") or ""
            data = base64.b64decode(converted)
            check("clipboard: a TIFF image comes back as PNG",
                  data.startswith(b"\x89PNG") and data[16:24] == bytes.fromhex("0000000300000002"), repr(converted)[:80])
        finally:
            dc.stop(holder)

        # PNG data over 5 MiB is not handed to the page; the high-water mark of the program's
        # memory grows by no more than a few copies of it.
        huge = os.path.join(run.base, "huge.png")
        with open(huge, "wb") as file:
            file.write(dc.ImageServer.PNG[:16] + os.urandom(6 * 1024 * 1024))
        pid = program_pid(run)
        holder = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", huge],
                                  env=run.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: b"image/png" in xclip(run.env, "-t", "TARGETS", "-o").stdout, 10)
            before = high_water(pid)
            answer = invoke(driver, "read_clipboard")
            grown = high_water(pid) - before
            check("clipboard: a huge image gives imageData null",
                  answer == {"value": {"imageData": None, "payload": None, "text": None}}, repr(answer)[:200])
            check("clipboard: without a memory spike", grown < 64 * 1024 * 1024, f"grew by {grown} bytes")
        finally:
            dc.stop(holder)
    finally:
        run.finish()


def high_water(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def samples():
    run = dc.Run("samples")
    try:
        driver = run.drive()
        wait_for_line(run.log, "lumora view restored: main")
        work = os.path.realpath(run.work)
        before = sorted(os.listdir(work))
        check("samples: ../x is not found", invoke(driver, "open_sample", {"name": "../x", "title": "Deck"})
              == {"error": "Sample not found"})
        check("samples: nothing was written", sorted(os.listdir(work)) == before)
        made = invoke(driver, "open_sample", {"name": "welcome", "title": "  Q3: plan/budget  "})
        check("samples: the cleaned title names the copy", made == {"value": f"{work}/Q3 planbudget.lumo"}, repr(made))
        for name in ("Intro.lumo", "Intro 2.lumo"):
            with open(os.path.join(work, name), "w") as file:
                file.write("{}")
        made = invoke(driver, "open_sample", {"name": "welcome", "title": "Intro"})
        check("samples: the first free number", made == {"value": f"{work}/Intro 3.lumo"}, repr(made))
        os.symlink(os.path.join(run.base, "nowhere"), os.path.join(work, "Dangling.lumo"))
        made = invoke(driver, "open_sample", {"name": "welcome", "title": "Dangling"})
        check("samples: a dangling link counts as taken", made == {"value": f"{work}/Dangling 2.lumo"}, repr(made))
    finally:
        run.finish()


def dialog_window(run):
    """The visible window of ours that is not a lumora window: the file dialog."""
    for window in subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "."], env=run.env,
                                 capture_output=True, text=True).stdout.split():
        name = subprocess.run(["xdotool", "getwindowname", window], env=run.env, capture_output=True,
                              text=True).stdout.strip()
        if name != "lumora":
            return window
    return None


def dialogs():
    run = dc.Run("dialogs")
    try:
        driver = run.drive()
        wait_for_line(run.log, "lumora view restored: main")
        work = os.path.realpath(run.work)
        os.makedirs(os.path.join(run.base, "etc"))
        outside = invoke(driver, "reveal_path", {"path": f"{work}/../etc"})
        check("reveal: a path outside the workspace", outside == {"error": "Path is outside the workspace"},
              repr(outside))
        target = f"{work}/chosen.lumo"
        with open(target, "w") as file:
            file.write("{}")
        # Ctrl+L, a path and Return in the open dialog; Return alone takes the save dialog's
        # suggestion; a name typed without an extension gets ".lumo".
        steps = [
            ("choose_document", {}, [["key", "ctrl+l"], ["type", "--delay", "20", target], ["key", "Return"]],
             target),
            ("choose_new_document", {"sourcePath": f"{work}/talks/Board.PEN"}, [["key", "Return"]],
             f"{work}/talks/Board.lumo"),
            ("choose_new_document", {}, [["key", "ctrl+a"], ["type", "--delay", "20", "Notes"], ["key", "Return"]],
             f"{work}/Notes.lumo"),
        ]
        os.makedirs(os.path.join(work, "talks"))
        for command, args, keys, expected in steps:
            driver.execute_script("""
                window.__chosen = undefined;
                window.__lumora.invoke(arguments[0], arguments[1]).then((value) => { window.__chosen = { value }; },
                    (error) => { window.__chosen = { error: String(error?.message ?? error) }; });
            """, command, args)
            dialog = wait_until(lambda: dialog_window(run), 20)
            check(f"dialog {command}: a file dialog appears", bool(dialog))
            if not dialog:
                continue
            time.sleep(0.5)
            run.screenshot()
            subprocess.run(["xdotool", "windowfocus", "--sync", dialog], env=run.env, timeout=10)
            for key in keys:
                subprocess.run(["xdotool", *key], env=run.env, timeout=30)
                time.sleep(0.2)
            chosen = wait_until(lambda: driver.execute_script("return window.__chosen"), 20)
            check(f"dialog {command}: the path comes back to the page", chosen == {"value": expected}, repr(chosen))
            wait_until(lambda: not dialog_window(run), 10)
    finally:
        run.finish()


def saved_documents(run):
    try:
        return [window.get("document") for window in dc.json.loads(read(run.session)).get("windows", [])]
    except (OSError, ValueError):
        return None


def closing_and_reopening():
    run = dc.Run("close-reopen")
    try:
        driver, labels = two_windows(run)
        check("run events: two windows saved", wait_until(lambda: len(saved_documents(run) or []) == 2, 10),
              repr(saved_documents(run)))
        driver.switch_to.window(labels["document-1"])
        # The close runs after the script has answered, so the automation never waits on a
        # window that is gone.
        driver.execute_script("setTimeout(() => window.__lumora.close(), 0)")
        check("run events: the closed window leaves the saved layout",
              wait_until(lambda: len(saved_documents(run) or []) == 1, 10), repr(saved_documents(run)))
        driver.switch_to.window(labels["main"])
        listed = invoke(driver, "list_windows")
        check("run events: and the registry", [w["label"] for w in (listed.get("value") or {}).get("windows", [])] == ["main"], repr(listed))
        session = read(run.session)
        driver.quit()
        run.driver = None
        dc.stop(run.process) if run.process else None
        reopened = dc.Run("close-reopen-again")
        try:
            os.makedirs(reopened.work, exist_ok=True)
            reopened.work = run.work
            with open(reopened.session, "w") as file:
                file.write(session)
            reopened.start()
            check("run events: reopening restores the one window",
                  wait_for_line(reopened.log, "lumora view restored: main")
                  and not wait_for_line(reopened.log, "lumora view restored: document", limit=2), read(reopened.log))
        finally:
            reopened.work = os.path.join(reopened.base, "W")
            reopened.finish()
    finally:
        run.finish()


# The page's close() is held back and counted, so that a close request the page answers leaves the
# window open to look at.
HOLD_CLOSES = """
    window.__closes = 0;
    const handler = window.webkit.messageHandlers.lumora; const post = handler.postMessage.bind(handler);
    window.__release = () => { handler.postMessage = post; };
    handler.postMessage = (message) => {
        if (message.command !== 'plugin:window|destroy') return post(message);
        window.__closes += 1;
        return Promise.resolve('null');
    };
"""


def listed_labels(driver):
    listed = invoke(driver, "list_windows")
    return sorted(w["label"] for w in (listed.get("value") or {}).get("windows", []))


def close_requests():
    run = dc.Run("close-requests")
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=run.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        driver, labels = two_windows(run)
        driver.switch_to.window(labels["document-1"])
        driver.execute_script(HOLD_CLOSES)
        invoke(driver, "focus_window", {"label": "document-1"})
        check("close request: document-1 has the focus",
              wait_until(lambda: driver.execute_script("return document.hasFocus()"), 10))
        # The window manager's close: the page's handler decides, and here its close is held.
        subprocess.run(["xdotool", "key", "alt+F4"], env=run.env, timeout=10, check=False)
        check("close request: the page's handler is asked and closes the window",
              wait_until(lambda: driver.execute_script("return window.__closes") >= 1, 10),
              driver.execute_script("return window.__closes"))
        check("close request: the window stays until the page closes it",
              listed_labels(driver) == ["document-1", "main"], repr(listed_labels(driver)))
        # Without a handler the window closes at once, as any window does.
        driver.execute_script("window.__release()")
        invoke(driver, "plugin:window|watch_close", {"watch": False})
        invoke(driver, "focus_window", {"label": "document-1"})
        subprocess.run(["xdotool", "key", "alt+F4"], env=run.env, timeout=10, check=False)
        driver.switch_to.window(labels["main"])
        check("close request: without a handler the window closes",
              wait_until(lambda: listed_labels(driver) == ["main"], 10), repr(listed_labels(driver)))
        check("close request: and leaves the saved layout",
              wait_until(lambda: len(saved_documents(run) or []) == 1, 10), repr(saved_documents(run)))
    finally:
        run.finish()
        dc.stop(manager)


def under_x_server():
    note_exit_status()
    dc.run_scenarios((samples, clipboard, dialogs, quit_all_ready, quit_refused, quit_stalled,
                      closing_and_reopening, close_requests))


def main():
    os.makedirs(dc.SHOTS, exist_ok=True)
    if dc.INSIDE:
        under_x_server()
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
